/*
 * Drives the sound chip model through its register writes and checks the result against
 * hand-computed levels, cycle counts and filter gains. Most tests build a fresh chip, load voices
 * through the shared setup helper, clock it for a chosen number of cycles and then look at a
 * register, a voice's internal state or the summed output. Several tests run both the cycle-exact
 * and the fast clocking path, or compare two chips driven in different ways, because those must
 * end in the same state. Expected times are exact: envelope tests look one cycle before a step and
 * again on it. The filter tests measure gain by correlating the output with a sine and compare it
 * with the ideal second-order response.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <complex>
#include <numbers>
#include <vector>

#include "cards/SidChip.h"

namespace qze::emu {
namespace {

// Cycles between envelope steps at the fastest setting, so a full attack takes 255 x 9 = 2295
// cycles.
constexpr u32 RATE_0 = 9;  // attack/decay/release nibble 0

// Fields left out of a designated initializer stay zero, meaning gate off, no waveform, fastest
// rates and sustain level 0. Designators have to follow the declaration order.
struct VoiceSetup {
    u16 freq = 0;
    u16 pulse_width = 0;
    u8 control = 0;
    u8 attack_decay = 0;
    u8 sustain_release = 0;
};

// Voices are numbered from 0 and their register blocks lie seven apart, so voice 2 starts at
// register 14 and its control register is 18.
void set_voice(SidChip& sid, u32 v, const VoiceSetup& s) {
    u32 base = 7 * v;
    sid.write(base + 0, static_cast<u8>(s.freq));
    sid.write(base + 1, static_cast<u8>(s.freq >> 8));
    sid.write(base + 2, static_cast<u8>(s.pulse_width));
    sid.write(base + 3, static_cast<u8>(s.pulse_width >> 8));
    sid.write(base + 5, s.attack_decay);
    sid.write(base + 6, s.sustain_release);
    // Control goes last because it carries the gate bit: the envelope must find its rates and
    // sustain level already in place when the gate opens.
    sid.write(base + 4, s.control);
}

// Runs in odd-sized batches so batch edges never line up with envelope steps.
void run(SidChip& sid, u32 cycles, bool exact) {
    while (cycles != 0) {
        // The last batch takes only what is left, which keeps the unsigned count from wrapping
        // below zero: 2295 cycles run as 62 batches of 37 and one of 1.
        u32 n = std::min<u32>(cycles, 37);
        if (exact)
            sid.clock(n);
        else
            sid.clock_fast(n);
        cycles -= n;
    }
}

TEST(SidChip, ResetStateAndRegisterFile) {
    SidChip sid;
    EXPECT_TRUE(sid.is_silent());
    for (u32 v = 0; v < 3; ++v) {
        EXPECT_EQ(sid.voice(v).noise, 0x7FFFF8u);
        EXPECT_EQ(sid.voice(v).state, SidChip::RELEASE);
        EXPECT_EQ(sid.voice(v).hold_zero, 1);
    }
    // Each register gets a different value, so a write landing in the wrong register shows up in
    // the read back.
    for (u32 r = 0; r < 25; ++r) sid.write(r, static_cast<u8>(0x40 + r));
    sid.write(27, 0x12);  // read-only, ignored
    for (u32 r = 0; r < 25; ++r) EXPECT_EQ(sid.read(r), 0x40 + r) << r;
    // Registers 27 and 28 are left out of this list because they return the live oscillator and
    // envelope of voice 2.
    for (u32 r : {25u, 26u, 29u, 30u, 31u}) EXPECT_EQ(sid.read(r), 0xFF) << r;
    sid.reset();
    EXPECT_EQ(sid.read(4), 0);
    // The clock is moved away from PAL first, so that the fallback for a clock of 0 can be told
    // from a call that changes nothing.
    sid.set_clock(SidChip::NTSC_CLOCK);
    sid.set_clock(0);
    EXPECT_EQ(sid.clock_hz(), SidChip::PAL_CLOCK);
    // A model number above 1 counts as model 1.
    sid.set_model(7);
    EXPECT_EQ(sid.model(), 1);
}

// The accumulator is 24 bits wide and register 27 shows the top 8 bits of the waveform, so after
// 256 cycles a saw simply reads the high byte of the frequency.
TEST(SidChip, WaveformsAreTheAndOfTheSelected) {
    struct Case {
        const char* what;
        u8 control;
        u16 freq;  // voice 2, run for 256 cycles from 0
        u16 pulse_width;
        u16 source_freq;  // voice 1, the ring source
        u8 expect;        // register 27
    };
    // At 0x4000 the accumulator reaches 0x400000: saw reads 0x40, triangle doubles that to 0x80,
    // and both together give 0x40 & 0x80 = 0. At 0xC000 the top bit is set, so the triangle is
    // inverted from 0x80 to 0x7F; a ring source at 0x800000 undoes the inversion. Pulse compares
    // the top 12 bits, here 0x400, with the width and is high from equality on.
    const Case cases[] = {
        {"none", 0x00, 0x4000, 0, 0, 0x00},
        {"saw", 0x20, 0x4000, 0, 0, 0x40},
        {"saw near top", 0x20, 0xFFFF, 0, 0, 0xFF},
        {"triangle rising", 0x10, 0x4000, 0, 0, 0x80},
        {"triangle falling", 0x10, 0xC000, 0, 0, 0x7F},
        {"triangle ring flips", 0x14, 0xC000, 0, 0x8000, 0x80},
        {"saw and triangle", 0x30, 0x4000, 0, 0, 0x00},
        {"pulse below width", 0x40, 0x4000, 0x800, 0, 0x00},
        {"pulse at width", 0x40, 0x4000, 0x400, 0, 0xFF},
        {"pulse with test", 0x48, 0x4000, 0xFFF, 0, 0xFF},
        {"saw and pulse", 0x60, 0xC000, 0x100, 0, 0xC0},
        {"noise after reset", 0x80, 0, 0, 0, 0xFC},
        {"noise and saw", 0xA0, 0, 0, 0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SidChip sid;
        // Voice 1 needs no waveform or gate to serve as ring source, since only its accumulator's
        // top bit matters.
        set_voice(sid, 1, {.freq = c.source_freq});
        set_voice(sid, 2, {.freq = c.freq, .pulse_width = c.pulse_width, .control = c.control});
        sid.clock_fast(256);
        EXPECT_EQ(sid.read(27), c.expect);
    }
}

TEST(SidChip, OscillatorFrequencyFromZeroCrossings) {
    struct Case {
        u8 control;
        u16 freq;
        u32 clock;
    };
    const Case cases[] = {
        {0x20, 0x1D45, SidChip::PAL_CLOCK},    // saw, about 440 Hz
        {0x10, 0x4000, SidChip::PAL_CLOCK},    // triangle
        {0x40, 0x0700, SidChip::NTSC_CLOCK},   // square
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        SidChip sid;
        sid.set_clock(c.clock);
        sid.write(24, 0x0F);
        // Sustain 15 keeps the level at 255 after the attack, so the amplitude does not drift
        // during the measurement. A width of 0x800 is half of the 12-bit range and makes the pulse
        // square.
        set_voice(sid, 0, {.freq = c.freq, .pulse_width = 0x800, .control = static_cast<u8>(c.control | 1),
                           .sustain_release = 0xF0});
        sid.clock(3000);  // attack done
        // One sample per cycle for as many cycles as the clock rate makes exactly one second, so
        // the number of crossings is the frequency in hertz.
        std::vector<float> out(c.clock);
        double mean = 0;
        for (float& x : out) {
            x = sid.clock(1).sum;
            mean += x;
        }
        mean /= out.size();
        int rising = 0;
        // The output carries a constant offset, so crossings are counted against the mean instead
        // of zero. Each waveform here rises through its mean once per period.
        for (size_t i = 1; i < out.size(); ++i) rising += out[i - 1] < mean && out[i] >= mean;
        // The accumulator wraps at 2^24, which gives freq x clock / 2^24 periods a second. The
        // tolerance of one allows for a partial period at either end.
        EXPECT_NEAR(rising, c.freq * double(c.clock) / (1 << 24), 1.0);
    }
}

TEST(SidChip, EnvelopeTiming) {
    // Decay or release from 255 to 0 takes 756 rate periods: 162 at one, then
    // 39 x 2, 28 x 4, 12 x 8, 8 x 16 and 6 x 30 through the exponential steps.
    struct Case {
        const char* what;
        u8 attack_decay, sustain_release;
        // 3195 is 2295 cycles of attack plus 100 further periods of 9. The rate counter has just
        // restarted there, so the release is timed from a whole period.
        u32 gate_off_at;  // 0: never
        u32 at;
        u8 level_before, level_at;
    };
    // Sustain 8 means level 8 x 17 = 136, which is 119 steps below 255. That lies within the first
    // 162 steps, where the divider is still 1, so each step costs one rate period.
    const Case cases[] = {
        {"attack 0 to peak", 0x00, 0xF0, 0, 255 * RATE_0, 254, 255},
        {"attack 2 to peak", 0x20, 0xF0, 0, 255 * 63, 254, 255},
        {"decay to sustain 0", 0x00, 0x00, 0, 255 * RATE_0 + 756 * RATE_0, 1, 0},
        {"decay to sustain 8", 0x00, 0x80, 0, 255 * RATE_0 + 119 * RATE_0, 137, 136},
        {"sustain holds", 0x00, 0x80, 0, 200000, 136, 136},
        {"release 0", 0x00, 0xF0, 3195, 3195 + 756 * RATE_0, 1, 0},
        {"release 1", 0x00, 0xF1, 3195, 3195 + 756 * 32, 1, 0},
        {"zero holds", 0x00, 0xF0, 3195, 100000, 0, 0},
    };
    for (bool exact : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (exact ? " exact" : " fast"));
            // Starts from a fresh chip on each call, so the look one cycle early cannot disturb
            // the look at the step itself.
            auto level_at = [&](u32 t) {
                SidChip sid;
                set_voice(sid, 2, {.control = 0x21, .attack_decay = c.attack_decay,
                                   .sustain_release = c.sustain_release});
                u32 now = 0;
                // When the gate falls after the moment asked for, the run never reaches it and the
                // voice stays gated throughout.
                if (c.gate_off_at != 0 && c.gate_off_at <= t) {
                    run(sid, c.gate_off_at, exact);
                    // Clears only the gate bit of voice 2 and keeps its saw selected.
                    sid.write(18, 0x20);
                    now = c.gate_off_at;
                }
                run(sid, t - now, exact);
                return sid.read(28);
            };
            EXPECT_EQ(level_at(c.at - 1), c.level_before);
            EXPECT_EQ(level_at(c.at), c.level_at);
        }
    }
}

// The rate counter is compared for equality with the period. One already past a newly lowered
// period has to run on to 0x8000 and start again from zero before the next step comes.
TEST(SidChip, LoweredRatePeriodWrapsTheCounter) {
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact);
        SidChip sid;
        // Attack 15 has a period longer than 20000 cycles, so the counter climbs that far without
        // a step.
        set_voice(sid, 0, {.control = 0x01, .attack_decay = 0xF0});
        run(sid, 20000, exact);
        EXPECT_EQ(sid.voice(0).level, 0);
        sid.write(5, 0x00);  // period 9, counter already at 20000
        // 32768 - 20000 = 12768 cycles bring the counter round to zero and 9 more reach the new
        // period, so the step falls on cycle 12777 and must not have come at 12776.
        run(sid, (9 + 0x8000 - 20000) - 1, exact);
        EXPECT_EQ(sid.voice(0).level, 0);
        run(sid, 1, exact);
        EXPECT_EQ(sid.voice(0).level, 1);
        run(sid, 9, exact);
        EXPECT_EQ(sid.voice(0).level, 2);
    }
}

TEST(SidChip, DecayAfterRetriggerStepsAtOnce) {
    // Decay reaches 14 (divider 16) at 2295 + 448 x 9 = 6327; five periods later
    // the divider stands at 5 when the gate is retriggered. Attack climbs from 14
    // without using it, so decay starts with it above its new period of 1: the
    // first decay step must come one rate period after the peak, not after the
    // divider has wrapped through 256.
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact);
        SidChip sid;
        set_voice(sid, 0, {.control = 0x01});
        // 6327 + 5 x 9 = 6372, a whole number of rate periods, so the attack that follows also
        // starts on a period boundary.
        run(sid, 6372, exact);
        ASSERT_EQ(sid.voice(0).level, 14);
        ASSERT_EQ(sid.voice(0).exp_counter, 5);
        // No cycles pass between the two writes, so the level is still 14 when the attack begins,
        // and 255 - 14 = 241 steps lead to the peak.
        sid.write(4, 0x00);
        sid.write(4, 0x01);
        run(sid, 241 * RATE_0, exact);
        EXPECT_EQ(sid.voice(0).level, 255);
        run(sid, RATE_0, exact);
        EXPECT_EQ(sid.voice(0).level, 254);
    }
}

// Attack raises the level before testing for the peak, so starting it at 255 wraps to 0. The voice
// then holds zero while still in attack, and only a new gate edge releases it.
TEST(SidChip, GateOnAtFullLevelWrapsToHeldZero) {
    SidChip sid;
    set_voice(sid, 0, {.control = 0x01, .attack_decay = 0x00, .sustain_release = 0xF0});
    sid.clock_fast(3000);
    ASSERT_EQ(sid.voice(0).level, 255);
    sid.write(4, 0x00);
    sid.write(4, 0x01);
    sid.clock_fast(1000);
    EXPECT_EQ(sid.voice(0).level, 0);
    EXPECT_EQ(sid.voice(0).state, SidChip::ATTACK);
    EXPECT_TRUE(sid.voice(0).hold_zero);
    sid.write(4, 0x00);
    sid.write(4, 0x01);
    // Nine cycles hold exactly one rate step wherever the counter stands, so the level must be 1.
    sid.clock_fast(RATE_0);
    EXPECT_EQ(sid.voice(0).level, 1);
}

TEST(SidChip, NoiseShiftRegisterSequence) {
    // Frequency 0x1000 from accumulator 0 steps the noise register after 128
    // cycles and every 256 after, so 256 x S - 128 cycles make S steps.
    struct Case {
        u32 steps;
        u32 expect;
    };
    // The register shifts left and takes in bit 22 xor bit 17. Both stay set for the first 15
    // steps, which feed in zeros and leave 0x7C0000; by then bit 17 is clear, so step 16 feeds in
    // a one and gives 0x780001.
    const Case cases[] = {
        {0, 0x7FFFF8},       {1, 0x7FFFF0},        {2, 0x7FFFE0},
        {15, 0x7C0000},      {16, 0x780001},       {(1u << 23) - 1, 0x7FFFF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        SidChip sid;
        set_voice(sid, 0, {.freq = 0x1000});
        // The longest case needs 256 x (2^23 - 1) - 128 cycles, just under 2^31, so the product
        // still fits in 32 bits. Zero steps must skip the call, as the subtraction would wrap.
        if (c.steps != 0) sid.clock_fast(256 * c.steps - 128);
        EXPECT_EQ(sid.voice(0).noise, c.expect);
    }
    // The full period is 2^23 - 1 = 47 x 178481 and no shorter.
    for (u32 steps : {47u, 178481u}) {
        SidChip sid;
        set_voice(sid, 0, {.freq = 0x1000});
        sid.clock_fast(256 * steps - 128);
        EXPECT_NE(sid.voice(0).noise, 0x7FFFF8u) << steps;
    }
}

TEST(SidChip, TestBitHoldsOscillatorAndNoise) {
    SidChip sid;
    set_voice(sid, 0, {.freq = 0xFFFF, .control = 0x80});
    sid.clock_fast(5000);
    ASSERT_NE(sid.voice(0).noise, 0x7FFFF8u);
    // Later rounds write the bit while it is already set, and the held state has to come out the
    // same.
    for (int i = 0; i < 3; ++i) {
        sid.write(4, 0x88);
        EXPECT_EQ(sid.voice(0).acc, 0u);
        EXPECT_EQ(sid.voice(0).noise, 0x7FFFF8u);
        sid.clock_fast(1000);
        EXPECT_EQ(sid.voice(0).acc, 0u);
    }
}

TEST(SidChip, HardSyncResetsOnSourceOverflow) {
    // Voice 0 at 0x800 overflows bit 23 after 4096 cycles; voice 1 syncs to it.
    SidChip sid;
    set_voice(sid, 0, {.freq = 0x0800});
    set_voice(sid, 1, {.freq = 0x1234, .control = 0x02});
    sid.clock_fast(4095);
    // 4095 x 0x1234 exceeds 2^24, so voice 1 has already wrapped once and the mask is needed.
    EXPECT_EQ(sid.voice(1).acc, 4095u * 0x1234 & 0xFFFFFF);
    sid.clock_fast(1);
    EXPECT_EQ(sid.voice(1).acc, 0u);
    // Voice 0 still has bit 23 set here. Voice 1 moving on again shows that sync acts on the
    // rising edge and not on the level.
    sid.clock_fast(1);
    EXPECT_EQ(sid.voice(1).acc, 0x1234u);
}

TEST(SidChip, FastAndExactClockingAgree) {
    // Sync in both directions, noise on every voice, one voice gated so the
    // exact path really runs cycle by cycle.
    const u32 lengths[] = {1, 255, 4096, 4097, 70001, 400000};
    for (u32 n : lengths) {
        SCOPED_TRACE(n);
        SidChip a, b;
        for (SidChip* s : {&a, &b}) {
            set_voice(*s, 0, {.freq = 0x0813, .control = 0x83});
            set_voice(*s, 1, {.freq = 0x3001, .control = 0x82, .attack_decay = 0x11});
            set_voice(*s, 2, {.freq = 0xF00D, .control = 0x81, .sustain_release = 0x77});
        }
        a.clock_fast(n);
        ASSERT_FALSE(b.is_silent());
        b.clock(n);
        for (u32 v = 0; v < 3; ++v) {
            EXPECT_EQ(a.voice(v).acc, b.voice(v).acc) << v;
            EXPECT_EQ(a.voice(v).noise, b.voice(v).noise) << v;
            EXPECT_EQ(a.voice(v).level, b.voice(v).level) << v;
            EXPECT_EQ(a.voice(v).rate_counter, b.voice(v).rate_counter) << v;
        }
    }
}

TEST(SidChip, ARestedChipIsTheChipClockedThroughout) {
    // A silent chip only counts the cycles it rests; whatever looks at it or
    // changes it next must find it where a chip clocked all along would be.
    struct Case {
        const char* what;
        // Runs on both chips: it either reads something the rest must have brought up to date or
        // changes a chip that still has rested cycles to account for.
        std::function<u32(SidChip&)> look;  // what it gives must agree too
    };
    const Case cases[] = {
        {"gate on", [](SidChip& s) { s.write(4 + 7, 0x21); return 0u; }},
        {"test bit", [](SidChip& s) { s.write(4, 0x88); return 0u; }},
        {"oscillator 3 read", [](SidChip& s) { return u32{s.read(27)}; }},
        {"envelope 3 read", [](SidChip& s) { return u32{s.read(28)}; }},
        {"waveform", [](SidChip& s) { return u32{s.waveform(1)}; }},
        {"output", [](SidChip& s) { return std::bit_cast<u32>(s.output()); }},
        {"accumulator", [](SidChip& s) { return s.voice(2).acc; }},
        {"fast clock", [](SidChip& s) { s.clock_fast(5); return 0u; }},
    };
    // Covers rests shorter than one 21-cycle piece, one that ends with a partial piece (37 = 21 +
    // 16) and one of exactly 48 pieces.
    const u32 rests[] = {1, 2, 3, 4, 37, 48 * 21, 400'000};
    for (const Case& c : cases)
        for (u32 n : rests) {
            SCOPED_TRACE(std::string(c.what) + ", rest " + std::to_string(n));
            SidChip rested, clocked;
            for (SidChip* s : {&rested, &clocked}) {
                s->write(24, 0x0F);
                set_voice(*s, 0, {.freq = 0x0813, .control = 0x80});
                set_voice(*s, 1, {.freq = 0x3001, .control = 0x42, .attack_decay = 0x11, .sustain_release = 0x80});
                set_voice(*s, 2, {.freq = 0xF00D, .control = 0x10});
                // Running oscillators do not prevent silence; the gates are off and the levels are
                // still zero.
                ASSERT_TRUE(s->is_silent());
            }
            // In the card's sample-sized pieces, and cycle by cycle.
            for (u32 left = n; left != 0; left -= std::min(left, 21u)) rested.rest(std::min(left, 21u));
            for (u32 i = 0; i < n; ++i) clocked.clock(1);
            ASSERT_EQ(c.look(rested), c.look(clocked));
            // Clocking both chips on for 2050 cycles brings out differences that the first look
            // did not show, such as a wrong envelope phase after the gate opens.
            for (int piece = 0; piece < 50; ++piece) {
                const SidChip::Sum a = rested.clock(41), b = clocked.clock(41);
                // Compares bit patterns, so even a rounding difference between the two paths
                // fails.
                ASSERT_EQ(std::bit_cast<u32>(a.sum), std::bit_cast<u32>(b.sum)) << "piece " << piece;
            }
            for (u32 v = 0; v < 3; ++v) {
                const SidChip::Voice &p = rested.voice(v), &q = clocked.voice(v);
                EXPECT_EQ(std::tuple(p.acc, p.noise, p.level, p.state, p.rate_counter, p.exp_counter, p.hold_zero),
                          std::tuple(q.acc, q.noise, q.level, q.state, q.rate_counter, q.exp_counter, q.hold_zero))
                    << "voice " << v;
            }
        }
}

// Nine pieces make about 9.7 x 10^9 cycles. Losing 2^32 of them would leave the accumulator
// unchanged, because 2^32 x 0x1234 is a multiple of 2^24, so the noise register is what would give
// it away.
TEST(SidChip, ALongRestPassesInPieces) {
    // More cycles than a 32-bit count holds, passed in pieces.
    SidChip rested, clocked;
    for (SidChip* s : {&rested, &clocked}) set_voice(*s, 0, {.freq = 0x1234, .control = 0x80});
    for (int i = 0; i < 9; ++i) rested.rest(0x3FFF'FFFF);
    for (int i = 0; i < 9; ++i) clocked.clock_fast(0x3FFF'FFFF);
    EXPECT_EQ(rested.voice(0).acc, clocked.voice(0).acc);
    EXPECT_EQ(rested.voice(0).noise, clocked.voice(0).noise);
}

TEST(SidChip, OutputLevelsAndOffset) {
    struct Case {
        const char* what;
        u8 model;
        u8 filter_route;
        u8 mode_volume;
        float expect;
    };
    // Voice 2 held at 0xFFF (pulse with test) and level 255 adds (4095 - zero) / 2048.
    const float v6581 = (4095.0f - 896.0f) / 2048.0f;
    const float v8580 = (4095.0f - 2048.0f) / 2048.0f;
    // Volume scales voice and offset alike, by n / 15. Bit 7 of register 24 mutes voice 2 only on
    // the direct path, so routing it through the low-pass (0x04 with 0x9F) brings it back; routed
    // with no filter output selected, it leaves just the offset.
    const Case cases[] = {
        {"6581 direct", 0, 0x00, 0x0F, v6581 - 0.6f},
        {"8580 direct", 1, 0x00, 0x0F, v8580 - 0.03f},
        {"half volume", 0, 0x00, 0x07, (v6581 - 0.6f) * 7 / 15},
        {"voice 2 off", 0, 0x00, 0x8F, -0.6f},
        {"voice 2 off but filtered", 0, 0x04, 0x9F, v6581 - 0.6f},
        {"filtered, no filter output", 0, 0x04, 0x0F, -0.6f},
        {"volume 0", 0, 0x00, 0x00, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SidChip sid;
        sid.set_model(c.model);
        sid.write(22, 0xFF);  // highest cutoff: the low-pass settles fast
        sid.write(23, c.filter_route);
        sid.write(24, c.mode_volume);
        set_voice(sid, 2, {.control = 0x49, .sustain_release = 0xF0});
        // Long enough for the 2295-cycle attack and for the low-pass to settle on the constant
        // input.
        sid.clock(40000);
        EXPECT_NEAR(sid.output(), c.expect, 1e-3);
    }
}

TEST(SidChip, SilentChipGivesTheScaledOffset) {
    SidChip sid;
    EXPECT_EQ(sid.clock(100).sum, 0.0f);
    sid.write(24, 0x0F);
    SidChip::Sum s = sid.clock(100);
    EXPECT_EQ(s.cycles, 100u);
    // The sum runs over the cycles while the last output is a single value: 100 x -0.6 = -60, and
    // for model 1 10 x -0.03 = -0.3.
    EXPECT_NEAR(s.sum, -60.0f, 1e-3);
    EXPECT_NEAR(sid.last_output(), -0.6f, 1e-6);
    sid.set_model(1);
    EXPECT_NEAR(sid.clock(10).sum, -0.3f, 1e-5);
    EXPECT_TRUE(sid.is_silent());
}

TEST(SidChip, FilterCoefficients) {
    struct Case {
        u8 model;
        u32 clock;
        u16 fc;
        u8 resonance;
        double cutoff;
        double damping;
    };
    // Model 0 follows a power curve from 220 to 18000 Hz, about 3.6 kHz at 1024, and model 1 a
    // straight line from 30 to 12500 Hz. Damping is the inverse of Q, so more resonance gives a
    // smaller value. At a 60000 Hz clock the cutoff of 12500 is cut to 10000, where the
    // coefficient is 2 sin(pi / 6) = 1.
    const Case cases[] = {
        {0, SidChip::PAL_CLOCK, 0, 0, 220.0, 1 / 0.7071},
        {0, SidChip::PAL_CLOCK, 2047, 15, 18000.0, 1 / 1.7071},
        {0, SidChip::PAL_CLOCK, 1024, 0, 220.0 + 17780.0 * std::pow(1024 / 2047.0, 2.4), 1 / 0.7071},
        {1, SidChip::PAL_CLOCK, 0, 4, 30.0, 1.0},
        {1, SidChip::PAL_CLOCK, 2047, 12, 12500.0, 0.5},
        {1, 60000, 2047, 4, 10000.0, 1.0},  // limited to a sixth of the clock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.model) << " fc " << c.fc);
        SidChip sid;
        sid.set_model(c.model);
        sid.set_clock(c.clock);
        // The 11-bit cutoff is split: the low three bits go to register 21 and the upper eight to
        // 22, so 2047 becomes 7 and 255.
        sid.write(21, static_cast<u8>(c.fc & 7));
        sid.write(22, static_cast<u8>(c.fc >> 3));
        sid.write(23, static_cast<u8>(c.resonance << 4));
        EXPECT_NEAR(sid.cutoff_hz(), c.cutoff, 1e-6);
        EXPECT_NEAR(sid.filter_w(), 2 * std::sin(std::numbers::pi * c.cutoff / c.clock), 1e-6);
        EXPECT_NEAR(sid.filter_damping(), c.damping, 1e-5);
    }
}

// Amplitude of the 240 Hz fundamental of a triangle on voice 0 after the filter,
// against the same triangle unfiltered: the filter's gain at that frequency.
double fundamental(u8 route, u8 mode, u16 fc) {
    constexpr u32 PERIOD = 4096;  // frequency 0x1000
    SidChip sid;
    sid.set_model(1);
    sid.write(21, static_cast<u8>(fc & 7));
    sid.write(22, static_cast<u8>(fc >> 3));
    sid.write(23, static_cast<u8>(0x40 | route));  // resonance 4: Q = 1
    sid.write(24, static_cast<u8>(mode | 0x0F));
    set_voice(sid, 0, {.freq = 0x1000, .control = 0x11, .sustain_release = 0xF0});
    // Forty periods let the attack finish and the filter's start-up transient die away before
    // measuring.
    sid.clock(PERIOD * 40);
    std::complex<double> acc = 0;
    // Correlates over exactly 32 whole periods, so the constant offset and the triangle's
    // harmonics cancel and only the fundamental remains. The result is not normalized; only the
    // ratio of two calls has a meaning.
    for (u32 i = 0; i < PERIOD * 32; ++i)
        acc += double(sid.clock(1).sum) * std::polar(1.0, -2 * std::numbers::pi * i / PERIOD);
    return std::abs(acc);
}

TEST(SidChip, FilterResponse) {
    const double f0 = SidChip::PAL_CLOCK / 4096.0;
    // With no routing and no mode bits the triangle bypasses the filter, which gives the reference
    // for unit gain.
    const double direct = fundamental(0, 0, 0);
    struct Case {
        u8 mode;
        u16 fc;
    };
    // Cutoff 35 is about 243 Hz, almost on the fundamental, where each mode has a gain near 1.
    // Cutoff 160 is about 1005 Hz and 6 about 67 Hz, placing the fundamental well below and well
    // above the cutoff.
    const Case cases[] = {{0x10, 35}, {0x20, 35}, {0x40, 35}, {0x10, 160}, {0x40, 160},
                          {0x10, 6},  {0x20, 6},  {0x40, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " fc " << c.fc);
        double cutoff = 30 + 12470.0 * c.fc / 2047;
        double x = f0 / cutoff;
        // The x * x term under the root is (x / Q)^2 with Q = 1, the value that resonance 4 gives
        // on model 1.
        double den = std::sqrt((1 - x * x) * (1 - x * x) + x * x);
        double expect = c.mode == 0x10 ? 1 / den : c.mode == 0x20 ? x / den : x * x / den;
        // The small absolute part matters where the gain is low: high-pass at cutoff 160 expects
        // only about 0.06, and 3 percent of that is under 0.002.
        EXPECT_NEAR(fundamental(1, c.mode, c.fc) / direct, expect, 0.03 * expect + 0.002);
    }
}

}  // namespace
}  // namespace qze::emu
