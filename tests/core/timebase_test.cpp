/*
 * Checks the conversions between a clock's own cycles and the master ticks that clocks share, then
 * the level filter and line format of the log. Conversion to ticks rounds up and conversion back
 * rounds down, so a tick short of a cycle's end still counts as the cycle before. The log tests
 * work on a global stream and level, which they put back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/timebase.h"

using namespace qze::emu;
using timebase::ClockDomain;

namespace {

// 64 cycles of 280 ticks and a 65th of 320 make a period of 18,240 ticks.
const ClockDomain APPLE2{1, 280, 1, 65, 320};
const ClockDomain CPU35 = timebase::DEFAULT_CPU;

TEST(Timebase, Conversions) {
    struct Case {
        const char* what;
        ClockDomain domain;
        bool to_master;
        u64 in;
        u64 out;
    };
    // The codec has 65,625 ticks to 11 samples: one sample is 5,965.9 ticks, rounded up to 5,966,
    // while 65,624 ticks hold 10.9998 samples, rounded down to 10. NEVER has to stay NEVER instead
    // of wrapping into an early time, and an unknown kind of clock gives 0.
    const Case cases[] = {
        {"long cycle: 64 short cycles", APPLE2, true, 64, 17'920},
        {"long cycle: the 65th is long", APPLE2, true, 65, 18'240},
        {"long cycle: one tick short of a period", APPLE2, false, 18'239, 64},
        {"long cycle: a whole period", APPLE2, false, 18'240, 65},
        {"long cycle: two periods and a bit", APPLE2, true, 131, 2 * 18'240 + 280},
        {"codec rounds up", timebase::CODEC, true, 1, 5'966},
        {"codec exact", timebase::CODEC, true, 11, 65'625},
        {"codec back", timebase::CODEC, false, 65'625, 11},
        {"codec rounds down", timebase::CODEC, false, 65'624, 10},
        {"whole ticks", CPU35, true, 10, 350},
        {"whole ticks back", CPU35, false, 349, 9},
        {"saturates", CPU35, true, NEVER, NEVER},
        {"saturates long", APPLE2, true, NEVER, NEVER},
        {"saturates rational", timebase::CODEC, true, NEVER, NEVER},
        {"rational back saturates", timebase::rational(1, 2), false, NEVER, NEVER},
        {"unknown kind", ClockDomain{7, 35, 1, 1, 35}, true, 10, 0},
        {"unknown kind back", ClockDomain{7, 35, 1, 1, 35}, false, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.to_master ? c.domain.to_master(c.in) : c.domain.to_local(c.in), c.out);
    }
}

TEST(Timebase, RationalConversionsAgreeWhereTheProductOutgrows64Bits) {
    // Below the edge the product fits a word; above it the conversion takes the wide way.
    const ClockDomain d = timebase::CODEC;
    // The largest count whose product with num still fits 64 bits; testing one to either side
    // covers both ways of computing, with 128-bit arithmetic as the reference.
    const u64 edge = ~u64{0} / d.num;
    for (u64 n : {edge - 1, edge, edge + 1}) {
        const u128 ticks = (u128{n} * d.num + d.den - 1) / d.den;
        EXPECT_EQ(d.to_master(n), static_cast<u64>(ticks)) << n;
    }
    const u64 back = ~u64{0} / d.den;
    for (u64 t : {back - 1, back, back + 1})
        EXPECT_EQ(d.to_local(t), static_cast<u64>(u128{t} * d.den / d.num)) << t;
}

TEST(Timebase, Rates) {
    struct Case {
        const char* what;
        ClockDomain domain;
        timebase::Rate rate;
        u64 hz;
    };
    // The master clock runs at 6,300,000,000 / 22 Hz, about 286.36 MHz. Divided by 35 that is
    // 90,000,000 / 11 Hz, and hz() drops the fraction to give 8,181,818. With long cycles, 65
    // cycles take 18,240 ticks, hence 1,020,484 Hz.
    const Case cases[] = {
        {"default processor", CPU35, {90'000'000, 11}, 8'181'818},
        {"Apple II with long cycles", APPLE2, {65 * 6'300'000'000ull, 22 * 18'240}, 1'020'484},
        {"Apple II without", ClockDomain{0, 280, 1, 1, 280}, {11'250'000, 11}, 1'022'727},
        {"millisecond", timebase::MS, {1000, 1}, 1000},
        {"microsecond", timebase::US, {1'000'000, 1}, 1'000'000},
        {"dot clock", timebase::DOT, {25'175'000, 1}, 25'175'000},
        {"codec", timebase::CODEC, {48'000, 1}, 48'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timebase::Rate r = c.domain.rate();
        // Reduced: compare as fractions and check lowest terms.
        EXPECT_EQ(static_cast<u128>(r.num) * c.rate.den, static_cast<u128>(c.rate.num) * r.den);
        // Cross-multiplying above would accept an unreduced fraction, so lowest terms need their
        // own check.
        EXPECT_EQ(timebase::gcd128(r.num, r.den), 1u);
        EXPECT_EQ(c.domain.hz(), c.hz);
    }
}

// Logs one message into a temporary file and returns what was written. The level is restored and
// the stream set back to stderr before the file is closed, so the log never points at a closed
// file.
std::string capture_log(int level, int message_level, const char* subsystem, const char* text) {
    std::FILE* f = std::tmpfile();
    int saved = log_level();
    log_set_stream(f);
    log_set_level(level);
    QZE_LOG(message_level, subsystem, "%s", text);
    log_set_level(saved);
    log_set_stream(stderr);
    std::string out;
    std::rewind(f);
    for (int ch; (ch = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(ch));
    std::fclose(f);
    return out;
}

TEST(Log, LevelsAndFormat) {
    // Holds in any test order only because capture_log restores the level it found.
    EXPECT_EQ(log_level(), 2) << "the log starts at warnings";
    EXPECT_EQ(capture_log(2, 3, "rom", "loaded"), "");
    EXPECT_EQ(capture_log(3, 3, "rom", "loaded 4096 bytes"), "I (rom) loaded 4096 bytes\n");
    EXPECT_EQ(capture_log(2, 1, "machine", "x"), "E (machine) x\n");
    EXPECT_EQ(capture_log(7, 7, "loader", "odd"), "? (loader) odd\n");
}

TEST(Log, NullStreamWritesNothing) {
    log_set_stream(nullptr);
    log_message(1, "rom", "dropped");  // must not crash
    log_set_stream(stderr);
}

}  // namespace
