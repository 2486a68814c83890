// The front panel's model: the switches the Emulator keeps for the console
// card, the key switch, the momentary keys, START and the per-frame lamps,
// on small machines with a console card.
#include <gtest/gtest.h>

#include "tests/QZE6502/app_test.h"

namespace qze::app {
namespace {

using test::World;

// Works the panel without a window, by calling the Emulator and comparing the switches it keeps
// with the registers of the console card. Panel starts a machine with such a card and counts how
// often the panel field is published. Where a test must know whether a call sends anything, it
// first changes the card through e.machine, so that model and card differ and a later write would
// show. Lamp readings come with runFrames, while machine.run is enough where only the processor
// has to move.
const std::string console = "console C200-C27F\n";
const std::string console24 = "console C200-C27F rev=2\n";

// Members are destroyed in reverse order, so the emulator goes before the World it was started
// from.
struct Panel {
    World world;
    std::unique_ptr<Emulator> e;
    int published = 0;

    explicit Panel(const std::string& cpu = "w65c02s", const std::string& extra = console) {
        e = world.start(test::writeMachine(world.dir, "m", cpu, test::loopProgram, extra));
        // The connection is made after the start, so publications during the start aren't counted.
        // The lambda captures this, so a Panel must stay where it was built.
        QObject::connect(e.get(), &Observed::changed, [this](Field f) { published += f == Field::panel; });
    }
    // What the card holds: switch register, and the switch byte.
    uint32_t cardSwr() const {
        kit::Machine& m = e->machine;
        // The register is spread low byte first over console registers 0 to 2: 0x80008 reads as
        // 08, 00 and 08.
        return m.peekConsoleReg(0) | m.peekConsoleReg(1) << 8 | uint32_t{m.peekConsoleReg(2)} << 16;
    }
    // Bit 0 of register 12 is the HALT the card itself holds, which can differ from panel->halt
    // when a call sent nothing.
    bool cardHolds() { return e->machine.peekConsoleReg(12) & 1; }
};

TEST(PanelModel, SwitchesMoveTheCardAndPublishEveryTime) {
    Panel p;
    ASSERT_TRUE(p.e->hasPanel.get());
    Emulator& e = *p.e;
    e.toggleSwitchRegisterBit(3);
    e.toggleSwitchRegisterBit(19);
    // Bits 3 and 19 are 0x8 and 0x80000, together 0x80008.
    EXPECT_EQ(e.panel->swr, 0x80008u);
    EXPECT_EQ(p.cardSwr(), 0x80008u);

    // A 20-bit panel masks bits 20 and up away: nothing is sent, yet the panel is published.
    e.machine.setSwitchRegister(0x12345);  // behind the model's back: shows whether anything is sent
    int before = p.published;
    // Bit 20 is the first one past the panel. Bits 32 and 40 also lie past a 32-bit value, where a
    // plain shift would have no defined result.
    for (int bit : {20, 23, 31, 32, 40}) e.toggleSwitchRegisterBit(bit);
    EXPECT_EQ(e.panel->swr, 0x80008u);
    EXPECT_EQ(p.cardSwr(), 0x12345u) << "no register call";
    EXPECT_EQ(p.published, before + 5);

    // S BUS is chosen before Halt so that the next checks can tell Halt, which keeps it, from
    // Step, which clears it.
    e.toggleBusCycle();
    e.panelHalt();
    EXPECT_TRUE(e.panel->halt);
    EXPECT_TRUE(e.panel->busCycle) << "Halt keeps S BUS";
    EXPECT_TRUE(p.cardHolds());
    e.panelStepInstruction();
    EXPECT_FALSE(e.panel->busCycle) << "Step forces S INST";
    e.panelRun();
    EXPECT_EQ(e.panel.get(), (PanelSwitches{false, false, 0x80008, false}));
    EXPECT_FALSE(p.cardHolds());

    // Run with both toggles already off makes no toggle call.
    e.machine.setPanelSwitches(true, false);
    e.panelRun();
    EXPECT_TRUE(p.cardHolds()) << "the card kept its HALT: nothing was sent";
}

TEST(PanelModel, AtLockOnlyTheKeySwitchActs) {
    Panel p;
    Emulator& e = *p.e;
    e.toggleSwitchRegisterBit(0);
    e.setKeySwitch(KeyPosition::lock);
    EXPECT_EQ(e.keySwitchPosition(), KeyPosition::lock);
    // The copy is taken after the key turned, so the comparison below covers the locked flag as
    // well as the switches.
    PanelSwitches locked = e.panel.get();
    EXPECT_TRUE(locked.locked);

    e.panelHalt();
    e.panelStepInstruction();
    e.toggleHalt();
    e.toggleBusCycle();
    e.toggleSwitchRegisterBit(4);
    EXPECT_EQ(e.panel.get(), locked);
    // Still 1 from the toggle before LOCK; had bit 4 got through, this would be 0x11.
    EXPECT_EQ(p.cardSwr(), 1u);
    e.pressPanelKeys(kit::PanelKeys::loadAdrs);
    EXPECT_EQ(e.machine.peekConsoleReg(21), 0) << "LOAD ADRS did not reach the card";

    ASSERT_TRUE(e.startRefusal()) << "START is refused, with its reason";
    EXPECT_NE(e.startRefusal()->find("LOCK"), std::string::npos);

    e.setKeySwitch(KeyPosition::run);
    EXPECT_FALSE(e.startRefusal());
    e.pressPanelKeys(kit::PanelKeys::loadAdrs);
    EXPECT_EQ(e.machine.peekConsoleReg(21), 1) << "LOAD ADRS took the switch register";
}

TEST(PanelModel, TheKeySwitchIsThePowerSwitch) {
    Panel p;
    Emulator& e = *p.e;
    EXPECT_EQ(e.keySwitchPosition(), KeyPosition::run);

    // RUN while powered and unlocked leaves the power alone and sends the lock again.
    e.machine.setPanelLock(true);
    // The count after this run is the floor for the later comparison: it must not fall back when
    // the key is set to RUN again.
    e.machine.run(1'000);
    uint64_t cycles = e.machine.cycles();
    e.setKeySwitch(KeyPosition::run);
    EXPECT_TRUE(e.powered.get());
    EXPECT_GE(e.machine.cycles(), cycles) << "no power cycle";
    e.pressPanelKeys(kit::PanelKeys::loadAdrs);
    EXPECT_EQ(e.machine.peekConsoleReg(21), 0) << "switch register still 0";
    // With the switch register at 0, a locked and an unlocked card both leave register 21 at 0.
    // Raising bit 1 tells them apart, because only a LOAD ADRS that is obeyed gives 2.
    e.toggleSwitchRegisterBit(1);
    e.pressPanelKeys(kit::PanelKeys::loadAdrs);
    EXPECT_EQ(e.machine.peekConsoleReg(21), 2) << "the card is unlocked again";

    e.setKeySwitch(KeyPosition::lock);
    e.setKeySwitch(KeyPosition::off);
    EXPECT_FALSE(e.powered.get());
    EXPECT_FALSE(e.panel->locked) << "OFF unlocks first";
    EXPECT_EQ(e.keySwitchPosition(), KeyPosition::off);

    e.setKeySwitch(KeyPosition::lock);
    EXPECT_TRUE(e.powered.get()) << "LOCK from OFF powers on";
    EXPECT_EQ(e.keySwitchPosition(), KeyPosition::lock);
    // The menus switch the power without the key: the lock is kept.
    e.setPower(false);
    e.setPower(true);
    EXPECT_EQ(e.keySwitchPosition(), KeyPosition::lock);
    e.pressPanelKeys(kit::PanelKeys::loadAdrs);
    e.setPower(false);
    e.pressPanelKeys(kit::PanelKeys::loadAdrs);  // off: nothing
    EXPECT_FALSE(e.startRefusal()) << "off: START has nothing to refuse";

    // Each position must survive the way to its raw value and back. The lookup is exact, so "Run"
    // names no position.
    for (KeyPosition k : keyPositions) EXPECT_EQ(keyPosition(rawValue(k)), k);
    EXPECT_EQ(keyPosition("Run"), std::nullopt);
}

TEST(PanelModel, TheSwitchesOutliveMachinesAndLoseTheTopBitsOnA6502) {
    World world;
    std::string wide = test::writeMachine(world.dir, "wide", "w65c816s", test::loopProgram, console24);
    std::string narrow = test::writeMachine(world.dir, "narrow", "w65c02s", test::loopProgram, console);
    auto e = world.start(wide);
    ASSERT_TRUE(e->is65816.get());
    EXPECT_TRUE(e->lamps.wide);
    EXPECT_EQ(e->switchRegisterMask(), 0xFFFFFFu);
    // Toggling each set bit once, starting from a register of 0, builds 0xABCDEF.
    for (int bit = 0; bit < 24; ++bit)
        if ((0xABCDEF >> bit) & 1) e->toggleSwitchRegisterBit(bit);
    e->toggleHalt();
    EXPECT_EQ(e->panel->swr, 0xABCDEFu);

    // The same Emulator opens the narrow machine, so its switches carry over: 0xABCDEF & 0xFFFFF
    // leaves 0xBCDEF, and HALT stays down.
    e->open(MachineChoice(std::filesystem::path(narrow)), false);
    EXPECT_FALSE(e->lamps.wide);
    EXPECT_EQ(e->panel.get(), (PanelSwitches{true, false, 0xBCDEF, false}));
    EXPECT_EQ(e->machine.peekConsoleReg(12) & 1, 1) << "the new card got HALT";
    EXPECT_EQ(e->machine.peekConsoleReg(0) | e->machine.peekConsoleReg(1) << 8 | e->machine.peekConsoleReg(2) << 16,
              0xBCDEF);
}

TEST(PanelModel, TheLampsAreReadOnlyWhileWantedAndPublishedOnlyWhenTheyChange) {
    Panel p;
    Emulator& e = *p.e;
    // This counter listens to the lamps object and is separate from p.published, which counts the
    // panel's switches.
    int published = 0;
    QObject::connect(&e.lamps, &PanelLamps::changed, [&] { ++published; });

    test::runFrames(e, p.world, 3);
    EXPECT_FALSE(e.lamps.lights) << "no window: no reading";
    EXPECT_EQ(published, 0);

    // Two settings are needed without a window: wanted belongs to the lamp model, and lamp
    // sampling is turned on in the machine.
    e.lamps.wanted = true;
    e.machine.setLampSampling(true);
    test::runFrames(e, p.world, 1);
    ASSERT_TRUE(e.lamps.lights);
    EXPECT_EQ(e.lamps.lights->size(), 32u);
    EXPECT_GT((*e.lamps.lights)[Lamp::sync], 0.0f) << "the loop fetches opcodes";

    // While held, the lamps show the latched cycle: two equal readings publish once.
    e.panelHalt();
    test::runFrames(e, p.world, 2);
    // The frames before this let the lamps settle on the held cycle; counting from 0 here leaves
    // out the change from running to held.
    published = 0;
    test::runFrames(e, p.world, 2);
    EXPECT_EQ(published, 0);
    EXPECT_EQ((*e.lamps.lights)[Lamp::rdy], 1.0f);

    e.setPower(false);
    test::runFrames(e, p.world, 1);
    EXPECT_FALSE(e.lamps.lights) << "off: the lamps go dark";
    EXPECT_FALSE(e.lamps.irq);
    EXPECT_EQ(published, 1);
}

TEST(PanelModel, StartResetsUnlessTheProgramDisabledThePanel) {
    // ldx #0 / loop: inx / jmp loop: X counts the instructions since the reset.
    const test::Program counter = {0xA2, 0x00, 0xE8, 0x4C, 0x02, 0xF0};
    // The empty string gives a machine without a console card, where START has to work as well.
    for (const std::string& extra : {std::string(), console}) {
        World world;
        auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", counter, extra));
        EXPECT_FALSE(e->startRefusal()) << extra;
        e->machine.run(1'000);
        // INX and JMP take 2 + 3 = 5 cycles, so X gets to about 200 in 1,000 cycles, above 10 and
        // short of wrapping at 256. After a reset it begins again at 0.
        ASSERT_GT(e->machine.registers().x, 10) << extra;
        e->pressStart();
        e->machine.run(12);
        EXPECT_LE(e->machine.registers().x, 2) << "reset: " << extra;
    }

    // Sets the console card's panel-disable bit (control register 6, bit 2), then loops.
    const test::Program disable = {0xA9, 0x04, 0x8D, 0x06, 0xC2, 0x4C, 0x05, 0xF0};
    World world;
    auto e = world.start(test::writeMachine(world.dir, "m", "w65c02s", disable, console));
    // The program has to run before START is refused, since its store to $C206, register 6 of a
    // card at $C200, is what disables the panel.
    e->machine.run(100);
    ASSERT_TRUE(e->startRefusal());
    EXPECT_NE(e->startRefusal()->find("disabled the front panel"), std::string::npos);
}

}  // namespace
}  // namespace qze::app
