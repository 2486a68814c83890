/*
 * Drives a simulated real-time clock through its register reads and writes and through elapsed
 * ticks, and checks the civil date conversions beneath it. Most tests build a clock at a known
 * civil time, write registers, run simulated seconds, then compare the seven time registers as hex
 * text. Time moves in steps bounded by the next output edge, so a test that wants edges must
 * collect them between steps. The later tests cover what acts on the clock from outside: shifting
 * it, cutting its power, changing its rate and starting it from host time.
 */
#include "devices/Ds3231.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace qze::emu {
namespace {

constexpr u8 SECONDS = 0x00, HOURS = 0x02, DAY = 0x03, CONTROL = 0x0E, STATUS = 0x0F;
// Ticks that complete one second from phase 0. A tick adds 11 units of phase, so the division
// rounds up: rounding down could stop a few units short and leave the seconds register unchanged.
// The excess stays below 11 units per second, so even the eight-hour alarm run gathers under
// 316,800 units, far less than a second.
constexpr u64 ONE_SECOND = (Ds3231::NOMINAL_SECOND + 10) / 11;

using TimeBytes = std::array<u8, 7>;

// Registers 0 to 6 in order: seconds, minutes, hours, weekday, date, month with the century in bit
// 7, and the year within the century, BCD coded.
TimeBytes time_bytes(const Ds3231& c) {
    TimeBytes b{};
    for (u8 r = 0; r < 7; ++r) b[r] = c.read(r);
    return b;
}

// Comparing text instead of arrays makes a failed check print both register sets in hex, the way
// BCD is read.
std::string hex(const TimeBytes& b) {
    std::string s;
    // Two digits, a space and the terminating zero.
    char part[4];
    for (u8 v : b) {
        std::snprintf(part, sizeof part, "%02X ", v);
        s += part;
    }
    return s;
}

// Includes the weekday, so that comparing two texts compares all seven fields.
std::string text(const CivilTime& t) {
    char s[64];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d wd %d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.weekday);
    return s;
}

// Runs whole seconds the way the bridge does: never past an output edge.
void run_seconds(Ds3231& c, int seconds) {
    // Edges met on the way are not collected here. One stays pending in the clock until the test
    // calls take_edge, which is what the interrupt test relies on. The inner loop ends only
    // because ticks_to_edge gives more than zero.
    for (int i = 0; i < seconds; ++i) {
        u64 left = ONE_SECOND;
        while (left) {
            u64 step = std::min(left, c.ticks_to_edge());
            c.advance(step);
            left -= step;
        }
    }
}

// A clock whose output is the interrupt, so only alarms make edges.
Ds3231 clock_at(const CivilTime& t) {
    // The arguments are the start time, whether the oscillator-stopped flag is raised, and the
    // milliseconds into the second. The control write also clears the other bits set at
    // construction, so both alarm interrupts stay disabled until a test enables them.
    Ds3231 c(t, false, 0);
    c.write(CONTROL, Ds3231::CONTROL_INTCN);
    return c;
}

// Checks both directions against fixed instants. Negative seconds must round down, not toward
// zero: -1 is the last second of 1969. Other rows sit by the leap rules (2000 and 1600 have a
// February 29, 1900 does not) and one second past the signed 32-bit range, in 2038. Weekdays count
// from Sunday as 1, so Thursday, 1970-01-01, is 5.
TEST(CivilFromSeconds, KnownInstants) {
    struct Case {
        i64 seconds;
        CivilTime time;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 5}},
        {-1, {1969, 12, 31, 23, 59, 59, 4}},
        {-86'400, {1969, 12, 31, 0, 0, 0, 4}},
        {951'782'400, {2000, 2, 29, 0, 0, 0, 3}},
        {4'107'501'296, {2100, 2, 28, 12, 34, 56, 1}},
        {-2'203'891'200, {1900, 3, 1, 0, 0, 0, 5}},
        {-11'670'912'001, {1600, 2, 29, 23, 59, 59, 3}},
        {2'147'483'648, {2038, 1, 19, 3, 14, 8, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(text(civil_from_seconds(c.seconds)), text(c.time));
        EXPECT_EQ(days_from_civil(c.time.year, c.time.month, c.time.day) * 86'400 +
                      c.time.hour * 3'600 + c.time.minute * 60 + c.time.second,
                  c.seconds);
    }
}

TEST(CivilFromSeconds, DaysRoundTripAcrossFourCenturies) {
    // 1600-01-01 to 2400-12-31 covers every leap rule twice.
    i64 first = days_from_civil(1600, 1, 1), last = days_from_civil(2400, 12, 31);
    // Starts a day early so that the first day in the loop has a predecessor to be compared with.
    CivilTime previous = civil_from_seconds((first - 1) * 86'400);
    for (i64 d = first; d <= last; ++d) {
        CivilTime t = civil_from_seconds(d * 86'400);
        ASSERT_EQ(days_from_civil(t.year, t.month, t.day), d) << text(t);
        // Weekday 7 is followed by 1: 7 % 7 + 1.
        ASSERT_EQ(t.weekday, previous.weekday % 7 + 1) << text(t);
        bool next_day = t.day == previous.day + 1 && t.month == previous.month;
        // This alone would accept a month that ends too early or too late. The round trip above
        // catches that, since the day number would no longer match.
        bool next_month = t.day == 1 && (t.month == previous.month + 1 || (t.month == 1 && previous.month == 12));
        ASSERT_TRUE(next_day || next_month) << text(previous) << " -> " << text(t);
        previous = t;
    }
}

// Each case stands on the last second before a carry. Years are kept as two digits and a century
// bit, so 2099 turns into 0x81 with year 00, and 2199 wraps to 2000. The chip takes year 00 as a
// leap year in both centuries, hence February 29 in 2100. The weekday is a counter of its own: 7
// goes to 1, and so does 0.
TEST(Ds3231, CalendarTicksOneSecond) {
    struct Case {
        CivilTime start;
        TimeBytes after;  // registers 0-6
    };
    const Case cases[] = {
        {{2024, 3, 5, 12, 59, 59, 3}, {0x00, 0x00, 0x13, 3, 0x05, 0x03, 0x24}},
        {{2024, 1, 31, 23, 59, 59, 4}, {0x00, 0x00, 0x00, 5, 0x01, 0x02, 0x24}},
        {{2023, 2, 28, 23, 59, 59, 3}, {0x00, 0x00, 0x00, 4, 0x01, 0x03, 0x23}},
        {{2024, 2, 28, 23, 59, 59, 4}, {0x00, 0x00, 0x00, 5, 0x29, 0x02, 0x24}},
        {{2024, 2, 29, 23, 59, 59, 5}, {0x00, 0x00, 0x00, 6, 0x01, 0x03, 0x24}},
        {{2024, 4, 30, 23, 59, 59, 3}, {0x00, 0x00, 0x00, 4, 0x01, 0x05, 0x24}},
        {{2024, 12, 31, 23, 59, 59, 3}, {0x00, 0x00, 0x00, 4, 0x01, 0x01, 0x25}},
        {{2024, 6, 15, 23, 59, 59, 7}, {0x00, 0x00, 0x00, 1, 0x16, 0x06, 0x24}},
        {{2024, 6, 15, 23, 59, 59, 0}, {0x00, 0x00, 0x00, 1, 0x16, 0x06, 0x24}},
        {{2099, 12, 31, 23, 59, 59, 5}, {0x00, 0x00, 0x00, 6, 0x01, 0x81, 0x00}},
        {{2100, 2, 28, 23, 59, 59, 1}, {0x00, 0x00, 0x00, 2, 0x29, 0x82, 0x00}},
        {{2199, 12, 31, 23, 59, 59, 3}, {0x00, 0x00, 0x00, 4, 0x01, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.start));
        Ds3231 rtc = clock_at(c.start);
        run_seconds(rtc, 1);
        EXPECT_EQ(hex(time_bytes(rtc)), hex(c.after));
    }
}

// Bit 6 selects the 12-hour form, bit 5 means PM and the low bits hold the BCD hour. Midnight is
// therefore 0x40 + 0x12 = 0x52, noon 0x72, and 13:00 is 0x40 + 0x20 + 0x01 = 0x61.
TEST(Ds3231, TwelveHourForm) {
    struct Case {
        i32 hour;
        u8 reads;
    };
    const Case cases[] = {{0, 0x52}, {1, 0x41}, {9, 0x49}, {11, 0x51}, {12, 0x72}, {13, 0x61}, {23, 0x71}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        Ds3231 rtc = clock_at({2024, 1, 1, c.hour, 0, 0, 2});
        rtc.write(HOURS, c.reads);
        EXPECT_EQ(rtc.read(HOURS), c.reads) << "written back in its own form";
        // The form affects only how the register reads; the time behind it stays the same 24-hour
        // value.
        EXPECT_EQ(rtc.epoch_seconds() % 86'400, c.hour * 3'600);
    }
    // Rolls over from 11:59:59 AM to noon, and from 11:59:59 PM to midnight.
    Ds3231 rtc = clock_at({2024, 1, 1, 11, 59, 59, 2});
    rtc.write(HOURS, 0x51);
    run_seconds(rtc, 1);
    EXPECT_EQ(rtc.read(HOURS), 0x72);
    rtc.write(0x01, 0x59);
    // Writing seconds also restarts the second, so the next run begins at phase 0 and rolls over
    // exactly once.
    rtc.write(SECONDS, 0x59);
    rtc.write(HOURS, 0x71);
    run_seconds(rtc, 1);
    EXPECT_EQ(rtc.read(HOURS), 0x52);
    EXPECT_EQ(rtc.read(DAY), 3);
    rtc.write(HOURS, 0x23);
    EXPECT_EQ(rtc.read(HOURS), 0x23) << "bit 6 clear returns to the 24-hour form";
}

TEST(Ds3231, RegisterWritesDecodeBcdAndCountSets) {
    Ds3231 rtc = clock_at({2000, 1, 1, 0, 0, 0, 7});
    u32 sets = rtc.set_count();
    // 17:30:45 on 2107-02-28, weekday 4. Bit 7 of the month byte adds the hundred years: 0x82 with
    // year 07.
    const TimeBytes written = {0x45, 0x30, 0x17, 0x04, 0x28, 0x82, 0x07};
    for (u8 r = 0; r < 7; ++r) rtc.write(r, written[r]);
    EXPECT_EQ(hex(time_bytes(rtc)), hex(written));
    // One set is counted per time register written, whereas set() below counts as one for the
    // whole time.
    EXPECT_EQ(rtc.set_count(), sets + 7);
    EXPECT_EQ(rtc.epoch_seconds(), days_from_civil(2107, 2, 28) * 86'400 + 17 * 3'600 + 30 * 60 + 45);
    rtc.write(0x07, 0x12);
    rtc.write(0x10, 0x33);
    EXPECT_EQ(rtc.set_count(), sets + 7) << "alarms and aging are no time set";
    EXPECT_EQ(rtc.read(0x07), 0x12);
    EXPECT_EQ(rtc.read(0x10), 0x33);
    rtc.set({2150, 6, 1, 8, 9, 10, 1}, 250);
    EXPECT_EQ(rtc.set_count(), sets + 8);
    EXPECT_EQ(hex(time_bytes(rtc)), hex({0x10, 0x09, 0x08, 1, 0x01, 0x86, 0x50}));
    EXPECT_EQ(rtc.phase(), Ds3231::NOMINAL_SECOND / 4);
    rtc.set({2024, 6, 1, 8, 9, 10, 1}, 5'000);
    EXPECT_EQ(rtc.phase(), Ds3231::NOMINAL_SECOND * 999 / 1000) << "milliseconds stop at 999";
    EXPECT_EQ(rtc.read(0x05), 0x06) << "century clear below 2100";
    rtc.write(SECONDS, 0x30);
    EXPECT_EQ(rtc.phase(), 0u) << "a seconds write restarts the second";
}

// A digit above 9 is accepted and counts at its place value: 0x7F is 7 * 10 + 15 = 85. Starting at
// :58 keeps an ordinary second from carrying, so the other rows show that an oversized field does
// not roll by itself; it waits for a carry from the field below.
TEST(Ds3231, FieldsWrittenPastTheirEndRollOver) {
    struct Case {
        u8 reg;
        u8 value;
        TimeBytes after;
    };
    // From 2024-01-31 23:59:58, Wednesday, one second on.
    const Case cases[] = {
        {0x00, 0x7F, {0x00, 0x00, 0x00, 5, 0x01, 0x02, 0x24}},  // 85 s: the minute rolls
        {0x01, 0x7A, {0x59, 0x80, 0x23, 4, 0x31, 0x01, 0x24}},  // 80 min waits for the next minute
        {0x05, 0x1F, {0x59, 0x59, 0x23, 4, 0x31, 0x25, 0x24}},  // month 25 has 31 days
        {0x06, 0xFF, {0x59, 0x59, 0x23, 4, 0x31, 0x01, 0x05}},  // year 165 keeps its units
        {0x05, 0x00, {0x59, 0x59, 0x23, 4, 0x31, 0x01, 0x24}},  // no month 0: January
        {0x04, 0x00, {0x59, 0x59, 0x23, 4, 0x01, 0x01, 0x24}},  // no date 0: the 1st
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.reg} << " <- " << int{c.value});
        Ds3231 rtc = clock_at({2024, 1, 31, 23, 59, 58, 4});
        rtc.write(c.reg, c.value);
        run_seconds(rtc, 1);
        EXPECT_EQ(hex(time_bytes(rtc)), hex(c.after));
    }
}

TEST(Ds3231, ConstantRegistersAndOutOfRange) {
    Ds3231 rtc({2024, 1, 1, 0, 0, 0, 2}, false, 0);
    rtc.write(0x11, 0x80);
    rtc.write(0x12, 0xC0);
    rtc.write(0x13, 0x00);
    EXPECT_EQ(rtc.read(0x11), 25);
    EXPECT_EQ(rtc.read(0x12), 0);
    // The counter is an int because a u8 would wrap from 0xFF to 0 and the loop would never end.
    for (int r = 0x13; r <= 0xFF; ++r) ASSERT_EQ(rtc.read(static_cast<u8>(r)), 0xFF) << r;
}

// The stopped-oscillator flag (0x80) and the alarm flags (0x03) can be cleared by writing 0 but
// not raised by writing 1. Writing 0x81 over 0x8B thus leaves 0x81, while 0x80 written to a clock
// without the flag gives 0. Bit 3 is plainly stored, and bits 2 and 4 to 6 ignore writes.
TEST(Ds3231, StatusAndControlWrites) {
    struct Case {
        bool oscillator_stopped;
        u8 flags;  // alarm flags raised before the write
        u8 reg;
        u8 value;
        u8 control;
        u8 status;
    };
    // After construction: control 0x1C, status 0x08 (+0x80 when stopped).
    const Case cases[] = {
        {true, 0x03, STATUS, 0x00, 0x1C, 0x00},
        {true, 0x03, STATUS, 0xFF, 0x1C, 0x8B},
        {true, 0x03, STATUS, 0x08, 0x1C, 0x08},
        {true, 0x03, STATUS, 0x81, 0x1C, 0x81},
        {false, 0x00, STATUS, 0x80, 0x1C, 0x00},
        {false, 0x00, STATUS, 0x74, 0x1C, 0x00},
        {false, 0x00, CONTROL, 0x00, 0x00, 0x08},
        {false, 0x00, CONTROL, 0x9F, 0x9F, 0x08},
        {false, 0x00, CONTROL, 0xDF, 0xDF, 0x08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.reg) << " <- " << int(c.value));
        // The stopped flag is only a record: the clock still runs, which the alarm setup below
        // needs.
        Ds3231 rtc({2024, 1, 1, 0, 0, 0, 2}, c.oscillator_stopped, 0);
        if (c.flags) {
            // Both alarms fully masked fire at the next minute.
            rtc.write(CONTROL, 0x1C);
            for (u8 r = 0x07; r <= 0x0D; ++r) rtc.write(r, 0x80);
            // Puts the turn of the minute one second away. Alarm 1 with all fields masked fires on
            // any second, but alarm 2 has no seconds register and fires only at second 00.
            rtc.write(SECONDS, 0x59);
            run_seconds(rtc, 1);
            ASSERT_EQ(rtc.read(STATUS) & 3, c.flags);
        }
        rtc.write(c.reg, c.value);
        EXPECT_EQ(rtc.read(CONTROL), c.control);
        EXPECT_EQ(rtc.read(STATUS), c.status);
    }
}

// A conversion shows as BSY (0x04) in the status byte, on top of the 0x08 left from construction.
// One started by a write also shows CONV in the control byte, and both end on the same tick, so
// the last tick is stepped singly.
TEST(Ds3231, TemperatureConversions) {
    Ds3231 rtc = clock_at({2024, 1, 1, 0, 0, 0, 2});
    rtc.write(CONTROL, Ds3231::CONTROL_CONV);
    EXPECT_EQ(rtc.read(CONTROL), 0x20);
    EXPECT_EQ(rtc.read(STATUS), 0x0C);
    rtc.advance(Ds3231::CONVERSION_TICKS - 1);
    EXPECT_EQ(rtc.read(CONTROL), 0x20);
    rtc.advance(1);
    EXPECT_EQ(rtc.read(CONTROL), 0x00) << "the control byte is stored without CONV";
    EXPECT_EQ(rtc.read(STATUS), 0x08);

    // The chip converts on its own every 64 seconds, showing BSY but not CONV.
    Ds3231 idle = clock_at({2024, 1, 1, 0, 0, 0, 2});
    run_seconds(idle, 63);
    EXPECT_EQ(idle.read(STATUS), 0x08);
    run_seconds(idle, 1);
    EXPECT_EQ(idle.read(STATUS), 0x0C);
    EXPECT_EQ(idle.read(CONTROL), Ds3231::CONTROL_INTCN);
    idle.advance(Ds3231::CONVERSION_TICKS);
    EXPECT_EQ(idle.read(STATUS), 0x08);
}

// Bit 7 of an alarm register masks that field, and bit 6 of the day register selects weekday over
// date, so 0x43 means weekday 3. An alarm left at zeros asks for date 0, which never comes; that
// keeps the unused alarm silent. The PM case runs on a 24-hour clock: 0x61 must match 13:00
// whichever form the clock shows.
TEST(Ds3231, Alarms) {
    struct Case {
        const char* name;
        std::array<u8, 7> alarms;  // registers 0x07-0x0D
        CivilTime start;
        int a1_first;  // seconds until A1F first rises, 0 = not within the run
        int a2_first;
        int run;
    };
    const Case cases[] = {
        {"all masked", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, {2024, 1, 1, 10, 20, 30, 2}, 1, 30, 120},
        {"seconds match", {0x45, 0x80, 0x80, 0x80, 0, 0, 0}, {2024, 1, 1, 10, 20, 30, 2}, 15, 0, 120},
        {"hh:mm:ss and date",
         {0x00, 0x00, 0x07, 0x02, 0, 0, 0},
         {2024, 1, 1, 23, 59, 50, 2},
         10 + 7 * 3'600,  // to 07:00:00 on the 2nd
         0,
         8 * 3'600},
        {"weekday", {0x00, 0x00, 0x00, 0x43, 0, 0, 0}, {2024, 1, 1, 23, 59, 55, 2}, 5, 0, 10},
        {"12-hour PM hour", {0x00, 0x00, 0x61, 0x80, 0, 0, 0}, {2024, 1, 1, 12, 59, 58, 2}, 2, 0, 10},
        {"alarm 2 hh:mm", {0, 0, 0, 0, 0x01, 0x00, 0x80}, {2024, 1, 1, 0, 0, 0, 2}, 0, 60, 120},
        {"alarm 2 day mismatch", {0, 0, 0, 0, 0x80, 0x80, 0x45}, {2024, 1, 1, 0, 0, 0, 2}, 0, 0, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ds3231 rtc = clock_at(c.start);
        for (u8 i = 0; i < 7; ++i) rtc.write(static_cast<u8>(0x07 + i), c.alarms[i]);
        int a1 = 0, a2 = 0;
        // Flags stay up once raised, so only the first second that shows each is recorded. A flag
        // expected to stay down makes the loop run its full length.
        for (int s = 1; s <= c.run && !(a1 && a2); ++s) {
            run_seconds(rtc, 1);
            u8 st = rtc.read(STATUS);
            if (!a1 && (st & Ds3231::STATUS_A1F)) a1 = s;
            if (!a2 && (st & Ds3231::STATUS_A2F)) a2 = s;
        }
        EXPECT_EQ(a1, c.a1_first);
        EXPECT_EQ(a2, c.a2_first);
    }
}

TEST(Ds3231, AlarmInterruptRaisesTheEdgeOnce) {
    Ds3231 rtc = clock_at({2024, 1, 1, 0, 0, 0, 2});
    // With all its fields masked, alarm 1 matches each second, so what decides about a new edge is
    // whether the flag was cleared in between.
    for (u8 r = 0x07; r <= 0x0A; ++r) rtc.write(r, 0x80);
    rtc.write(CONTROL, Ds3231::CONTROL_INTCN | Ds3231::CONTROL_A1IE);
    EXPECT_EQ(rtc.ticks_to_edge(), ONE_SECOND) << "an interrupt clock looks a second ahead";
    run_seconds(rtc, 1);
    EXPECT_TRUE(rtc.take_edge());
    EXPECT_FALSE(rtc.take_edge());
    run_seconds(rtc, 1);
    EXPECT_FALSE(rtc.take_edge()) << "the output is still low";
    // Zeros in the alarm bits clear the flags and release the output, so the next match can pull
    // it low again.
    rtc.write(STATUS, 0x08);
    run_seconds(rtc, 1);
    EXPECT_TRUE(rtc.take_edge());
    // Enabling the interrupt of a raised flag is an edge too.
    rtc.write(CONTROL, Ds3231::CONTROL_INTCN);
    // The flag is still up from the last match. Disabling the interrupt released the output, and
    // enabling it again pulls it low without any time passing.
    rtc.write(CONTROL, Ds3231::CONTROL_INTCN | Ds3231::CONTROL_A1IE);
    EXPECT_TRUE(rtc.take_edge());
}

TEST(Ds3231, SquareWaveEdges) {
    struct Case {
        u8 control;
        int edges_per_second;
    };
    const Case cases[] = {{0x00, 1}, {0x08, 1'024}, {0x10, 4'096}, {0x18, 8'192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edges_per_second);
        // Starting 100 ms into the second puts the clock off the one-second edge, so the first
        // step has to work out a partial distance.
        Ds3231 rtc({2024, 1, 1, 0, 0, 0, 2}, false, 100);
        rtc.write(CONTROL, c.control);
        // Counts the edges of the whole second that starts on an edge.
        int edges = 0;
        while (rtc.read(SECONDS) != 0x02) {
            u64 step = rtc.ticks_to_edge();
            ASSERT_GT(step, 0u);
            rtc.advance(step);
            ASSERT_TRUE(rtc.take_edge()) << "every step a caller is given ends on an edge";
            // Counts the edge that brings second 1 and leaves out the one that brings second 2, so
            // exactly one full period of the seconds counter is measured.
            if (rtc.read(SECONDS) == 0x01) ++edges;
        }
        EXPECT_EQ(edges, c.edges_per_second);
        // Ticks are rounded up to reach an edge, and a tick is 11 units, so the overshoot is at
        // most 10.
        EXPECT_LT(rtc.phase(), 11u) << "the last edge falls on the second";
    }
}

// A shift moves date and weekday together but keeps the phase and is not counted as a set, unlike
// a register write. Weekday 3 moved back five days becomes 5; weekday 0 stays 0, although an
// ordinary midnight turns it into 1. The range is a ring of 200 years: a second before 2000 is the
// end of 2199, read as 0x92 and 0x99.
TEST(Ds3231, EpochSecondsAndShift) {
    struct Case {
        CivilTime start;
        i64 delta;
        TimeBytes after;
    };
    const Case cases[] = {
        {{2024, 3, 5, 12, 0, 0, 3}, 0, {0x00, 0x00, 0x12, 3, 0x05, 0x03, 0x24}},
        {{2024, 3, 5, 12, 0, 0, 3}, 3, {0x03, 0x00, 0x12, 3, 0x05, 0x03, 0x24}},
        {{2024, 3, 5, 12, 0, 0, 3}, -43'201, {0x59, 0x59, 0x23, 2, 0x04, 0x03, 0x24}},
        {{2024, 3, 5, 12, 0, 0, 3}, 86'400 * 10, {0x00, 0x00, 0x12, 6, 0x15, 0x03, 0x24}},
        {{2024, 3, 5, 12, 0, 0, 3}, -86'400 * 5, {0x00, 0x00, 0x12, 5, 0x29, 0x02, 0x24}},
        {{2024, 3, 5, 12, 0, 0, 0}, 86'400, {0x00, 0x00, 0x12, 0, 0x06, 0x03, 0x24}},
        {{2099, 12, 31, 23, 59, 59, 5}, 1, {0x00, 0x00, 0x00, 6, 0x01, 0x81, 0x00}},
        {{2199, 12, 31, 23, 59, 59, 3}, 1, {0x00, 0x00, 0x00, 4, 0x01, 0x01, 0x00}},
        {{2000, 1, 1, 0, 0, 0, 7}, -1, {0x59, 0x59, 0x23, 6, 0x31, 0x92, 0x99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << text(c.start) << " + " << c.delta);
        Ds3231 rtc = clock_at(c.start);
        // Sets the same time again at 600 ms, so that a shift which restarted the second would
        // show in the phase.
        rtc.set(c.start, 600);
        i64 before = rtc.epoch_seconds();
        EXPECT_EQ(before, days_from_civil(c.start.year, c.start.month, c.start.day) * 86'400 +
                              c.start.hour * 3'600 + c.start.minute * 60 + c.start.second);
        u32 sets = rtc.set_count();
        rtc.shift_seconds(c.delta);
        EXPECT_EQ(hex(time_bytes(rtc)), hex(c.after));
        EXPECT_EQ(rtc.set_count(), sets);
        EXPECT_EQ(rtc.phase(), Ds3231::NOMINAL_SECOND * 6 / 10);
    }
}

// Month or date 0 would count as the end of the year or month before: from
// 2000 a shift would land in 2199 and every later sync shift in vain.
TEST(Ds3231, MonthAndDateZeroStayInTheirYear) {
    Ds3231 rtc = clock_at({2000, 1, 1, 0, 0, 0, 7});
    rtc.write(0x05, 0x00);
    rtc.write(0x04, 0x00);
    EXPECT_EQ(rtc.epoch_seconds(), days_from_civil(2000, 1, 1) * 86'400);
    rtc.shift_seconds(60);
    EXPECT_EQ(hex(time_bytes(rtc)), hex({0x00, 0x01, 0x00, 7, 0x01, 0x01, 0x00}));
}

TEST(Ds3231, PowerCycleRemembersAStoppedOscillator) {
    Ds3231 rtc({2024, 1, 1, 0, 0, 0, 2}, false, 0);
    rtc.power_cycle();
    EXPECT_EQ(rtc.read(STATUS), 0x08);
    // 0x9C is the initial control byte plus bit 7, which stops the oscillator while the power is
    // off. Only then does the power cycle raise the stopped flag, 0x80 in the status byte.
    rtc.write(CONTROL, 0x9C);
    rtc.power_cycle();
    EXPECT_EQ(rtc.read(STATUS), 0x88);
}

// The offset is in parts per million: a faster oscillator shortens the second. The phase is
// rescaled with it, so a clock halfway through a second stays halfway. At -1,000,000 the divisor
// would be zero and below that negative, so such rates are refused.
TEST(Ds3231, RateOffsetRescalesTheSecond) {
    Ds3231 rtc({2024, 1, 1, 0, 0, 0, 2}, false, 500);
    ASSERT_TRUE(rtc.set_rate_offset(100.0));
    EXPECT_EQ(rtc.second_length(), 3'149'685'031u);  // llround(3.15e15 / 1,000,100)
    EXPECT_EQ(rtc.phase(), 3'149'685'031u / 2);
    EXPECT_FALSE(rtc.set_rate_offset(-1'000'000.0));
    EXPECT_FALSE(rtc.set_rate_offset(-2'000'000.0));
    EXPECT_EQ(rtc.second_length(), 3'149'685'031u) << "a refused rate changes nothing";
    // The nominal second is slightly longer than the rescaled one. From the half it ends near 1.5
    // seconds, so just one second boundary is crossed.
    run_seconds(rtc, 1);
    EXPECT_EQ(rtc.read(SECONDS), 0x01);
}

// A given start time begins on a whole second. Without one the time comes from the host and cannot
// be predicted, so only the phase range and the running oscillator are checked.
TEST(Ds3231, NewClockTakesTheStartTime) {
    auto fixed = new_clock(CivilTime{2107, 2, 28, 17, 30, 45, 4});
    EXPECT_EQ(hex(time_bytes(*fixed)), hex({0x45, 0x30, 0x17, 4, 0x28, 0x82, 0x07}));
    EXPECT_EQ(fixed->phase(), 0u);
    EXPECT_EQ(fixed->read(STATUS), 0x08) << "oscillator running";
    EXPECT_EQ(fixed->read(CONTROL), 0x1C);
    auto host = new_clock(std::nullopt);
    EXPECT_LT(host->phase(), Ds3231::NOMINAL_SECOND);
    EXPECT_EQ(host->read(STATUS), 0x08);
}

TEST(Ds3231, HostLocalTimeIsACivilTime) {
    HostTime h = host_local_time();
    EXPECT_LT(h.ms, 1'000u);
    EXPECT_GE(h.time.month, 1);
    EXPECT_LE(h.time.month, 12);
    EXPECT_LE(h.time.hour, 23);
    // The weekday agrees with the date.
    i64 days = days_from_civil(h.time.year, h.time.month, h.time.day);
    // The date is converted to a day number and back, which computes the weekday afresh instead of
    // trusting the host's value.
    EXPECT_EQ(civil_from_seconds(days * 86'400).weekday, h.time.weekday);
}

}  // namespace
}  // namespace qze::emu
