/*
 * Checks how held keys and game controllers merge into the lines of two joystick ports, and when a
 * change is sent at all. Recorder logs what the model sends as (port, lines) pairs, and take()
 * empties that log, so an expected list covers what came since the last take. The lines are bits:
 * up 1, down 2, left 4, right 8, fire 16.
 */
#include "QZEKit/Joysticks.h"

#include <gtest/gtest.h>

#include <vector>

namespace qze::kit {
namespace {

using Sent = std::vector<std::pair<int, int>>;  // port, lines
const uint16_t UP_ARROW = 126, SPACE = 49, W = 13;

struct Recorder {
    Sent sent;
    // The callback keeps this, so a Recorder must stay where it was built; sent is declared first
    // because sticks writes into it.
    Joysticks sticks{[this](int port, StickBits lines) { sent.emplace_back(port, lines.rawValue); }};
    Sent take() { return std::exchange(sent, {}); }
};

TEST(Joysticks, KeysOffLeaveTheKeysToTheKeyboard) {
    Recorder r;
    EXPECT_FALSE(r.sticks.keyDown(UP_ARROW, false));
    EXPECT_FALSE(r.sticks.keyUp(UP_ARROW));
    EXPECT_FALSE(r.sticks.leftShift(true));
    EXPECT_TRUE(r.take().empty());
}

TEST(Joysticks, HeldKeyRepeatsAndRelease) {
    Recorder r;
    r.sticks.setKeysOn(true);
    EXPECT_TRUE(r.sticks.keyDown(UP_ARROW, false));
    EXPECT_TRUE(r.sticks.keyDown(UP_ARROW, false)) << "a repeat is swallowed";
    EXPECT_TRUE(r.sticks.keyDown(UP_ARROW, true)) << "even with a modifier";
    EXPECT_TRUE(r.sticks.keyUp(UP_ARROW));
    EXPECT_EQ(r.take(), (Sent{{0, 1}, {0, 0}}));

    EXPECT_FALSE(r.sticks.keyDown(SPACE, true)) << "Control-Space is the keyboard's";
    EXPECT_FALSE(r.sticks.keyDown(8, false)) << "C is no stick key";
    EXPECT_TRUE(r.sticks.leftShift(true));
    EXPECT_TRUE(r.sticks.holdsLeftShift());
    EXPECT_TRUE(r.sticks.leftShift(false));
    EXPECT_EQ(r.take(), (Sent{{1, 16}, {1, 0}}));
}

TEST(Joysticks, KeysAndControllersCombine) {
    Recorder r;
    r.sticks.setKeysOn(true);
    r.sticks.keyDown(UP_ARROW, false);
    // Key and controller now both hold up on port 0, so the state stays 1 and neither this call
    // nor the key's release sends anything.
    r.sticks.setPad(0, StickBits::up);
    r.sticks.keyUp(UP_ARROW);
    EXPECT_EQ(r.take(), (Sent{{0, 1}})) << "still up: nothing more sent";
    r.sticks.setPad(0, StickBits{});
    EXPECT_EQ(r.take(), (Sent{{0, 0}}));

    r.sticks.setPad(1, StickBits::button);
    r.sticks.keyDown(W, false);
    r.take();
    // Drops what the keys hold and keeps what the controllers hold; a second reset finds nothing
    // to change and sends nothing.
    r.sticks.reset();
    EXPECT_EQ(r.take(), (Sent{{1, 16}})) << "the controller's fire stays";
    EXPECT_EQ(r.sticks.bits(1), StickBits::button);
    r.sticks.reset();
    EXPECT_TRUE(r.take().empty());
}

TEST(Joysticks, TurningTheKeysOffReleasesThem) {
    Recorder r;
    r.sticks.setKeysOn(true);
    r.sticks.keyDown(W, false);
    r.take();
    r.sticks.setKeysOn(false);
    EXPECT_EQ(r.take(), (Sent{{1, 0}}));
    EXPECT_FALSE(r.sticks.keyUp(W));
    EXPECT_FALSE(r.sticks.holdsLeftShift());
}

TEST(Joysticks, ControllerStateAndDescriptions) {
    struct Case {
        bool up, down, left, right, button;
        double x, y;
        int lines;
    };
    // A stick counts past half way, not at it: 0.5 gives 0, 0.51 gives right, 8. Positive y is up,
    // so -0.6 and 0.9 make left 4 + up 1 = 5. Opposite buttons both pass: 1 + 2 + 16 = 19.
    const Case cases[] = {
        {false, false, false, false, false, 0.5, 0.0, 0},   {false, false, false, false, false, 0.51, 0.0, 8},
        {false, false, false, false, false, -0.6, 0.9, 5},  {false, false, false, false, false, 0.0, -0.5, 0},
        {true, true, false, false, true, 0.0, 0.0, 19},     {false, false, true, true, false, 0.0, 0.0, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Joysticks::stickBits(c.up, c.down, c.left, c.right, c.button, c.x, c.y).rawValue, c.lines)
            << c.x << "," << c.y;
    EXPECT_EQ(Joysticks::describe(StickBits::button | StickBits::up), "up fire");
    EXPECT_EQ(Joysticks::describe(StickBits(31)), "up down left right fire");
    EXPECT_EQ(Joysticks::describe(StickBits{}), "");
}

}  // namespace
}  // namespace qze::kit
