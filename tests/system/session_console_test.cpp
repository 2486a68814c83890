/*
 * Runs short 6502 programs on a machine with a console card and checks when the card stops, steps
 * or interrupts the run. PanelMachine writes a ROM and a machine description, opens a Session on
 * them and keeps a pointer to its card; tests then work the card's switches and keys directly, or
 * its registers over the bus, and look at the reason, cycles and registers after each run. A halt
 * lasts from one run to the next until something releases it. Two tests open the same description
 * through the qze_ interface instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/ConsoleCard.h"
#include "system/qze.h"
#include "system/session.h"
#include "tests/support/temp_folder.h"

using namespace qze::emu;
using test::TempFolder;

namespace {

// Must agree with the console line in PanelMachine's description; the register numbers in the
// tests are offsets from here.
constexpr u16 CARD = 0xD100;

// inx / sta $0200 / jmp $F000 at F000 (2 + 4 + 3 cycles); the NMI handler
// iny / rti at F010; wai / jmp $F020 at F020.
std::vector<u8> panel_rom() {
    // The 4096 bytes sit at F000-FFFF, so offset FFA is address FFFA. The filling is NOP.
    std::vector<u8> rom(0x1000, 0xEA);
    const u8 main[] = {0xE8, 0x8D, 0x00, 0x02, 0x4C, 0x00, 0xF0};
    const u8 nmi[] = {0xC8, 0x40};
    const u8 wait[] = {0xCB, 0x4C, 0x20, 0xF0};
    std::copy(std::begin(main), std::end(main), rom.begin());
    std::copy(std::begin(nmi), std::end(nmi), rom.begin() + 0x10);
    std::copy(std::begin(wait), std::end(wait), rom.begin() + 0x20);
    // Vectors, low byte first: NMI at FFFA to F010, reset at FFFC to F000.
    rom[0xFFA] = 0x10;
    rom[0xFFB] = 0xF0;
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    return rom;
}

// The session owns the card, so the pointer is good only as long as the session. dir is declared
// first and therefore destroyed last, after the session that uses its files.
struct PanelMachine {
    TempFolder dir;
    std::string description;
    std::unique_ptr<Session> session;
    ConsoleCard* card = nullptr;

    explicit PanelMachine(const std::string& cpu = "w65c02s", const std::string& rev = "1") {
        std::string rom = dir.write("prog.rom", panel_rom());
        description = dir.write("m.machine", "cpu " + cpu + "\nram 0000-7FFF\nrom F000-FFFF " + rom +
                                                 "\npia6821 D010-D013 name=terminal\nconsole D100-D17F rev=" +
                                                 rev + "\n");
        Session::Options o;
        o.description = description;
        std::string error;
        session = Session::open(o, error);
        // An ASSERT cannot be used in a constructor, so a failed open carries on with card null.
        // That is why each test asserts p.card before using it.
        EXPECT_TRUE(session) << error;
        if (session) card = session->console_card();
    }
    Session::Cpu6502& cpu() { return *session->cpu6502(); }
    // Control is cleared first and written last, so the comparator is never on with a half-written
    // address. F004 goes in as 04, F0 and a bank of 0.
    void arm(u16 address, u8 control) {
        Machine& m = session->machine();
        m.write(CARD + 11, 0);
        m.write(CARD + 8, static_cast<u8>(address));
        m.write(CARD + 9, static_cast<u8>(address >> 8));
        m.write(CARD + 10, 0);
        m.write(CARD + 11, control);
    }
};

TEST(SessionConsole, HaltSwitchHoldsTheRunAndContStepsOneInstruction) {
    PanelMachine p;
    ASSERT_TRUE(p.card);
    p.card->set_panel_switches(ConsoleCard::SWITCH_HALT);
    Session::RunResult r = p.session->run(1000);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(r.reason, Session::HALTED);

    p.card->press_keys(KEY_CONT);
    r = p.session->run(1000);
    EXPECT_EQ(r.reason, Session::HALTED);
    EXPECT_EQ(r.cycles, 2u) << "one inx";
    EXPECT_EQ(p.cpu().X, 1);
    EXPECT_EQ(p.cpu().PC, 0xF001);

    p.card->set_panel_switches(0);
    // The loop takes 9 cycles, so 90 cycles from F001 make ten more rounds and X goes from 1 to
    // 11.
    r = p.session->run(90);
    EXPECT_EQ(r.reason, Session::BUDGET);
    EXPECT_EQ(p.cpu().X, 11);
}

TEST(SessionConsole, FetchBreakpointStopsTheRunAtTheAddress) {
    PanelMachine p;
    ASSERT_TRUE(p.card);
    p.arm(0xF004, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_FETCH);
    Session::RunResult r = p.session->run(1000);
    EXPECT_EQ(r.reason, Session::HALTED);
    EXPECT_EQ(p.cpu().PC, 0xF004);
    EXPECT_EQ(p.session->run(1000).cycles, 0u) << "stays stopped";

    // CONT gets past the breakpoint it stands on: jmp, inx and sta take 3 + 2 + 4 = 9 cycles
    // before F004 is fetched again.
    p.card->press_keys(KEY_CONT);
    r = p.session->run(1000);
    EXPECT_EQ(r.reason, Session::HALTED);
    EXPECT_EQ(r.cycles, 9u) << "once round the loop";
    EXPECT_EQ(p.cpu().X, 2);
}

TEST(SessionConsole, NmiBreakpointInterruptsOncePerWrite) {
    PanelMachine p;
    ASSERT_TRUE(p.card);
    // With the NMI bit a match interrupts the program and does not halt it. X counts the rounds
    // and Y the handler's calls; a round with its interrupt takes about 24 cycles, so 2000 cycles
    // leave both well below 256 and their difference cannot wrap.
    p.arm(0x0200, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_WRITE | ConsoleCard::BREAK_NMI);
    Session::RunResult r = p.session->run(2000);
    EXPECT_EQ(r.reason, Session::BUDGET);
    EXPECT_GT(p.cpu().X, 20);
    // The run may end between the store and its handler.
    EXPECT_LE(p.cpu().X - p.cpu().Y, 1);
    EXPECT_EQ(p.session->machine().peek(CARD + 12) & 2, 2);
}

TEST(SessionConsole, ResetPressesStartAndTheRunResets) {
    PanelMachine p;
    ASSERT_TRUE(p.card);
    p.session->run(100);
    p.session->machine().write(CARD + 6, ConsoleCard::CONTROL_STOP);
    EXPECT_EQ(p.session->run(100).reason, Session::HALTED);

    p.card->set_lock(true);
    p.session->reset();
    EXPECT_TRUE(p.card->halted()) << "a locked panel ignores START";
    p.card->set_lock(false);
    p.session->reset();
    EXPECT_FALSE(p.card->halted());
    // X is compared with its value before the run, since a reset does not load it. A budget of one
    // cycle still completes the whole inx.
    u8 x = p.cpu().X;
    Session::RunResult r = p.session->run(1);
    EXPECT_EQ(r.reason, Session::BUDGET);
    EXPECT_EQ(p.cpu().PC, 0xF001) << "reset, then the first inx";
    EXPECT_EQ(p.cpu().X, static_cast<u8>(x + 1));
}

TEST(SessionConsole, InterfaceReportsASoftwareStop) {
    PanelMachine p;
    ASSERT_TRUE(p.card);
    // lda #1 / sta $D106 (STOP) / bra *
    std::vector<u8> rom = panel_rom();
    const u8 stop[] = {0xA9, 0x01, 0x8D, 0x06, 0xD1, 0x80, 0xFE};
    std::copy(std::begin(stop), std::end(stop), rom.begin());
    // A second machine, apart from p's own session: it takes p's description but runs the ROM
    // passed here.
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, p.description.c_str(), p.dir.write("stop.rom", rom).c_str(), nullptr))
        << qze_error(h);
    EXPECT_FALSE(qze_is_halted(h));
    EXPECT_EQ(qze_run(h, 1000), Session::HALTED);
    // lda takes 2 cycles and sta 4, so the stop takes hold right after the store and the branch
    // never runs.
    EXPECT_EQ(qze_last_run_cycles(h), 6u);
    EXPECT_TRUE(qze_is_halted(h));
    qze_destroy(h);
}

TEST(SessionConsole, SteppedWaitIdlesWithoutTheGate) {
    PanelMachine p;
    ASSERT_TRUE(p.card);
    p.arm(0xF020, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_FETCH);
    // Jump into the waiting loop: the stop at F020 sets up the step.
    p.cpu().PC = 0xF020;
    EXPECT_EQ(p.session->run(100).reason, Session::HALTED);
    p.card->set_panel_switches(ConsoleCard::SWITCH_HALT);
    p.card->press_keys(KEY_CONT);
    EXPECT_EQ(p.session->run(100).reason, Session::HALTED) << "wai ran; the waiting processor is held";
    EXPECT_EQ(p.cpu().run_state, Session::Cpu6502::WAITING);
    // The halt switch is still on, but a waiting processor begins no new instruction at which it
    // could be held, so the run uses up its budget.
    p.card->press_keys(KEY_CONT);
    Session::RunResult r = p.session->run(100);
    EXPECT_EQ(r.reason, Session::BUDGET) << "let through once, it idles until it wakes";
    EXPECT_GE(r.cycles, 100u);
}

TEST(SessionConsole, WideCardStopsTheW65c816sAndExaminesAsABusMaster) {
    PanelMachine p("w65c816s", "2");
    ASSERT_TRUE(p.card);
    ASSERT_TRUE(p.session->cpu65816());
    p.arm(0xF004, ConsoleCard::BREAK_ON | ConsoleCard::BREAK_FETCH);
    Session::RunResult r = p.session->run(1000);
    EXPECT_EQ(r.reason, Session::HALTED);
    EXPECT_EQ(p.session->cpu65816()->PC, 0xF004);

    // Running, the examine waits for the processor's next bus cycle.
    p.card->press_keys(KEY_CONT);
    // Set before the keys, because LOAD ADRS takes its address from the switches. F001 holds 8D,
    // the opcode of the sta, which last_data is checked against below.
    p.card->set_switch_register(0xF001);
    p.card->press_keys(KEY_LOAD_ADRS | KEY_EXAM);
    EXPECT_EQ(p.card->operations(), 0u);
    r = p.session->run(1000);
    EXPECT_EQ(r.reason, Session::HALTED);
    EXPECT_EQ(p.card->operations(), 1u);
    EXPECT_EQ(p.card->last_data(), 0x8D);
    EXPECT_EQ(r.cycles, 9u + 4u) << "once round the loop, and request, grant, access and release";
}

// Between the cycles of a slow clock the interface's lamps hold the last
// bus cycle: after a run of none, with lamp sampling on or off, on both
// panels. Halted between runs, they show at once the cycle the panel holds,
// which the next run's halt keeps.
TEST(SessionConsole, TheLampsHoldTheLastCycleBetweenRuns) {
    struct Case {
        const char* cpu;
        const char* rev;
        bool sampling;
    };
    for (const Case& c : {Case{"w65c02s", "1", false}, Case{"w65c02s", "1", true}, Case{"w65c816s", "2", false},
                          Case{"w65c816s", "2", true}}) {
        SCOPED_TRACE(testing::Message() << c.cpu << (c.sampling ? " sampling" : ""));
        PanelMachine p(c.cpu, c.rev);
        // The handle has its own machine; p only supplies the description.
        QzeHandle* h = qze_create();
        ASSERT_TRUE(qze_open(h, p.description.c_str(), nullptr, nullptr)) << qze_error(h);
        qze_set_lamp_sampling(h, c.sampling);
        qze_set_trace(h, true, 16);
        float lamps[37];
        // The lamps show the newest recorded cycle fully: address, data, read.
        auto shows_last_cycle = [&](bool halted) {
            qze_trace_row row{};
            ASSERT_EQ(qze_trace_rows(h, &row, 1), 1u);
            ASSERT_EQ(qze_panel_lamps_wide(h, lamps), 37);
            for (int n = 0; n < 20; ++n) EXPECT_EQ(lamps[n], (row.physical >> n) & 1 ? 1.0f : 0.0f) << "A" << n;
            for (int n = 0; n < 8; ++n) EXPECT_EQ(lamps[20 + n], (row.data >> n) & 1 ? 1.0f : 0.0f) << "D" << n;
            EXPECT_EQ(lamps[29], row.flags & 1 ? 0.0f : 1.0f) << "RWB";
            EXPECT_EQ(lamps[31], halted ? 1.0f : 0.0f) << "RDY";
        };
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE(step);
            qze_run(h, 1);  // one instruction
            // This reading follows real cycles, while the run of 0 after it adds none, so the
            // readings that follow can only show a held cycle.
            qze_panel_lamps_wide(h, lamps);
            qze_run(h, 0);
            shows_last_cycle(false);
            shows_last_cycle(false);  // and again, another reading with no cycle
        }
        qze_set_panel_switches(h, true, false);
        // Read before any further run, so the switch alone must light RDY while address and data
        // stay those of the newest row.
        shows_last_cycle(true);
        // Taken before the halted run, so that the comparison at the end shows whether that run
        // latched something else.
        const uint8_t latched = qze_peek_console_reg(h, 16);
        EXPECT_EQ(qze_run(h, 10), 1);
        EXPECT_EQ(qze_last_run_cycles(h), 0u);
        shows_last_cycle(true);
        EXPECT_EQ(qze_peek_console_reg(h, 16), latched) << "the halted run latched the same cycle";
        qze_destroy(h);
    }
}

}  // namespace
