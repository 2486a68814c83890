/*
 * Runs a 65C816 core one instruction at a time on a flat 24-bit memory and compares what it did
 * with hand-written expectations. The bus object is both the memory and the core's observer, so a
 * test can check the cycles the core reports as well as the accesses that reach the bus. The usual
 * path is to seed memory, call start to place code and registers, step the core, then compare the
 * trace, registers or memory. Two tables check bus sequences and cycle counts; two more check
 * arithmetic and register results. The remaining tests cover reset, aborts, interrupts, block
 * moves, wait states and stack limits, where several steps or direct calls on the core are needed.
 */
#include "core/cpu65816.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/flat_bus24.h"

namespace qze::test {
namespace {

using Trace = std::vector<std::string>;

// Register state a case starts from; the code sits at 00:8000.
struct Regs {
    // Stored as the opposite of the E flag: start turns true into E = 0.
    bool native = false;
    // 0x34 sets M, X and I, the state a reset leaves in P. Native cases replace it, as 0x34 would
    // also mask IRQs there.
    u8 p = 0x34;
    u16 d = 0;
    u8 dbr = 0;
    // S points at the next free byte, so with 0x01FF the first push lands at 00:01FF. Cases list
    // these fields by position, so their order must not change.
    u16 x = 0, y = 0, s = 0x01FF, c = 0;
};

// Fixture that joins one core to one bus. GoogleTest builds a new one for each test, so nothing
// carries over between tests. Within a test, start leaves other memory, vectors and the abort or
// wait settings as they are, and loops over cases must clear memory themselves.
class Cpu816 : public ::testing::Test {
protected:
    FlatBus24 bus;
    // Declared after bus because it takes the address of bus; members are built in declaration
    // order and destroyed in reverse.
    Cpu65816 cpu{&bus};

    // Without the observer, bus.seen would stay empty and the traces could not show internal
    // cycles.
    Cpu816() { cpu.observer = &bus; }

    // Writes the registers directly, with none of the adjustments an instruction would make, so a
    // case can begin from any state. The address splits into bank and offset: 0x8000 gives PBR 0
    // and PC 0x8000. Code is loaded last over any seeded memory, and the log is cleared so that
    // only later activity is seen.
    void start(const Regs& r, const std::vector<u8>& code, u32 at = 0x8000) {
        bus.load(at, code);
        cpu.PBR = static_cast<u8>(at >> 16);
        cpu.PC = static_cast<u16>(at);
        cpu.E = r.native ? 0 : 1;
        cpu.P = r.p;
        cpu.D = r.d;
        cpu.DBR = r.dbr;
        cpu.X = r.x;
        cpu.Y = r.y;
        cpu.S = r.s;
        cpu.C = r.c;
        // Ends a wait or stop left by an earlier WAI or STP; otherwise the next step would not run
        // the new code.
        cpu.run_state = 0;
        bus.clear_log();
    }
    // Runs one instruction and returns its trace alone, since the log is cleared first. It also
    // checks that the returned cycle count equals the number of observer reports. An idle step of
    // a waiting core returns 1 and reports nothing, so such a step must call cpu.step directly.
    Trace step() {
        bus.clear_log();
        u32 n = cpu.step();
        EXPECT_EQ(n, bus.seen.size()) << "cycles and reported cycles differ";
        return bus.trace();
    }
    // Stores the target low byte first, as the core reads vectors. The address is 16 bits wide, so
    // the vector lies in bank 0.
    void set_vector(u16 at, u16 target) {
        bus.memory[at] = static_cast<u8>(target);
        bus.memory[at + 1u] = static_cast<u8>(target >> 8);
    }
};

// Reset runs like an interrupt entry whose three pushes are turned into internal cycles: S still
// counts down from 01FF to 01FC, but nothing is written. Two internal cycles, three stack cycles
// and two vector reads make the 7 cycles.
TEST_F(Cpu816, ResetOfNewCore) {
    set_vector(0xFFFC, 0x1234);
    cpu.reset();
    EXPECT_EQ(bus.trace(), (Trace{"io 00:0000", "io 00:0000", "io 00:01FF", "io 00:01FE",
                                  "io 00:01FD", "vec 00:FFFC=34", "vec 00:FFFD=12"}));
    EXPECT_EQ(cpu.cycles, 7u);
    EXPECT_EQ(cpu.S, 0x01FC);
    EXPECT_EQ(cpu.P, 0x34);
    EXPECT_EQ(cpu.E, 1);
    EXPECT_EQ(cpu.PC, 0x1234);
    // The vector reads are data reads in emulation mode, marked as vector pulls.
    ASSERT_EQ(bus.accesses.size(), 7u);
    // Entry 5 is the first vector read: it carries VDA without VPA, and its last field marks the
    // vector pull.
    EXPECT_EQ(bus.accesses[5], (FlatBus24::Access{'R', 0xFFFC, 0x34, KIND_VDA | KIND_E, true}));
    for (const auto& a : bus.accesses) EXPECT_NE(a.type, 'W');
    // The vector mark must be dropped after the pull, or later accesses would look like vector
    // reads too.
    EXPECT_FALSE(cpu.vector_pull);
}

TEST_F(Cpu816, ResetKeepsFlagsAndLeavesNativeAndStop) {
    cpu.E = 0;
    cpu.P = 0xCB;  // N V D C, 16-bit registers
    cpu.X = 0x1234;
    cpu.S = 0x3456;
    // 2 is the state STP leaves, which neither NMI nor IRQ ends.
    cpu.run_state = 2;
    cpu.reset();
    EXPECT_EQ(cpu.P, 0xF7);
    EXPECT_EQ(cpu.X, 0x34);
    EXPECT_EQ(cpu.S, 0x0153);
    EXPECT_EQ(cpu.run_state, 0u);
}

// One instruction with its start state and the exact cycles it must produce. Memory not listed
// reads as zero.
struct TraceCase {
    const char* name;
    Regs regs;
    std::vector<u8> code;
    // Addresses are flat 24-bit values, so 0x010010 is 01:0010.
    std::vector<std::pair<u32, u8>> memory;
    Trace trace;
};

// Checks the order, address and data of every cycle for one instruction per row, mostly at the
// points where addresses wrap, carry or cost an extra cycle. Results left in registers are not
// compared here.
TEST_F(Cpu816, AddressingModeSequences) {
    Regs emu;
    Regs n8{true, 0x30};
    // With M and X both clear, data and index accesses are 16 bits wide, so a load shows two
    // reads.
    Regs n16{true, 0x00};
    // Takes the registers by value, so changing one field for a row leaves the shared base state
    // untouched.
    auto with = [](Regs r, auto f) {
        f(r);
        return r;
    };
    // In a trace, op is an opcode fetch, pr an operand read, io an internal cycle, dw a dummy
    // write and vec a vector read. Direct page wrapping depends on D: with D = 0100, FF + 2 stays
    // in the page and reads 0101, but with D = 0180 the sum carries to 0281 and a second io
    // appears. For abs,X, 20F0 + 20 is 2110, while the io shows 2010, the address before the page
    // carry. The branch by FA goes from 8002 to 7FFC, and only emulation mode pays for that page
    // change.
    const TraceCase cases[] = {
        {"dp, D low byte set: one penalty", with(emu, [](Regs& r) { r.d = 0x0001; }), {0xA5, 0x10},
         {}, {"op 00:8000=A5", "pr 00:8001=10", "io 00:8001", "rd 00:0011=00"}},
        {"dp, D page aligned", with(emu, [](Regs& r) { r.d = 0x0100; }), {0xA5, 0x10}, {},
         {"op 00:8000=A5", "pr 00:8001=10", "rd 00:0110=00"}},
        {"emulation dp,X wraps in the page", with(emu, [](Regs& r) { r.d = 0x0100, r.x = 2; }),
         {0xB5, 0xFF}, {}, {"op 00:8000=B5", "pr 00:8001=FF", "io 00:8001", "rd 00:0101=00"}},
        {"emulation dp,X with D unaligned carries", with(emu, [](Regs& r) { r.d = 0x0180, r.x = 2; }),
         {0xB5, 0xFF}, {},
         {"op 00:8000=B5", "pr 00:8001=FF", "io 00:8001", "io 00:8001", "rd 00:0281=00"}},
        {"[dp],Y adds Y across banks", with(emu, [](Regs& r) { r.y = 2; }), {0xB7, 0x10},
         {{0x10, 0xFF}, {0x11, 0xFF}, {0x12, 0x12}},
         {"op 00:8000=B7", "pr 00:8001=10", "rd 00:0010=FF", "rd 00:0011=FF", "rd 00:0012=12",
          "rd 13:0001=00"}},
        {"16-bit absolute carries into the next bank", with(n16, [](Regs& r) { r.dbr = 0x12; }),
         {0xAD, 0xFF, 0xFF}, {},
         {"op 00:8000=AD", "pr 00:8001=FF", "pr 00:8002=FF", "rd 12:FFFF=00", "rd 13:0000=00"}},
        {"16-bit dp wraps in bank 0", with(n16, [](Regs& r) { r.d = 0xFF00; }), {0xA5, 0xFF}, {},
         {"op 00:8000=A5", "pr 00:8001=FF", "rd 00:FFFF=00", "rd 00:0000=00"}},
        {"16-bit stack relative wraps in bank 0", with(n16, [](Regs& r) { r.s = 0xFFF0; }),
         {0xA3, 0x0F}, {}, {"op 00:8000=A3", "pr 00:8001=0F", "io 00:8001", "rd 00:FFFF=00",
                            "rd 00:0000=00"}},
        {"16-bit (dp) data carries into the next bank", with(n16, [](Regs& r) { r.dbr = 0x12; }),
         {0xB2, 0x20}, {{0x20, 0xFF}, {0x21, 0xFF}},
         {"op 00:8000=B2", "pr 00:8001=20", "rd 00:0020=FF", "rd 00:0021=FF", "rd 12:FFFF=00",
          "rd 13:0000=00"}},
        {"16-bit (dp),Y carries across the bank", with(n16, [](Regs& r) { r.dbr = 0x12, r.y = 0x0010; }),
         {0xB1, 0x20}, {{0x20, 0xF8}, {0x21, 0xFF}},
         {"op 00:8000=B1", "pr 00:8001=20", "rd 00:0020=F8", "rd 00:0021=FF", "io 13:FF08",
          "rd 13:0008=00", "rd 13:0009=00"}},
        {"emulation (dp) pointer wraps in the page", emu, {0xB2, 0xFF}, {{0xFF, 0x34}, {0x00, 0x12}},
         {"op 00:8000=B2", "pr 00:8001=FF", "rd 00:00FF=34", "rd 00:0000=12", "rd 00:1234=00"}},
        {"(dp,X)", with(emu, [](Regs& r) { r.x = 4; }), {0xA1, 0x10}, {{0x14, 0x00}, {0x15, 0x30}},
         {"op 00:8000=A1", "pr 00:8001=10", "io 00:8001", "rd 00:0014=00", "rd 00:0015=30",
          "rd 00:3000=00"}},
        {"(sr),Y", with(n8, [](Regs& r) { r.s = 0x01F0, r.y = 1, r.dbr = 2; }), {0xB3, 0x03},
         {{0x1F3, 0x00}, {0x1F4, 0x40}},
         {"op 00:8000=B3", "pr 00:8001=03", "io 00:8001", "rd 00:01F3=00", "rd 00:01F4=40",
          "io 00:01F4", "rd 02:4001=00"}},
        {"abs,X without carry", with(emu, [](Regs& r) { r.x = 1; }), {0xBD, 0x10, 0x20}, {},
         {"op 00:8000=BD", "pr 00:8001=10", "pr 00:8002=20", "rd 00:2011=00"}},
        {"abs,X with carry: IO at the uncarried address", with(emu, [](Regs& r) { r.x = 0x20; }),
         {0xBD, 0xF0, 0x20}, {},
         {"op 00:8000=BD", "pr 00:8001=F0", "pr 00:8002=20", "io 00:2010", "rd 00:2110=00"}},
        {"abs,X with 16-bit index always pays", with(n16, [](Regs& r) { r.p = 0x20, r.x = 1; }),
         {0xBD, 0x10, 0x20}, {},
         {"op 00:8000=BD", "pr 00:8001=10", "pr 00:8002=20", "io 00:2011", "rd 00:2011=00"}},
        {"abs,Y across the bank", with(n8, [](Regs& r) { r.dbr = 1, r.p = 0x20, r.y = 0x0020; }),
         {0xB9, 0xF0, 0xFF}, {},
         {"op 00:8000=B9", "pr 00:8001=F0", "pr 00:8002=FF", "io 02:FF10", "rd 02:0010=00"}},
        {"STA abs,X always pays", with(emu, [](Regs& r) { r.x = 1, r.c = 0x55; }), {0x9D, 0x10, 0x20},
         {}, {"op 00:8000=9D", "pr 00:8001=10", "pr 00:8002=20", "io 00:2011", "wr 00:2011=55"}},
        {"long,X", with(n8, [](Regs& r) { r.x = 0x10; }), {0xBF, 0xF8, 0xFF, 0x7F}, {},
         {"op 00:8000=BF", "pr 00:8001=F8", "pr 00:8002=FF", "pr 00:8003=7F", "rd 80:0008=00"}},
        {"16-bit store writes low first", with(n16, [](Regs& r) { r.c = 0xBEEF; }), {0x8D, 0x00, 0x30},
         {}, {"op 00:8000=8D", "pr 00:8001=00", "pr 00:8002=30", "wr 00:3000=EF", "wr 00:3001=BE"}},
        {"16-bit immediate", n16, {0xA9, 0x34, 0x12}, {},
         {"op 00:8000=A9", "pr 00:8001=34", "pr 00:8002=12"}},
        {"LDX dp,Y", with(emu, [](Regs& r) { r.y = 3; }), {0xB6, 0x10}, {},
         {"op 00:8000=B6", "pr 00:8001=10", "io 00:8001", "rd 00:0013=00"}},
        {"emulation ASL abs: dummy write", emu, {0x0E, 0x34, 0x12}, {{0x1234, 0x41}},
         {"op 00:8000=0E", "pr 00:8001=34", "pr 00:8002=12", "rd 00:1234=41", "dw 00:1234=41",
          "wr 00:1234=82"}},
        {"native 8-bit ASL abs: IO in the middle", n8, {0x0E, 0x34, 0x12}, {{0x1234, 0x41}},
         {"op 00:8000=0E", "pr 00:8001=34", "pr 00:8002=12", "rd 00:1234=41", "io 00:1234",
          "wr 00:1234=82"}},
        {"16-bit INC abs writes high first", n16, {0xEE, 0x34, 0x12}, {{0x1234, 0xFF}},
         {"op 00:8000=EE", "pr 00:8001=34", "pr 00:8002=12", "rd 00:1234=FF", "rd 00:1235=00",
          "io 00:1235", "wr 00:1235=01", "wr 00:1234=00"}},
        {"ASL abs,X always pays", with(n8, [](Regs& r) { r.x = 1; }), {0x1E, 0x00, 0x12}, {},
         {"op 00:8000=1E", "pr 00:8001=00", "pr 00:8002=12", "io 00:1201", "rd 00:1201=00",
          "io 00:1201", "wr 00:1201=00"}},
        {"native BNE across a page takes 3", n8, {0xD0, 0xFA}, {},
         {"op 00:8000=D0", "pr 00:8001=FA", "io 00:8001"}},
        {"emulation BNE across a page takes 4", emu, {0xD0, 0xFA}, {},
         {"op 00:8000=D0", "pr 00:8001=FA", "io 00:8001", "io 00:8001"}},
        {"branch not taken", with(emu, [](Regs& r) { r.p = 0x36; }), {0xD0, 0x10}, {},
         {"op 00:8000=D0", "pr 00:8001=10"}},
        {"BRL", n8, {0x82, 0x00, 0x10}, {}, {"op 00:8000=82", "pr 00:8001=00", "pr 00:8002=10",
                                            "io 00:8002"}},
        {"JSR abs", emu, {0x20, 0x00, 0x90}, {},
         {"op 00:8000=20", "pr 00:8001=00", "pr 00:8002=90", "io 00:8002", "wr 00:01FF=80",
          "wr 00:01FE=02"}},
        {"JSL", n8, {0x22, 0x00, 0x90, 0x05}, {},
         {"op 00:8000=22", "pr 00:8001=00", "pr 00:8002=90", "wr 00:01FF=00", "io 00:01FF",
          "pr 00:8003=05", "wr 00:01FE=80", "wr 00:01FD=03"}},
        {"JSR (abs,X)", with(n8, [](Regs& r) { r.x = 2; }), {0xFC, 0x00, 0x90},
         {{0x9002, 0x00}, {0x9003, 0xA0}},
         {"op 00:8000=FC", "pr 00:8001=00", "wr 00:01FF=80", "wr 00:01FE=02", "pr 00:8002=90",
          "io 00:8002", "rd 00:9002=00", "rd 00:9003=A0"}},
        {"RTS", with(emu, [](Regs& r) { r.s = 0x01FD; }), {0x60}, {{0x1FE, 0x02}, {0x1FF, 0x90}},
         {"op 00:8000=60", "io 00:8001", "io 00:8001", "rd 00:01FE=02", "rd 00:01FF=90",
          "io 00:01FF"}},
        {"RTL", with(n8, [](Regs& r) { r.s = 0x01FC; }), {0x6B},
         {{0x1FD, 0x02}, {0x1FE, 0x90}, {0x1FF, 0x05}},
         {"op 00:8000=6B", "io 00:8001", "io 00:8001", "rd 00:01FD=02", "rd 00:01FE=90",
          "rd 00:01FF=05"}},
        {"JMP (abs) reads bank 0", with(n8, [](Regs& r) { r.dbr = 5; }), {0x6C, 0xFF, 0xFF},
         {{0xFFFF, 0x34}, {0x0000, 0x12}},
         {"op 00:8000=6C", "pr 00:8001=FF", "pr 00:8002=FF", "rd 00:FFFF=34", "rd 00:0000=12"}},
        {"JML [abs]", n8, {0xDC, 0x00, 0x30}, {},
         {"op 00:8000=DC", "pr 00:8001=00", "pr 00:8002=30", "rd 00:3000=00", "rd 00:3001=00",
          "rd 00:3002=00"}},
        {"PEA in emulation leaves page 1 during the instruction",
         with(emu, [](Regs& r) { r.s = 0x0100; }), {0xF4, 0x34, 0x12}, {},
         {"op 00:8000=F4", "pr 00:8001=34", "pr 00:8002=12", "wr 00:0100=12", "wr 00:00FF=34"}},
        {"PHA in emulation stays in page 1", with(emu, [](Regs& r) { r.s = 0x0100, r.c = 0x77; }),
         {0x48}, {}, {"op 00:8000=48", "io 00:8001", "wr 00:0100=77"}},
        {"PEI with penalty", with(n8, [](Regs& r) { r.d = 0x0001; }), {0xD4, 0x10},
         {{0x11, 0xCD}, {0x12, 0xAB}},
         {"op 00:8000=D4", "pr 00:8001=10", "io 00:8001", "rd 00:0011=CD", "rd 00:0012=AB",
          "wr 00:01FF=AB", "wr 00:01FE=CD"}},
        {"PER", n8, {0x62, 0x10, 0x00}, {},
         {"op 00:8000=62", "pr 00:8001=10", "pr 00:8002=00", "io 00:8002", "wr 00:01FF=80",
          "wr 00:01FE=13"}},
        {"PLB", with(n8, [](Regs& r) { r.s = 0x01FE; }), {0xAB}, {{0x1FF, 0x7E}},
         {"op 00:8000=AB", "io 00:8001", "io 00:8001", "rd 00:01FF=7E"}},
        {"WDM skips its byte unread", n8, {0x42, 0xEA}, {}, {"op 00:8000=42", "io 00:8001"}},
        {"XBA", n8, {0xEB}, {}, {"op 00:8000=EB", "io 00:8001", "io 00:8001"}},
        {"REP", n8, {0xC2, 0x30}, {}, {"op 00:8000=C2", "pr 00:8001=30", "io 00:8001"}},
        {"emulation BRK", emu, {0x00, 0xEA}, {{0xFFFE, 0x00}, {0xFFFF, 0xC0}},
         {"op 00:8000=00", "pr 00:8001=EA", "wr 00:01FF=80", "wr 00:01FE=02", "wr 00:01FD=34",
          "vec 00:FFFE=00", "vec 00:FFFF=C0"}},
        {"native COP pushes the bank", with(n8, [](Regs& r) { r.p = 0x31; }), {0x02, 0x01},
         {{0xFFE4, 0x00}, {0xFFE5, 0xC1}},
         {"op 00:8000=02", "pr 00:8001=01", "wr 00:01FF=00", "wr 00:01FE=80", "wr 00:01FD=02",
          "wr 00:01FC=31", "vec 00:FFE4=00", "vec 00:FFE5=C1"}},
        {"emulation RTI", with(emu, [](Regs& r) { r.s = 0x01FC; }), {0x40},
         {{0x1FD, 0x03}, {0x1FE, 0x00}, {0x1FF, 0x90}},
         {"op 00:8000=40", "io 00:8001", "io 00:8001", "rd 00:01FD=03", "rd 00:01FE=00",
          "rd 00:01FF=90"}},
        {"MVN one byte", with(n8, [](Regs& r) { r.x = 0x10, r.y = 0x20, r.c = 2; }),
         {0x54, 0x02, 0x01}, {{0x010010, 0x99}},
         {"op 00:8000=54", "pr 00:8001=02", "pr 00:8002=01", "rd 01:0010=99", "wr 02:0020=99",
          "io 02:0020", "io 02:0020"}},
        {"WAI", n8, {0xCB}, {}, {"op 00:8000=CB", "io 00:8001", "io 00:8001"}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stack writes and code from the previous row would otherwise be read by this one.
        bus.memory.assign(bus.memory.size(), 0);
        for (auto [at, v] : c.memory) bus.memory[at] = v;
        start(c.regs, c.code);
        // A jump or branch row ends before the target is fetched, so its destination is not part
        // of this check.
        EXPECT_EQ(step(), c.trace);
    }
}

// Every opcode's cycles in native mode with 8-bit registers, D = 0 and zero
// operands: branches taken when their flag is clear.
TEST_F(Cpu816, CyclesOfEveryOpcode) {
    // Indexed by opcode, high digit as the row and low digit as the column. X, Y and the low byte
    // of D are zero, so no index carry or direct page penalty is included: BD (LDA abs,X) costs 4
    // here, while 9D (STA abs,X) costs 5 because stores pay regardless. The block moves at 44 and
    // 54 are counted for a single byte.
    static const u8 cycles[256] = {
        8, 6, 8, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
        3, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
        6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
        2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
        7, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
        3, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
        6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
        2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
        3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
        3, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
        2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
        2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
        2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
        3, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
        2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
        2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
    };
    // The counter is an int because a u8 could never reach 256 and the loop would not end.
    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE(op);
        bus.memory.assign(bus.memory.size(), 0);
        // A full restart for each opcode matters after CB and DB, which leave the core waiting or
        // stopped. Three zero bytes cover the longest operand.
        start(Regs{true, 0x30}, {static_cast<u8>(op), 0, 0, 0});
        EXPECT_EQ(cpu.step(), cycles[op]);
    }
}

// Checks the status byte the observer gets. From 0x9F to 0x9C only the two low bits drop, because
// an internal cycle has neither VDA nor VPA. From 0x9F to 0x8B the bits in 0x14 drop, which are
// those for E and X.
TEST_F(Cpu816, StatusByteReported) {
    start(Regs{}, {0xEA});
    step();
    // Stops the test on a wrong count, so the indexing below stays within the vector.
    ASSERT_EQ(bus.seen.size(), 2u);
    EXPECT_EQ(bus.seen[0].status, 0x9F);  // opcode fetch, E, M, X
    EXPECT_TRUE(bus.seen[0].sync);
    EXPECT_EQ(bus.seen[1].status, 0x9C);  // internal cycle
    start(Regs{true, 0x20}, {0xEA});       // native, M set, X clear
    step();
    EXPECT_EQ(bus.seen[0].status, 0x8B);
    // The data cycles of a read-modify-write carry the lock bit, to the bus as well.
    start(Regs{true, 0x30}, {0xE6, 0x10});
    step();
    ASSERT_EQ(bus.seen.size(), 5u);
    // The operand fetch comes before the locked part of INC dp; the lock covers the read, the
    // internal cycle and the write.
    EXPECT_EQ(bus.seen[1].status & 0x20, 0);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(bus.seen[i].status & 0x20, 0x20) << i;
    // Internal cycles also have an entry in accesses, so here index 2 is the read and index 4 the
    // write, as in seen.
    EXPECT_EQ(bus.accesses[2].kind, KIND_VDA | KIND_LOCK);
    EXPECT_EQ(bus.accesses[4].kind, KIND_VDA | KIND_LOCK);
}

// In emulation mode the observer is told of a dummy write in the middle of ASL abs, but the bus
// must get an idle cycle there. A device register would otherwise be written twice.
TEST_F(Cpu816, BusSeesOnlyRealAccessesOfEmulationRmw) {
    // Seeding before start works because start clears the log but not memory.
    bus.memory[0x1234] = 0x41;
    start(Regs{}, {0x0E, 0x34, 0x12});
    cpu.step();
    using A = FlatBus24::Access;
    const u8 e = KIND_E;
    // The low kind bits are 3 for the opcode fetch, 2 for operand bytes and 1 for data. The lock
    // bit is on the read and on the write of 0x82, which is 0x41 shifted left.
    EXPECT_EQ(bus.accesses,
              (std::vector<A>{{'R', 0x8000, 0x0E, u8(3 | e), false},
                              {'R', 0x8001, 0x34, u8(2 | e), false},
                              {'R', 0x8002, 0x12, u8(2 | e), false},
                              {'R', 0x1234, 0x41, u8(1 | e | KIND_LOCK), false},
                              {'I', 0, 0, 0, false},
                              {'W', 0x1234, 0x82, u8(1 | e | KIND_LOCK), false}}));
}

// Each step moves one byte and leaves PC on the opcode until the count runs out, so an interrupt
// can be taken between bytes.
TEST_F(Cpu816, BlockMoveOneBytePerStep) {
    for (int i = 0; i < 3; ++i) bus.memory[0x010010 + i] = static_cast<u8>(0xA0 + i);
    // C holds the length minus one, so 2 moves three bytes. The destination bank comes first in
    // the code: 02, then source bank 01.
    start(Regs{true, 0x30, 0, 0, 0x10, 0x20, 0x01FF, 2}, {0x54, 0x02, 0x01});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cpu.step(), 7u);
        // After the first two bytes PC is back at 0x8000; the third takes C below zero and lets PC
        // pass the three-byte instruction.
        EXPECT_EQ(cpu.PC, i < 2 ? 0x8000 : 0x8003);
    }
    EXPECT_EQ(cpu.C, 0xFFFF);
    // The move leaves DBR at the destination bank, though it started at 0.
    EXPECT_EQ(cpu.DBR, 2);
    EXPECT_EQ(cpu.X, 0x13);
    EXPECT_EQ(cpu.Y, 0x23);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bus.memory[0x020020 + i], 0xA0 + i);

    // MVP walks down; 8-bit index registers wrap in 8 bits.
    start(Regs{true, 0x30, 0, 0, 0x00, 0x01, 0x01FF, 1}, {0x44, 0x03, 0x03});
    // C = 1 moves two bytes. X goes 00, FF, FE and Y goes 01, 00, FF, with no borrow into a high
    // byte.
    cpu.step();
    cpu.step();
    EXPECT_EQ(cpu.X, 0xFE);
    EXPECT_EQ(cpu.Y, 0xFF);
    EXPECT_EQ(cpu.PC, 0x8003);
}

// One addition or subtraction with its expected result and flags.
struct ArithCase {
    const char* name;
    // True clears M, giving a 16-bit accumulator and a two-byte immediate operand.
    bool w16;
    u8 opcode;  // immediate ADC or SBC
    bool decimal;
    // Carry going in. For SBC a set carry means no borrow, so rows that subtract exactly m have it
    // true.
    bool carry;
    u16 a, m;
    u16 result;
    // Expected C, V, Z and N afterwards.
    bool c, v, z, n;
};

// Covers ADC and SBC in binary and decimal at both widths. In decimal, V comes from the sum before
// the top digit is corrected: 58 + 46 + 1 first gives A5, which is negative and sets V, and the
// correction then gives 05 with carry.
TEST_F(Cpu816, Arithmetic) {
    const ArithCase cases[] = {
        {"dec16 9999+0001", true, 0x69, true, false, 0x9999, 0x0001, 0x0000, true, false, true, false},
        {"dec16 1234+4321", true, 0x69, true, false, 0x1234, 0x4321, 0x5555, false, false, false, false},
        {"dec16 0999+0001+c", true, 0x69, true, true, 0x0999, 0x0001, 0x1001, false, false, false, false},
        {"dec8 99+01", false, 0x69, true, false, 0x99, 0x01, 0x00, true, false, true, false},
        {"dec8 58+46+c", false, 0x69, true, true, 0x58, 0x46, 0x05, true, true, false, false},
        {"dec8 00-01", false, 0xE9, true, true, 0x00, 0x01, 0x99, false, false, false, true},
        {"dec8 10-01", false, 0xE9, true, true, 0x10, 0x01, 0x09, true, false, false, false},
        {"dec16 1000-0001", true, 0xE9, true, true, 0x1000, 0x0001, 0x0999, true, false, false, false},
        {"dec16 0000-0001", true, 0xE9, true, true, 0x0000, 0x0001, 0x9999, false, false, false, true},
        {"bin8 7F+01 overflows", false, 0x69, false, false, 0x7F, 0x01, 0x80, false, true, false, true},
        {"bin16 FFFF+0001", true, 0x69, false, false, 0xFFFF, 0x0001, 0x0000, true, false, true, false},
        {"bin16 8000-0001 overflows", true, 0xE9, false, true, 0x8000, 0x0001, 0x7FFF, true, true, false,
         false},
        {"bin8 00-01 borrows", false, 0xE9, false, true, 0x00, 0x01, 0xFF, false, false, false, true},
    };
    for (const ArithCase& c : cases) {
        SCOPED_TRACE(c.name);
        // X stays set at both widths, and only M changes. A 16-bit decimal row with carry in gives
        // 0x10 + 0x08 + 1 = 0x19.
        u8 p = static_cast<u8>((c.w16 ? 0x10 : 0x30) | (c.decimal ? 0x08 : 0) | (c.carry ? 1 : 0));
        std::vector<u8> code{c.opcode, static_cast<u8>(c.m)};
        // The operand length follows M; without this byte a 16-bit instruction would take whatever
        // lies next in memory as its high byte.
        if (c.w16) code.push_back(static_cast<u8>(c.m >> 8));
        // Puts a marker in the high byte for 8-bit rows, so an operation that spills into B is
        // noticed below.
        u16 a = c.w16 ? c.a : static_cast<u16>(c.a | 0xAB00);
        start(Regs{true, p, 0, 0, 0, 0, 0x01FF, a}, code);
        cpu.step();
        u16 got = c.w16 ? cpu.C : static_cast<u16>(cpu.C & 0xFF);
        EXPECT_EQ(got, c.result);
        if (!c.w16) {
            EXPECT_EQ(cpu.C >> 8, 0xAB);  // B is kept
        }
        EXPECT_EQ(bool(cpu.P & 0x01), c.c);
        EXPECT_EQ(bool(cpu.P & 0x40), c.v);
        EXPECT_EQ(bool(cpu.P & 0x02), c.z);
        EXPECT_EQ(bool(cpu.P & 0x80), c.n);
    }
}

// Start state, code and the full register state expected afterwards. Fields not listed in want
// keep their defaults, so a row also checks that those registers were left alone.
struct RegCase {
    const char* name;
    Regs regs;
    // May hold more than one instruction, such as CLC then XCE; stepping goes on until PC passes
    // the end.
    std::vector<u8> code;
    Regs want;  // native flag is the expected E == 0
};

// Checks register side effects, chiefly at width and mode changes. XCE swaps carry with E:
// entering emulation from P = 0x01 clears C, sets M and X for 0x30, and turns S = 0x2345 into
// 0x0145. PLD in emulation pulls from 0200 and 0201, reaching S = 0x0201, and is then put back to
// 0x0101.
TEST_F(Cpu816, RegisterEffects) {
    const RegCase cases[] = {
        {"SEP #$10 clears the index high bytes", Regs{true, 0x00, 0, 0, 0x1234, 0x5678}, {0xE2, 0x10},
         Regs{true, 0x10, 0, 0, 0x34, 0x78}},
        {"REP #$30 in emulation keeps M and X", Regs{false, 0x34}, {0xC2, 0x30}, Regs{false, 0x34}},
        {"XCE into emulation", Regs{true, 0x01, 0, 0, 0x1234, 0x5678, 0x2345},
         {0xFB}, Regs{false, 0x30, 0, 0, 0x34, 0x78, 0x0145}},
        {"XCE out of emulation keeps M and X", Regs{false, 0x34}, {0x18, 0xFB},
         Regs{true, 0x35}},
        {"8-bit TXA keeps B", Regs{true, 0x30, 0, 0, 0x80, 0, 0x01FF, 0x1200}, {0x8A},
         Regs{true, 0xB0, 0, 0, 0x80, 0, 0x01FF, 0x1280}},
        {"TAX 16-bit index from 8-bit A takes all of C", Regs{true, 0x20, 0, 0, 0, 0, 0x01FF, 0x1234},
         {0xAA}, Regs{true, 0x20, 0, 0, 0x1234, 0, 0x01FF, 0x1234}},
        {"TCD moves 16 bits", Regs{true, 0x30, 0, 0, 0, 0, 0x01FF, 0x8000}, {0x5B},
         Regs{true, 0xB0, 0x8000, 0, 0, 0, 0x01FF, 0x8000}},
        {"TXS in emulation keeps page 1", Regs{false, 0x34, 0, 0, 0x42}, {0x9A},
         Regs{false, 0x34, 0, 0, 0x42, 0, 0x0142}},
        {"TSX 8-bit", Regs{true, 0x30, 0, 0, 0, 0, 0x0280}, {0xBA},
         Regs{true, 0xB0, 0, 0, 0x80, 0, 0x0280}},
        {"XBA sets N Z from A", Regs{true, 0x30, 0, 0, 0, 0, 0x01FF, 0x8000}, {0xEB},
         Regs{true, 0xB0, 0, 0, 0, 0, 0x01FF, 0x0080}},
        {"16-bit DEX wraps", Regs{true, 0x20}, {0xCA}, Regs{true, 0xA0, 0, 0, 0xFFFF}},
        {"BIT immediate sets Z only", Regs{true, 0x30, 0, 0, 0, 0, 0x01FF, 0x01}, {0x89, 0xC0},
         Regs{true, 0x32, 0, 0, 0, 0, 0x01FF, 0x01}},
        {"16-bit BIT dp takes N V from bits 15 14", Regs{true, 0x00}, {0x24, 0x10},
         Regs{true, 0xC2}},
        {"PLD emulation restores page 1", Regs{false, 0x34, 0, 0, 0, 0, 0x01FF}, {0x2B},
         Regs{false, 0x36, 0, 0, 0, 0, 0x0101}},
        {"16-bit CPX", Regs{true, 0x20, 0, 0, 0x1234}, {0xE0, 0x34, 0x12},
         Regs{true, 0x23, 0, 0, 0x1234}},
        {"TSB 16-bit", Regs{true, 0x00, 0, 0, 0, 0, 0x01FF, 0x0F0F}, {0x04, 0x10},
         Regs{true, 0x02, 0, 0, 0, 0, 0x01FF, 0x0F0F}},
    };
    for (const RegCase& c : cases) {
        SCOPED_TRACE(c.name);
        bus.memory.assign(bus.memory.size(), 0);
        // The TSB row reads the same word: 0xC000 shares no bits with 0x0F0F, so Z is set.
        bus.memory[0x11] = 0xC0;  // BIT dp,16: high byte C0
        start(c.regs, c.code);
        while (cpu.PC < 0x8000 + c.code.size()) cpu.step();
        EXPECT_EQ(cpu.E, c.want.native ? 0 : 1);
        EXPECT_EQ(cpu.P, c.want.p);
        EXPECT_EQ(cpu.D, c.want.d);
        EXPECT_EQ(cpu.X, c.want.x);
        EXPECT_EQ(cpu.Y, c.want.y);
        EXPECT_EQ(cpu.S, c.want.s);
        EXPECT_EQ(cpu.C, c.want.c);
    }
}

// An abort on a store does not hold back the write, but the core then enters the abort handler
// with the address of the store itself, so returning from the handler runs it again.
TEST_F(Cpu816, AbortOnWriteKeepsTheByteAndRestoresRegisters) {
    set_vector(0xFFE8, 0xA000);
    bus.abort_type = 'W';
    // The bus raises the abort when an access of this type hits this address; the pushes made
    // during the entry do not match it.
    bus.abort_address = 0x3000;
    // LDX #$07 then STA $3000 with a 16-bit X load in the same... one instruction each.
    start(Regs{true, 0x30, 0, 0, 0, 0, 0x01FF, 0x5A}, {0x8D, 0x00, 0x30});
    cpu.DBR = 0;
    Trace t = step();
    EXPECT_EQ(bus.memory[0x3000], 0x5A);
    EXPECT_EQ(cpu.PC, 0xA000);
    EXPECT_EQ(cpu.PBR, 0);
    // Pushed: bank, then the address of the aborted opcode, then P.
    EXPECT_EQ(bus.memory[0x01FF], 0x00);
    EXPECT_EQ(bus.memory[0x01FE], 0x80);
    EXPECT_EQ(bus.memory[0x01FD], 0x00);
    // P is pushed before the entry sets I, so the stack holds 0x30.
    EXPECT_EQ(bus.memory[0x01FC], 0x30);
    EXPECT_EQ(cpu.S, 0x01FB);
    EXPECT_EQ(t.back(), "vec 00:FFE9=A0");
    // 4 cycles for the store, then 8 for the native entry: two before the pushes, four pushes and
    // two vector reads.
    EXPECT_EQ(t.size(), 4u + 8u);
}

// An abort must discard what the instruction already changed in the registers. A load is tried in
// emulation mode first, then RTI, which changes many registers at once.
TEST_F(Cpu816, AbortOnReadUndoesTheLoad) {
    set_vector(0xFFF8, 0xB000);
    bus.abort_type = 'R';
    bus.abort_address = 0x3000;
    bus.memory[0x3000] = 0x80;
    start(Regs{false, 0x36, 0, 0, 0, 0, 0x01FF, 0x1111}, {0xAD, 0x00, 0x30});
    cpu.step();
    // The load would have put 0x80 into A, so the old value shows it was undone.
    EXPECT_EQ(cpu.C, 0x1111);
    EXPECT_EQ(cpu.PC, 0xB000);
    // Z is still set; loading 0x80 would have cleared it and set N.
    EXPECT_EQ(cpu.P, 0x36 | 0x04);
    EXPECT_EQ(bus.memory[0x01FF], 0x80);
    EXPECT_EQ(bus.memory[0x01FE], 0x00);
    EXPECT_EQ(bus.memory[0x01FD], 0x26);  // B clear in the pushed copy
    // RTI aborted at its last pull: P, S, PC and the bank are all put back.
    set_vector(0xFFE8, 0xA000);
    bus.abort_address = 0x01FF;
    // Pull order from S + 1: P, PC low, PC high, bank. The abort address is the bank byte, so the
    // other three have been pulled by then.
    bus.load(0x01FC, {0x00, 0x34, 0x12, 0x05});
    start(Regs{true, 0x30, 0, 0, 0, 0, 0x01FB}, {0x40});
    cpu.step();
    EXPECT_EQ(cpu.PC, 0xA000);
    EXPECT_EQ(cpu.PBR, 0);
    EXPECT_EQ(cpu.P, 0x34);
    // S returns to 0x01FB first, then four pushes take it to 0x01F7. Without the restore the
    // pushes would start at 0x01FF.
    EXPECT_EQ(cpu.S, 0x01F7);
    EXPECT_EQ(bus.memory[0x01FA], 0x80);  // the return address is the RTI's
    EXPECT_EQ(bus.memory[0x01F9], 0x00);
    EXPECT_EQ(bus.memory[0x01F8], 0x30);
}

// Calls irq and nmi directly; each runs its entry at once, without a step. Covers a wait that is
// served, a wait ended while masked, a stopped core and an NMI in emulation mode.
TEST_F(Cpu816, Interrupts) {
    // Each vector has its own target, so PC shows which one was used.
    set_vector(0xFFEE, 0xC000);
    set_vector(0xFFEA, 0xD000);
    set_vector(0xFFFA, 0xE000);
    start(Regs{true, 0x30, 0, 0, 0, 0, 0x01FF}, {0xCB});  // WAI
    // Moved to bank 12 after start, so the opcode is planted there as well. A nonzero bank shows
    // that PBR is pushed and then cleared.
    cpu.PBR = 0x12;
    bus.memory[0x128000] = 0xCB;
    cpu.step();
    EXPECT_EQ(cpu.run_state, 1u);
    bus.clear_log();
    EXPECT_EQ(cpu.step(), 1u);  // idle: no observer call
    EXPECT_TRUE(bus.seen.empty());
    // The pushed return address is 8001, after the WAI, so the handler returns to the next
    // instruction.
    cpu.irq();
    EXPECT_EQ(bus.trace(), (Trace{"io 12:8001", "io 12:8001", "wr 00:01FF=12", "wr 00:01FE=80",
                                  "wr 00:01FD=01", "wr 00:01FC=30", "vec 00:FFEE=00",
                                  "vec 00:FFEF=C0"}));
    EXPECT_EQ(cpu.PBR, 0);
    EXPECT_EQ(cpu.PC, 0xC000);
    EXPECT_EQ(cpu.P, 0x34);

    // IRQ with I set ends a wait without an entry.
    start(Regs{true, 0x34, 0, 0, 0, 0, 0x01FF}, {0xCB, 0xEA});
    cpu.step();
    bus.clear_log();
    cpu.irq();
    EXPECT_TRUE(bus.seen.empty());
    EXPECT_EQ(cpu.run_state, 0u);
    // PC already points past the WAI and execution simply goes on with the next instruction.
    EXPECT_EQ(cpu.PC, 0x8001);

    // NMI while stopped does nothing; reset leaves the stopped state.
    start(Regs{}, {0xDB});
    cpu.step();
    EXPECT_EQ(cpu.run_state, 2u);
    bus.clear_log();
    cpu.nmi();
    cpu.irq();
    EXPECT_TRUE(bus.seen.empty());
    EXPECT_EQ(cpu.run_state, 2u);

    // Emulation NMI pushes P with B clear and clears D.
    start(Regs{false, 0x3C, 0, 0, 0, 0, 0x01FF}, {0xEA});
    cpu.nmi();
    EXPECT_EQ(bus.memory[0x01FD], 0x2C);
    EXPECT_EQ(cpu.P, 0x34);
    EXPECT_EQ(cpu.PC, 0xE000);
    cpu.reset();
    EXPECT_EQ(cpu.run_state, 0u);
}

// LDA abs takes 4 cycles, and the 2 wait states on its data read make 6, both in the returned
// count and in the cycle number of the last report.
TEST_F(Cpu816, WaitStatesCountInCycles) {
    bus.wait_address = 0x3000;
    bus.wait_states = 2;
    start(Regs{}, {0xAD, 0x00, 0x30});
    EXPECT_EQ(cpu.step(), 6u);
    EXPECT_EQ(bus.seen.back().cycle, 6u);
}

// In native mode S is a full 16-bit register, so a push at 0100 goes on to 00FF and the pull comes
// back over the same boundary.
TEST_F(Cpu816, NativeStackLeavesPageOne) {
    start(Regs{true, 0x30, 0, 0, 0, 0, 0x0100, 0x77}, {0x48, 0x68});
    cpu.step();
    EXPECT_EQ(cpu.S, 0x00FF);
    EXPECT_EQ(bus.memory[0x0100], 0x77);
    // Clears the accumulator so that the 0x77 below can only come from the pull.
    cpu.C = 0;
    cpu.step();
    EXPECT_EQ(cpu.C, 0x77);
    EXPECT_EQ(cpu.S, 0x0100);
    // JSL in emulation pushes across the page and comes back to page 1.
    start(Regs{false, 0x34, 0, 0, 0, 0, 0x0101}, {0x22, 0x00, 0x90, 0x01});
    cpu.step();
    EXPECT_EQ(bus.memory[0x0101], 0x00);
    EXPECT_EQ(bus.memory[0x0100], 0x80);
    // The pushed address is 8003, the last byte of the four-byte JSL, as RTL adds one. The third
    // push lands outside page 1.
    EXPECT_EQ(bus.memory[0x00FF], 0x03);
    // Three pushes from 0x0101 give 0x00FE; the high byte is set back to 01 only when the
    // instruction ends.
    EXPECT_EQ(cpu.S, 0x01FE);
    EXPECT_EQ(cpu.PBR, 1);
}

}  // namespace
}  // namespace qze::test
