// The QZ-2's north bridge: the W65C816S's 24-bit map (RAM, the module I/O
// page, the processor card's flash through bank registers, the boot overlay),
// the vectored native IRQ, Apple II mode through its own AppleIo, and a whole
// QZ-1 bridge inside for the clock, random pool and millisecond time base.
#pragma once

#include <memory>

#include "core/device.h"
#include "core/north_bridge.h"
#include "devices/AppleIo.h"
#include "devices/BackplaneBridge.h"
#include "devices/MirrorSource.h"

namespace qze::emu {

class Decoder;
class Ds3231;

// The embedded bridge's millisecond mirror is served as this bridge's (module 13's).
class Qz2Bridge final : public Device, public NorthBridge, public Scheduler, public MirrorSource {
public:
    static constexpr u64 SIZE = 128;
    static constexpr u8 ID_BYTE = 0xD5;
    static constexpr u32 IO_BASE = 0xF80000;
    static constexpr u32 IO_LENGTH = 0x10000;
    static constexpr u32 IO_BLOCK = 4096;
    static constexpr u32 APPLE_IO_OFFSET = 0x10000;
    // The bridge's "nowhere": a space no range is ever mapped in.
    static constexpr u32 SPACE_NOWHERE = 2;
    static constexpr u16 VECTOR_BASE = 0xFF80;
    static constexpr u16 NATIVE_IRQ = 0xFFEE;
    static constexpr u8 NO_SOURCE = 0x8F;
    static constexpr u8 MODE_APPLE = 0x01;

    enum Register : u8 {
        VECTOR_LOW = 0,
        VECTOR_HIGH = 1,
        SOURCE = 2,
        OVERLAY = 4,
        MODE = 5,
        ID_FLAGS = 6,
        PENDING_LOW = 8,
        PENDING_HIGH = 9,
        FLASH_BANK0 = 10,
        FLASH_WRITE = 13,
        ID = 127,
    };

    // An empty clock gives the embedded bridge one of its own.
    Qz2Bridge(bool bootsel, std::shared_ptr<Ds3231> clock);
    Qz2Bridge(const Qz2Bridge&) = delete;
    Qz2Bridge& operator=(const Qz2Bridge&) = delete;

    // The decoder whose ranges the interrupt sources come from; also the
    // AppleIo's and the embedded bridge's time base.
    void set_decoder(Decoder* decoder);
    Decoder* decoder() const { return decoder_; }

    // NorthBridge.
    Route translate(u16 address, bool vector_pull, bool write) override {
        return translate_long(address, 0, vector_pull, write);
    }
    void power_on() override;
    void cpu_reset() override;
    u32 cpu_hz() override { return (mode_ & MODE_APPLE) ? BackplaneBridge::APPLE_HZ : 0; }
    u8 cycle_module(u8 kind) override { return kind == 1 ? 8 : kind == 2 ? 14 : 13; }
    bool reports_route_changes() const override { return true; }
    Route translate_long(u32 address, u8 kind, bool vector_pull, bool write) override {
        if (mode_ & MODE_APPLE) [[unlikely]]
            return translate_apple(static_cast<u16>(address), write);
        u32 bank = (address >> 16) & 0xFF;
        u32 low = address & 0xFFFF;
        if (write) return write_route_[bank] | low;
        if (vector_pull && bank == 0 && (low | 1) == (NATIVE_IRQ | 1) && !(kind & KIND_E)) [[unlikely]]
            return vector_route(low);
        return read_route_[bank] | low;
    }
    void vector_pull_long(u32 address, u8 kind, u8 last_written) override;
    IoWindow io_window() override { return IoWindow{IO_BASE, IO_LENGTH, IO_BLOCK}; }
    u64 io_display(u32 offset, bool write) override;
    bool has_rom_space() override { return true; }
    Route route_dma(u32 address, u8 space, bool write) override;
    Route route_master(u32 address, u8 space, bool write, u8 data) override;

    // Device: the register block; the time base is the embedded bridge's.
    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override;
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override;
    bool irq() override { return embedded_.irq(); }
    bool clocked() const override { return true; }
    bool scheduled() const override { return true; }
    void sync(u64 master_tick) override { embedded_.sync(master_tick); }
    u64 next_event() override { return embedded_.next_event(); }
    u8 dma_read8(bool last) override { return embedded_.dma_read8(last); }

    // MirrorSource.
    bool mirror_request() override { return embedded_.mirror_request(); }

    // Scheduler: the embedded bridge is caught up as the mapped register block.
    void reschedule(Device& device) override;
    void catch_up(Device& device) override;

    // Pending interrupt sources 0-15, active low.
    u16 pending_sources() const;

    AppleIo& apple_io() { return apple_io_; }
    BackplaneBridge& backplane() { return embedded_; }
    bool apple_mode() const { return mode_ & MODE_APPLE; }
    bool bootsel() const { return bootsel_; }
    bool por() const { return por_; }
    bool boot_overlay() const { return overlay_; }
    u16 vector_base() const { return vector_base_; }
    u16 prepared_vector() const { return prepared_; }

private:
    // Registers forwarded to the embedded bridge: RTCCTL, the clock, the
    // random pool, MSS and the time base.
    static bool forwarded(u32 offset) {
        return offset == 7 || (offset >= 16 && offset <= 29) || (offset >= 40 && offset <= 49);
    }
    static Route nowhere(u32 address, u8 wait = 0) {
        return make_route(tagged(SPACE_NOWHERE, address), false, wait);
    }
    Route translate_apple(u16 address, bool write) const {
        if ((address & 0xF000) == 0xC000)
            return make_route(tagged(SPACE_IO, APPLE_IO_OFFSET | (address & 0xFFF)), true);
        AppleIo::Mapping m = apple_io_.map_address(address, write);
        return make_route(m.physical, m.writable);
    }
    Route vector_route(u32 low) const {
        bool high = low & 1;
        u8 data = static_cast<u8>(high ? prepared_ >> 8 : prepared_);
        return make_route(tagged(SPACE_NOWHERE, low), false, high ? 0 : 1, ROUTE_SUPPLIES, data);
    }
    // The flash offset a processor sees at 0xFC0000-0xFFFFFF.
    u32 flash_offset(u32 address) const {
        u32 bank = (address >> 16) & 0xFF;
        u32 high = bank == 0xFF ? 0 : u32{flash_bank_[bank - 0xFC]};
        return high << 16 | (address & 0xFFFF);
    }
    // What a power-on and a CPU reset in Apple II mode share.
    void reset_registers();
    // Re-derives the bank 0 and flash routes after the overlay, a bank
    // register or the write enable changed.
    void refresh_routes();
    u8 lowest_source() const;
    void sync_devices();

    bool bootsel_;
    bool first_power_on_ = true;
    bool por_ = true;
    bool overlay_ = true;
    u8 flash_bank_[3] = {1, 2, 3};
    bool flash_write_ = false;
    u16 vector_base_ = VECTOR_BASE;
    u8 mode_ = 0;
    AppleIo apple_io_;
    u16 prepared_ = VECTOR_BASE + 60;
    Decoder* decoder_ = nullptr;
    BackplaneBridge embedded_;

    // Normal-mode routes per bank with the low 16 bits clear.
    Route read_route_[256] = {};
    Route write_route_[256] = {};
};

}  // namespace qze::emu
