/*
 * Checks the map from host key codes to USB HID usages, then the keyboard model that turns host
 * key events into presses and releases of those usages. Recorder logs what the model sends, and
 * take() empties the log, so the next expected list starts afresh. Order within a list matters: a
 * modifier goes down before the key that needs it. Key codes and usages are different numbers: key
 * code 0 is the letter a, usage 4.
 */
#include "QZEKit/KeyMap.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace qze::kit {
namespace {

using Event = std::pair<int, bool>;  // usage, down
using Events = std::vector<Event>;
const bool DOWN = true, UP = false;
const KeyModifiers NONE{};

struct Recorder {
    Events sent;
    UsbKeyboard keyboard{[this](uint8_t usage, bool down) { sent.emplace_back(usage, down); }};
    Events take() { return std::exchange(sent, {}); }
};

// The whole table as the keyboard's documentation gives it: HID usage, then
// the key code, by group.
struct Entry {
    int usage;
    uint16_t code;
};
const Entry TABLE[] = {
    // letters a to z
    {4, 0}, {5, 11}, {6, 8}, {7, 2}, {8, 14}, {9, 3}, {10, 5}, {11, 4}, {12, 34}, {13, 38}, {14, 40}, {15, 37},
    {16, 46}, {17, 45}, {18, 31}, {19, 35}, {20, 12}, {21, 15}, {22, 1}, {23, 17}, {24, 32}, {25, 9}, {26, 13},
    {27, 7}, {28, 16}, {29, 6},
    // digits 1 to 9, then 0
    {30, 18}, {31, 19}, {32, 20}, {33, 21}, {34, 23}, {35, 22}, {36, 26}, {37, 28}, {38, 25}, {39, 29},
    // editing and punctuation
    {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49}, {45, 27}, {46, 24}, {47, 33}, {48, 30}, {49, 42}, {51, 41},
    {52, 39}, {53, 50}, {54, 43}, {55, 47}, {56, 44}, {57, 57},
    // F1 to F12
    {58, 122}, {59, 120}, {60, 99}, {61, 118}, {62, 96}, {63, 97}, {64, 98}, {65, 100}, {66, 101}, {67, 109},
    {68, 103}, {69, 111},
    // navigation
    {72, 113}, {73, 114}, {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121}, {79, 124}, {80, 123}, {81, 125},
    {82, 126},
    // keypad
    {83, 71}, {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76}, {89, 83}, {90, 84}, {91, 85}, {92, 86}, {93, 87},
    {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65},
    // the ISO section key
    {100, 10},
    // modifiers
    {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
};

TEST(KeyMap, TableIsTheKeyboardsOneHundredAndTwoKeys) {
    ASSERT_EQ(std::size(TABLE), 102u);
    // value_or(0) turns a missing entry into 0, a usage no row has, so a gap fails here with its
    // key code.
    for (const Entry& e : TABLE) EXPECT_EQ(KeyMap::usage(e.code).value_or(0), e.usage) << "key code " << e.code;

    // Nothing else has a usage, and no usage comes twice.
    std::set<int> usages;
    size_t codes = 0;
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would not
    // end.
    for (int code = 0; code < 0x10000; ++code) {
        if (auto u = KeyMap::usage(static_cast<uint16_t>(code))) {
            ++codes;
            usages.insert(*u);
        }
    }
    EXPECT_EQ(codes, 102u);
    // 102 codes with 102 different usages means no two keys share one; with the rows found above,
    // that leaves no room for an extra key.
    EXPECT_EQ(usages.size(), 102u);
    for (int never : {50, 70, 71}) EXPECT_FALSE(usages.count(never)) << never;
    // Fn, F13, F14, F16 to F20, keypad equals: no usage.
    for (uint16_t code : {63, 105, 107, 106, 64, 79, 80, 90, 81}) EXPECT_FALSE(KeyMap::usage(code)) << code;
}

TEST(KeyMap, LetterUsages) {
    struct Case {
        const char* character;
        int usage;  // 0: none
    };
    // A single letter counts, in either case: Z is 4 + 25 = 29. Digits, punctuation, accented
    // letters, longer text and empty text have no usage here.
    const Case cases[] = {{"a", 4}, {"Z", 29}, {"c", 6}, {"1", 0}, {"[", 0}, {"\u00E9", 0}, {"ab", 0}, {"", 0},
                          {"\u212A", 14} /* KELVIN SIGN lower-cases to k */};
    for (const Case& c : cases) EXPECT_EQ(KeyMap::usageForLetter(c.character).value_or(0), c.usage) << c.character;
}

TEST(UsbKeyboard, RepeatsShiftAndModifierMatching) {
    Recorder r;
    EXPECT_TRUE(r.keyboard.keyDown(0, NONE));
    EXPECT_TRUE(r.keyboard.keyDown(0, NONE)) << "host key repeat";
    EXPECT_TRUE(r.keyboard.keyUp(0));
    EXPECT_EQ(r.take(), (Events{{4, DOWN}, {4, UP}}));

    EXPECT_TRUE(r.keyboard.keyDown(0, KeyModifiers::shift));
    EXPECT_TRUE(r.keyboard.keyUp(0));
    EXPECT_TRUE(r.keyboard.keyDown(11, NONE));
    // Releasing the letter leaves Shift down, since the model does not lift it until a key arrives
    // that does not want it: 225 comes up just before 5 goes down.
    EXPECT_EQ(r.take(), (Events{{225, DOWN}, {4, DOWN}, {4, UP}, {225, UP}, {5, DOWN}}));

    // Right Option held on the host: the left usage goes down first.
    Recorder o;
    // Key code 61 is usage 230. With that held, the Option modifier needs no 226 of its own; the
    // second recorder holds nothing, so there 224 and 226 are pressed for it.
    o.keyboard.flagsChanged(61, true);
    EXPECT_TRUE(o.keyboard.keyDown(0, KeyModifiers::option));
    EXPECT_EQ(o.take(), (Events{{230, DOWN}, {4, DOWN}})) << "230 already held satisfies Option";
    Recorder plain;
    EXPECT_TRUE(plain.keyboard.keyDown(0, KeyModifiers::option | KeyModifiers::control));
    EXPECT_EQ(plain.take(), (Events{{224, DOWN}, {226, DOWN}, {4, DOWN}}));
}

TEST(UsbKeyboard, CommandAndUnknownKeysStayWithTheHost) {
    Recorder r;
    EXPECT_FALSE(r.keyboard.keyDown(8, KeyModifiers::command));
    EXPECT_TRUE(r.keyboard.keyDown(55, KeyModifiers::command)) << "the Command key itself goes";
    // Key codes without a usage are refused both ways. flagsChanged has no result to check, so the
    // log at the end shows that it sent nothing either.
    for (uint16_t code : {63, 105, 81}) {
        EXPECT_FALSE(r.keyboard.keyDown(code, NONE));
        EXPECT_FALSE(r.keyboard.keyUp(code));
        r.keyboard.flagsChanged(code, true);
    }
    EXPECT_FALSE(r.keyboard.keyUp(0)) << "never pressed";
    EXPECT_EQ(r.take(), (Events{{227, DOWN}}));
}

TEST(UsbKeyboard, CapsLockTapsAndSync) {
    Recorder r;
    // Either change of the lock, on or off, becomes a whole press and release, so two changes give
    // two taps and held() stays empty.
    r.keyboard.flagsChanged(57, true);
    r.keyboard.flagsChanged(57, false);
    EXPECT_EQ(r.take(), (Events{{57, DOWN}, {57, UP}, {57, DOWN}, {57, UP}}));
    EXPECT_TRUE(r.keyboard.held().empty());

    // The first two arguments differ here, but a third that is not 0 puts the tap off. With 0,
    // equal states need nothing and different ones are tapped once.
    EXPECT_EQ(r.keyboard.syncCapsLock(true, false, 3), UsbKeyboard::busy);
    EXPECT_EQ(r.keyboard.syncCapsLock(true, true, 0), UsbKeyboard::inStep);
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(r.keyboard.syncCapsLock(false, true, 0), UsbKeyboard::tapped);
    EXPECT_EQ(r.take(), (Events{{57, DOWN}, {57, UP}}));

    r.keyboard.flagsChanged(56, true);
    // Shift reported down again while already held sends nothing, so the log has one press and one
    // release.
    r.keyboard.flagsChanged(56, true);
    r.keyboard.flagsChanged(56, false);
    EXPECT_EQ(r.take(), (Events{{225, DOWN}, {225, UP}}));
}

TEST(UsbKeyboard, ControlChordAndReleaseAll) {
    Recorder r;
    r.keyboard.keyDown(0, KeyModifiers::shift);  // Shift + A held
    r.take();
    // The held Shift is lifted first so that the chord is plain Control and c, usage 6; the held A
    // stays down.
    EXPECT_TRUE(r.keyboard.typeControl("C"));
    EXPECT_EQ(r.take(), (Events{{225, UP}, {224, DOWN}, {6, DOWN}, {6, UP}, {224, UP}}));
    // A is still down from before, so it is released first; otherwise its press within the chord
    // would not be a new one.
    EXPECT_TRUE(r.keyboard.typeControl("a"));
    EXPECT_EQ(r.take(), (Events{{4, UP}, {224, DOWN}, {4, DOWN}, {4, UP}, {224, UP}})) << "its own key first";
    EXPECT_FALSE(r.keyboard.typeControl("1"));
    EXPECT_TRUE(r.take().empty());

    // The first chord lifted Shift and the second lifted A, so nothing is left to release.
    r.keyboard.releaseAll();
    EXPECT_TRUE(r.take().empty()) << "nothing held";
    r.keyboard.keyDown(0, KeyModifiers::shift);
    r.keyboard.keyDown(11, KeyModifiers::shift);
    r.take();
    // Letters come up in the order they went down and Shift last, so no letter is left down
    // without the Shift it was pressed with.
    r.keyboard.releaseAll();
    EXPECT_EQ(r.take(), (Events{{4, UP}, {5, UP}, {225, UP}}));
    EXPECT_TRUE(r.keyboard.held().empty());
}

}  // namespace
}  // namespace qze::kit
