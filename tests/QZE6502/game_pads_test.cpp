// Game controllers on the two joystick ports, and the USB mouse's wheel and mode.
#include <gtest/gtest.h>

#include <SDL.h>

#include "QZE6502/SdlControllers.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using kit::StickBits;
using Profile = Controller::Profile;

// Tests start from this pad and set only the inputs they are about. Passing std::nullopt as the
// name makes a controller that reports none, which differs from leaving the argument out.
Controller pad(uint64_t id, Profile profile = Profile::extended, std::optional<std::string> name = "Pad") {
    Controller c;
    c.id = id;
    c.profile = profile;
    c.vendorName = std::move(name);
    return c;
}

// The callback captures this, so a Sticks has to stay where it was built: a copy or a move would
// go on writing to the old object. sent is declared first so that it exists before the joysticks
// can call back and outlives them.
struct Sticks {
    std::vector<std::pair<int, StickBits>> sent;
    kit::Joysticks joysticks{[this](int port, StickBits lines) { sent.emplace_back(port, lines); }};
};

TEST(GamePads, PortsAreHandedOutAndTakenBack) {
    test::FakeControllers source;
    GamePads pads(&source);
    Sticks s;
    // Ports go out in list order, not by id: 7 comes first and takes port 0, 3 takes port 1. The
    // nameless pad gets the stand-by name "Game controller", and the one with no profile takes
    // neither a port nor a name.
    source.list = {pad(7), pad(3, Profile::micro, std::nullopt), pad(9, Profile::none)};
    pads.poll(s.joysticks);
    EXPECT_EQ(pads.sticks, (std::map<uint64_t, int>{{7, 0}, {3, 1}})) << "a controller without a profile counts not";
    EXPECT_EQ(pads.names, (std::map<int, std::string>{{0, "Pad"}, {1, "Game controller"}}));

    // A third one waits; unplugging the first frees port 0 and clears its lines.
    source.list = {pad(7), pad(3), pad(5)};
    // Pad 7 holds port 0, so its right shows there. Pad 5 pushes up at the same time and must
    // leave no trace while both ports are taken.
    source.list[0].right = true;
    source.list[2].up = true;
    pads.poll(s.joysticks);
    EXPECT_EQ(s.joysticks.bits(0), StickBits::right);
    EXPECT_FALSE(pads.sticks.count(5));
    // One poll has to free port 0 before it hands ports out, or pad 5 would wait another round.
    // Pad 3 is now first in the list yet stays on port 1, because a port belongs to the id and not
    // to the position.
    source.list = {pad(3), pad(5)};
    source.list[1].up = true;
    pads.poll(s.joysticks);
    EXPECT_EQ(pads.sticks, (std::map<uint64_t, int>{{3, 1}, {5, 0}})) << "the second keeps port 1";
    EXPECT_EQ(s.joysticks.bits(0), StickBits::up) << "the newcomer drives port 0";
    // Port 0 still has up set from the last poll, so this shows that a pad's lines are released
    // when it goes, along with its port and name.
    source.list.clear();
    pads.poll(s.joysticks);
    EXPECT_TRUE(pads.sticks.empty());
    EXPECT_TRUE(pads.names.empty());
    EXPECT_EQ(s.joysticks.bits(0), StickBits());
}

TEST(GamePads, ReadingAController) {
    struct Case {
        Controller c;
        StickBits lines;
    };
    auto with = [](Profile p, auto set) {
        Controller c = pad(1, p);
        set(c);
        return c;
    };
    // The stick has to go past half way: 0.6 counts, 0.5 does not. Positive stickY is up, so -0.9
    // is down. On an extended pad b and y press the button. On a micro one x does but b does not,
    // and its stick is ignored: stickX at 1 adds no right to the left that is held.
    const Case cases[] = {
        {with(Profile::extended, [](Controller& c) { c.stickX = 0.6; }), StickBits::right},
        {with(Profile::extended, [](Controller& c) { c.stickY = 0.5; }), StickBits()},
        {with(Profile::extended, [](Controller& c) { c.stickY = -0.9; }), StickBits::down},
        {with(Profile::extended, [](Controller& c) { c.b = true; }), StickBits::button},
        {with(Profile::extended, [](Controller& c) { c.y = true; }), StickBits::button},
        {with(Profile::micro, [](Controller& c) { c.b = true; }), StickBits()},
        {with(Profile::micro, [](Controller& c) { c.x = true; c.stickX = 1; c.left = true; }),
         StickBits::button | StickBits::left},
        {with(Profile::none, [](Controller& c) { c.a = true; }), StickBits()},
    };
    for (const Case& c : cases) EXPECT_EQ(GamePads::read(c.c), c.lines) << kit::Joysticks::describe(c.lines);
}

TEST(GamePads, SdlVirtualControllerIsAnExtendedPad) {
    test::ensureQtApp();
    // The lambda reads now by reference, so the test moves the clock by assigning to it. The first
    // look, at 100, finds nothing and starts the wait that the next steps measure.
    double now = 100;
    SdlControllers sdl([&now] { return now; });
    EXPECT_TRUE(sdl.controllers().empty());
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Pad";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    // With none open, a pad plugged in is looked for a few times a second, not at every refresh.
    now = 100 + SdlControllers::lookGap - 0.001;
    EXPECT_TRUE(sdl.controllers().empty()) << "looked again before its turn";
    // The wait ends exactly at lookGap: a millisecond less still gives the empty list, the full
    // gap finds the pad.
    now = 100 + SdlControllers::lookGap;
    const std::vector<Controller>& first = sdl.controllers();
    ASSERT_EQ(first.size(), 1u) << "a quarter second after it was plugged in";
    EXPECT_EQ(first[0].profile, Profile::extended);
    EXPECT_EQ(first[0].vendorName, "Virtual Pad");

    // SDL finds a joystick by instance id only while it is open, so a stick here also shows that
    // the controller's id is SDL's instance id and that the pad was opened.
    SDL_Joystick* stick = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(first[0].id));
    ASSERT_NE(stick, nullptr);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_B, 1);
    // SDL's vertical axis is negative when pushed away, while a Controller's stickY is positive
    // for up, so the sign has to be turned on the way for this to read as up.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed away: up
    GamePads pads(&sdl);
    Sticks s;
    pads.poll(s.joysticks);
    EXPECT_EQ(s.joysticks.bits(0), StickBits::button | StickBits::up);

    SDL_JoystickDetachVirtual(index);
    pads.poll(s.joysticks);  // at once, with no time passed
    EXPECT_TRUE(pads.sticks.empty());
    EXPECT_EQ(s.joysticks.bits(0), StickBits());
}

TEST(GamePads, WheelAndAbsoluteMouseNeedAPoweredUsbMachine) {
    test::World world;
    auto e = world.start(test::writeMachine(world.dir, "mouse", "w65c02s", test::mouseProgram, "usb C000-C07F\n"));
    EXPECT_FALSE(e->mouseAbsolute()) << "relative until the program sets its mode";
    test::runFrames(*e, world, 2);
    EXPECT_TRUE(e->mouseAbsolute());
    // A step of zero must send nothing. The program's count at 0x204 then holds the one step of
    // -1, which as a byte is 0xFF.
    e->scrollWheel(0);
    e->scrollWheel(-1);
    test::runFrames(*e, world, 1);
    EXPECT_EQ(e->machine.peek(0x204), 0xFF);

    e->setPower(false);
    EXPECT_FALSE(e->mouseAbsolute());
    e->scrollWheel(1);  // the machine is off: nothing is sent
    e->setPower(true);
    test::runFrames(*e, world, 2);
    EXPECT_EQ(e->machine.peek(0x204), 0x00) << "a fresh start, and no step waited";

    test::World plainWorld;
    auto plain = plainWorld.start(test::writeMachine(plainWorld.dir, "plain", "w65c02s", test::loopProgram, ""));
    plain->scrollWheel(1);  // no USB card: nothing to reach
    EXPECT_FALSE(plain->mouseAbsolute());
}

}  // namespace
}  // namespace qze::app
