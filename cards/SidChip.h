// One 6581 or 8580 sound interface device: three voices, a state-variable
// filter and the volume stage. Not a bus device: its card writes registers and
// clocks it in batches of chip cycles.
#pragma once

#include <array>

#include "core/types.h"

namespace qze::emu {

class SidChip {
public:
    static constexpr u32 PAL_CLOCK = 985'248;
    static constexpr u32 NTSC_CLOCK = 1'022'727;
    static constexpr u32 REGISTERS = 25;
    static constexpr u32 NOISE_RESET = 0x7FFFF8;

    enum : u8 { ATTACK = 0, DECAY = 1, RELEASE = 2 };
    enum : u8 {
        GATE = 0x01, SYNC = 0x02, RING = 0x04, TEST = 0x08,
        TRIANGLE = 0x10, SAWTOOTH = 0x20, PULSE = 0x40, NOISE = 0x80,
    };

    struct Voice {
        u32 acc;
        u32 noise;
        u8 level;
        u8 state;
        u16 rate_counter;
        u8 exp_counter;
        u8 exp_period;
        u8 hold_zero;
    };

    // What `clock` hands back: the caller divides sum by cycles.
    struct Sum {
        float sum;
        u32 cycles;
    };

    SidChip();

    void reset();
    void set_model(u8 model);
    void set_clock(u32 hz);
    void write(u32 reg, u8 value);
    u8 read(u32 reg) const;

    void clock_fast(u32 cycles);
    Sum clock(u32 cycles);
    // While `is_silent`: the level every cycle gives, and `clock` without the
    // sum. The cycles are only counted; the chip passes them when anything
    // looks at it or changes it, so a chip silent for a second costs one pass.
    float silent_level() const { return (regs_[24] & 0x0F) * offset_ / 15.0f; }
    void rest(u32 cycles) {
        resting_ += cycles;
        last_ = silent_level();
    }
    float output();

    // The cutoff the filter runs at, limited to a sixth of the clock.
    double cutoff_hz() const;
    bool is_silent() const;

    // 12-bit waveform generator output of voice v (0-2).
    u16 waveform(u32 v) const;

    const Voice& voice(u32 v) const {
        settle();
        return voices_[v];
    }
    u8 model() const { return model_; }
    u32 clock_hz() const { return clock_hz_; }
    float filter_w() const { return w_; }
    float filter_damping() const { return damping_; }
    float last_output() const { return last_; }

private:
    // Passes the cycles rested so far. Const, as a look at the chip: the
    // chips are never const objects, so the cast is sound.
    void settle() const {
        if (resting_ != 0) const_cast<SidChip*>(this)->pass_rest();
    }
    void pass_rest();
    void advance(u32 cycles);
    void update_filter();
    u16 wave_out(u32 v) const;
    float render(float& low, float& band) const;
    void advance_oscillators(u64 cycles);
    void oscillator_cycle();
    void advance_envelope(u32 v, u32 cycles);
    void envelope_step(u32 v);
    u32 envelope_period(u32 v) const;
    u32 frequency(u32 v) const { return regs_[7 * v] | (regs_[7 * v + 1] << 8u); }
    u32 sustain_level(u32 v) const { return (regs_[7 * v + 6] >> 4) * 17u; }
    u32 cycles_to_next_sync() const;

    std::array<u8, REGISTERS> regs_{};
    std::array<Voice, 3> voices_{};
    u8 model_ = 0;
    u32 clock_hz_ = PAL_CLOCK;
    float zero_level_ = 0;
    float offset_ = 0;
    float w_ = 0;
    float damping_ = 0;
    float low_ = 0;
    float band_ = 0;
    float last_ = 0;
    u64 resting_ = 0;  // silent cycles counted and not yet passed
};

}  // namespace qze::emu
