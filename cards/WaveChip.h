// The wavetable chip: 32 oscillators stepping through 8-bit samples in 128 KB
// of wave RAM, mixed into sixteen output channels.
#pragma once

#include <array>
#include <vector>

#include "core/types.h"

namespace qze::emu {

class WaveChip {
public:
    static constexpr u32 OSCILLATORS = 32;
    static constexpr u32 CHANNELS = 16;
    static constexpr u32 WAVE_RAM_SIZE = 0x20000;
    static constexpr u32 CLOCK_HZ = 7'159'090;

    // Register map: oscillator registers are the base plus the oscillator number.
    enum : u8 {
        REG_FREQ_LO = 0x00,
        REG_FREQ_HI = 0x20,
        REG_VOLUME = 0x40,
        REG_DATA = 0x60,
        REG_POINTER = 0x80,
        REG_CONTROL = 0xA0,
        REG_SIZE = 0xC0,
        REG_INTERRUPT = 0xE0,
        REG_ENABLE = 0xE1,
    };
    // Control register: halt, mode (bits 1-2), interrupt enable, output channel (bits 4-7);
    // as values, the one-shot mode and output channel 1 (the right-hand side).
    enum : u8 { HALT = 0x01, CONTROL_ONE_SHOT = 0x02, IRQ_ENABLE = 0x08, CONTROL_CHANNEL1 = 0x10 };
    enum : u8 { FREE_RUN = 0, ONE_SHOT = 1, SYNC_AM = 2, SWAP = 3 };

    struct Oscillator {
        u16 frequency;
        u8 volume;
        u8 data;
        u8 pointer;
        u8 control;
        u8 size_resolution;
        u8 irq_pending;
        u32 acc;
    };

    struct Stereo {
        i64 left;
        i64 right;
    };

    WaveChip();

    void reset();
    u8 peek(u8 reg) const;
    u8 read(u8 reg);
    void write(u8 reg, u8 value);
    void step();

    Stereo stereo_sum() const;
    // Whether a step would change nothing: no enabled oscillator runs and the channels are quiet.
    bool idle() const { return !summed_ && (running_ & (enabled_ == 32 ? ~0u : (1u << enabled_) - 1)) == 0; }
    // Steps per second at the present number of enabled oscillators.
    u32 step_rate() const { return CLOCK_HZ / (8 * (enabled_ + 2)); }

    u32 enabled() const { return enabled_; }
    bool irq_line() const { return irq_line_; }
    const Oscillator& oscillator(u32 n) const { return osc_[n]; }
    i32 channel(u32 c) const { return sums_[c]; }
    u8* wave_ram() { return ram_.data(); }
    const u8* wave_ram() const { return ram_.data(); }

private:
    void end_of_wave(u32 n, bool zero_sample, u32& acc);
    bool running(u32 n) const { return !(osc_[n].control & HALT); }
    // Keeps the bits of oscillator n and its partner in running_.
    void note_running(u32 n);
    int first_pending() const;

    std::array<Oscillator, OSCILLATORS> osc_{};
    u32 enabled_ = 1;
    u8 irq_register_ = 0xFF;
    bool irq_line_ = false;
    std::array<i32, CHANNELS> sums_{};
    u32 running_ = 0;      // bit n: oscillator n not halted
    bool summed_ = false;  // the last step added to some channel
    std::vector<u8> ram_;
};

}  // namespace qze::emu
