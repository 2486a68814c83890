// The Disk II interface card and its two drives at the level of flux bits:
// the logic-state sequencer run from its PROM, read pulses from the disk's
// bit streams (weak bits over long runs of zeros), flux transitions written
// back, the four-phase head stepper and the motor with its one-second run-on.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/device.h"
#include "core/timebase.h"
#include "devices/AppleIo.h"
#include "devices/DiskImage.h"

namespace qze::emu {

class Decoder;

struct Disk2Status {
    u8 motor_on = 0;
    u8 spinning = 0;
    u8 selected_drive = 0;
    u8 q6 = 0;
    u8 q7 = 0;
    u8 data_register = 0;
    u8 phases = 0;
    u8 quarter_track1 = 0;
    u8 quarter_track2 = 0;
    u64 tick = 0;
};

class Disk2Controller final : public Disk2Port {
public:
    static constexpr u32 PROM_BYTES = 256;
    // One second at 2 controller ticks per 1,020,484 Hz processor cycle.
    static constexpr u64 RUN_ON_TICKS = 2'040'968;
    static constexpr timebase::ClockDomain OWN_CLOCK{0, 140, 1, 1, 140};
    static constexpr u32 NOISE_SEED = 0x2545F491;

    // The decoder whose processor clock and bus cycle count are the time base.
    void set_decoder(const Decoder* decoder) { decoder_ = decoder; }
    // The clock it runs on while free running.
    void set_clock(const timebase::ClockDomain& clock);

    bool load_proms(const std::string& boot_path, const std::string& sequencer_path, std::string& error);
    void insert(u32 drive, std::shared_ptr<DiskImage> disk);
    void set_free_running(bool on) override;
    u8 access(u32 offset, bool write, u8 value, bool side_effects) override;
    void reset() override;
    Disk2Status state();
    // Runs the controller up to a master tick.
    void sync(u64 master_tick);

    const u8* boot_prom() const override { return boot_present_ ? boot_prom_.data() : nullptr; }
    bool boot_prom_present() const { return boot_present_; }
    bool sequencer_prom_present() const { return sequencer_present_; }
    bool free_running() const { return free_running_; }
    const timebase::ClockDomain& clock() const { return clock_; }
    u8 data_register() const { return data_; }
    const std::shared_ptr<DiskImage>& disk(u32 drive) const { return drives_[drive & 1].disk; }
    u32 bit_position(u32 drive) const { return drives_[drive & 1].bit_position; }

private:
    struct Drive {
        std::shared_ptr<DiskImage> disk;
        u32 quarter_track = 0;
        u32 bit_position = 0;
    };

    u64 now() const;
    u64 tick_at(u64 master_tick) const;
    u64 cpu_cycle_at(u64 master_tick) const;
    void run(u64 ticks);
    void step_head();

    const Decoder* decoder_ = nullptr;
    u64 synced_to_ = 0;
    std::array<u8, PROM_BYTES> boot_prom_{};
    std::array<u8, PROM_BYTES> sequencer_prom_{};
    bool boot_present_ = false;
    bool sequencer_present_ = false;
    Drive drives_[2];
    u32 selected_ = 0;
    u8 phases_ = 0;
    bool motor_on_ = false;
    bool spinning_ = false;
    u64 tick_ = 0;
    u64 motor_off_tick_ = 0;
    bool free_running_ = true;
    timebase::ClockDomain clock_ = OWN_CLOCK;
    u64 base_master_ = 0;
    u64 base_cycle_ = 0;
    u64 base_tick_ = 0;
    bool q6_ = false;
    bool q7_ = false;
    u8 data_ = 0;
    u8 latch_ = 0;
    u8 state_ = 0;
    u32 phase_ = 0;
    u8 last_level_ = 0;
    u32 zero_run_ = 0;
    u32 noise_ = NOISE_SEED;
};

// The card's bus face: the soft switches at offsets 0-15 of a 128-byte range.
class Disk2Card final : public Device {
public:
    u64 size() const override { return 128; }
    u8 read(u32 offset) override {
        return offset < 16 ? controller_.access(offset, false, 0, true) : peek(offset);
    }
    u8 peek(u32 offset) override;
    void write(u32 offset, u8 value) override {
        if (offset < 16) controller_.access(offset, true, value, true);
    }

    Disk2Controller& controller() { return controller_; }

private:
    Disk2Controller controller_;
};

}  // namespace qze::emu
