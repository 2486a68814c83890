/*
 * Runs short processor programs through Machine and checks what comes back: registers, stop
 * reasons, terminal output, labels, disassembly and trace rows. KitMachine opens a machine with
 * the given bytes at $F000; the tests then call run() with a budget of cycles and read the state
 * between runs. One test uses no machine and changes the process's time zone instead, which it
 * must put back.
 */
#include "QZEKit/Machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/QZEKit/kit_machine.h"

namespace qze::kit {
namespace {

using test::KitMachine;

// Echoes every typed key through the terminal PIA, upper case as the
// Apple-1 keyboard gives it.
const std::vector<unsigned char> ECHO = {
    0xA9, 0x7F, 0x8D, 0x12, 0xD0,  // lda #$7F / sta DDRB
    0xA9, 0xA7, 0x8D, 0x13, 0xD0,  // lda #$A7 / sta CRB
    0x8D, 0x11, 0xD0,              // sta CRA
    0xAD, 0x11, 0xD0, 0x10, 0xFB,  // wait: lda CRA / bpl wait
    0xAD, 0x10, 0xD0,              // lda KBD
    0x8D, 0x12, 0xD0,              // sta DSP
    0x2C, 0x12, 0xD0, 0x30, 0xFB,  // busy: bit DSP / bmi busy
    0x4C, 0x0D, 0xF0,              // jmp wait
};

TEST(Machine, VersionsAndNoMachine) {
    // With nothing open, these queries give empty values and run() returns budget, without an
    // exception. powerOn() is different: it throws, as the next test shows.
    Machine machine;
    EXPECT_EQ(Machine::coreVersion(), "0.7.0");
    EXPECT_STREQ(Machine::bindingVersion, "0.7.0");
    EXPECT_FALSE(machine.isOpen());
    EXPECT_EQ(machine.cpuType(), "");
    EXPECT_FALSE(machine.is65816());
    EXPECT_TRUE(machine.speeds().empty());
    EXPECT_TRUE(machine.takeOutput().empty());
    EXPECT_FALSE(machine.disassemble(0));
    EXPECT_TRUE(machine.traceRows(8).empty());
    EXPECT_EQ(machine.run(100), StopReason::budget);
}

TEST(Machine, FailedOpenThrowsTheCoresTextAndLeavesNoMachine) {
    KitMachine k;
    // A good machine is opened first, so that the check below proves a failed open drops the
    // machine that was there.
    ASSERT_TRUE(k.open("w65c02s"));
    std::string bad = k.dir.write("bad.machine", "cpu w65c02s\nbogus 1-2\n");
    try {
        k.machine.open(bad);
        FAIL() << "opened a bad description";
    } catch (const MachineError& e) {
        // rfind() with position 0 tests for a prefix: the text must begin with the path and 2, the
        // number of the line holding the bogus entry.
        EXPECT_EQ(std::string(e.what()).rfind(bad + ":2:", 0), 0u) << e.what();
        EXPECT_EQ(e.what(), k.machine.error());
    }
    EXPECT_FALSE(k.machine.isOpen());
    EXPECT_THROW(k.machine.powerOn(), MachineError) << "nothing to power";
}

TEST(Machine, SpeedsFromTheCoreInItsOrder) {
    KitMachine plain;
    ASSERT_TRUE(plain.open("w65c02s"));
    EXPECT_EQ(plain.machine.speeds(), (std::vector<Speed>{Speed::clock(1'020'484), Speed::native(), Speed::max()}));
    KitMachine listed;
    // The order of the speeds line is kept, not sorted. Without such a line the list is the clock,
    // native and max.
    ASSERT_TRUE(listed.open("w65c02s", {0xDB}, "speeds max 2000000 native\n"));
    EXPECT_EQ(listed.machine.speeds(), (std::vector<Speed>{Speed::max(), Speed::clock(2'000'000), Speed::native()}));
}

TEST(Machine, RunsToAStopAndReportsRegisters) {
    KitMachine k;
    // lda #$42 / ldx #$07 / stp
    ASSERT_TRUE(k.open("w65c02s", {0xA9, 0x42, 0xA2, 0x07, 0xDB}));
    EXPECT_EQ(k.machine.cpuType(), "w65c02s");
    EXPECT_FALSE(k.machine.is65816());
    // The first lda alone takes two cycles, so this budget runs out before the stp. The next run
    // carries on from there.
    EXPECT_EQ(k.machine.run(2), StopReason::budget);
    EXPECT_EQ(k.machine.run(1000), StopReason::stopped);
    EXPECT_TRUE(k.machine.isStopped());
    EXPECT_GT(k.machine.lastRunCycles(), 0u);
    // The wrapper's count must agree with the one the core gives for the same handle.
    EXPECT_EQ(k.machine.cycles(), qze_cycles(k.machine.handle()));
    Registers r = k.machine.registers();
    EXPECT_EQ(r.a, 0x42);
    EXPECT_EQ(r.x, 0x07);
    EXPECT_EQ(k.machine.registers816(), Registers816{}) << "no W65C816S";
    EXPECT_EQ(k.machine.peek(0xF001), 0x42);
}

TEST(Machine, TypedTextComesBackAsOutput) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", ECHO));
    k.machine.typeBytes("hi");
    const uint8_t more[] = {'!'};
    k.machine.typeText(more);
    std::string out;
    // The program waits while the display is busy, so the text may come in pieces over several
    // runs. Taking the output empties it, hence the appending. Fifty runs of 5'000 cycles bound
    // the wait at 250'000, so a broken echo fails instead of hanging.
    for (int i = 0; i < 50 && out.size() < 3; ++i) {
        k.machine.run(5'000);
        out += k.machine.takeOutputText();
    }
    EXPECT_EQ(out, "HI!");
    EXPECT_TRUE(k.machine.takeOutput().empty());
}

TEST(Machine, AddressesLabelsAndDisassembly) {
    KitMachine k;
    // The label file writes the name with a leading dot, but it is looked up and reported without
    // it.
    ASSERT_TRUE(k.open("nmos6502", {0xA9, 0x42, 0xDB}, "", "al 00F000 .start\n"));
    EXPECT_EQ(k.machine.parseAddress("start"), 0xF000);
    EXPECT_EQ(k.machine.parseAddress("$e0"), 0x00E0);
    EXPECT_FALSE(k.machine.parseAddress("nowhere"));
    EXPECT_FALSE(k.machine.parseAddress(""));
    EXPECT_EQ(k.machine.labelAt(0xF000), "start");
    EXPECT_FALSE(k.machine.labelAt(0xF001));
    EXPECT_EQ(k.machine.disassemble(0xF000), (std::pair<std::string, int>("lda #$42", 2)));
    EXPECT_FALSE(k.machine.disassembleLong(0xF000, true, true)) << "not a W65C816S";

    KitMachine wide;
    ASSERT_TRUE(wide.open("w65c816s", {0xA9, 0x42, 0xDB}));
    EXPECT_TRUE(wide.machine.is65816());
    EXPECT_FALSE(wide.machine.disassemble(0xF000)) << "not the 6502 family";
    // With both flags true the immediate operand is one byte, which gives the length of 2. A
    // 16-bit accumulator would take a two-byte operand after the same opcode.
    EXPECT_EQ(wide.machine.disassembleLong(0xF000, true, true), (std::pair<std::string, int>("lda #$42", 2)));
    // The part before the colon is the bank: bank 1 and offset $0010 make 0x010010.
    EXPECT_EQ(wide.machine.parseAddressLong("$1:0010"), 0x010010u);
}

TEST(Machine, TraceRowsInBothForms) {
    KitMachine k;
    ASSERT_TRUE(k.open("w65c02s", {0xA9, 0x42, 0x8D, 0x00, 0x02, 0xDB}));
    // Tracing has to be on before the run whose rows are wanted.
    k.machine.setTrace(true, 64);
    k.machine.run(1000);
    std::vector<TraceRow> rows = k.machine.traceRows(64);
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), 64u);
    bool sawWrite = false;
    for (const TraceRow& r : rows) {
        EXPECT_EQ(r.bank, 0);
        // The program stores $42 at $0200. The result is assigned, not accumulated, so the last
        // write to that address decides.
        if (r.write() && r.cpu == 0x0200) sawWrite = r.data == 0x42;
    }
    EXPECT_TRUE(sawWrite);
    std::vector<TraceRow> longRows = k.machine.traceRowsLong(64);
    ASSERT_EQ(longRows.size(), rows.size());
    // On an 8-bit processor the long form must give the same rows as the short one.
    EXPECT_EQ(longRows.back(), rows.back());
    EXPECT_EQ(k.machine.traceRows(2).size(), 2u);
    EXPECT_TRUE(k.machine.traceRows(0).empty());
}

TEST(Machine, LocalMillisecondsAddTheZonesOffset) {
    const char* old = std::getenv("TZ");
    // The value is copied before setenv(), which may invalidate the text getenv() pointed to.
    // Afterwards the old pointer is used just to tell a set variable from an unset one.
    std::string saved = old ? old : "";
    auto date = std::chrono::system_clock::from_time_t(86'400) + std::chrono::milliseconds(250);
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_DOUBLE_EQ(localMilliseconds(date), 86'400'250.0);
    // EST5 lies five hours west of UTC, so 18'000'000 ms come off: 86'400'250 becomes 68'400'250.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_DOUBLE_EQ(localMilliseconds(date), 86'400'250.0 - 5 * 3'600'000.0);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library must read the restored zone again, or later tests in this process would run in
    // EST5.
    tzset();
}

// A step in WAI: the run goes on while no interrupt comes, and ends where
// the interrupt leaves the processor, before anything after the wake runs.
TEST(Machine, HeldAtAWaitTheRunEndsAsTheInterruptEndsIt) {
    struct Case {
        const char* name;
        unsigned char mask;
        uint16_t wake;  // where the wake leaves the processor
        uint16_t next;  // after one more instruction
    };
    // The mask byte is an opcode: 0x78 is sei, 0x58 is cli. With interrupts masked, WAI falls
    // through to the next instruction; unmasked, the processor enters the handler. Either way a
    // three-byte instruction that loads the key comes next.
    for (const Case& c : {Case{"masked: on after the WAI", 0x78, 0xF007, 0xF00A},
                          Case{"unmasked: into the handler", 0x58, 0xF010, 0xF013}}) {
        SCOPED_TRACE(c.name);
        KitMachine k;
        ASSERT_TRUE(k.openDescription(emu::test::write_key_wait_machine(k.dir, c.mask)));
        EXPECT_FALSE(k.machine.holdAtWake(true)) << "not waiting yet: nothing to hold";
        k.machine.run(1'000);
        ASSERT_TRUE(k.machine.isWaiting());
        ASSERT_TRUE(k.machine.holdAtWake(true));
        // Waiting uses up cycles like running does, so the whole budget is spent.
        EXPECT_EQ(k.machine.run(200'000), StopReason::budget) << "no key: it waits on";
        EXPECT_EQ(k.machine.lastRunCycles(), 200'000u);
        EXPECT_TRUE(k.machine.isWaiting());

        k.machine.typeBytes("A");
        EXPECT_EQ(k.machine.run(200'000), StopReason::woke);
        EXPECT_LT(k.machine.lastRunCycles(), 200'000u);
        EXPECT_EQ(k.machine.registers().pc, c.wake);
        // A budget of one cycle still completes a whole instruction, so pc moves on by its three
        // bytes.
        k.machine.run(1);
        EXPECT_EQ(k.machine.registers().pc, c.next) << "then one instruction";
        // 0xC1 is 'A', 0x41, with bit 7 set.
        EXPECT_EQ(k.machine.registers().a, 0xC1) << "the key read";

        // The hold was for one wake: the next key runs freely.
        k.machine.run(1'000);
        ASSERT_TRUE(k.machine.isWaiting());
        k.machine.typeBytes("B");
        EXPECT_EQ(k.machine.run(200'000), StopReason::budget);
    }
}

}  // namespace
}  // namespace qze::kit
