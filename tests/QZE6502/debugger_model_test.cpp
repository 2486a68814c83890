// The debugger's model on small machines of both processor families, with
// and without a console card: polling, run state, listings, memory rows,
// trace recording, breakpoints and the remembered tab.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QLabel>

#include "QZE6502/DebuggerModel.h"
#include "QZE6502/PanelWindow.h"
#include "QZE6502/SavedBreakpoints.h"
#include "tests/QZE6502/app_test.h"
#include "tests/system/session_machine.h"

namespace qze::app {
namespace {

using test::World;
using Tab = DebuggerModel::Tab;
using F = DebuggerModel::Field;

const std::string console = "console C200-C27F\n";
const std::string console24 = "console C200-C27F rev=2\n";

struct Debugger {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<DebuggerModel> model;
    std::map<F, int> published;

    Debugger(const std::string& cpu, const std::string& extra, const test::Program& program = test::loopProgram) {
        test::ensureQtApp();  // the poll timer
        e = world.start(test::writeMachine(world.dir, "m", cpu, program, extra));
        make();
    }
    void make() {
        model = std::make_unique<DebuggerModel>(*e);
        QObject::connect(model.get(), &DebuggerModel::changed, [this](F f) { ++published[f]; });
    }
    void frames(int n) { test::runFrames(*e, world, n); }
};

TEST(DebuggerModel, TheTraceRecordsOnlyWhileItsTabIsShown) {
    Debugger d("w65c02s", "");
    DebuggerModel& m = *d.model;
    m.setTab(Tab::trace);
    d.frames(1);
    EXPECT_TRUE(d.e->machine.traceRows(1).empty()) << "not on screen: nothing recorded";

    m.appear();
    EXPECT_TRUE(m.polling());
    d.frames(1);
    m.refresh();
    ASSERT_EQ(m.trace->size(), 64u);
    EXPECT_EQ(m.trace->back(), d.e->machine.traceRows(1).front()) << "newest last";

    m.setTab(Tab::cpu);
    EXPECT_TRUE(d.e->machine.traceRows(1).empty()) << "CPU tab: recorder off, ring gone";
    m.setTab(Tab::trace);
    EXPECT_TRUE(d.e->machine.traceRows(1).empty()) << "a fresh, empty ring";
    d.frames(1);
    EXPECT_FALSE(d.e->machine.traceRows(1).empty());

    m.disappear();
    EXPECT_FALSE(m.polling());
    EXPECT_TRUE(d.e->machine.traceRows(1).empty()) << "hidden: recording stops";
}

TEST(DebuggerModel, TheListingStaysPutWhileThePcIsInItsFirstEighteenLines) {
    // The ROM is NOPs: line i of a listing from $F000 is at $F000 + i.
    Debugger d("w65c02s", "", {0xEA});
    DebuggerModel& m = *d.model;
    m.halt();
    EXPECT_EQ(m.state.get(), "halted") << "paused by the frame loop reads as halted";
    EXPECT_EQ(m.lines->size(), 24u);
    uint16_t start = m.lines->front().addr;
    EXPECT_EQ(start, m.registers.get()->pc);
    for (int i = 0; i < 17; ++i) m.step();
    EXPECT_EQ(m.registers.get()->pc, start + 17);
    EXPECT_EQ(m.lines->front().addr, start) << "PC on line 18: the listing stays";
    m.step();
    EXPECT_EQ(m.lines->front().addr, start + 18) << "PC on line 19: the listing restarts there";

    // A pinned listing stays wherever the PC goes; an empty field unpins it.
    m.listingField.set(" \tF100 ");
    m.goListing();
    EXPECT_EQ(m.lines->front().addr, 0xF100);
    m.step();
    EXPECT_EQ(m.lines->front().addr, 0xF100);
    m.listingField.set("nowhere");
    m.goListing();
    EXPECT_EQ(m.fieldError.get(), "nowhere: not a label or a hex address");
    EXPECT_EQ(m.lines->front().addr, 0xF100) << "a refused address leaves the view";
    m.listingField.set("  ");
    m.goListing();
    EXPECT_FALSE(m.fieldError.get());
    EXPECT_EQ(m.lines->front().addr, m.registers.get()->pc);

    m.run();
    EXPECT_EQ(m.state.get(), "running");
    EXPECT_FALSE(d.e->paused.get());

    // A pin belongs to its machine: the next one's listing follows its own PC.
    m.listingField.set("F100");
    m.goListing();
    d.e->open(MachineChoice(test::writeMachine(d.world.dir, "other", "w65c02s", test::loopProgram, "")), false);
    m.refresh();
    EXPECT_EQ(m.lines->front().addr, 0xF000);
}

TEST(DebuggerModel, MemoryRowsWrapAtTheirAddressWidth) {
    struct Case {
        std::string cpu, typed;
        int rows;
        uint32_t first;
        std::string field;
    };
    const Case cases[] = {
        {"w65c02s", "FFFF", 16, 0x00FF, "00FF"},
        {"w65c02s", "$0000", -16, 0xFF00, "FF00"},
        {"w65c816s", "FFFF00", 16, 0x000000, "000000"},
        {"w65c816s", "00:0000", -16, 0xFFFF00, "FFFF00"},
    };
    for (const Case& c : cases) {
        Debugger d(c.cpu, "");
        DebuggerModel& m = *d.model;
        m.setTab(Tab::memory);
        m.memoryField.set(c.typed);
        m.goMemory();
        EXPECT_FALSE(m.fieldError.get()) << c.typed;
        m.moveMemory(c.rows);
        EXPECT_EQ(m.memoryField.get(), c.field);
        uint32_t first = c.cpu == "w65c816s" ? m.memory816->front().addr : m.memory->front().addr;
        EXPECT_EQ(first, c.first) << c.cpu << " " << c.typed;
        EXPECT_EQ(c.cpu == "w65c816s" ? m.memory816->size() : m.memory->size(), 16u);
    }

    Debugger d("w65c02s", "");
    d.model->memoryField.set("");
    d.model->goMemory();
    EXPECT_EQ(d.model->fieldError.get(), ": not a label or a hex address");
    Debugger w("w65c816s", "");
    w.model->memoryField.set("12:34567");
    w.model->goMemory();
    EXPECT_EQ(w.model->fieldError.get(), "12:34567: not a label or a 24-bit hex address");
}

TEST(DebuggerModel, AddingArmsTheNewBreakpointAndSavesTheList) {
    Debugger d("w65c02s", console);
    DebuggerModel& m = *d.model;
    m.newBreakpoint.set("F000");
    m.bpWrite.set(true);
    m.addBreakpoint();
    ASSERT_EQ(m.breakpoints->size(), 1u);
    int64_t first = m.breakpoints->front().id;
    EXPECT_EQ(m.armed.get(), first);

    m.bpWrite.set(false);
    m.newBreakpoint.set("0300");
    m.addBreakpoint();
    ASSERT_EQ(m.breakpoints->size(), 2u);
    const kit::Breakpoint b = m.breakpoints->back();
    EXPECT_TRUE(b.fetch && !b.read && !b.write) << "neither Read nor Write: a fetch breakpoint";
    EXPECT_EQ(m.armed.get(), b.id) << "the new one takes the one comparator";
    EXPECT_TRUE(m.newBreakpoint->empty());
    EXPECT_EQ(loadSavedBreakpoints(d.world.settings, d.e->environment(), false).size(), 2u);

    m.newBreakpoint.set("zzz");
    m.addBreakpoint();
    EXPECT_EQ(m.bpError.get(), "zzz: not a label or a hex address");
    EXPECT_EQ(m.newBreakpoint.get(), "zzz");
    m.newBreakpoint.set("0301");
    m.addBreakpoint();
    EXPECT_FALSE(m.bpError.get()) << "the next good add clears the refusal";

    // Flags: switching fetch off alone keeps it on; the list is saved each time.
    m.setFlag(b.id, DebuggerModel::Flag::fetch, false);
    EXPECT_TRUE(m.breakpoints->at(1).fetch);
    m.setFlag(b.id, DebuggerModel::Flag::nmi, true);
    EXPECT_TRUE(loadSavedBreakpoints(d.world.settings, d.e->environment(), false).at(1).nmi);

    m.arm(std::nullopt);
    EXPECT_FALSE(m.armed.get());
    m.arm(first);
    m.removeBreakpoint(first);
    EXPECT_FALSE(m.armed.get()) << "removing the armed one leaves none armed";
    EXPECT_EQ(m.breakpoints->size(), 2u);
}

TEST(DebuggerModel, AHitHaltsTheMachineUntilRun) {
    struct Case {
        std::string cpu, extra, hit;
    };
    const Case cases[] = {
        {"w65c02s", console, "Breakpoint: 0F000 fetch, data 4C"},
        {"w65c816s", console24, "Breakpoint: 00F000 fetch, data 4C"},
    };
    for (const Case& c : cases) {
        Debugger d(c.cpu, c.extra);
        DebuggerModel& m = *d.model;
        m.newBreakpoint.set(c.cpu == "w65c816s" ? "00:F000" : "F000");
        m.addBreakpoint();
        ASSERT_FALSE(m.bpError.get()) << *m.bpError.get();
        d.frames(2);
        m.refresh();
        EXPECT_EQ(m.hit.get(), c.hit) << c.cpu;
        EXPECT_EQ(m.state.get(), "halted");
        m.run();
        EXPECT_FALSE(m.hit.get()) << "Run clears the latched hit";
        m.arm(std::nullopt);
        d.frames(1);
        m.refresh();
        EXPECT_EQ(m.state.get(), "running");

        m.halt();
        d.frames(1);
        m.refresh();
        EXPECT_EQ(m.state.get(), "halted") << "the HALT switch holds it";
        EXPECT_TRUE(d.e->panel->halt);
        EXPECT_FALSE(d.e->paused.get()) << "a console card machine is not paused";
        uint64_t cycles = m.cycles.get();
        m.step();
        d.frames(1);
        m.refresh();
        EXPECT_EQ(m.cycles.get(), cycles + 3) << "one JMP through the card";

        // At LOCK Run, Halt and Step move nothing.
        d.e->setKeySwitch(KeyPosition::lock);
        m.run();
        EXPECT_TRUE(d.e->panel->halt);
        d.e->setKeySwitch(KeyPosition::run);
    }
}

TEST(DebuggerModel, APausedFrameLoopReadsAsHaltedOnBothFamilies) {
    for (std::string cpu : {"w65c02s", "w65c816s"}) {
        Debugger d(cpu, "");
        DebuggerModel& m = *d.model;
        m.refresh();
        EXPECT_EQ(m.state.get(), "running") << cpu;
        m.halt();
        EXPECT_EQ(m.state.get(), "halted") << cpu;
        d.frames(1);
        m.step();
        EXPECT_EQ(m.state.get(), "halted") << cpu << ": a step leaves the loop paused";
        m.run();
        EXPECT_EQ(m.state.get(), "running") << cpu;
    }
}

TEST(DebuggerModel, OffShowsNoRegistersButKeepsTheListing) {
    Debugger d("w65c02s", "");
    DebuggerModel& m = *d.model;
    m.refresh();
    ASSERT_TRUE(m.registers.get());
    std::vector<kit::DisassemblyLine> shown = m.lines.get();
    d.e->setPower(false);
    m.refresh();
    EXPECT_EQ(m.state.get(), "off");
    EXPECT_FALSE(m.registers.get());
    EXPECT_EQ(m.lines.get(), shown);
    EXPECT_FALSE(m.hit.get()) << "no console card: never a hit";

    // Unchanged values are not published again.
    d.e->setPower(true);
    m.halt();
    d.published.clear();
    m.refresh();
    m.refresh();
    EXPECT_EQ(d.published[F::registers], 0);
    EXPECT_EQ(d.published[F::state], 0);
    EXPECT_EQ(d.published[F::breakpoints], 0);
    EXPECT_EQ(d.published[F::cycles], 2) << "the cycle count always";
}

TEST(DebuggerModel, The65816ListingFollowsItsRegisterWidths) {
    // clc / xce / rep #$30 / lda #$1234 / bra *-3: native mode, 16-bit registers.
    const test::Program program = {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0x80, 0xFB};
    Debugger d("w65c816s", "", program);
    DebuggerModel& m = *d.model;
    m.halt();
    ASSERT_TRUE(m.registers816.get());
    EXPECT_FALSE(m.registers.get());
    EXPECT_TRUE(m.registers816.get()->e);
    m.step();
    m.step();
    m.step();
    EXPECT_FALSE(m.registers816.get()->e);
    EXPECT_EQ(m.registers816.get()->pc, 0x00F004u);
    ASSERT_FALSE(m.lines816->empty());
    m.listingField.set("00:F004");
    m.goListing();
    EXPECT_EQ(m.lines816->front().bytes, (std::vector<uint8_t>{0xA9, 0x34, 0x12})) << "a 16-bit immediate";

    // The pin is forgotten with its machine.
    d.e->open(MachineChoice(test::writeMachine(d.world.dir, "other", "w65c816s", test::loopProgram, "")), false);
    m.refresh();
    EXPECT_EQ(m.lines816->front().addr, 0x00F000u);
}

// The kit rests in WAI at its prompt with interrupts masked: the key ends the
// wait and the processor goes on after the WAI. Halt holds it at once in the
// wait, also after a step or a Run let it wait there.
TEST(DebuggerModel, AStepAtAPromptWaitsForTheInterruptOneInstructionPerClick) {
    World world;
    auto e = test::startQz1(world);
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    test::runFrames(*e, world, 5);
    DebuggerModel m(*e);
    PanelWindow panel(*e, e->lamps);
    panel.show();  // on screen, it samples the lamps every frame
    auto look = [&] {
        test::runFrames(*e, world, 3);
        m.refresh();
        return std::pair{m.state.get(), panel.findChild<QLabel*>("panel-waiting")->text().toStdString()};
    };
    const std::pair<std::string, std::string> waiting = {"waiting (WAI)", "WAI: waiting for an interrupt"};
    EXPECT_EQ(look(), waiting);
    m.halt();
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"halted", ""}));
    const uint16_t pc = m.registers.get()->pc;
    ASSERT_EQ(e->machine.peek(pc - 1), 0xCB) << "held just after the WAI";

    m.step();
    EXPECT_EQ(look(), waiting) << "the step waits for the interrupt";
    m.step();  // a second click while it waits
    EXPECT_EQ(look(), waiting);
    EXPECT_EQ(m.registers.get()->pc, pc);
    struct Way {
        const char* name;
        std::function<void()> run, halt;  // from the wait of a step
    };
    const Way ways[] = {
        {"Halt while the step waits", nullptr, [&] { m.halt(); }},
        {"Run, then Halt", [&] { m.run(); }, [&] { m.halt(); }},
        {"the front panel's HALT down and up", [&] { e->toggleHalt(); }, [&] { e->toggleHalt(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.run) {
            way.run();
            EXPECT_EQ(look(), waiting);
        }
        way.halt();
        EXPECT_EQ(look(), (std::pair<std::string, std::string>{"halted", ""}));
        const uint64_t cycles = m.cycles.get();
        EXPECT_EQ(look().first, "halted");
        EXPECT_EQ(m.cycles.get(), cycles) << "the cycle counter stands";
        m.step();
        EXPECT_EQ(look(), waiting);
    }
    e->machine.typeBytes(" ");
    EXPECT_EQ(look().first, "halted");
    EXPECT_EQ(m.registers.get()->pc, pc) << "the key ended the one step: nothing more ran";
    m.step();
    look();
    EXPECT_EQ(m.registers.get()->pc, e->machine.listing(pc, 2)[1].addr) << "the next click runs one instruction";
}

// Halted on a fetch breakpoint at $0300, the hit line names it until the
// machine goes on in another way: after START, a power cycle, or a Halt
// somewhere else, no hit stopped it, and the line names none.
TEST(DebuggerModel, TheHitLineNamesOnlyTheBreakpointThatStoppedTheMachine) {
    World world;
    auto e = test::startQz1(world);
    e->machine.setSwitchRegister(test::quietStart);  // the power cycle's cold start: at the prompt at once
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    e->machine.typeBytes("0300: 60\r");  // RTS
    DebuggerModel m(*e);
    m.newBreakpoint.set("0300");
    m.addBreakpoint();
    auto look = [&] {
        test::runFrames(*e, world, 10);
        m.refresh();
        return std::pair{m.hit.get().value_or("none"), m.state.get()};
    };
    struct Way {
        const char* name;
        std::function<void()> go;
        const char* state;
    };
    const Way ways[] = {
        {"START", [&] { e->pressStart(); }, "waiting (WAI)"},
        // The card then latches the reset vector's read where HALT holds the processor.
        {"Halt, then START", [&] { m.halt(), e->pressStart(); }, "halted"},
        {"the front panel's CONT, then Halt at the prompt",
         [&] {
             e->pressPanelKeys(kit::PanelKeys::cont);
             test::runFrames(*e, world, 10);
             m.halt();
         },
         "halted"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        e->machine.typeBytes("300R\r");
        ASSERT_EQ(look(), (std::pair<std::string, std::string>{"Breakpoint: 00300 fetch, data 60", "halted"}));
        const size_t from = e->terminal.text().size();
        way.go();
        EXPECT_EQ(look(), (std::pair<std::string, std::string>{"none", way.state}));
        m.run();
        ASSERT_TRUE(test::runUntil(*e, world, "*", from)) << "the prompt again\n" << e->terminal.text();
    }
    e->machine.typeBytes("300R\r");
    ASSERT_EQ(look().first, "Breakpoint: 00300 fetch, data 60");
    e->setPower(false);
    e->setPower(true);
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"none", "waiting (WAI)"})) << "after a power cycle";
}

// Return typed as 1000R runs into a breakpoint as the monitor reads the
// line: its release waits in the USB card's queue while the machine stands
// halted, and the host's time meanwhile owes no repeat, however long the
// halt. After Run the program returns and the monitor shows one prompt, not
// an empty line more.
TEST(DebuggerModel, AKeyTypedAsABreakpointHitsIsTypedOnceAfterRun) {
    World world;
    auto e = test::startQz1(world);
    e->machine.setSwitchRegister(test::quietStart);  // no splash: at the prompt at once
    e->setPower(false);
    e->setPower(true);
    ASSERT_TRUE(test::runUntil(*e, world, "\n*")) << e->terminal.text();
    e->machine.typeBytes("1000: 60\r");  // RTS
    size_t from = e->terminal.text().size();
    ASSERT_TRUE(test::runUntil(*e, world, "\n*", from)) << e->terminal.text();
    DebuggerModel m(*e);
    m.newBreakpoint.set("0204");  // the R of the line, read as the monitor takes the line
    m.bpRead.set(true);
    m.addBreakpoint();
    from = e->terminal.text().size();
    constexpr uint32_t digit1 = 30, digit0 = 39, r = 21, enter = 40;
    for (uint32_t usage : {digit1, digit0, digit0, digit0, r, enter}) {
        e->machine.usbKey(usage, true);
        test::runFrames(*e, world, 3);
        e->machine.usbKey(usage, false);
        test::runFrames(*e, world, 3);
    }
    m.refresh();
    ASSERT_EQ(m.hit.get(), "Breakpoint: 00204 read, data 52");
    ASSERT_EQ(e->machine.usbPendingKeys(), 1) << "the release waits for the machine";
    for (int i = 0; i < 3; ++i) {  // a second and a half halted, in slow frames
        world.advance(0.5);
        e->frameStep();
    }
    m.arm(std::nullopt);  // the monitor reads the line on
    m.run();
    test::runFrames(*e, world, 20);
    EXPECT_EQ(e->terminal.text().substr(from), "1000R\n*");
}

// Without a console card a step in WAI waits for the interrupt as the kits'
// does: the machine runs on in real time, and the wake ends the step.
TEST(DebuggerModel, AStepInAWaitWithoutAPanelEndsWhenTheInterruptComes) {
    test::ensureQtApp();
    struct Case {
        const char* name;
        unsigned char mask;
        std::vector<uint16_t> after;  // the PC after the wake and each click that follows, to the WAI
    };
    for (const Case& c : {Case{"masked", 0x78, {0xF007, 0xF00A, 0xF006}},
                          Case{"unmasked", 0x58, {0xF010, 0xF013, 0xF007, 0xF00A, 0xF006}}}) {
        SCOPED_TRACE(c.name);
        World world;
        auto e = world.start(emu::test::write_key_wait_machine(world.dir, c.mask));
        DebuggerModel m(*e);
        auto look = [&] {
            test::runFrames(*e, world, 3);
            m.refresh();
            return m.state.get();
        };
        auto pc = [&] { return m.registers.get()->pc; };
        EXPECT_EQ(look(), "waiting (WAI)") << "running, it rests in WAI";
        m.halt();
        EXPECT_EQ(look(), "halted");
        ASSERT_EQ(pc(), 0xF007) << "held just after the WAI";

        m.step();
        EXPECT_EQ(m.state.get(), "waiting (WAI)") << "the step waits for the interrupt";
        const uint64_t cycles = e->machine.cycles();
        m.step();  // a second click while it waits
        EXPECT_EQ(look(), "waiting (WAI)");
        EXPECT_GT(e->machine.cycles(), cycles + 40'000) << "three frames of real time ran";
        EXPECT_EQ(pc(), 0xF007);
        e->machine.typeBytes("A");
        EXPECT_EQ(look(), "halted");
        EXPECT_EQ(pc(), c.after.front()) << "the key ended the one step: the second click added nothing";
        for (size_t i = 1; i < c.after.size(); ++i) {
            m.step();
            EXPECT_EQ(pc(), c.after[i]) << "one instruction a click";
        }

        m.step();  // onto the WAI itself: it waits for the next key
        EXPECT_EQ(look(), "waiting (WAI)");
        EXPECT_EQ(pc(), 0xF007);
        m.halt();  // Halt ends the waiting step
        EXPECT_EQ(look(), "halted");
        e->machine.typeBytes("B");
        look();
        EXPECT_EQ(pc(), 0xF007) << "halted, the key moves nothing";
        EXPECT_EQ(m.state.get(), "halted");
    }
}

TEST(DebuggerModel, TheTabIsRememberedForTheNextWindow) {
    Debugger d("w65c02s", "");
    EXPECT_EQ(d.model->tab.get(), Tab::cpu);
    d.model->setTab(Tab::breakpoints);
    EXPECT_EQ(d.world.settings.stringValue(DebuggerModel::tabKey), "Breakpoints");
    d.make();
    EXPECT_EQ(d.model->tab.get(), Tab::breakpoints);
    for (Tab t : DebuggerModel::tabs) EXPECT_EQ(DebuggerModel::tabNamed(DebuggerModel::rawValue(t)), t);
    EXPECT_FALSE(DebuggerModel::tabNamed("cpu"));
}

}  // namespace
}  // namespace qze::app
