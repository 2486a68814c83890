// The SID player card: a 6502 of its own with 64 KB of RAM, a small C64-like
// I/O area (processor port, CIA 1 timer A, a frame counter with raster
// registers, two SIDs, a mailbox) and a 128-byte register window towards its
// host, which loads tunes, runs the card to a master tick and takes stereo
// samples (SID 0 left, SID 1 right).
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "cards/SidChip.h"
#include "core/cpu6502.h"
#include "core/device.h"
#include "core/timebase.h"

namespace qze::emu {

struct SidPlacement;

class SoundCard final : public Device {
public:
    static constexpr u32 SIZE = 128;

    // Host registers.
    static constexpr u32 REG_SID1 = 32;
    static constexpr u32 REG_CONTROL = 64;
    static constexpr u32 REG_STATUS = 65;
    static constexpr u32 REG_IRQ_ENABLE = 66;
    static constexpr u32 REG_POINTER_LO = 67;
    static constexpr u32 REG_POINTER_HI = 68;
    static constexpr u32 REG_DATA = 69;
    static constexpr u32 REG_TO_CARD = 70;
    static constexpr u32 REG_FROM_CARD = 71;

    // Control register bits.
    static constexpr u8 CONTROL_NTSC = 0x01;
    static constexpr u8 CONTROL_RUN = 0x02;
    static constexpr u8 CONTROL_START = 0x04;
    static constexpr u8 CONTROL_SID_D500 = 0x08;
    static constexpr u8 CONTROL_MIRROR = 0x10;

    static constexpr u32 PAL_FRAME = 19'656;  // 312 lines of 63 cycles
    static constexpr u32 PAL_LINE = 63;
    static constexpr u32 NTSC_FRAME = 17'095;  // 263 lines of 65 cycles
    static constexpr u32 NTSC_LINE = 65;

    class CardBus final : public Bus {
    public:
        explicit CardBus(SoundCard& card) : card_(card) {}
        u8 read(u16 address) override { return card_.bus_read(address, true); }
        void write(u16 address, u8 value) override { card_.bus_write(address, value); }
        void poke(u16 address, u8 value) override { card_.bus_write(address, value); }
        u8 peek(u16 address) override { return card_.bus_read(address, false); }
        void idle() override {}
        void vector_pull(bool) override {}
        u32 wait_cycles() override { return 0; }
        u8 read_long(u32 address) override { return read(static_cast<u16>(address)); }
        void write_long(u32 address, u8 value) override { write(static_cast<u16>(address), value); }
        u8 peek_long(u32 address) override { return peek(static_cast<u16>(address)); }
        u8 read_cycle(u32 address, u8) override { return read(static_cast<u16>(address)); }
        void write_cycle(u32 address, u8 value, u8) override {
            write(static_cast<u16>(address), value);
        }
        bool take_abort() override { return false; }

    private:
        SoundCard& card_;
    };

    SoundCard();
    SoundCard(const SoundCard&) = delete;
    SoundCard& operator=(const SoundCard&) = delete;

    u64 size() const override { return SIZE; }
    u8 read(u32 offset) override { return host_read(offset, true); }
    u8 peek(u32 offset) override { return host_read(offset, false); }
    void write(u32 offset, u8 value) override;
    void reset() override { reset_card(); }
    bool irq() override { return (irq_enable_ & 4) && from_card_pending_; }
    bool clocked() const override { return true; }
    void sync(u64 master_tick) override;

    void catch_up();
    void set_output_rate(u32 hz);
    u32 take_samples(float* destination, u32 frames);
    void set_model(bool mos8580);
    void reset_card();
    void reset_keeping_second(bool keep);
    void silence();
    void upload_and_start(const SidPlacement& placement);
    u32 raster_line() const;

    // Bit 0 host-to-card mail pending, bit 1 card-to-host mail pending.
    u8 mailbox_status() const { return u8((to_card_pending_ ? 1 : 0) | (from_card_pending_ ? 2 : 0)); }
    // The host-to-card byte as the card's read of $DE00 takes it; all ones when none waits.
    u8 take_host_byte();
    void post_card_byte(u8 value);
    bool in_second_window(u16 address) const;
    // Whether the card processor sees the I/O area at $D000-$DFFF.
    bool io_visible() const;
    // A SID register write from the host side, taken even while the card processor runs.
    void sid_write(u32 chip, u32 reg, u8 value);
    // Card cycles so far, counting those already spent in the instruction in progress.
    u64 present_time() const;
    // Where an access would land on a whole C64 (for the user's notes), or empty.
    // A write of zero to the raster registers (`write`, `value`) names nothing.
    static std::string_view c64_io_name(u16 address, bool write, u8 value);

    void set_single_sid(bool single) { single_sid_ = single; }
    bool single_sid() const { return single_sid_; }
    void set_record(bool on) { record_ = on; }
    // Off, samples are only recorded: for a host that takes them from the
    // record alone, which so pays for no queue and no DC blocker.
    void set_queue(bool on) { queue_on_ = on; }
    // Tests: every cycle through the chips' full path, silent or not.
    void set_full_path(bool on) { full_path_ = on; }
    std::vector<float>& recorded() { return recorded_; }
    u32 output_rate() const { return rate_; }
    u32 queued_frames() const { return static_cast<u32>(queue_.size() / 2); }

    SidChip& sid(u32 n) { return sids_[n & 1]; }
    const std::array<u8, SidChip::REGISTERS>& shadow(u32 n) const { return shadow_[n & 1]; }
    u8* ram() { return ram_.data(); }
    const u8* ram() const { return ram_.data(); }
    Cpu6502& cpu() { return cpu_; }
    u8 control() const { return control_; }
    u32 starts() const { return starts_; }
    u64 card_time() const { return time_; }
    const timebase::ClockDomain& clock_domain() const { return domain_; }

    // State the machine snapshot keeps.
    u8 port_direction() const { return port_direction_; }
    u8 port_data() const { return port_data_; }
    u16 timer_counter() const { return timer_counter_; }
    u16 timer_latch() const { return timer_latch_; }
    bool timer_running() const { return timer_control_ & 1; }
    bool frame_flag() const { return frame_flag_; }
    u8 frame_enable() const { return frame_enable_; }

private:
    friend class CardBus;

    u8 host_read(u32 offset, bool side_effects);
    u8 bus_read(u16 address, bool side_effects);
    void bus_write(u16 address, u8 value);
    u8 io_read(u16 address, bool side_effects);
    void io_write(u16 address, u8 value);
    u8 sid_read(u32 chip, u32 reg);
    void start_processor();
    void run_timers(u64 cycles);
    void rebuild_clock();
    void set_sid_clocks();
    u32 card_clock() const { return control_ & CONTROL_NTSC ? SidChip::NTSC_CLOCK : SidChip::PAL_CLOCK; }
    u32 frame_cycles() const { return control_ & CONTROL_NTSC ? NTSC_FRAME : PAL_FRAME; }
    u32 line_cycles() const { return control_ & CONTROL_NTSC ? NTSC_LINE : PAL_LINE; }
    void skip(u64 cycles);
    void render(u64 cycles);
    u64 count_settled(u64 pending, u64 clock);
    void emit_sample(float left, float right);
    bool settled_at_zero(const float level[2]) const;
    static float out_level(float y) { return std::clamp(y * 0.125f, -1.0f, 1.0f); }

    std::array<SidChip, 2> sids_;
    bool single_sid_ = false;
    u64 sid_cycle_ = 0;

    u32 rate_ = 0;
    std::vector<float> queue_;
    double sum_[2] = {0, 0};
    u64 summed_ = 0;
    u64 sample_cycles_ = 0;
    u64 remainder_ = 0;
    float dc_x_[2] = {0, 0};
    float dc_y_[2] = {0, 0};
    float dc_coefficient_ = 0;

    std::vector<u8> ram_ = std::vector<u8>(0x10000, 0);
    u8 control_ = 0;
    u8 irq_enable_ = 0;
    u16 pointer_ = 0;
    u8 to_card_ = 0;
    u8 from_card_ = 0;
    bool to_card_pending_ = false;
    bool from_card_pending_ = false;
    bool record_ = false;
    bool queue_on_ = true;
    bool full_path_ = false;
    std::vector<float> recorded_;
    std::array<std::array<u8, SidChip::REGISTERS>, 2> shadow_{};

    CardBus card_bus_{*this};
    Cpu6502 cpu_{&card_bus_, Cpu6502::NMOS};
    u32 starts_ = 0;

    timebase::ClockDomain domain_;
    u64 rebuild_tick_ = 0;
    u64 rebuild_cycle_ = 0;
    u64 counted_ = 0;
    u64 last_tick_ = 0;
    u64 next_cycle_tick_ = 0;

    i64 debt_ = 0;
    u64 time_ = 0;
    u64 instruction_start_ = 0;
    bool in_instruction_ = false;

    u8 port_direction_ = 0;
    u8 port_data_ = 0;

    u16 timer_latch_ = 0xFFFF;
    u16 timer_counter_ = 0xFFFF;
    u8 timer_control_ = 0;
    u8 timer_flags_ = 0;
    u8 timer_mask_ = 0;

    u32 frame_left_ = 0;
    bool frame_flag_ = false;
    u8 frame_enable_ = 0;
};

}  // namespace qze::emu
