// The Emulator model: start-up, opening machines, power, pause, step, speed
// and the settings it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QZE6502/CrtRenderer.h"
#include "QZE6502/SavedBreakpoints.h"
#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using kit::Speed;
using test::World;

// Records what the model hands out.
struct Watch {
    // Notifications in the order they arrived, repeats included, which is what lets count() tell
    // how often a field was announced.
    std::vector<Field> fields;
    // Counting starts when the Watch is built. The tests build it after world.start(), so what
    // start-up itself handed out is not in these numbers.
    int frames = 0, darks = 0, serials = 0;

    // The three handlers capture this, so a Watch has to stay at its address while the model can
    // still call back: don't copy or move it. Setting onFrame and onSerial replaces whatever
    // handler was there.
    explicit Watch(Emulator& e) {
        QObject::connect(&e, &Observed::changed, [this](Field f) { fields.push_back(f); });
        // An empty FrameImage is how the model says the screen went dark, so one callback feeds
        // two counters.
        e.onFrame = [this](const FrameImage& image) { ++(image ? frames : darks); };
        e.onSerial = [this] { ++serials; };
    }
    size_t count(Field f) const { return static_cast<size_t>(std::count(fields.begin(), fields.end(), f)); }
};

TEST(Emulator, StartsOnTheMachineOfTheEnvironment) {
    World world;
    auto e = world.start(test::writeMachine(world.dir, "echo", "w65c02s", test::echoProgram, test::usbAndVideo));
    EXPECT_TRUE(e->machine.isOpen());
    EXPECT_EQ(e->choice.get()->title, "echo");
    EXPECT_TRUE(e->powered.get());
    EXPECT_FALSE(e->failure.get());
    // The description written here has no speeds line, so these three are what a machine offers by
    // default.
    EXPECT_EQ(e->speeds.get(), (std::vector<Speed>{Speed::clock(1'020'484), Speed::native(), Speed::max()}));
    EXPECT_EQ(e->speaker.rate, 48'000u);
    ASSERT_TRUE(e->speaker.queue);
    // The audio side holds the bare address of the queue, so it has to be the very queue the
    // speaker owns, not an equal one.
    EXPECT_EQ(world.audio->context, e->speaker.queue.get());
    EXPECT_EQ(e->videoSeen, Emulator::noFrameSeen);
    // The test clock stands at 1000 until a test advances it. Both times begin there, so the first
    // frame step owes just the time since start-up.
    EXPECT_EQ(e->last, 1000.0);
    EXPECT_EQ(e->ranUntil, 1000.0);
    EXPECT_TRUE(e->serialCaps.get());
    EXPECT_EQ(e->terminal.scrollback(), 5'000);
}

TEST(Emulator, AMissingKitStartsNothing) {
    World world;  // no QZE_MACHINE and no kits among the resources
    auto e = world.start();
    EXPECT_EQ(e->failure.get(), "The machine to start with is missing from the app.");
    EXPECT_FALSE(e->choice.get());
    EXPECT_FALSE(e->powered.get());
    EXPECT_FALSE(e->speaker.wasStarted());
    // Asking for power without a machine must be harmless, as the model has nothing open after the
    // failed start.
    e->setPower(true);
    EXPECT_FALSE(e->powered.get()) << "no machine to power";
    e->frameStep();
    EXPECT_EQ(e->last, 1000.0) << "no machine: the step does nothing at all";

    // The speaker starts with the first machine opened later.
    e->open(MachineChoice(std::filesystem::path(
                test::writeMachine(world.dir, "later", "w65c02s", test::loopProgram, "usb C000-C07F\n"))),
            true);
    EXPECT_TRUE(e->powered.get());
    EXPECT_EQ(e->speaker.rate, 48'000u);
    EXPECT_TRUE(e->speaker.queue);
    // The machine is run directly, without a frame step, so the samples are still in it to be
    // taken. A machine that was never given a sample rate would return none.
    e->machine.run(100'000);
    EXPECT_FALSE(e->machine.takeSamples(100).empty()) << "the machine was told the rate";
}

TEST(Emulator, ABadDescriptionLeavesNoMachine) {
    World world;
    std::string good = test::writeMachine(world.dir, "good", "w65c02s", test::loopProgram, test::usbAndVideo);
    auto e = world.start(good);
    Watch watch(*e);
    // The second line is the one that cannot be read, which is why the message below must carry
    // ":2:" after the path.
    std::string bad = world.dir.write("broken.machine", "cpu w65c02s\nbogus 1-2\n");
    e->open(MachineChoice(std::filesystem::path(bad)), true);
    ASSERT_TRUE(e->failure.get());
    // rfind with start 0 can match at the very beginning or not at all, so this checks the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(e->failure.get()->rfind("Cannot open broken: " + bad + ":2:", 0), 0u) << *e->failure.get();
    EXPECT_FALSE(e->choice.get());
    EXPECT_FALSE(e->powered.get());
    EXPECT_FALSE(e->machine.isOpen());
    // The good machine was on, so its picture has to be taken away once when the open fails.
    EXPECT_EQ(watch.darks, 1);
    // The same choice after a failed open is opened again.
    e->choose(MachineChoice(std::filesystem::path(good)));
    EXPECT_TRUE(e->powered.get());
}

TEST(Emulator, SdImageFromTheEnvironment) {
    World world;
    world.env["QZE_SD_IMAGE"] = world.dir.write("card.img", std::string(1024, '\0'));
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, ""));
    ASSERT_TRUE(e->failure.get()) << "the image went to the SD card handling";
    EXPECT_NE(e->failure.get()->find("card.img"), std::string::npos);
}

TEST(Emulator, ASpeedSurvivesOnlyWhereTheMachineOffersIt) {
    World world;
    std::string file = test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "");
    std::string fast = test::writeMachine(world.dir, "fast", "w65c02s", test::loopProgram,
                                          "clock cpu hz=4000000\nspeeds 2000000 native max\n");
    auto e = world.start(file);
    // Setting a speed does not check it against the offered list; that happens when a machine is
    // opened. 2 MHz is not among the default speeds, so the next open falls back to native.
    e->speed.set(Speed::clock(2'000'000));
    e->open(MachineChoice(std::filesystem::path(file)), true);
    EXPECT_EQ(e->speed.get(), Speed::native());
    e->open(MachineChoice(std::filesystem::path(fast)), true);
    // This machine does offer 2 MHz, but the earlier fallback is final: the speed that was dropped
    // is not remembered.
    EXPECT_EQ(e->speed.get(), Speed::native());
    EXPECT_EQ(e->machine.nativeHz(), 4'000'000u);
    e->speed.set(Speed::clock(2'000'000));
    e->open(MachineChoice(std::filesystem::path(fast)), true);
    EXPECT_EQ(e->speed.get(), Speed::clock(2'000'000)) << "offered by the new machine";
}

TEST(Emulator, PowerOnlyWhenItChanges) {
    World world;
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::echoProgram, test::usbAndVideo));
    Watch watch(*e);
    // The x is a marker: a reset would clear the terminal and take it away.
    e->terminal.feed(std::vector<uint8_t>{'x'});
    e->setPower(true);
    EXPECT_EQ(watch.serials, 0) << "already on: no reset, no clearing";
    // Lines are numbered from the oldest in the scrollback, so historyCount() is the index of the
    // top line on the screen.
    EXPECT_EQ(e->terminal.line(e->terminal.historyCount()), "x");

    // A made-up reading, so that the zero after power-off is seen to be written and not just left
    // over.
    e->measuredHz.set(5);
    e->setPower(false);
    EXPECT_FALSE(e->powered.get());
    EXPECT_EQ(e->measuredHz.get(), 0);
    EXPECT_EQ(watch.darks, 1);
    EXPECT_FALSE(e->failure.get());
    e->setPower(false);
    EXPECT_EQ(watch.darks, 1);

    // Paused while off, to show that power-on clears the pause and does not start a machine that
    // stands still.
    e->setPaused(true);
    e->setPower(true);
    EXPECT_TRUE(e->powered.get());
    EXPECT_FALSE(e->paused.get());
    EXPECT_EQ(e->videoSeen, Emulator::noFrameSeen);
    EXPECT_EQ(watch.serials, 1);
    EXPECT_EQ(e->terminal.line(e->terminal.historyCount()), "");
}

TEST(Emulator, PauseRestartsTheClockAndTheSound) {
    World world;
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "usb C000-C07F\n"));
    e->setPaused(true);
    EXPECT_TRUE(e->paused.get());
    world.advance(30);
    // Leaves old sound in the queue, so that the zero after the resume proves it was emptied.
    e->speaker.queue->push(std::vector<float>(2 * 4'000, 0.5f));
    e->setPaused(false);
    // The clock went from 1000 to 1030 during the pause, and resuming moves last to 1030 so those
    // 30 seconds are never owed.
    EXPECT_EQ(e->last, *world.clock);
    EXPECT_EQ(e->speaker.queue->frames(), 0) << "the queue starts unprimed";
    uint64_t before = e->machine.cycles();
    world.advance(0.01);
    e->frameStep();
    uint64_t ran = e->machine.cycles() - before;
    // 0.01 s x 1,020,484 Hz is 10,204.8 cycles, and the run ends on a whole 3-cycle JMP, hence the
    // tolerance. Had the pause counted, the gap would be capped at a tenth of a second and about
    // 102,048 cycles would run.
    EXPECT_NEAR(static_cast<double>(ran), 10'205, 3) << "only the time since the resume counts";
}

TEST(Emulator, StepInstructionPausesFirst) {
    World world;
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, test::usbAndVideo));
    Watch watch(*e);
    e->setPower(false);
    uint64_t off = e->machine.cycles();
    e->stepInstruction();
    EXPECT_EQ(e->machine.cycles(), off) << "off: nothing";
    EXPECT_FALSE(e->paused.get());

    e->setPower(true);
    world.advance(5);
    uint64_t before = e->machine.cycles();
    e->stepInstruction();
    EXPECT_TRUE(e->paused.get());
    // The five seconds before the step are dropped too: a single step runs one instruction, not
    // the time that passed.
    EXPECT_EQ(e->last, *world.clock);
    EXPECT_EQ(e->machine.cycles() - before, 3u) << "one JMP";
    // Power-on reset videoSeen to noFrameSeen, so the step publishes a picture although the core
    // has not finished a new frame.
    EXPECT_EQ(watch.frames, 1) << "the frame is shown whatever its number";
}

TEST(Emulator, CommandKeysAndCrtLookAreSaved) {
    World world;
    std::string file = test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "");
    auto e = world.start(file);
    EXPECT_FALSE(e->crt.get());
    EXPECT_EQ(e->commandKeys.get(), kit::CommandKeyMap());
    e->crt.set(true);
    EXPECT_EQ(world.settings.boolValue(crtLookKey), true);
    // get() is copied and changed, then handed back through set(), because it is the set that
    // saves.
    kit::CommandKeyMap map = e->commandKeys.get();
    map.on = false;
    e->commandKeys.set(map);
    EXPECT_EQ(kit::CommandKeyMap::load(world.settings), map);

    World forced;
    forced.env["QZE_CMD_KEYS"] = "1";
    forced.env["QZE_CRT"] = "0";
    // Both saved values are the opposite of the environment's, so whichever side wins can be told
    // apart.
    forced.settings.setBool(crtLookKey, true);
    forced.settings.setBool(kit::CommandKeyMap::onKey, false);
    auto f = forced.start(test::writeMachine(forced.dir, "m", "w65c02s", test::loopProgram, ""));
    EXPECT_FALSE(f->crt.get()) << "QZE_CRT wins over the saved look";
    EXPECT_TRUE(f->commandKeys->on) << "the standard map, switched on";
    kit::CommandKeyMap off = f->commandKeys.get();
    off.on = false;
    f->commandKeys.set(off);
    EXPECT_FALSE(f->commandKeys->on);
    EXPECT_EQ(forced.settings.boolValue(kit::CommandKeyMap::onKey), false) << "this run only: nothing saved";
    // The saved switch was false before the run as well, so the absent map entry is the further
    // sign that set() wrote nothing.
    EXPECT_FALSE(forced.settings.contains(kit::CommandKeyMap::mapKey));
}

TEST(Emulator, JoystickKeysAndBreakpointsFromTheSettings) {
    World world;
    world.settings.setBool("joystickKeys", true);
    // Settings are filled before start(), which is when the model loads them. The address is
    // stored as a decimal number: 4096 is $1000.
    world.settings.setString(narrowBreakpointsKey,
                             R"([{"id":4,"text":"$1000","physical":4096,"fetch":true,"read":false,"write":false,"nmi":false}])");
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", test::loopProgram, "console C200-C27F\n"));
    EXPECT_TRUE(e->joysticks().keysOn());
    ASSERT_EQ(e->narrowBreakpoints.list().size(), 1u);
    // Addresses are compared, since the narrow and wide lists are separate objects and a W65C02S
    // must get the narrow one itself.
    EXPECT_EQ(&e->breakpoints(), &e->narrowBreakpoints);
    EXPECT_TRUE(e->wideBreakpoints().list().empty());
    EXPECT_EQ(e->narrowBreakpoints.armed(), std::nullopt);
}

TEST(Emulator, CapsLockFollowsTheHostOnAW65C816SWithAUsbKeyboard) {
    World world;
    // Firmware 1.1 shows the card's own Caps Lock, which is on at power-up.
    auto e = world.start(
        test::writeMachine(world.dir, "qz2ish", "w65c816s", test::loopProgram, "usb C000-C07F rev=2 fw=1.1\n"));
    ASSERT_TRUE(e->capsLockSynced());
    test::runFrames(*e, world, 1);
    EXPECT_TRUE(e->keyboard().held().empty());
    // The host's is off: the model taps the machine's once, and waits for the tap to land.
    for (int i = 0; i < 30 && e->capsLight.get(); ++i) test::runFrames(*e, world, 1);
    // The tap needs emulated time to reach the card, so the loop allows up to 30 frames and stops
    // at the first dark one. If the light never changes, the loop still ends and this check fails.
    EXPECT_FALSE(e->capsLight.get());
    // The machine's own LEDs must agree; the model's light alone could be out of step with them.
    EXPECT_EQ(e->machine.usbLeds(), kit::UsbLeds());
    e->hostCapsLock = true;
    for (int i = 0; i < 30 && !e->capsLight.get(); ++i) test::runFrames(*e, world, 1);
    EXPECT_TRUE(e->capsLight.get());
    // The host's Caps Lock stays on here, so the light going out comes from the power and not from
    // the host.
    e->setPower(false);
    test::runFrames(*e, world, 1);
    EXPECT_FALSE(e->capsLight.get()) << "off: no light";
}

}  // namespace
}  // namespace qze::app
