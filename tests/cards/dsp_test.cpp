#include "cards/Dsp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace qze::emu {
namespace {

using Gains = std::array<std::int8_t, 11>;

TEST(DspHelpers, SeriesAgreeWithTheLibrary) {
    for (double x = -40; x <= 40; x += 0.37) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(dsp_sin(x), std::sin(x), 1e-12);
        EXPECT_NEAR(dsp_cos(x), std::cos(x), 1e-12);
    }
    for (double x = -30; x <= 30; x += 0.41) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(dsp_exp(x) / std::exp(x), 1.0, 1e-13);
        EXPECT_NEAR(dsp_pow10(x / 10) / std::pow(10.0, x / 10), 1.0, 1e-12);
    }
    EXPECT_EQ(dsp_exp(-1e6), 0.0);
    EXPECT_TRUE(std::isinf(dsp_exp(1e6)));
    EXPECT_TRUE(std::isnan(dsp_exp(NAN)));
}

TEST(DspHelpers, LevelsCountTheTableEntriesNotAbove) {
    // Entry i is the power (i + 0.5) x 60/255 dB above -60 dB.
    auto entry = [](int i) { return std::pow(10.0, ((i + 0.5) * 60 / 255 - 60) / 10); };
    EXPECT_EQ(dsp_level(0), 0u);
    EXPECT_EQ(dsp_level(-1), 0u);
    EXPECT_EQ(dsp_level(entry(0) * 0.999), 0u);
    EXPECT_EQ(dsp_level(entry(0) * 1.001), 1u);
    EXPECT_EQ(dsp_level(entry(128) * 1.001), 129u);
    EXPECT_EQ(dsp_level(entry(254) * 1.001), 255u);
    EXPECT_EQ(dsp_level(1e9), 255u);
}

TEST(Equaliser, FlatOrOffLeavesSamplesAlone) {
    for (bool on : {false, true}) {
        Equaliser eq;
        Gains gains{};
        if (!on) gains.fill(20);
        eq.design(gains, on, 48000);
        EXPECT_FALSE(eq.enabled());
        std::int16_t l = 1234, r = -32768;
        eq.process(l, r);
        EXPECT_EQ(l, 1234);
        EXPECT_EQ(r, -32768);
    }
}

TEST(Equaliser, BandsBelowFortyFivePercentOfTheRate) {
    Gains gains{};
    gains.fill(6);
    gains[0] = 0;
    Equaliser eq;
    eq.design(gains, true, 48000);
    EXPECT_EQ(eq.active_count(), 10u);
    eq.design(gains, true, 32000);
    ASSERT_EQ(eq.active_count(), 9u);
    EXPECT_EQ(eq.active_band(8), 8u) << "14,000 Hz stays";
    eq.design(gains, true, 0);
    EXPECT_FALSE(eq.enabled());

    gains.fill(0);
    gains[2] = -10;
    gains[7] = 4;
    eq.design(gains, true, 48000);
    ASSERT_EQ(eq.active_count(), 2u);
    EXPECT_EQ(eq.active_band(0), 1u);
    EXPECT_EQ(eq.active_band(1), 6u);
}

TEST(Equaliser, MasterGainRoundsAndClamps) {
    Gains gains{};
    gains[0] = 24;  // 12 dB
    Equaliser eq;
    eq.design(gains, true, 48000);
    EXPECT_TRUE(eq.enabled());
    EXPECT_EQ(eq.active_count(), 0u);
    struct Case {
        std::int16_t in, out;
    };
    const double g = std::pow(10.0, 0.6);
    const Case cases[] = {
        {1000, static_cast<std::int16_t>(std::floor(1000 * g + 0.5))},
        {-1000, static_cast<std::int16_t>(std::floor(-1000 * g + 0.5))},
        {20000, 32767},
        {-20000, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::int16_t l = c.in, r = c.in;
        eq.process(l, r);
        EXPECT_EQ(l, c.out);
        EXPECT_EQ(r, c.out);
    }
}

TEST(Equaliser, PeakingBandLiftsItsCentreAndSilenceFlushesToZero) {
    Gains gains{};
    gains[5] = 24;  // band 4, 1,000 Hz, +12 dB
    Equaliser eq;
    eq.design(gains, true, 48000);
    int peak = 0;
    for (int n = 0; n < 48000; ++n) {
        auto s = static_cast<std::int16_t>(std::lround(4000 * std::sin(2 * M_PI * 1000 * n / 48000)));
        std::int16_t l = s, r = 0;
        eq.process(l, r);
        if (n > 24000) peak = std::max(peak, std::abs(int{l}));
        ASSERT_EQ(r, 0);
    }
    EXPECT_NEAR(peak, 4000 * std::pow(10.0, 0.6), 4000 * 0.02);
    EXPECT_TRUE(eq.has_state());

    for (int n = 0; n < 48000 && eq.has_state(); ++n) {
        std::int16_t l = 0, r = 0;
        eq.process(l, r);
    }
    EXPECT_FALSE(eq.has_state()) << "states decay to exact zeros";

    std::int16_t l = 3000, r = 3000;
    eq.process(l, r);
    EXPECT_TRUE(eq.has_state());
    eq.clear();
    EXPECT_FALSE(eq.has_state());
}

TEST(Analyser, SilenceAndATone) {
    Analyser a;
    auto out = a.analyse();
    for (u32 i = 0; i < 34; ++i) EXPECT_EQ(out[i], 0) << i;
    for (u32 i = 34; i < 98; ++i) EXPECT_EQ(out[i], 128) << i;

    // Eight cycles in 64 samples land in bin 8; the ring shows them oldest first.
    for (int j = 0; j < 64; ++j) {
        auto s = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * 8 * j / 64)));
        a.feed(s, s);
    }
    a.feed(-32768, 0);  // the oldest sample drops out; the left peak is full scale
    out = a.analyse();
    // A tone at half scale is 6 dB down; the window spreads it into the two neighbours only.
    EXPECT_NEAR(out[7], 229, 1);
    for (u32 i = 0; i < 32; ++i) {
        if (i == 7) continue;
        EXPECT_LT(out[i] + (i == 6 || i == 8 ? 0 : 100), out[7]) << i;
    }
    EXPECT_EQ(out[32], 255);
    EXPECT_EQ(out[33], dsp_level(0.25));
    EXPECT_EQ(out[34], static_cast<u8>((std::lround(16384 * std::sin(2 * M_PI * 8 / 64)) >> 8) + 128));
    EXPECT_EQ(out[97], static_cast<u8>((-16384 >> 8) + 128));

    // Peaks start again after every analysis; silence pushes the tone out.
    a.feed_silence(1000);
    out = a.analyse();
    for (u32 i = 0; i < 34; ++i) EXPECT_EQ(out[i], 0) << i;
    for (u32 i = 34; i < 98; ++i) EXPECT_EQ(out[i], 128) << i;

    a.feed(100, 100);
    a.clear();
    EXPECT_EQ(a.analyse(), Analyser().analyse());
}

// The firmware feeds a sample that repeats in one call: the analysis a
// program reads is as after that many feeds, either side of the ring's size.
TEST(Analyser, ARepeatedSampleAnalysesAsFedOneByOne) {
    // A sound, and silence.
    for (std::array<std::int16_t, 2> sample : {std::array<std::int16_t, 2>{-20'000, 12'000}, std::array<std::int16_t, 2>{0, 0}})
        for (u64 count : {u64{0}, u64{1}, u64{Analyser::SIZE - 1}, u64{Analyser::SIZE}, u64{Analyser::SIZE + 1},
                          u64{2 * Analyser::SIZE + 3}}) {
            SCOPED_TRACE(std::to_string(sample[0]) + ", " + std::to_string(count));
            Analyser once, each;
            // A ring of different samples, its oldest not at the start.
            for (Analyser* a : {&once, &each})
                for (int j = 0; j < 64 + 23; ++j)
                    a->feed(static_cast<std::int16_t>(j * 300 - 9000), static_cast<std::int16_t>(j * 77));
            once.feed_repeated(sample[0], sample[1], count);
            for (u64 i = 0; i < count; ++i) each.feed(sample[0], sample[1]);
            // And the next sample lands where it would.
            for (Analyser* a : {&once, &each}) a->feed(5'000, -5'000);
            EXPECT_EQ(once.analyse(), each.analyse());
        }
}

}  // namespace
}  // namespace qze::emu
