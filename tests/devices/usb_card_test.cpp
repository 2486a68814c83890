#include "devices/UsbCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/decoder.h"

namespace qze::emu {
namespace {

// HID usages the tests type.
constexpr u8 A = 4, B = 5, C = 6, DIGIT_2 = 31, MINUS = 45, LEFT_BRACKET = 47, F1 = 58, CAPS = 57, PAUSE = 72,
             DELETE = 76, KEYPAD_1 = 89, LEFT_CTRL = 224, LEFT_SHIFT = 225, LEFT_ALT = 226, RIGHT_GUI = 231;

// Times in milliseconds, rounded up to master ticks as the card rounds them;
// whole multiples of 11 ms are exact, so spacing measured from them adds up.
u64 ms(double n) { return UsbCard::US.to_master(static_cast<u64>(std::llround(n * 1000))); }

// The card driven by hand: the host's calls, the program's registers, and
// the decoder's catch-up as sync to a given millisecond.
struct Card {
    UsbCard card;
    explicit Card(u8 revision = 1, u16 firmware = 0) : card(revision, firmware) {}
    void at(double when) { card.sync(ms(when)); }
    u8 read(u32 offset) { return card.read(offset); }
    std::vector<u8> drain() {
        std::vector<u8> bytes;
        while (card.read(UsbCard::RING_COUNT)) bytes.push_back(card.read(UsbCard::RING_DATA));
        return bytes;
    }
};

TEST(UsbCard, TranslatesUsagesToCharacters) {
    const u8 CTRL = 0x01, SHIFT = 0x02, RSHIFT = 0x20, RCTRL = 0x10;
    struct Case {
        u8 usage, modifiers, caps;
        std::optional<u8> code;
    };
    const Case cases[] = {
        {A, 0, 1, 'A'},
        {A, 0, 0, 'a'},
        {A, SHIFT, 1, 'a'},
        {29, RSHIFT, 0, 'Z'},
        {A, CTRL, 1, 1},
        {29, RCTRL | SHIFT, 0, 26},
        {30, 0, 1, '1'},
        {DIGIT_2, SHIFT, 0, '@'},
        {DIGIT_2, CTRL | SHIFT, 0, 0},
        {LEFT_BRACKET, CTRL, 0, 27},
        {MINUS, CTRL | SHIFT, 0, 31},
        {MINUS, CTRL, 0, '-'},
        {40, SHIFT, 0, 0x0D},
        {50, 0, 0, '#'},
        {50, SHIFT, 0, '~'},
        {53, SHIFT, 0, '~'},
        {56, SHIFT, 0, '?'},
        {KEYPAD_1, SHIFT, 0, '1'},
        {97, 0, 0, '9'},
        {98, CTRL, 0, '0'},
        {DELETE, CTRL, 0, 127},
        {79, 0, 0, 21},
        {82, CTRL, 0, 11},
        {88, 0, 0, 13},
        {99, 0, 0, '.'},
        {77, 0, 0, std::nullopt},
        {83, 0, 0, std::nullopt},
        {F1, 0, 0, std::nullopt},
        {PAUSE, 0, 0, std::nullopt},
        {CAPS, 0, 0, std::nullopt},
        {LEFT_SHIFT, 0, 0, std::nullopt},
        {100, 0, 0, std::nullopt},
        {0, 0, 0, std::nullopt},
        {3, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("usage " + std::to_string(c.usage) + " modifiers " + std::to_string(c.modifiers));
        EXPECT_EQ(UsbCard::translate(c.usage, c.modifiers, c.caps), c.code);
    }
}

TEST(UsbCard, KeyRegisterFollowsCapsLockAndShift) {
    Card c;
    c.card.apply_key(A, true);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xC1) << "caps lock is on at power-up";
    c.card.apply_key(A, false);
    c.card.apply_key(CAPS, true);
    EXPECT_EQ(c.card.caps_lock(), 0);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xC1) << "Caps Lock latches nothing";
    c.card.apply_key(CAPS, false);
    c.card.apply_key(A, true);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xE1);
    c.card.apply_key(A, false);
    c.card.apply_key(CAPS, true);
    c.card.apply_key(LEFT_SHIFT, true);
    c.card.apply_key(A, true);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xE1) << "Shift with caps lock gives lower case";
    EXPECT_EQ(c.read(UsbCard::MODIFIERS), 0x02);
    c.card.apply_key(LEFT_SHIFT, false);
    EXPECT_EQ(c.read(UsbCard::MODIFIERS), 0x00);
}

TEST(UsbCard, StrobeRegisterShowsKeysDownAndClearsOnRead) {
    Card c;
    EXPECT_EQ(c.read(UsbCard::STROBE), 0x00);
    c.card.apply_key(LEFT_SHIFT, true);
    EXPECT_EQ(c.read(UsbCard::STROBE), 0x00) << "modifiers are not keys down";
    c.card.apply_key(LEFT_SHIFT, false);
    c.card.apply_key(B, true);
    EXPECT_EQ(c.card.peek(UsbCard::STROBE), 0xC2);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xC2) << "a peek leaves the strobe";
    EXPECT_EQ(c.read(UsbCard::STROBE), 0xC2);
    EXPECT_EQ(c.read(UsbCard::KEY), 0x42);
    EXPECT_EQ(c.read(UsbCard::STROBE), 0xC2) << "bit 7 stays while the key is down";
    c.card.apply_key(B, false);
    EXPECT_EQ(c.read(UsbCard::STROBE), 0x42);
    c.card.apply_key(C, true);
    c.card.write(UsbCard::STROBE, 0);
    EXPECT_EQ(c.read(UsbCard::KEY), 0x43);
}

TEST(UsbCard, CtrlDeleteAsksForAResetOnce) {
    Card c;
    c.card.apply_key(LEFT_CTRL, true);
    c.card.apply_key(DELETE, true);
    EXPECT_EQ(c.read(UsbCard::KEY), 0x00) << "nothing latched";
    EXPECT_TRUE(c.card.take_reset_request());
    EXPECT_FALSE(c.card.take_reset_request());
    EXPECT_EQ(c.drain(), (std::vector<u8>{LEFT_CTRL, 0x00, DELETE, 0x00}));
    c.card.apply_key(DELETE, false);
    c.card.apply_key(LEFT_CTRL, false);
    c.card.apply_key(DELETE, true);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xFF) << "Delete alone is a character";
    EXPECT_FALSE(c.card.take_reset_request());
}

TEST(UsbCard, PauseRaisesNmiOnlyWhenEnabled) {
    Card c;
    c.card.apply_key(PAUSE, true);
    c.card.apply_key(PAUSE, false);
    EXPECT_FALSE(c.card.take_nmi_request());
    c.card.write(UsbCard::CONTROL, 0xFF);
    EXPECT_EQ(c.read(UsbCard::CONTROL), 0x8F);
    c.card.apply_key(PAUSE, true);
    EXPECT_TRUE(c.card.take_nmi_request());
    EXPECT_FALSE(c.card.take_nmi_request());
    EXPECT_EQ(c.read(UsbCard::KEY), 0x00);
    c.card.reset();
    EXPECT_EQ(c.read(UsbCard::CONTROL), 0x00) << "a reset turns the Pause NMI off";
}

TEST(UsbCard, QueuedKeysWaitForSpacingAndForTheProgram) {
    struct Case {
        const char* what;
        double typed;    // when the second key goes down
        double read_at;  // the program reads offset 1 then; negative: never
        double applied;  // when the second key reaches the key register
    };
    const Case cases[] = {
        {"the program reads at once", 1, 2, 8},
        {"the program reads late", 1, 40, 40},
        {"the program never reads", 1, -1, 250},
        // Past the spacing with nothing queued, the first key still waits.
        {"typed later, read late", 20, 40, 40},
        {"typed later, never read", 20, -1, 250},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card c;
        c.card.key_event(A, true);
        EXPECT_EQ(c.read(UsbCard::KEY), 0xC1);
        c.at(k.typed);
        c.card.key_event(B, true);
        EXPECT_EQ(c.card.pending_keys(), 1u);
        double first_hit = -1;
        for (double t = k.typed; t <= 300; t += 0.5) {
            if (t == k.read_at) c.read(UsbCard::STROBE);
            c.at(t);
            if ((c.card.key_register() & 0x7F) == 'B') {
                first_hit = t;
                break;
            }
        }
        EXPECT_EQ(first_hit, k.applied);
        EXPECT_EQ(c.card.pending_keys(), 0u);
    }
}

TEST(UsbCard, KeyUpsAndCtrlDeleteDoNotWaitForTheProgram) {
    Card c;
    c.card.key_event(A, true);
    c.card.key_event(A, false);
    c.card.key_event(LEFT_CTRL, true);
    c.card.key_event(DELETE, true);
    c.card.key_event(B, true);
    for (double t = 0; t <= 33; t += 0.5) c.at(t);
    EXPECT_TRUE(c.card.take_reset_request()) << "applied 8 ms apart, the strobe still set";
    EXPECT_EQ(c.card.pending_keys(), 1u) << "B waits for the strobe";
    EXPECT_EQ(c.drain(), (std::vector<u8>{A, 0x00, A, 0x80, LEFT_CTRL, 0x00, DELETE, 0x00}));
}

TEST(UsbCard, TypematicRepeatsAfterTheDelayAtTheRate) {
    Card c;
    c.card.key_event(A, true);
    c.card.write(UsbCard::STROBE, 0);
    std::vector<double> strobes;
    for (double t = 0.5; t <= 650; t += 0.5) {
        c.at(t);
        if (c.card.key_register() & 0x80) strobes.push_back(t);
        c.card.write(UsbCard::STROBE, 0);
    }
    EXPECT_EQ(strobes, (std::vector<double>{500, 533, 566, 599, 632}));
    EXPECT_EQ(c.drain().size(), 2u) << "repeats do not enter the ring";

    c.card.key_event(A, false);
    c.card.write(UsbCard::TYPEMATIC, 0xFF);
    EXPECT_EQ(c.read(UsbCard::TYPEMATIC), 0x3F);
    c.at(704);
    c.card.key_event(B, true);
    c.card.write(UsbCard::STROBE, 0);
    c.at(704 + 999.5);
    EXPECT_FALSE(c.card.key_register() & 0x80) << "delay 3 is a second";
    c.at(1704);
    EXPECT_EQ(c.card.key_register(), 0xC2);
    c.card.write(UsbCard::STROBE, 0);
    c.at(1704 + 527.5);
    EXPECT_FALSE(c.card.key_register() & 0x80) << "rate 15 is 528 ms";
    c.at(1704 + 528);
    EXPECT_EQ(c.card.key_register(), 0xC2);
}

TEST(UsbCard, ByTheHostsClockOwedRepeatsComeAKeysSpacingApart) {
    // The host hands its time over in uneven steps while the machine runs
    // far ahead: each repeat that came due is typed once, 8 machine ms apart.
    Card c;
    c.card.set_host_time(1'000'000);
    c.card.key_event(A, true);
    c.card.write(UsbCard::STROBE, 0);
    double machine = 0;
    std::vector<double> gaps;  // between the strobes of one step
    auto typed = [&](double machine_ms) {
        int n = 0;
        gaps.clear();
        double last = -1;
        for (const double until = machine + machine_ms; machine < until; machine += 1) {
            c.at(machine);
            if (c.card.key_register() & 0x80) {
                ++n;
                if (last >= 0) gaps.push_back(machine - last);
                last = machine;
            }
            c.card.write(UsbCard::STROBE, 0);
        }
        return n;
    };
    EXPECT_EQ(typed(200), 0);
    struct Step {
        u64 host_us;
        int typed;
        double machine_ms = 200;  // run after the host's time is handed over
    };
    const Step steps[] = {
        {1'499'000, 0},  // the delay is half a second of the host's
        {1'500'000, 1},
        {1'600'000, 3},  // 533, 566 and 599 ms came due in one step
        {1'610'000, 0},
        {2'600'000, 4},  // a host that stalled for a second: no flood
        // Halted after 10 ms more: two seconds of the host's while the
        // machine's time stands owe nothing, and the count goes on from
        // 2,610 ms, the next repeat at 2,622.
        {2'610'000, 0, 0},
        {3'610'000, 0, 0},
        {4'610'000, 0, 0},
        {4'620'000, 0},
        {4'640'000, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.host_us);
        c.card.set_host_time(s.host_us);
        EXPECT_EQ(typed(s.machine_ms), s.typed);
        for (double gap : gaps) EXPECT_NEAR(gap, 8, 1);
    }
    c.card.key_event(A, false);
    c.card.set_host_time(5'000'000);
    EXPECT_EQ(typed(200), 0) << "released: nothing more";
}

TEST(UsbCard, TypematicCountsTheHostsTimeAtAnySpeed) {
    // The machine twenty times as fast as the host: the half-second delay is
    // ten of the machine's seconds, each 33 ms of the rate 660 ms.
    Card c;
    c.card.set_time_scale(20 * UsbCard::TIME_SCALE_ONE);
    c.card.key_event(A, true);
    c.card.write(UsbCard::STROBE, 0);
    std::vector<double> strobes;
    for (double t = 1; t <= 12'700; t += 1) {
        c.at(t);
        if (c.card.key_register() & 0x80) strobes.push_back(t);
        c.card.write(UsbCard::STROBE, 0);
    }
    const std::vector<double> expected = {10'000, 10'660, 11'320, 11'980, 12'640};
    ASSERT_EQ(strobes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(strobes[i], expected[i], 1) << i;
    EXPECT_TRUE(c.read(UsbCard::STROBE) & 0x80) << "the key still reads as held";

    // Back to the host's pace 100 machine ms after a repeat: the 560 left
    // are 28 of the host's, and so of the machine's now.
    c.at(12'740);
    c.card.set_time_scale(UsbCard::TIME_SCALE_ONE);
    c.at(12'767);
    EXPECT_FALSE(c.card.key_register() & 0x80);
    c.at(12'769);
    EXPECT_EQ(c.card.key_register(), 0xC1);
    c.card.write(UsbCard::STROBE, 0);
    c.at(12'768 + 32);
    EXPECT_FALSE(c.card.key_register() & 0x80);
    c.at(12'768 + 34);
    EXPECT_EQ(c.card.key_register(), 0xC1) << "then 33 ms apart";
}

TEST(UsbCard, ANewKeyTakesTheRepeatOver) {
    Card c;
    c.card.apply_key(A, true);
    c.card.apply_key(F1, true);
    c.card.write(UsbCard::STROBE, 0);
    c.at(2000);
    EXPECT_FALSE(c.card.key_register() & 0x80);
    c.card.apply_key(F1, false);
    c.card.apply_key(B, true);
    c.card.apply_key(A, false);
    c.card.write(UsbCard::STROBE, 0);
    c.at(2600);
    EXPECT_EQ(c.card.key_register(), 0xC2) << "releasing another key leaves B repeating";
}

TEST(UsbCard, AHeldKeysRepeatsNeverHoldUpTheNextKey) {
    // A held from 0 ms repeats from 500 ms on, every 33 ms; B goes down,
    // then A and B come up. B waits for the program's read no longer than
    // it would behind A's press alone: 250 ms from the character the
    // program has not taken.
    struct Case {
        const char* what;
        double read_until;  // the program takes every character up to then; negative: never
        double b_down;
        double b_applied;  // when B reaches the key register
    };
    const Case cases[] = {
        {"held a second, never read", -1, 1000, 1000},
        {"held 100 ms, no repeat yet, never read", -1, 100, 250},
        {"read up to 990 ms: the repeat at 995 is the untaken one", 990, 1000, 1245},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card c;
        c.card.key_event(A, true);
        double applied = -1;
        for (double t = 0.5; t <= k.b_down + 400; t += 0.5) {
            c.at(t);
            if (t <= k.read_until) c.read(UsbCard::STROBE);
            if (t == k.b_down) c.card.key_event(B, true);
            if (t == k.b_down + 100) c.card.key_event(A, false);
            if (t == k.b_down + 200) c.card.key_event(B, false);
            if (applied < 0 && (c.card.key_register() & 0x7F) == 'B') applied = t;
        }
        EXPECT_NEAR(applied, k.b_applied, 0.5) << "to the step the card's ticks round to";
        EXPECT_EQ(c.card.pending_keys(), 0u);
        EXPECT_EQ(c.drain(), (std::vector<u8>{A, 0x00, B, 0x00, A, 0x80, B, 0x80})) << "every change, in order";
    }
}

TEST(UsbCard, AHeldKeyStopsRepeatingOnceAChangeWaitsBehindIt) {
    // A held from 0 ms, the program taking every character at once; Shift
    // goes down at 990 ms, so the next change waits its 8 ms, to 998, past
    // A's repeat due at 995. The host has moved on by then.
    struct Case {
        const char* what;
        u8 usage;
        bool down;
        std::vector<std::pair<double, u8>> taken;  // from 900 ms on
    };
    const Case cases[] = {
        {"B pressed takes the repeat over", B, true, {{929, 0xC1}, {962, 0xC1}, {998, 0xE2}}},
        {"A let go is up", A, false, {{929, 0xC1}, {962, 0xC1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card c;
        c.card.key_event(A, true);
        std::vector<std::pair<double, u8>> taken;
        for (double t = 0.5; t <= 1200; t += 0.5) {
            c.at(t);
            if (t == 990) c.card.key_event(LEFT_SHIFT, true);
            if (t == 992) c.card.key_event(k.usage, k.down);
            if (t >= 900 && (c.card.key_register() & 0x80)) taken.emplace_back(t, c.card.key_register());
            c.read(UsbCard::STROBE);
        }
        EXPECT_EQ(taken, k.taken);
    }
}

TEST(UsbCard, EventRingHoldsSixtyFourChanges) {
    Card c;
    for (int i = 0; i < 65; ++i) c.card.apply_key(static_cast<u8>(A + i % 2), i % 4 < 2);
    EXPECT_EQ(c.read(UsbCard::RING_COUNT), 128);
    EXPECT_TRUE(c.card.dma_request());
    EXPECT_EQ(c.card.peek(UsbCard::RING_DATA), A);
    EXPECT_EQ(c.card.peek(UsbCard::RING_DATA), A) << "a peek removes nothing";
    EXPECT_EQ(c.card.dma_read8(false), A);
    EXPECT_EQ(c.read(UsbCard::RING_DATA), 0x00);
    EXPECT_EQ(c.read(UsbCard::RING_COUNT), 126);
    std::vector<u8> rest = c.drain();
    ASSERT_EQ(rest.size(), 126u);
    EXPECT_EQ(std::vector<u8>(rest.end() - 2, rest.end()), (std::vector<u8>{B, 0x80}));
    EXPECT_FALSE(c.card.dma_request());
    EXPECT_EQ(c.read(UsbCard::RING_DATA), 0);
    EXPECT_EQ(c.card.dma_read8(true), 0);
    EXPECT_TRUE(c.card.key_register() & 0x80) << "the 65th change still acted";
}

TEST(UsbCard, ReleaseAllLiftsEveryKeyInUsageOrder) {
    Card c;
    c.card.key_event(RIGHT_GUI, true);
    c.at(10);
    c.card.key_event(B, true);
    c.card.key_event(A, true);
    c.at(20);
    c.drain();
    EXPECT_EQ(c.card.apple_buttons(), 2);
    c.card.release_all();
    EXPECT_EQ(c.card.pending_keys(), 0u);
    EXPECT_EQ(c.drain(), (std::vector<u8>{B, 0x80, RIGHT_GUI, 0x80}));
    EXPECT_EQ(c.card.apple_buttons(), 0);
    c.card.apply_key(LEFT_ALT, true);
    EXPECT_EQ(c.card.apple_buttons(), 1);
}

TEST(UsbCard, MouseMotionLatches) {
    Card c;
    c.card.mouse_move(40000, -5);
    c.card.mouse_wheel(-300);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_LOW), 0xFF);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_HIGH), 0x7F);
    EXPECT_EQ(c.read(UsbCard::MOUSE_Y_LOW), 0xFB);
    EXPECT_EQ(c.read(UsbCard::MOUSE_Y_HIGH), 0xFF);
    EXPECT_EQ(c.read(UsbCard::MOUSE_WHEEL), 0x80);
    EXPECT_EQ(c.card.mouse_x(), 639);
    EXPECT_EQ(c.card.mouse_y(), 0);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_LOW), 0x00) << "the accumulators cleared";
    EXPECT_EQ(c.card.peek(UsbCard::MOUSE_X_HIGH), 0x00);

    c.card.mouse_move(3, 0);
    EXPECT_EQ(c.card.peek(UsbCard::MOUSE_X_LOW), 0x00) << "a peek latches nothing";

    // Absolute mode latches the position and forgets the host point.
    c.card.mouse_position(100, 100);
    c.card.write(UsbCard::MOUSE_MODE, 0x03);
    EXPECT_EQ(c.read(UsbCard::MOUSE_MODE), 1);
    c.card.mouse_position(700, 20);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_LOW), 0x7F);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_HIGH), 0x02);
    EXPECT_EQ(c.read(UsbCard::MOUSE_Y_LOW), 20);

    // Relative mode: the first host point only sets the position.
    c.card.write(UsbCard::MOUSE_MODE, 0);
    c.card.write(UsbCard::IRQ_STATUS, 0xFF);
    c.card.mouse_position(10, 10);
    EXPECT_EQ(c.card.interrupt_status(), 0);
    c.card.mouse_position(-50, 30);
    EXPECT_EQ(c.card.interrupt_status(), UsbCard::MOUSE_CHANGE);
    EXPECT_EQ(c.card.mouse_x(), 0);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_LOW), static_cast<u8>(-60)) << "host points, not clamped";
    EXPECT_EQ(c.read(UsbCard::MOUSE_Y_LOW), 20);
}

TEST(UsbCard, AccumulatorsSaturate) {
    Card c;
    for (int i = 0; i < 3; ++i) c.card.mouse_move(0x7FFFFFFF, -0x7FFFFFFF - 1);
    c.card.mouse_wheel(0x7FFFFFFF);
    c.card.mouse_wheel(0x7FFFFFFF);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_LOW), 0xFF);
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_HIGH), 0x7F);
    EXPECT_EQ(c.read(UsbCard::MOUSE_Y_HIGH), 0x80);
    EXPECT_EQ(c.read(UsbCard::MOUSE_WHEEL), 0x7F);
}

TEST(UsbCard, BoxWritesClampThePositionAtTheHighByte) {
    Card c;
    c.card.mouse_position(500, 400);
    c.card.write(UsbCard::BOX_WIDTH_LOW, 99);
    EXPECT_EQ(c.card.mouse_x(), 500) << "the low byte only latches";
    c.card.write(UsbCard::BOX_WIDTH_HIGH, 0);
    EXPECT_EQ(c.card.mouse_x(), 99);
    c.card.write(UsbCard::BOX_HEIGHT_LOW, 0x10);
    c.card.write(UsbCard::BOX_HEIGHT_HIGH, 0x01);
    EXPECT_EQ(c.read(UsbCard::BOX_HEIGHT_LOW), 0x10);
    EXPECT_EQ(c.read(UsbCard::BOX_HEIGHT_HIGH), 0x01);
    EXPECT_EQ(c.card.mouse_y(), 272);
    c.card.mouse_move(1000, 1000);
    EXPECT_EQ(c.card.mouse_x(), 99);
    c.card.write(UsbCard::BOX_WIDTH_HIGH, 0x10);
    c.card.mouse_move(4000, 0);
    c.card.reset();
    EXPECT_EQ(c.card.mouse_x(), 639) << "a reset keeps the position inside the box it restores";
    EXPECT_EQ(c.read(UsbCard::BOX_WIDTH_HIGH), 0x02);
}

TEST(UsbCard, ShortClicksReachTheProgramAsTwoStates) {
    struct Case {
        const char* what;
        double read_at;  // the program reads offset 17 then; negative: never
        double released;
    };
    const Case cases[] = {
        {"read at once", 11.5, 12},
        {"never read", -1, 21},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card c;
        c.at(11);
        c.card.mouse_buttons(0xE1);
        c.card.mouse_buttons(0x00);
        EXPECT_EQ(c.card.mouse_button_state(), 0x01);
        double released = -1;
        for (double t = 11; t <= 40 && released < 0; t += 0.5) {
            if (t == k.read_at) c.read(UsbCard::MOUSE_BUTTONS);
            c.at(t);
            if (c.card.mouse_button_state() == 0) released = t;
        }
        EXPECT_EQ(released, k.released);
    }
}

TEST(UsbCard, ButtonQueueKeepsEightStates) {
    Card c;
    c.at(1);
    c.card.mouse_buttons(1);
    for (u8 b = 2; b <= 12; ++b) c.card.mouse_buttons(b);
    c.card.mouse_buttons(12);
    c.card.mouse_buttons(8);  // equal to the newest once the newest is dropped, so dropped
    // Unread, one state every 10 ms (seen on the next whole millisecond). A 9
    // given while 8 is the last one waiting follows it; had the second 8 been
    // queued, the 9 would come a step later.
    std::vector<std::pair<u8, double>> seen;
    for (double t = 1; t <= 200; t += 1) {
        c.at(t);
        const u8 state = c.card.mouse_button_state();
        if (seen.empty() || seen.back().first != state) {
            seen.emplace_back(state, t);
            if (state == 7) c.card.mouse_buttons(9);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<u8, double>>{
                        {1, 1}, {2, 12}, {3, 23}, {4, 34}, {5, 45}, {6, 56}, {7, 67}, {8, 78}, {9, 89}}));
}

TEST(UsbCard, PaddleTimersRunElevenMicrosecondsPerStep) {
    Card c;
    c.card.set_paddle(0, 255);
    c.card.set_paddle(1, 1);
    c.card.set_paddle(4, 9);
    c.card.set_pushbuttons(0x0D);
    EXPECT_EQ(c.card.interrupt_status(), UsbCard::BUTTONS_CHANGE);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x50) << "nothing runs before the first start";
    c.at(1);
    EXPECT_EQ(c.card.peek(UsbCard::PADDLE_TRIGGER), 0xFF);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x50) << "a peek starts nothing";
    EXPECT_EQ(c.read(UsbCard::PADDLE_TRIGGER), 0xFF);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x53);
    c.at(1.010);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x53);
    c.at(1.011);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x51);
    c.at(1 + 2.804);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x51);
    c.at(1 + 2.805);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x50);
    c.card.write(UsbCard::PADDLE_TRIGGER, 0);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x53);
    EXPECT_EQ(c.read(UsbCard::PADDLE_0), 255);
    EXPECT_EQ(c.read(UsbCard::PADDLE_0 + 3), 0);
}

TEST(UsbCard, SpeakerMakesFilteredSamplesAtTheHostRate) {
    Card c;
    float out[30'000];
    EXPECT_EQ(c.card.take_samples(out, 10), 0u) << "no rate, no samples";
    c.read(UsbCard::SPEAKER);
    EXPECT_EQ(c.card.speaker_level(), 1);
    EXPECT_EQ(c.card.peek(UsbCard::SPEAKER), 0xFF);
    EXPECT_EQ(c.card.clicks(), 1u);

    c.card.set_sample_rate(48'000);
    c.at(1000);
    ASSERT_EQ(c.card.take_samples(out, 30'000), 24'000u) << "half a second kept";
    EXPECT_NEAR(out[23'999], 0.0f, 1e-6f) << "a speaker left alone settles";

    // One click a millisecond: a 500 Hz square wave about 0.2 either side of 0.
    for (int i = 1; i <= 100; ++i) {
        c.at(1000 + i);
        c.card.write(UsbCard::SPEAKER, 0);
    }
    c.at(1101);
    size_t n = c.card.take_samples(out, 30'000);
    ASSERT_EQ(n, 4848u);
    auto [lo, hi] = std::minmax_element(out + 2400, out + n);
    EXPECT_NEAR(*hi, 0.2f, 0.02f);
    EXPECT_NEAR(*lo, -0.2f, 0.02f);
    EXPECT_EQ(c.card.take_samples(out, 10), 0u);
    c.at(1101.5);
    EXPECT_EQ(c.card.take_samples(out, 10), 10u);
    EXPECT_EQ(c.card.take_samples(out, 100), 14u);

    // The decay after the last click ends in true silence, not on a
    // subnormal the filter would repeat for ever.
    c.at(3101.5);
    ASSERT_EQ(c.card.take_samples(out, 30'000), 24'000u);
    for (size_t i = 0; i < 24'000; ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
}

// A speaker left alone takes a cheap path once its filter settles; the same
// card forced through the full path must hand the host the same samples.
TEST(UsbCard, ASilentSpeakerHandsOnWhatTheFullPathWould) {
    struct Step {
        double at;     // ms
        u32 clicks;    // then, a millisecond apart
        size_t take;   // then the host takes this many samples
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"at rest from power-on", {{333.3, 0, 100'000}, {2000.1, 0, 100'000}, {2000.9, 0, 100'000}}},
        {"clicks after a long silence", {{10, 3, 100'000}, {3000.7, 0, 100'000}, {3001, 40, 100'000}, {3100.5, 0, 100'000}}},
        {"the host takes less than is made",
         {{10, 1, 10}, {1500.3, 0, 10}, {4000.2, 0, 735}, {4000.4, 2, 735}, {6000.6, 0, 100'000}}},
        {"a click decays to silence", {{10, 1, 100'000}, {600.1, 0, 100'000}, {900.7, 0, 100'000}, {3000.3, 0, 100'000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card cheap, full;
        full.card.set_full_path(true);
        std::vector<float> a(100'000), b(100'000);
        for (Card* t : {&cheap, &full}) t->card.set_sample_rate(44'100);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.at);
            for (Card* t : {&cheap, &full}) {
                t->at(s.at);
                for (u32 i = 1; i <= s.clicks; ++i) {
                    t->at(s.at + i);
                    t->card.write(UsbCard::SPEAKER, 0);
                }
            }
            const size_t n = cheap.card.take_samples(a.data(), s.take);
            ASSERT_EQ(n, full.card.take_samples(b.data(), s.take));
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<u32>(a[i]), std::bit_cast<u32>(b[i])) << "sample " << i << " of " << n;
        }
    }
}

TEST(UsbCard, RevisionsAndFirmware) {
    struct Case {
        u8 revision;
        u16 firmware;
        std::vector<u8> top;  // offsets 124 to 127
        u8 caps;
        u8 pads;
    };
    const Case cases[] = {
        {1, 0, {0xFF, 0xFF, 0xFF, 0xB1}, 0xFF, 0xFF},
        {2, 0, {0xFF, 0xFF, 0xFF, 0xB2}, 0xFF, 0x00},
        {2, UsbCard::FW_1_0, {1, 0, 0, 0xB2}, 0xFF, 0x00},
        {2, UsbCard::FW_1_1, {1, 1, 1, 0xB2}, 1, 0x00},
        {2, 0x200, {0xFF, 0xFF, 0xFF, 0xB2}, 0xFF, 0x00},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.revision) + " " + std::to_string(k.firmware));
        Card c(k.revision, k.firmware);
        std::vector<u8> top;
        for (u32 r = 124; r < 128; ++r) top.push_back(c.read(r));
        EXPECT_EQ(top, k.top);
        EXPECT_EQ(c.read(UsbCard::CAPS), k.caps);
        EXPECT_EQ(c.read(UsbCard::PAD_PRESENT), k.pads);
        for (u32 r = 64; r < 72; ++r) EXPECT_EQ(c.read(r), k.revision == 1 ? 0xFF : 0x00);
        for (u32 r : {9u, 15u, 27u, 39u, 47u, 51u, 63u, 73u, 123u}) EXPECT_EQ(c.read(r), 0xFF);
        c.card.write(UsbCard::IRQ_ENABLE, 0xFF);
        EXPECT_EQ(c.read(UsbCard::IRQ_ENABLE), k.revision == 2 ? 0x1F : 0x0F);
    }
}

TEST(UsbCard, CapsLockRegisterAndLedsWithFirmware11) {
    Card c(2, UsbCard::FW_1_1);
    c.card.write(UsbCard::LEDS, 0xFD);
    EXPECT_EQ(c.read(UsbCard::LEDS), 0x05);
    EXPECT_EQ(c.card.led_state(), 0x07) << "bit 1 is caps lock";
    c.card.write(UsbCard::CAPS, 0xFE);
    EXPECT_EQ(c.read(UsbCard::CAPS), 0);
    EXPECT_EQ(c.card.led_state(), 0x05);
    c.card.apply_key(A, true);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xE1);

    Card old(2, UsbCard::FW_1_0);
    old.card.write(UsbCard::CAPS, 0);
    EXPECT_EQ(old.card.caps_lock(), 1);
    old.card.write(UsbCard::LEDS, 0x02);
    EXPECT_EQ(old.card.led_state(), 0x02);
}

TEST(UsbCard, GamePadsOnRevisionTwo) {
    Card c(2);
    EXPECT_EQ(c.read(UsbCard::CAPABILITIES), 3);
    c.card.connect_pad(1);
    EXPECT_EQ(c.card.interrupt_status(), UsbCard::PAD_PLUG);
    EXPECT_EQ(c.read(UsbCard::CAPABILITIES), 7);
    EXPECT_EQ(c.read(UsbCard::PAD_PRESENT), 0x02);
    c.card.write(UsbCard::IRQ_STATUS, 0xFF);
    c.card.set_pad(1, 0xFABC);
    EXPECT_EQ(c.card.interrupt_status(), UsbCard::PAD_CHANGE);
    c.card.write(UsbCard::IRQ_STATUS, 0xFF);
    c.card.set_pad(1, 0xABC);
    EXPECT_EQ(c.card.interrupt_status(), 0) << "the same state is no change";
    c.card.set_pad(0, 0x123);
    EXPECT_EQ(c.card.pad(0), 0) << "an absent pad takes nothing";
    EXPECT_EQ(c.read(UsbCard::PAD_0_LOW + 3), 0x00);
    EXPECT_EQ(c.card.peek(UsbCard::PAD_0_LOW + 2), 0xBC);
    EXPECT_EQ(c.read(UsbCard::PAD_0_LOW + 3), 0x00) << "a peek latches nothing";
    EXPECT_EQ(c.read(UsbCard::PAD_0_LOW + 2), 0xBC);
    EXPECT_EQ(c.read(UsbCard::PAD_0_LOW + 3), 0x0A);
    c.card.connect_pad(9);
    c.card.disconnect_pad(1);
    EXPECT_EQ(c.card.interrupt_status(), UsbCard::PAD_PLUG | UsbCard::PAD_CHANGE);
    EXPECT_EQ(c.card.pads_present(), 0);
    EXPECT_EQ(c.card.pad(1), 0);
    c.card.connect_pad(2);
    c.card.write(UsbCard::IRQ_STATUS, 0xFF);
    c.card.disconnect_pad(2);
    EXPECT_EQ(c.card.interrupt_status(), UsbCard::PAD_PLUG) << "an idle pad leaves no state change";

    EXPECT_EQ(c.card.free_pad_slot(), 0);
    c.card.connect_pad(1);
    EXPECT_EQ(c.card.free_pad_slot(), 2);
    EXPECT_EQ(c.card.free_pad_slot(), 3);
    EXPECT_EQ(c.card.free_pad_slot(), -1);

    Card one(1);
    one.card.connect_pad(0);
    one.card.set_pad(0, 5);
    EXPECT_EQ(one.card.pads_present(), 0);
    EXPECT_EQ(one.card.free_pad_slot(), -1);
    EXPECT_EQ(one.card.interrupt_status(), 0);
}

TEST(UsbCard, InterruptLineIsEnableAndStatus) {
    Card c;
    c.card.mouse_move(1, 0);
    EXPECT_FALSE(c.card.irq());
    c.card.write(UsbCard::IRQ_ENABLE, UsbCard::KEY_EVENT);
    EXPECT_FALSE(c.card.irq());
    c.card.apply_key(A, true);
    EXPECT_TRUE(c.card.irq());
    EXPECT_EQ(c.read(UsbCard::IRQ_STATUS), UsbCard::KEY_EVENT | UsbCard::MOUSE_CHANGE);
    c.card.write(UsbCard::IRQ_STATUS, UsbCard::KEY_EVENT);
    EXPECT_FALSE(c.card.irq());
    EXPECT_EQ(c.read(UsbCard::IRQ_STATUS), UsbCard::MOUSE_CHANGE);
    EXPECT_TRUE(c.card.push_event(1, 2));
    EXPECT_TRUE(c.card.irq());
    c.card.reset();
    EXPECT_FALSE(c.card.irq());
    EXPECT_EQ(c.read(UsbCard::IRQ_STATUS), 0);
}

TEST(UsbCard, ResetKeepsKeysAndClearsTheRest) {
    Card c;
    c.card.write(UsbCard::TYPEMATIC, 0x3F);
    c.card.write(UsbCard::LEDS, 7);
    c.card.write(UsbCard::MOUSE_MODE, 1);
    c.card.apply_key(LEFT_SHIFT, true);
    c.card.apply_key(A, true);
    c.card.write(UsbCard::PADDLE_TRIGGER, 0);
    c.card.set_paddle(0, 200);
    c.card.mouse_wheel(5);
    c.card.reset();
    EXPECT_EQ(c.read(UsbCard::TYPEMATIC), 0x10);
    EXPECT_EQ(c.read(UsbCard::LEDS), 0);
    EXPECT_EQ(c.read(UsbCard::MOUSE_MODE), 0);
    EXPECT_EQ(c.read(UsbCard::RING_COUNT), 0);
    EXPECT_EQ(c.read(UsbCard::GAME_PORT), 0x00) << "the paddle timers stopped";
    EXPECT_EQ(c.read(UsbCard::MOUSE_X_LOW), 0);
    EXPECT_EQ(c.read(UsbCard::MOUSE_WHEEL), 0);
    EXPECT_EQ(c.read(UsbCard::KEY), 0xE1);
    EXPECT_EQ(c.read(UsbCard::MODIFIERS), 0x02);
    EXPECT_EQ(c.read(UsbCard::STROBE), 0xE1);
    EXPECT_EQ(c.read(UsbCard::PADDLE_0), 200);

    c.card.power_on();
    EXPECT_EQ(c.read(UsbCard::KEY), 0);
    EXPECT_EQ(c.read(UsbCard::MODIFIERS), 0);
    EXPECT_EQ(c.read(UsbCard::STROBE), 0);
    EXPECT_EQ(c.read(UsbCard::PADDLE_0), 0);
    EXPECT_EQ(c.card.caps_lock(), 1);
}

// On a decoder the card runs on the processor's cycles: caught up at every
// service, and brought to the access's cycle before a register answers.
TEST(UsbCard, FollowsTheProcessorThroughTheDecoder) {
    Decoder bus;
    UsbCard card;
    bus.map(Decoder::MapLine{.first = 0xC000, .last = 0xC07F, .device = &card});
    card.key_event(A, true);
    card.key_event(B, true);
    bus.read(0xC000 + UsbCard::STROBE);
    // 8 ms at the default 35 ticks a cycle.
    const u64 spacing = (UsbCard::MS.to_master(8) + 34) / 35;
    while ((card.key_register() & 0x7F) != 'B' && bus.counter() < 2 * spacing) {
        bus.idle();
        bus.service();
    }
    EXPECT_EQ(bus.counter(), spacing);
    card.set_paddle(0, 1);
    bus.write(0xC000 + UsbCard::PADDLE_TRIGGER, 0);
    const u64 trigger = bus.counter();
    while (bus.read(0xC000 + UsbCard::GAME_PORT) & 1) {
    }
    // Eleven microseconds are 90 cycles: the read 90 cycles after the
    // trigger's own cycle is the first to see the timer stopped.
    EXPECT_EQ(bus.counter() - trigger, 90u);
}

// Scheduled, the card is synced only when its next event is due; a program
// must see it as though it were synced after every instruction: the
// interrupt line rising at the same cycles, and the game port's paddle bits,
// which the Apple IIe side peeks without a catch-up, falling at the same cycles.
TEST(UsbCard, ScheduledItRunsAsWhenSyncedEveryCycle) {
    struct Seen {
        std::vector<std::pair<u64, u8>> rises;  // cycle and interrupt status
        std::vector<std::pair<u64, u8>> port;   // cycle and a new game port value
        std::vector<u8> ring;
    };
    auto run = [](bool every) {
        Decoder bus;
        UsbCard card(2, UsbCard::FW_1_1);
        bus.map(Decoder::MapLine{.first = 0xC000, .last = 0xC07F, .device = &card, .irq = true});
        if (every) bus.sync_every_instruction(card);
        bus.write(0xC000 + UsbCard::IRQ_ENABLE, 0x1F);
        bus.write(0xC000 + UsbCard::TYPEMATIC, 0);  // repeats after 250 ms
        Seen seen;
        u8 port = 0xFF;
        // 700 ms at 8.18 MHz; the host's input arrives between runs.
        for (u64 cycle = 0; cycle < 5'727'273; ++cycle) {
            if (cycle == 1000) {
                // Spaced keys, a character that waits for the untaken one, a held key that repeats.
                card.key_event(A, true);
                card.key_event(A, false);
                card.key_event(C, true);
                card.key_event(C, false);
                card.key_event(B, true);
                // Button changes closer together than the card passes them on.
                card.mouse_buttons(1);
                card.mouse_buttons(0);
                card.mouse_buttons(3);
                card.set_paddle(0, 100);
                card.set_paddle(2, 7);
                bus.write(0xC000 + UsbCard::PADDLE_TRIGGER, 0);
            }
            // The program takes the waiting character: the held key comes 8 ms on.
            if (cycle == 2'100'000) bus.read(0xC000 + UsbCard::STROBE);
            if (cycle == 5'500'000) card.key_event(B, false);
            bus.idle();
            if (bus.service()) {
                const u8 status = bus.read(0xC000 + UsbCard::IRQ_STATUS);
                seen.rises.emplace_back(bus.counter(), status);
                bus.write(0xC000 + UsbCard::IRQ_STATUS, status);
                // Buttons once read pass the next change on after 1 ms, not 10.
                if (status & UsbCard::MOUSE_CHANGE) bus.read(0xC000 + UsbCard::MOUSE_BUTTONS);
            }
            if (const u8 p = card.peek(UsbCard::GAME_PORT); p != port) {
                seen.port.emplace_back(bus.counter(), p);
                port = p;
            }
        }
        while (card.ring_count()) seen.ring.push_back(card.pop_event());
        return seen;
    };
    const Seen every = run(true);
    const Seen scheduled = run(false);
    EXPECT_GT(every.rises.size(), 10u);
    EXPECT_EQ(scheduled.rises, every.rises);
    EXPECT_EQ(every.port.size(), 4u);
    EXPECT_EQ(scheduled.port, every.port);
    EXPECT_EQ(scheduled.ring, every.ring);
}

TEST(UsbCard, ExportsItsTimeUnits) {
    EXPECT_EQ(UsbCard::MS.rate(), (timebase::Rate{1000, 1}));
    EXPECT_EQ(UsbCard::US.rate(), (timebase::Rate{1'000'000, 1}));
    EXPECT_EQ(UsbCard::MS.to_master(11), 3'150'000u);
    EXPECT_EQ(UsbCard::US.to_master(11), 3'150u);
}

}  // namespace
}  // namespace qze::emu
