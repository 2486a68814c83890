// Breakpoints on a board without a console card, through the interface the
// application uses: a fetch at the interrupt handler stops before it runs,
// a watch on the bytes the handler keeps stops after the instruction that
// wrote them, the machine stays put until the hit is cleared, and a board
// with nothing armed, or a watch that never sees an access, runs as it did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/qze.h"
#include "tests/support/temp_folder.h"
#include "tests/system/session_machine.h"
#include "tests/system/exercise_machines.h"

namespace {

using qze::emu::test::TempFolder;

constexpr uint8_t ON = 1, FETCH = 2, READ = 4, WRITE = 8;
constexpr int HALTED = 1;
constexpr uint16_t KEPT = 0x02FE;  // the handler keeps the bytes received here on

struct Board {
    TempFolder dir;
    QzeHandle* h = qze_create();

    Board() {
        EXPECT_TRUE(qze_open(h, qze::emu::test::write_irq_board(dir).c_str(), nullptr,
                             qze::emu::test::IRQ_BOARD_LABELS.c_str()))
            << qze_error(h);
        qze_run(h, 1'000);  // past the set-up, counting in the main loop
    }
    ~Board() { qze_destroy(h); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    uint16_t label(const char* name) const {
        const int a = qze_parse_address(h, name);
        EXPECT_GE(a, 0) << name;
        return static_cast<uint16_t>(a);
    }
    uint16_t pc() const { return static_cast<uint16_t>(qze_get_regs(h)); }
    void type(char c) { qze_type_text(h, &c, 1); }
    std::string output() {
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        return std::string(text, n);
    }
};

TEST(BoardBreakpoints, AFetchStopsBeforeTheHandlerRunsAndTheMachineStaysUntilTheHitIsCleared) {
    Board b;
    const uint16_t irq = b.label("irq");
    qze_set_breakpoint(b.h, irq, irq, ON | FETCH);
    EXPECT_EQ(qze_run(b.h, 100'000), 0) << "no interrupt, no stop";
    b.type('A');
    EXPECT_EQ(qze_run(b.h, 100'000), HALTED);
    EXPECT_EQ(b.pc(), irq);
    EXPECT_TRUE(qze_is_halted(b.h));
    EXPECT_EQ(qze_peek(b.h, KEPT), 0) << "the handler has not run";
    qze_break_hit hit = qze_breakpoint_hit(b.h);
    EXPECT_EQ(hit.hit, 1);
    EXPECT_EQ(hit.physical, irq);
    EXPECT_EQ(hit.data, 0x48) << "the opcode there: PHA";
    EXPECT_EQ(hit.status, 3) << "an opcode fetch, a read";
    EXPECT_EQ(hit.pc, irq);

    EXPECT_EQ(qze_run(b.h, 100'000), HALTED);
    EXPECT_EQ(qze_last_run_cycles(b.h), 0u) << "held there";
    qze_clear_breakpoint_hit(b.h);
    EXPECT_EQ(qze_breakpoint_hit(b.h).hit, 0);
    EXPECT_FALSE(qze_is_halted(b.h));
    EXPECT_EQ(qze_run(b.h, 100'000), 0) << "the handler runs from the breakpoint on";
    EXPECT_EQ(qze_peek(b.h, KEPT), 'A');
    EXPECT_EQ(b.output(), "A");

    b.type('B');
    EXPECT_EQ(qze_run(b.h, 100'000), HALTED) << "the next interrupt stops again";
    EXPECT_EQ(b.pc(), irq);
    qze_set_breakpoint(b.h, 0, 0, 0);
    qze_clear_breakpoint_hit(b.h);
    EXPECT_EQ(qze_run(b.h, 100'000), 0);
    EXPECT_EQ(qze_peek(b.h, KEPT + 1), 'B');
}

// The fetch at one address below the handler, at it and one above: only an
// instruction that begins there stops, before it runs.
TEST(BoardBreakpoints, AFetchStopsOnlyWhereAnInstructionBegins) {
    struct Case {
        int from_irq;
        bool stops;
    };
    const Case cases[] = {{-1, false}, {0, true}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_irq);
        Board b;
        const uint16_t at = static_cast<uint16_t>(b.label("irq") + c.from_irq);
        qze_set_breakpoint(b.h, at, at, ON | FETCH);
        qze_run(b.h, 10'000);
        const uint64_t regs = qze_get_regs(b.h);
        const uint8_t a = static_cast<uint8_t>(regs >> 16);
        b.type('C');
        EXPECT_EQ(qze_run(b.h, 100'000), c.stops ? HALTED : 0);
        if (!c.stops) {
            EXPECT_EQ(qze_peek(b.h, KEPT), 'C');
            continue;
        }
        EXPECT_EQ(b.pc(), at);
        const uint8_t s = static_cast<uint8_t>(qze_get_regs(b.h) >> 40);
        if (c.from_irq == 1) {
            EXPECT_EQ(qze_peek(b.h, 0x0100 | static_cast<uint8_t>(s + 1)), a) << "PHA ran";
        }
        EXPECT_EQ(qze_peek(b.h, KEPT), 0);
    }
}

// A write watch stops after the instruction that wrote, at the next one,
// with that instruction's address in the hit; the watch's ends one below,
// at and one above, across the page's edge at 02FF/0300 where the bytes go.
TEST(BoardBreakpoints, AWriteWatchStopsAtTheWritingInstructionWithinItsRangeOnly) {
    struct Case {
        uint16_t first, last;
        std::vector<int> stops;  // of the four bytes kept at 02FE-0301, those that stop
    };
    const Case cases[] = {
        {0x02FF, 0x02FF, {1}},       {0x0300, 0x0300, {2}},       {0x02FF, 0x0300, {1, 2}},
        {0x02FE, 0x0301, {0, 1, 2, 3}}, {0x02FD, 0x02FD, {}},    {0x0302, 0x0400, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        Board b;
        const uint16_t store = b.label("store");
        qze_set_breakpoint(b.h, c.first, c.last, ON | WRITE);
        std::vector<int> stops;
        for (int i = 0; i < 4; ++i) {
            b.type(static_cast<char>('a' + i));
            if (qze_run(b.h, 100'000) != HALTED) continue;
            stops.push_back(i);
            const qze_break_hit hit = qze_breakpoint_hit(b.h);
            EXPECT_EQ(hit.physical, KEPT + i);
            EXPECT_EQ(hit.data, 'a' + i);
            EXPECT_EQ(hit.status, 0) << "a write";
            EXPECT_EQ(hit.pc, store) << "STA (keep)";
            EXPECT_EQ(b.pc(), store + 2) << "stopped at the instruction after it";
            EXPECT_EQ(qze_peek(b.h, static_cast<uint16_t>(KEPT + i)), 'a' + i) << "the write was made";
            qze_clear_breakpoint_hit(b.h);
            EXPECT_EQ(qze_run(b.h, 100'000), 0);
        }
        EXPECT_EQ(stops, c.stops);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(qze_peek(b.h, static_cast<uint16_t>(KEPT + i)), 'a' + i);
    }
}

// The same keys at the same cycles, with no breakpoint, with a fetch armed
// where nothing runs, and with watches beside the bytes the program uses, in
// their pages, which then take the long way: the same run.
TEST(BoardBreakpoints, AnArmedBreakpointThatNeverHitsChangesNothing) {
    struct Arm {
        uint32_t first, last;
        uint8_t control;
    };
    const Arm arms[] = {{0, 0, 0},
                        {0x7000, 0x7000, ON | FETCH},
                        {0x0005, 0x0005, ON | WRITE},
                        {0x02F0, 0x02FD, ON | READ | WRITE},
                        {0x01C0, 0x01C0, ON | READ}};
    std::vector<std::string> runs;
    for (const Arm& arm : arms) {
        Board b;
        qze_set_breakpoint(b.h, arm.first, arm.last, arm.control);
        std::string seen;
        for (int i = 0; i < 20; ++i) {
            if (i % 4 == 0) b.type(static_cast<char>('0' + i));
            qze_run(b.h, 3'001);
            seen += std::to_string(qze_cycles(b.h)) + ":" + std::to_string(qze_get_regs(b.h)) + ":" +
                    std::to_string(qze_peek(b.h, 0)) + " ";
        }
        runs.push_back(seen + b.output());
    }
    for (size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], runs[0]) << i;
}

// A W65C816S board without the card: the fetch is compared at its 24-bit
// address, and the hit tells the bank; a store at $0200 is watched.
TEST(BoardBreakpoints, AW65c816sBoardStopsAtItsLongAddresses) {
    TempFolder dir;
    // F000: NOP; F001: LDA #$5A / STA $0200; F006: JMP $F000
    const std::string description = qze::emu::test::write_rom_machine(
        dir, "w65c816s", {0xEA, 0xA9, 0x5A, 0x8D, 0x00, 0x02, 0x4C, 0x00, 0xF0}, "");
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, description.c_str(), nullptr, nullptr)) << qze_error(h);
    qze_set_breakpoint(h, 0x00F001, 0x00F001, ON | FETCH);
    EXPECT_EQ(qze_run(h, 1'000), HALTED);
    EXPECT_EQ(qze_get_regs816(h).pc, 0x00F001u);
    qze_break_hit hit = qze_breakpoint_hit(h);
    EXPECT_EQ(hit.physical, 0x00F001u);
    EXPECT_EQ(hit.data, 0xA9);
    EXPECT_EQ(hit.pc, 0x00F001u);

    qze_set_breakpoint(h, 0x000200, 0x000200, ON | WRITE);
    qze_clear_breakpoint_hit(h);
    EXPECT_EQ(qze_run(h, 1'000), HALTED);
    hit = qze_breakpoint_hit(h);
    EXPECT_EQ(hit.physical, 0x000200u);
    EXPECT_EQ(hit.data, 0x5A);
    EXPECT_EQ(hit.status, 0);
    EXPECT_EQ(hit.pc, 0x00F003u) << "the STA";
    EXPECT_EQ(qze_get_regs816(h).pc, 0x00F006u);
    qze_destroy(h);
}

TEST(BoardBreakpoints, AMachineWithAConsoleCardKeepsToItsCard) {
    TempFolder dir;
    const std::string description = dir.write(
        "card.machine", "cpu w65c02s\nram 0000-3FFF\nacia6551 5000-5003 irq name=terminal\nconsole 6000-607F\n"
                        "rom 8000-FFFF " QZE_ASM_DIR "/tests/system/asm/irq_board.bin\n");
    QzeHandle* h = qze_create();
    ASSERT_TRUE(qze_open(h, description.c_str(), nullptr, qze::emu::test::IRQ_BOARD_LABELS.c_str()));
    const uint16_t irq = static_cast<uint16_t>(qze_parse_address(h, "irq"));
    qze_set_breakpoint(h, irq, irq, ON | FETCH);
    qze_type_text(h, "A", 1);
    EXPECT_EQ(qze_run(h, 100'000), 0) << "the card's comparator is the one there";
    EXPECT_EQ(qze_peek(h, KEPT), 'A');
    qze_destroy(h);
}

}  // namespace
