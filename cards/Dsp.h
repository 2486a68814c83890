// The sound firmware's post-processing: a ten-band peaking equaliser with a
// master gain, a level meter and a 64-point spectrum analyser, on numeric
// helpers of their own so that results do not depend on the host's maths
// library.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace qze::emu {

double dsp_sin(double x);
double dsp_cos(double x);
double dsp_exp(double x);
double dsp_pow10(double x);
// Level-table entries not above the power: 0 (below -60 dB) to 255 (0 dB and up).
u32 dsp_level(double power);

class Equaliser {
public:
    static constexpr u32 BANDS = 10;
    static constexpr std::array<u32, BANDS> CENTRES{60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};

    // gains[0] is the master, gains[1..10] bands 0-9, in half-decibel steps.
    void design(const std::array<std::int8_t, 11>& gains, bool on, u32 rate);
    void clear();
    void process(std::int16_t& left, std::int16_t& right);
    bool has_state() const;

    bool enabled() const { return enabled_; }
    u32 active_count() const { return active_count_; }
    u32 active_band(u32 i) const { return active_[i]; }

private:
    struct Band {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z[2][2] = {};  // per channel: z1, z2
    };

    double run(double v, int channel);

    std::array<Band, BANDS> bands_{};
    std::array<u8, BANDS> active_{};
    u32 active_count_ = 0;
    double master_ = 1;
    bool master_on_ = false;
    bool enabled_ = false;
};

class Analyser {
public:
    static constexpr u32 SIZE = 64;
    static constexpr u32 BINS = 32;
    // 32 bin levels, the two peak levels, then the waveform.
    static constexpr u32 OUTPUT_BYTES = BINS + 2 + SIZE;

    void feed(std::int16_t left, std::int16_t right);
    // As `count` feeds of the same sample.
    void feed_repeated(std::int16_t left, std::int16_t right, u64 count);
    void feed_silence(u32 count);
    std::array<u8, OUTPUT_BYTES> analyse();
    void clear();

private:
    std::array<std::int16_t, SIZE> ring_{};
    u32 index_ = 0;
    u32 peak_left_ = 0;
    u32 peak_right_ = 0;
};

}  // namespace qze::emu
