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

TEST(KeyMap, TableHasOneHundredAndTwoDistinctEntries) {
    std::set<int> usages;
    size_t codes = 0;
    for (int code = 0; code < 0x10000; ++code) {
        if (auto u = KeyMap::usage(static_cast<uint16_t>(code))) {
            ++codes;
            usages.insert(*u);
        }
    }
    EXPECT_EQ(codes, KeyMap::table.size());
    EXPECT_EQ(usages.size(), 102u) << "no usage twice";
    for (int never : {50, 70, 71}) EXPECT_FALSE(usages.count(never)) << never;

    struct Case {
        uint16_t code;
        int usage;  // 0: none
    };
    const Case cases[] = {{0, 4},    {6, 29},   {29, 39},  {36, 40},  {51, 42},  {57, 57},  {122, 58}, {111, 69},
                          {113, 72}, {114, 73}, {117, 76}, {126, 82}, {71, 83},  {76, 88},  {82, 98},  {65, 99},
                          {10, 100}, {59, 224}, {55, 227}, {54, 231}, {63, 0},   {105, 0},  {81, 0},   {107, 0}};
    for (const Case& c : cases) EXPECT_EQ(KeyMap::usage(c.code).value_or(0), c.usage) << c.code;
}

TEST(KeyMap, LetterUsages) {
    struct Case {
        const char* character;
        int usage;  // 0: none
    };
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
    EXPECT_EQ(r.take(), (Events{{225, DOWN}, {4, DOWN}, {4, UP}, {225, UP}, {5, DOWN}}));

    // Right Option held on the host: the left usage goes down first.
    Recorder o;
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
    r.keyboard.flagsChanged(57, true);
    r.keyboard.flagsChanged(57, false);
    EXPECT_EQ(r.take(), (Events{{57, DOWN}, {57, UP}, {57, DOWN}, {57, UP}}));
    EXPECT_TRUE(r.keyboard.held().empty());

    EXPECT_EQ(r.keyboard.syncCapsLock(true, false, 3), UsbKeyboard::busy);
    EXPECT_EQ(r.keyboard.syncCapsLock(true, true, 0), UsbKeyboard::inStep);
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(r.keyboard.syncCapsLock(false, true, 0), UsbKeyboard::tapped);
    EXPECT_EQ(r.take(), (Events{{57, DOWN}, {57, UP}}));

    r.keyboard.flagsChanged(56, true);
    r.keyboard.flagsChanged(56, true);
    r.keyboard.flagsChanged(56, false);
    EXPECT_EQ(r.take(), (Events{{225, DOWN}, {225, UP}}));
}

TEST(UsbKeyboard, ControlChordAndReleaseAll) {
    Recorder r;
    r.keyboard.keyDown(0, KeyModifiers::shift);  // Shift + A held
    r.take();
    EXPECT_TRUE(r.keyboard.typeControl("C"));
    EXPECT_EQ(r.take(), (Events{{225, UP}, {224, DOWN}, {6, DOWN}, {6, UP}, {224, UP}}));
    EXPECT_TRUE(r.keyboard.typeControl("a"));
    EXPECT_EQ(r.take(), (Events{{4, UP}, {224, DOWN}, {4, DOWN}, {4, UP}, {224, UP}})) << "its own key first";
    EXPECT_FALSE(r.keyboard.typeControl("1"));
    EXPECT_TRUE(r.take().empty());

    r.keyboard.releaseAll();
    EXPECT_TRUE(r.take().empty()) << "nothing held";
    r.keyboard.keyDown(0, KeyModifiers::shift);
    r.keyboard.keyDown(11, KeyModifiers::shift);
    r.take();
    r.keyboard.releaseAll();
    EXPECT_EQ(r.take(), (Events{{4, UP}, {5, UP}, {225, UP}}));
    EXPECT_TRUE(r.keyboard.held().empty());
}

}  // namespace
}  // namespace qze::kit
