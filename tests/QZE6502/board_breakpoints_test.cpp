// Breakpoints on a board of the user's own without a console card, in the
// debugger as a ROM's developer meets them: a breakpoint by label at the
// board's interrupt handler stops it there with the hit line, Step and Run go
// on from it, a write watch stops at the instruction that wrote, and each
// board's list comes back for its description at the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QZE6502/DebuggerModel.h"
#include "QZE6502/SavedBreakpoints.h"
#include "tests/QZE6502/app_test.h"
#include "tests/system/exercise_machines.h"

namespace qze::app {
namespace {

using test::World;

// The board's description with its ROM's label file beside it, as ld65 writes one.
std::string writeBoard(const World& world, const std::string& name) {
    const std::string description = emu::test::write_irq_board(world.dir, name + ".machine");
    std::filesystem::copy_file(emu::test::IRQ_BOARD_LABELS, world.dir.file(name + ".lbl"),
                               std::filesystem::copy_options::overwrite_existing);
    return description;
}

struct Board {
    World world;
    std::unique_ptr<Emulator> e;
    std::unique_ptr<DebuggerModel> model;

    explicit Board(const std::string& name = "board") {
        test::ensureQtApp();
        // The lists are saved only for a run without a support folder of its own.
        world.env["QZE_SUPPORT_DIR"] = "";
        start(name);
    }
    void start(const std::string& name) {
        model.reset();
        e.reset();
        world.env["QZE_MACHINE"] = writeBoard(world, name);
        e = world.start();
        model = std::make_unique<DebuggerModel>(*e);
        frames(1);
    }
    void frames(int n) {
        test::runFrames(*e, world, n);
        model->refresh();
    }
    uint16_t pc() const { return model->registers.get()->pc; }
    uint16_t label(const char* name) const { return *e->machine.parseAddress(name); }
    void add(const std::string& text, bool write = false) {
        model->bpWrite.set(write);
        model->newBreakpoint.set(text);
        model->addBreakpoint();
        ASSERT_FALSE(model->bpError.get()) << *model->bpError.get();
    }
};

TEST(BoardBreakpoints, ABreakpointAtTheIrqHandlerStopsThereAndStepAndRunGoOn) {
    Board b;
    ASSERT_FALSE(b.e->hasPanel.get());
    b.add("irq");
    EXPECT_EQ(b.model->breakpoints->front().addressText(), "irq $8024 → 08024");
    b.frames(3);
    EXPECT_EQ(b.model->state.get(), "running") << "no byte, no interrupt";

    b.e->machine.typeBytes("A");
    b.frames(3);
    EXPECT_EQ(b.model->hit.get(), "Breakpoint: 08024 fetch, data 48");
    EXPECT_EQ(b.model->state.get(), "halted");
    EXPECT_EQ(b.pc(), b.label("irq")) << "stopped before the handler's first instruction";
    EXPECT_TRUE(b.e->terminal.text().empty()) << "nothing echoed yet";
    b.frames(10);
    EXPECT_EQ(b.pc(), b.label("irq")) << "it stays there";

    b.model->step();
    EXPECT_FALSE(b.model->hit.get()) << "Step clears the hit";
    EXPECT_EQ(b.pc(), b.label("irq") + 1) << "PHA ran";
    b.model->step();
    EXPECT_EQ(b.pc(), b.label("irq") + 4) << "LDA ASTATUS ran";
    EXPECT_EQ(b.model->state.get(), "halted");

    b.model->run();
    b.frames(3);
    EXPECT_EQ(b.model->state.get(), "running");
    EXPECT_EQ(b.e->terminal.text(), "A") << "the handler echoed the byte";
    EXPECT_EQ(b.e->machine.peek(0x02FE), 'A');

    b.e->machine.typeBytes("B");
    b.frames(3);
    EXPECT_EQ(b.model->hit.get(), "Breakpoint: 08024 fetch, data 48") << "the next byte stops there again";

    // The machine built anew at power on is armed again.
    b.e->setPower(false);
    b.e->setPower(true);
    b.frames(3);
    EXPECT_FALSE(b.model->hit.get()) << "a new machine has no hit";
    b.e->machine.typeBytes("C");
    b.frames(3);
    EXPECT_EQ(b.model->hit.get(), "Breakpoint: 08024 fetch, data 48");
    b.model->arm(std::nullopt);
    b.model->run();
    b.frames(3);
    EXPECT_EQ(b.e->terminal.text(), "C") << "a fresh terminal after power on";
    EXPECT_FALSE(b.model->hit.get());
}

TEST(BoardBreakpoints, AWriteWatchStopsAtTheInstructionThatWrote) {
    struct Case {
        std::string typed, shown, hit;
        int stopsAt;  // which of the three bytes sent
    };
    const Case cases[] = {
        {"02FF", "02FF → 002FF", "Breakpoint: 002FF write, data 62, by the instruction at 802B", 1},
        {"0300.0301", "00300-00301", "Breakpoint: 00300 write, data 63, by the instruction at 802B", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Board b;
        b.add(c.typed, true);
        EXPECT_EQ(b.model->breakpoints->front().addressText(), c.shown);
        for (int i = 0; i < 3; ++i) {
            b.e->machine.typeBytes(std::string(1, static_cast<char>('a' + i)));
            b.frames(3);
            if (i < c.stopsAt) {
                EXPECT_FALSE(b.model->hit.get()) << i;
            }
        }
        EXPECT_EQ(b.model->hit.get(), c.hit);
        EXPECT_EQ(b.pc(), b.label("store") + 2) << "at the instruction after the STA";
        b.model->run();
        b.frames(3);
        EXPECT_EQ(b.e->terminal.text(), "abc") << "every byte kept and echoed";
    }
}

TEST(BoardBreakpoints, EachBoardKeepsItsListAcrossARestart) {
    Board b("first");
    b.add("irq");
    b.add("0200.02FF", true);
    const std::vector<kit::Breakpoint> kept = b.model->breakpoints.get();
    ASSERT_EQ(kept.size(), 2u);

    b.start("second");
    EXPECT_TRUE(b.model->breakpoints->empty()) << "another description, another list";
    b.add("main");

    b.start("first");
    EXPECT_EQ(b.model->breakpoints.get(), kept) << "the first board's list, as it was";
    EXPECT_FALSE(b.model->armed.get()) << "none armed after a start";
    b.e->machine.typeBytes("A");
    b.frames(3);
    EXPECT_FALSE(b.model->hit.get()) << "nothing armed, nothing stops";
    b.start("second");
    ASSERT_EQ(b.model->breakpoints->size(), 1u);
    EXPECT_EQ(b.model->breakpoints->front().text, "main");
    EXPECT_FALSE(b.world.settings.stringValue(narrowBreakpointsKey)) << "the kits' list is left alone";
}

}  // namespace
}  // namespace qze::app
