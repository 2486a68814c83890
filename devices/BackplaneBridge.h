// The QZ-1's north bridge: four 16 KB bank windows from the processor's 16-bit
// addresses into the 24-bit physical space, the Apple IIe compatible mode, and
// a 128-byte register block with the machine's system services.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/north_bridge.h"
#include "devices/AppleIo.h"
#include "devices/Atecc608.h"
#include "devices/Ds3231.h"
#include "devices/MirrorSource.h"

namespace qze::emu {

class Decoder;

class BackplaneBridge final : public NorthBridge, public Device, public MirrorSource {
public:
    static constexpr u64 SIZE = 128;
    static constexpr u64 OSC_TICKS = 20;
    static constexpr u64 CPU_TICKS = 35;
    // The OSC frequency x 65 / 912, truncated.
    static constexpr u32 APPLE_HZ = static_cast<u32>(409'500'000'000ull / (20 * 20'064));
    static constexpr u8 ID_BYTE = 0xD4;
    static constexpr u32 FLASH_BASE = 0xF00000;
    static constexpr u32 APPLE_IO_OFFSET = 0x1000;

    // Bank bytes (registers 0-4 and 38).
    static constexpr u8 BANK_FLASH = 0x80;
    static constexpr u8 BANK_READ_ONLY = 0x40;
    static constexpr u8 BANK_NUMBER = 0x3F;

    enum Register : u8 {
        WINDOW0 = 0,
        VECTOR_BANK = 4,
        MODE = 5,
        ID_FLAGS = 6,
        RTCCTL = 7,
        IRQ_LOW = 8,
        IRQ_HIGH = 9,
        SCRATCH0 = 10,
        RTC_SECONDS = 16,
        RTC_YEAR = 22,
        RTC_INDEX = 23,
        RTC_DATA = 24,
        RNGST = 25,
        POOL_COUNT = 26,
        POOL_DATA = 27,
        MSS_LOW = 28,
        MSS_HIGH = 29,
        HIGH0 = 32,
        VECTOR_HIGH = 36,
        REDIRECT = 37,
        TOP = 38,
        TBCTL = 40,
        MS0 = 41,
        MS3 = 44,
        FRACTION_LOW = 45,
        FRACTION_HIGH = 46,
        MIRCTL = 47,
        TBDIV_LOW = 48,
        TBDIV_HIGH = 49,
        HOOK_CONTROL = 50,
        HOOK_BANK = 51,
        SAVED_BANK = 52,
        SAVED_HIGH = 53,
        RESTORE = 54,
        ID = 127,
    };

    static constexpr u8 MODE_APPLE = 0x01;

    // RTCCTL, RNGST and TBCTL bits.
    static constexpr u8 RTC_TICK = 0x80;
    static constexpr u8 RTC_ALARM = 0x20;
    static constexpr u8 RTC_LOST = 0x04;
    static constexpr u8 RTC_BUSY = 0x01;
    static constexpr u8 RTC_SET = 0x02;
    static constexpr u8 RNG_READY = 0x80;
    static constexpr u8 RNG_CHIP = 0x40;
    static constexpr u8 RNG_LOCKED = 0x20;
    static constexpr u8 RNG_FAULT = 0x10;
    static constexpr u8 RNG_BUSY = 0x01;
    static constexpr u8 TB_SYNC = 0x10;

    // One I2C transaction of the bus model. a1 is the clock's register index,
    // the lock-check flag or the reply length; a2 a value; data a time to set.
    struct I2cEvent {
        u8 type = 0;
        u8 a1 = 0;
        u8 a2 = 0;
        u8 data[7] = {};
        u64 stamp = 0;
    };
    enum I2cType : u8 {
        I2C_READ_TIME = 0,
        I2C_SET_TIME = 1,
        I2C_READ_REG = 2,
        I2C_WRITE_REG = 3,
        I2C_WAKE = 4,
        I2C_CHECK_WAKE = 5,
        I2C_SEND_COMMAND = 6,
        I2C_POLL = 7,
        I2C_READ_REPLY = 8,
        I2C_SLEEP = 9,
        I2C_RETRY = 10,
    };
    // Clock transactions a program queues through the registers beyond this
    // many waiting are dropped, so a program that floods them cannot take
    // memory without bound; the bridge's own transactions always queue.
    static constexpr std::size_t I2C_QUEUE_LIMIT = 4'096;

    // An empty clock makes the bridge its own, at 2000-01-01 00:00:00, Saturday.
    BackplaneBridge(bool bootsel, std::shared_ptr<Ds3231> clock);
    BackplaneBridge(const BackplaneBridge&) = delete;
    BackplaneBridge& operator=(const BackplaneBridge&) = delete;

    // The decoder whose ranges the interrupt summary walks; also the I/O page's.
    void set_decoder(Decoder* decoder);
    Decoder* decoder() const { return decoder_; }

    // Master ticks per OSC cycle and per processor cycle, as the machine's
    // clocks have them; zero keeps the default.
    void set_tick_lengths(u64 osc, u64 cpu) {
        osc_ticks_ = osc ? osc : OSC_TICKS;
        cpu_ticks_ = cpu ? cpu : CPU_TICKS;
    }
    u64 osc_ticks() const { return osc_ticks_; }
    u64 cpu_ticks() const { return cpu_ticks_; }

    // NorthBridge.
    Route translate(u16 address, bool vector_pull, bool write) override {
        if (mode_ & MODE_APPLE) [[unlikely]]
            return translate_apple(address, write);
        if ((address & 0xF800) == 0xC000) return make_route(tagged(SPACE_IO, address & 0x7FF), true);
        if (address >= 0xF800 && top_on_) return top_route_ | (address & 0x3FFF);
        u32 w = address >> 14;
        if (vector_pull && w == 3) w = 4;
        return window_route_[w] | (address & 0x3FFF);
    }
    void power_on() override;
    void cpu_reset() override;
    u32 cpu_hz() override { return (mode_ & MODE_APPLE) ? APPLE_HZ : 0; }
    void vector_pull(u16 address, u8 last_written) override;
    u8 cycle_module(u8 kind) override { return kind == 1 ? 8 : 13; }
    u32 dma_physical(u32 address) override { return redirect(address); }
    bool reports_route_changes() const override { return true; }

    // Device: the register block.
    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    bool irq() override { return msf_ && msie_; }
    bool clocked() const override { return true; }
    bool scheduled() const override { return true; }
    void sync(u64 master_tick) override;
    u64 next_event() override;
    u8 dma_read8(bool last) override;

    // MirrorSource.
    bool mirror_request() override { return mirror_asks(); }

    // The status bytes of the system services.
    u8 rtcctl() const;
    u8 rngst() const;
    u8 tbctl() const;
    // Milliseconds since the clock's last second edge.
    u16 mss() const;
    bool rtc_set_pending() const;
    // Sets the clock from the host's local time.
    void set_rtc(const CivilTime& time, u32 ms);
    std::string status_text() const;

    // The RNG chip: null removes it. Only before the first power-on probes it.
    void set_rng_chip(std::unique_ptr<Atecc608> chip) { rng_ = std::move(chip); }
    Atecc608* rng_chip() const { return rng_.get(); }
    const u8* live_time() const { return live_; }
    u32 ms_counter() const { return ms_counter_; }
    u32 pool_count() const { return pool_count_; }
    u64 osc_count() const { return osc_count_; }
    u32 draws() const { return draws_; }
    u32 failed_tries() const { return failed_tries_; }

    AppleIo& apple_io() { return apple_io_; }
    const std::shared_ptr<Ds3231>& real_time_clock() const { return clock_; }
    bool apple_mode() const { return mode_ & MODE_APPLE; }
    bool bootsel() const { return bootsel_; }
    bool por() const { return por_; }

private:
    static constexpr u8 TBCTL_MSF = 0x80;
    static constexpr u8 TBCTL_OVR = 0x40;
    static constexpr u8 TBCTL_MSIE = 0x20;
    static constexpr u32 POOL_SIZE = 32;

    // While register 37 bit 0 is set, physical 0x08xxxx shows 0xE0xxxx.
    u32 redirect(u32 address) const {
        return (redirect_ && (address & 0xFF0000) == 0x080000) ? 0xE00000 | (address & 0xFFFF)
                                                               : address;
    }
    Route translate_apple(u16 address, bool write) const {
        if ((address & 0xF000) == 0xC000)
            return make_route(tagged(SPACE_IO, APPLE_IO_OFFSET | (address & 0xFFF)), true);
        AppleIo::Mapping m = apple_io_.map_address(address, write);
        return make_route(m.physical, m.writable);
    }
    Route bank_route(u8 bank, u8 high) const;
    // Re-derives the window routes after a bank, nibble, redirect or top change.
    void refresh_routes();
    void reset_registers();
    void clear_service_flags();
    void catch_up();
    u8 interrupt_summary(bool high) const;
    u8 pool_take();

    // The I2C bus model, the random pool's sequencer and the millisecond time base.
    void first_power_on();
    void restart_time_base();
    u64 ms_edge_tick(u64 k) const;
    u64 aligned_tick(u64 tick) const;
    void millisecond_edge();
    void run_bus(u64 step);
    void queue(const I2cEvent& event);
    void queue(u8 type, u8 a1 = 0, u8 a2 = 0) { queue(I2cEvent{type, a1, a2, {}, 0}); }
    static u64 duration(const I2cEvent& event);
    void complete(const I2cEvent& event);
    void start_wait(u64 ticks, u8 type);
    void start_fetch();
    void attempt_failed();
    void end_fetch();
    bool chip_ack(bool read) { return rng_ && rng_->ack(read); }
    bool mirror_asks() const { return mirror_up_ && mire_ && !(mode_ & MODE_APPLE); }
    bool rtc_busy() const;
    void read_live_time();

    Decoder* decoder_ = nullptr;
    const bool bootsel_;
    bool por_ = true;
    bool powered_once_ = false;
    u8 bank_[5] = {};
    u8 high_[5] = {};
    bool redirect_ = true;
    u8 top_ = 0;
    u8 mode_ = 0;
    u8 scratch_[4] = {};
    AppleIo apple_io_;
    std::shared_ptr<Ds3231> clock_;
    std::unique_ptr<Atecc608> rng_;

    // Windows 0-3 and the vector window, and the top override, as routes
    // with the offset bits clear.
    Route window_route_[5] = {};
    Route top_route_ = 0;
    bool top_on_ = false;

    // Time: OSC count 0 falls at osc_base_; millisecond edges count from the
    // OSC count of the last power-on; edge_tick_ is the last edge on a cycle boundary.
    u64 osc_ticks_ = OSC_TICKS;
    u64 cpu_ticks_ = CPU_TICKS;
    u64 now_ = 0;
    u64 osc_count_ = 0;
    u64 osc_base_ = 0;
    u64 power_osc_ = 0;
    u64 ms_edges_ = 0;
    u64 edge_tick_ = 0;
    u64 rng_elapsed_ = 0;

    // RTC shadow.
    u8 live_[7] = {};
    u8 latched_[7] = {};
    u8 staged_[7] = {};
    u8 status_shadow_ = 0;
    bool tick_ = false;
    u8 rtc_index_ = 0;
    u8 rtc_data_ = 0;
    u64 second_stamp_ = 0;
    u64 last_edge_ = 0;
    bool sync_valid_ = false;
    u16 latched_mss_ = 0;

    // Time base.
    u32 ms_counter_ = 0;
    u32 ms_latched_ = 0;
    u16 fraction_latched_ = 0;
    bool msf_ = false;
    bool ovr_ = false;
    bool msie_ = false;
    u16 tbdiv_ = 1;
    u16 countdown_ = 1;
    u8 tbdiv_low_ = 0;

    // Mirror.
    bool mire_ = false;
    bool mlate_ = false;
    bool mirror_up_ = false;
    bool mirror_pending_ = false;
    u32 mirror_index_ = 0;
    u32 mirror_copy_ = 0;

    // Hook.
    bool hook_armed_ = false;
    bool hook_b_ = false;
    u8 hook_bank_ = 0;
    u8 saved_bank_ = 0;
    u8 saved_high_ = 0;

    // RNG state and the random pool.
    bool chip_ = false;
    bool locked_ = false;
    bool fault_ = false;
    bool busy_ = false;
    bool probing_ = false;
    bool lock_check_ = false;
    u32 try_ = 1;
    u8 outcome_ = 0;
    u64 wait_ = 0;
    u8 wait_type_ = 0;
    bool first_poll_ = false;
    std::vector<u8> response_;
    u32 draws_ = 0;
    u32 failed_tries_ = 0;
    u8 pool_[POOL_SIZE] = {};
    u32 pool_head_ = 0;
    u32 pool_count_ = 0;

    // The I2C queue; its head's remaining ticks.
    std::deque<I2cEvent> queue_;
    u64 head_left_ = 0;
};

}  // namespace qze::emu
