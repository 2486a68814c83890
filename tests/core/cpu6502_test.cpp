/*
 * Checks Cpu6502 cycle by cycle in its NMOS and W65C02S variants. Hand-written cases go through
 * run_cases(), which sets registers from text, performs one step, interrupt or reset on a flat bus
 * and compares the recorded accesses and final registers with expected text. Two sweeps then cover
 * the cycles and lengths of all 256 opcodes, and immediate ADC and SBC over all operand pairs, the
 * latter against reference functions written here. The bus also serves as the core's observer in
 * the traced tests, and its error text must stay empty.
 */
#include "core/cpu6502.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/flat_bus.h"

namespace qze::emu {
namespace {

using test::FlatBus;

constexpr u32 NMOS = Cpu6502::NMOS;
constexpr u32 CMOS = Cpu6502::W65C02S;

// Registers as text, "A=05 P=24 PC=0400 R=1 S=fd": R is the run state.
void set_regs(Cpu6502& cpu, const std::string& text) {
    // Tokens are applied from left to right, so a later one wins; run_cases() relies on this by
    // putting its PC and S defaults in front of the case's own text. Values are hexadecimal
    // without a prefix.
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        auto eq = token.find('=');
        std::string name = token.substr(0, eq);
        unsigned v = static_cast<unsigned>(std::stoul(token.substr(eq + 1), nullptr, 16));
        if (name == "A") cpu.A = static_cast<u8>(v);
        else if (name == "X") cpu.X = static_cast<u8>(v);
        else if (name == "Y") cpu.Y = static_cast<u8>(v);
        else if (name == "S") cpu.S = static_cast<u8>(v);
        else if (name == "P") cpu.P = static_cast<u8>(v);
        else if (name == "PC") cpu.PC = static_cast<u16>(v);
        else if (name == "R") cpu.run_state = v;
        else ADD_FAILURE() << "unknown register " << name;
    }
}

// The registers named in `like`, in its order, with the core's values.
std::string regs_like(const Cpu6502& cpu, const std::string& like) {
    // Registers that a case does not name go unchecked. PC gets four digits, R a decimal number
    // and the others two digits, in lower case. Expected text has to be written the same way, as
    // in PC=a000 S=fa, or the strings will not compare equal.
    std::istringstream in(like);
    std::string token;
    std::string out;
    char text[16];
    while (in >> token) {
        std::string name = token.substr(0, token.find('='));
        unsigned v = 0;
        if (name == "A") v = cpu.A;
        else if (name == "X") v = cpu.X;
        else if (name == "Y") v = cpu.Y;
        else if (name == "S") v = cpu.S;
        else if (name == "P") v = cpu.P;
        else if (name == "PC") v = cpu.PC;
        else if (name == "R") v = cpu.run_state;
        if (name == "PC")
            std::snprintf(text, sizeof text, "%04x", v);
        else if (name == "R")
            std::snprintf(text, sizeof text, "%u", v);
        else
            std::snprintf(text, sizeof text, "%02x", v);
        if (!out.empty()) out += ' ';
        out += name + "=" + text;
    }
    return out;
}

struct Rig {
    // Declared before the core, whose constructor takes its address.
    FlatBus bus;
    Cpu6502 cpu;
    // One bus acts as memory and as observer. The observer pointer refers into this object, so a
    // copied Rig would still point at the first one's bus.
    explicit Rig(u32 variant) : cpu(&bus, variant) { cpu.observer = &bus; }
};

// STEP runs one instruction or idle cycle; the others call the core's entry points directly, with
// no instruction before them.
enum class Action { STEP, IRQ, NMI, RESET };

struct Case {
    const char* name;
    u32 variant;
    std::vector<u8> code;  // at PC
    const char* before;    // registers; PC defaults to 0400, S to fd
    std::vector<std::pair<u16, u8>> memory;
    // One token per bus cycle: r or w with address and value, or i for an idle cycle. A final s
    // marks the opcode fetch and v a vector read, so rfffe=00v is the low byte of the IRQ vector.
    const char* trace;  // every cycle; "=dd" may be left out
    const char* after;
    Action action = Action::STEP;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.variant == CMOS ? " (W65C02S)" : " (NMOS)"));
        Rig rig(c.variant);
        set_regs(rig.cpu, std::string("PC=0400 S=fd ") + c.before);
        // Registers come first because the code goes wherever PC now points, which a case may have
        // moved, as PC=10fd does. The memory pairs follow and would overwrite code at the same
        // address.
        rig.bus.load(rig.cpu.PC, c.code);
        for (auto [address, value] : c.memory) rig.bus.memory[address] = value;
        // The difference is what counts, so a case does not depend on the counter's starting
        // value.
        u64 start = rig.cpu.cycles;
        u32 took = 0;
        switch (c.action) {
            case Action::STEP: took = rig.cpu.step(); break;
            case Action::IRQ: rig.cpu.irq(); break;
            case Action::NMI: rig.cpu.nmi(); break;
            case Action::RESET: rig.cpu.reset(); break;
        }
        // The expected text doubles as the pattern for the printout, so a token without a value is
        // compared by its address and markers alone.
        EXPECT_EQ(c.trace, rig.bus.trace_like(c.trace));
        EXPECT_EQ(c.after, regs_like(rig.cpu, c.after));
        // With no wait states one log entry is one cycle. Idle cycles are logged too, and an
        // interrupt that is masked must cost none.
        EXPECT_EQ(rig.cpu.cycles - start, rig.bus.log.size());
        if (c.action == Action::STEP) {
            EXPECT_EQ(took, rig.bus.log.size());
        }
        EXPECT_EQ("", rig.bus.observer_error());
    }
}

TEST(Cpu6502, ResetOfANewCore) {
    for (u32 variant : {NMOS, CMOS}) {
        SCOPED_TRACE(variant);
        Rig rig(variant);
        rig.bus.set_vector(0xFFFC, 0x8000);
        rig.cpu.reset();
        // PC and S start at zero, so the first two reads are at 0000 and the three stack reads at
        // 0100, 01ff and 01fe, wrapping inside page one. S ends at 00 - 3 = fd. With two vector
        // reads that makes 7 cycles.
        const char* want = "r0000 r0000 r0100 r01ff r01fe rfffc=00v rfffd=80v";
        EXPECT_EQ(want, rig.bus.trace_like(want));
        EXPECT_EQ(rig.cpu.S, 0xFD);
        // Interrupt disable, 0x04, together with the unused bit 5, 0x20.
        EXPECT_EQ(rig.cpu.P, 0x24);
        EXPECT_EQ(rig.cpu.PC, 0x8000);
        EXPECT_EQ(rig.cpu.cycles, 7u);
        // The flag goes with the vector reads, so it must be down again once the last one is done.
        EXPECT_FALSE(rig.cpu.vector_pull);
        EXPECT_EQ("", rig.bus.observer_error());
    }
}

TEST(Cpu6502, InterruptsAndReset) {
    // Each vector has its own target, so PC tells which was taken: 9000 for NMI, 8000 for reset,
    // a000 for IRQ and BRK.
    const std::vector<std::pair<u16, u8>> vectors = {{0xFFFA, 0x00}, {0xFFFB, 0x90}, {0xFFFC, 0x00},
                                                     {0xFFFD, 0x80}, {0xFFFE, 0x00}, {0xFFFF, 0xA0}};
    // Two discarded reads at PC, then PC and status pushed, then the vector. Status c3 goes out as
    // e3: bit 5 is set and B, 0x10, stays clear. That is how a handler tells an IRQ from a BRK,
    // which pushes f3.
    const char* irq_trace = "r0400 r0400 w01fd=04 w01fc=00 w01fb=e3 rfffe=00v rffff=a0v";
    // R=1 is waiting and R=2 stopped. A masked IRQ costs no cycle but still ends a wait; in the
    // stopped state IRQ and NMI do nothing, and reset brings the core back. Reset runs the stack
    // cycles as reads, so S drops by three, 10 to 0d, with nothing written. P=db becomes ef on the
    // NMOS, as 24 is ORed in and B dropped; the W65C02S also clears D, giving e7 from the same
    // start.
    run_cases({
        {"irq", NMOS, {}, "P=c3", vectors, irq_trace, "PC=a000 S=fa P=c7", Action::IRQ},
        {"irq keeps D on the NMOS", NMOS, {}, "P=2b", vectors, "r0400 r0400 w01fd w01fc w01fb=2b rfffe=00v rffff=a0v", "P=2f", Action::IRQ},
        {"irq clears D on the W65C02S", CMOS, {}, "P=2b", vectors, "r0400 r0400 w01fd w01fc w01fb=2b rfffe=00v rffff=a0v", "P=27", Action::IRQ},
        {"irq masked", NMOS, {}, "P=24", vectors, "", "PC=0400 S=fd P=24 R=0", Action::IRQ},
        {"irq masked ends a wait", CMOS, {}, "P=24 R=1", vectors, "", "PC=0400 S=fd R=0", Action::IRQ},
        {"irq taken from a wait", CMOS, {}, "P=20 R=1", vectors, "r0400 r0400 w01fd w01fc w01fb=20 rfffe=00v rffff=a0v", "PC=a000 R=0", Action::IRQ},
        {"irq ignored when stopped", CMOS, {}, "P=20 R=2", vectors, "", "PC=0400 R=2", Action::IRQ},
        {"nmi ignores I", NMOS, {}, "P=24", vectors, "r0400 r0400 w01fd=04 w01fc=00 w01fb=24 rfffa=00v rfffb=90v", "PC=9000 S=fa P=24", Action::NMI},
        {"nmi ends a wait", CMOS, {}, "P=24 R=1", vectors, "r0400 r0400 w01fd w01fc w01fb=24 rfffa=00v rfffb=90v", "PC=9000 R=0", Action::NMI},
        {"nmi ignored when stopped", NMOS, {}, "P=20 R=2", vectors, "", "PC=0400 R=2", Action::NMI},
        {"reset keeps D on the NMOS", NMOS, {}, "P=db S=10", vectors, "r0400 r0400 r0110 r010f r010e rfffc=00v rfffd=80v", "PC=8000 S=0d P=ef", Action::RESET},
        {"reset clears D on the W65C02S", CMOS, {}, "P=db", vectors, "r0400 r0400 r01fd r01fc r01fb rfffc=00v rfffd=80v", "PC=8000 S=fa P=e7", Action::RESET},
        {"reset leaves the stopped state", NMOS, {}, "R=2", vectors, "r0400 r0400 r01fd r01fc r01fb rfffc=00v rfffd=80v", "PC=8000 R=0", Action::RESET},
        {"brk", NMOS, {0x00, 0xEE}, "P=c3", vectors, "r0400=00s r0401=ee w01fd=04 w01fc=02 w01fb=f3 rfffe=00v rffff=a0v", "PC=a000 S=fa P=c7"},
        {"brk clears D on the W65C02S", CMOS, {0x00, 0xEE}, "P=28", vectors, "r0400=00s r0401 w01fd w01fc w01fb=38 rfffe=00v rffff=a0v", "P=24"},
        {"rti drops B", NMOS, {0x40}, "S=fa", {{0x1FB, 0xFF}, {0x1FC, 0x34}, {0x1FD, 0x12}}, "r0400=40s r0401 r01fa r01fb=ff r01fc=34 r01fd=12", "PC=1234 S=fd P=ef"},
        {"wai", CMOS, {0xCB}, "", {}, "r0400=cbs r0401 r0401", "PC=0401 R=1"},
        {"stp", CMOS, {0xDB}, "", {}, "r0400=dbs r0401 r0401", "PC=0401 R=2"},
        {"jam", NMOS, {0x02}, "", {}, "r0400=02s r0401", "PC=0401 R=2"},
        {"waiting is an idle cycle", CMOS, {0xEA}, "R=1", {}, "i", "PC=0400 R=1"},
        {"stopped is an idle cycle", NMOS, {0xEA}, "R=2", {}, "i", "PC=0400 R=2"},
    });
}

TEST(Cpu6502, AddressingModes) {
    // When indexing carries into the high byte, 12ff + 1 makes the NMOS read 1200, the address
    // before the carry, and then 1300, while the W65C02S reads its last operand byte again.
    // Indexed stores spend that cycle even without a carry, since a write to a half-formed address
    // could not be undone. Zero page sums stay in page zero: ff + 02 is 01, and a pointer at ff
    // takes its high byte from 00.
    run_cases({
        {"implied", NMOS, {0xE8}, "X=ff", {}, "r0400=e8s r0401", "PC=0401 X=00 P=22"},
        {"accumulator", NMOS, {0x0A}, "A=81", {}, "r0400=0as r0401", "PC=0401 A=02 P=21"},
        {"immediate", NMOS, {0xA9, 0x80}, "", {}, "r0400=a9s r0401=80", "PC=0402 A=80 P=a0"},
        {"zero page", NMOS, {0xA5, 0x10}, "", {{0x10, 0x42}}, "r0400=a5s r0401=10 r0010=42", "A=42"},
        {"zero page,X wraps", NMOS, {0xB5, 0xFF}, "X=02", {{0x01, 0x42}}, "r0400=b5s r0401=ff r00ff r0001=42", "A=42"},
        {"zero page,Y wraps", CMOS, {0xB6, 0xF0}, "Y=20", {{0x10, 0x42}}, "r0400=b6s r0401=f0 r00f0 r0010=42", "X=42"},
        {"absolute", NMOS, {0xAD, 0x34, 0x12}, "", {{0x1234, 0x42}}, "r0400=ads r0401=34 r0402=12 r1234=42", "PC=0403 A=42"},
        {"absolute,X no carry", NMOS, {0xBD, 0xFF, 0x12}, "X=00", {}, "r0400=bds r0401=ff r0402=12 r12ff", "PC=0403"},
        {"absolute,X carry", NMOS, {0xBD, 0xFF, 0x12}, "X=01", {{0x1300, 0x77}}, "r0400=bds r0401=ff r0402=12 r1200 r1300=77", "A=77"},
        {"absolute,X carry", CMOS, {0xBD, 0xFF, 0x12}, "X=01", {{0x1300, 0x77}}, "r0400=bds r0401=ff r0402=12 r0402=12 r1300=77", "A=77"},
        {"absolute,Y carry", NMOS, {0xB9, 0x80, 0x12}, "Y=80", {}, "r0400=b9s r0401=80 r0402=12 r1200 r1300", "PC=0403"},
        {"store absolute,X", NMOS, {0x9D, 0x00, 0x12}, "A=aa", {}, "r0400=9ds r0401=00 r0402=12 r1200 w1200=aa", "PC=0403"},
        {"store absolute,X", CMOS, {0x9D, 0x00, 0x12}, "A=aa", {}, "r0400=9ds r0401=00 r0402=12 r0402 w1200=aa", "PC=0403"},
        {"store absolute,Y carry", NMOS, {0x99, 0xFF, 0x12}, "A=aa Y=01", {}, "r0400=99s r0401=ff r0402=12 r1200 w1300=aa", "PC=0403"},
        {"(zp,X) wraps", NMOS, {0xA1, 0xFE}, "X=01", {{0xFF, 0x34}, {0x00, 0x12}, {0x1234, 0x42}}, "r0400=a1s r0401=fe r00fe r00ff=34 r0000=12 r1234=42", "A=42"},
        {"(zp),Y pointer wraps and carries", NMOS, {0xB1, 0xFF}, "Y=01", {{0xFF, 0xFF}, {0x00, 0x12}}, "r0400=b1s r0401=ff r00ff=ff r0000=12 r1200 r1300", "PC=0402"},
        {"(zp),Y pointer wraps and carries", CMOS, {0xB1, 0xFF}, "Y=01", {{0xFF, 0xFF}, {0x00, 0x12}}, "r0400=b1s r0401=ff r00ff=ff r0000=12 r0401 r1300", "PC=0402"},
        {"(zp),Y no carry", NMOS, {0xB1, 0x10}, "Y=01", {{0x10, 0x34}, {0x11, 0x12}}, "r0400=b1s r0401=10 r0010=34 r0011=12 r1235", "PC=0402"},
        {"store (zp),Y", NMOS, {0x91, 0x10}, "A=aa Y=01", {{0x10, 0x34}, {0x11, 0x12}}, "r0400=91s r0401=10 r0010=34 r0011=12 r1235 w1235=aa", "PC=0402"},
        {"store (zp),Y", CMOS, {0x91, 0x10}, "A=aa Y=01", {{0x10, 0x34}, {0x11, 0x12}}, "r0400=91s r0401=10 r0010=34 r0011=12 r0401 w1235=aa", "PC=0402"},
        {"(zp)", CMOS, {0xB2, 0x10}, "", {{0x10, 0x34}, {0x11, 0x12}, {0x1234, 0x42}}, "r0400=b2s r0401=10 r0010=34 r0011=12 r1234=42", "A=42"},
        {"(zp) pointer wraps", CMOS, {0x92, 0xFF}, "A=aa", {{0xFF, 0x34}, {0x00, 0x12}}, "r0400=92s r0401=ff r00ff=34 r0000=12 w1234=aa", "PC=0402"},
    });
}

TEST(Cpu6502, ReadModifyWrite) {
    // The middle cycle matters to devices that react to an access: the NMOS writes the old value
    // back, 41 before 42, and the W65C02S reads a second time. With absolute,X the W65C02S INC and
    // DEC take 7 cycles even without a page crossing, while ASL takes 6 and needs the seventh when
    // it crosses. TSB and TRB set Z from A AND the old value: 0f and 30 share no bit, so Z is set
    // although 3f is written.
    run_cases({
        {"zero page double write", NMOS, {0xE6, 0x10}, "", {{0x10, 0x41}}, "r0400=e6s r0401=10 r0010=41 w0010=41 w0010=42", "PC=0402"},
        {"zero page double read", CMOS, {0xE6, 0x10}, "", {{0x10, 0x41}}, "r0400=e6s r0401=10 r0010=41 r0010=41 w0010=42", "PC=0402"},
        {"INC absolute,X", NMOS, {0xFE, 0x00, 0x12}, "X=01", {{0x1201, 0x41}}, "r0400=fes r0401=00 r0402=12 r1201 r1201=41 w1201=41 w1201=42", "PC=0403"},
        {"INC absolute,X", CMOS, {0xFE, 0x00, 0x12}, "X=01", {{0x1201, 0x41}}, "r0400=fes r0401=00 r0402=12 r0402 r1201=41 r1201=41 w1201=42", "PC=0403"},
        {"DEC absolute,X", CMOS, {0xDE, 0x00, 0x12}, "X=01", {{0x1201, 0x41}}, "r0400=des r0401=00 r0402=12 r0402 r1201=41 r1201=41 w1201=40", "PC=0403"},
        {"ASL absolute,X", NMOS, {0x1E, 0x00, 0x12}, "X=01", {{0x1201, 0x41}}, "r0400=1es r0401=00 r0402=12 r1201 r1201=41 w1201=41 w1201=82", "P=a0"},
        {"ASL absolute,X", CMOS, {0x1E, 0x00, 0x12}, "X=01", {{0x1201, 0x41}}, "r0400=1es r0401=00 r0402=12 r1201=41 r1201=41 w1201=82", "P=a0"},
        {"ASL absolute,X across a page", CMOS, {0x1E, 0xFF, 0x12}, "X=01", {{0x1300, 0x80}}, "r0400=1es r0401=ff r0402=12 r0402 r1300=80 r1300 w1300=00", "P=23"},
        {"ROR absolute", NMOS, {0x6E, 0x00, 0x12}, "P=21", {{0x1200, 0x02}}, "r0400=6es r0401=00 r0402=12 r1200=02 w1200=02 w1200=81", "P=a0"},
        {"LSR zero page,X", NMOS, {0x56, 0x10}, "X=01", {{0x11, 0x01}}, "r0400=56s r0401=10 r0010 r0011=01 w0011=01 w0011=00", "P=23"},
        {"TSB", CMOS, {0x04, 0x10}, "A=0f", {{0x10, 0x30}}, "r0400=04s r0401=10 r0010=30 r0010 w0010=3f", "P=22 A=0f"},
        {"TRB", CMOS, {0x1C, 0x00, 0x12}, "A=0f", {{0x1200, 0x3c}}, "r0400=1cs r0401=00 r0402=12 r1200=3c r1200 w1200=30", "P=20"},
        {"SMB1", CMOS, {0x97, 0x10}, "", {{0x10, 0x00}}, "r0400=97s r0401=10 r0010=00 r0010 w0010=02", "PC=0402"},
        {"RMB7", CMOS, {0x77, 0x10}, "", {{0x10, 0xFF}}, "r0400=77s r0401=10 r0010=ff r0010 w0010=7f", "PC=0402"},
    });
}

TEST(Cpu6502, ControlFlow) {
    // JSR pushes 0402, the address of its own last byte, and fetches that byte after the push; RTS
    // adds the missing one. Branch offsets count from the next instruction: 10fd + 2 + 2 = 1101,
    // with a read at 1001 before the high byte is right. The NMOS JMP ($10FF) takes its high byte
    // from 1000 and lands on 1234; the W65C02S spends one more cycle, uses 1100 and lands on 5634.
    run_cases({
        {"JSR", NMOS, {0x20, 0x34, 0x12}, "", {}, "r0400=20s r0401=34 r01fd w01fd=04 w01fc=02 r0402=12", "PC=1234 S=fb"},
        {"RTS", NMOS, {0x60}, "S=fb", {{0x1FC, 0x02}, {0x1FD, 0x04}}, "r0400=60s r0401 r01fb r01fc=02 r01fd=04 r0402", "PC=0403 S=fd"},
        {"JMP absolute", NMOS, {0x4C, 0x34, 0x12}, "", {}, "r0400=4cs r0401=34 r0402=12", "PC=1234"},
        {"JMP ($10FF)", NMOS, {0x6C, 0xFF, 0x10}, "", {{0x10FF, 0x34}, {0x1000, 0x12}, {0x1100, 0x56}}, "r0400=6cs r0401=ff r0402=10 r10ff=34 r1000=12", "PC=1234"},
        {"JMP ($10FF)", CMOS, {0x6C, 0xFF, 0x10}, "", {{0x10FF, 0x34}, {0x1000, 0x12}, {0x1100, 0x56}}, "r0400=6cs r0401=ff r0402=10 r10ff=34 r1000=12 r1100=56", "PC=5634"},
        {"JMP (abs,X)", CMOS, {0x7C, 0xFF, 0x12}, "X=02", {{0x1301, 0x78}, {0x1302, 0x56}}, "r0400=7cs r0401=ff r0402=12 r0401 r1301=78 r1302=56", "PC=5678"},
        {"branch not taken", NMOS, {0xF0, 0x02}, "", {}, "r0400=f0s r0401=02", "PC=0402"},
        {"branch taken", NMOS, {0xD0, 0x02}, "", {}, "r0400=d0s r0401=02 r0402", "PC=0404"},
        {"branch across a page", NMOS, {0xD0, 0x02}, "PC=10fd", {}, "r10fd=d0s r10fe=02 r10ff r1001", "PC=1101"},
        {"branch back across a page", CMOS, {0x90, 0xFC}, "", {}, "r0400=90s r0401=fc r0402 r04fe", "PC=03fe"},
        {"BRA", CMOS, {0x80, 0x10}, "P=ff", {}, "r0400=80s r0401=10 r0402", "PC=0412"},
        {"BBS0 taken across a page", CMOS, {0x8F, 0x10, 0x7F}, "PC=10fc", {{0x10, 0x01}}, "r10fc=8fs r10fd=10 r0010=01 r0010=01 r10fe=7f r10ff r10ff", "PC=117e"},
        {"BBS0 taken", CMOS, {0x8F, 0x10, 0x02}, "", {{0x10, 0x01}}, "r0400=8fs r0401=10 r0010=01 r0010 r0402=02 r0403", "PC=0405"},
        {"BBR0 not taken", CMOS, {0x0F, 0x10, 0x05}, "", {{0x10, 0x01}}, "r0400=0fs r0401=10 r0010=01 r0010 r0402=05", "PC=0403"},
        {"BBR7 taken", CMOS, {0x7F, 0x10, 0x05}, "", {{0x10, 0x7F}}, "r0400=7fs r0401=10 r0010=7f r0010 r0402=05 r0403", "PC=0408"},
        {"PHA", NMOS, {0x48}, "A=aa", {}, "r0400=48s r0401 w01fd=aa", "S=fc"},
        {"PHP sets B and bit 5", NMOS, {0x08}, "P=00", {}, "r0400=08s r0401 w01fd=30", "S=fc P=00"},
        {"PLA", NMOS, {0x68}, "S=fc", {{0x1FD, 0x80}}, "r0400=68s r0401 r01fc r01fd=80", "S=fd A=80 P=a0"},
        {"PLP drops B", NMOS, {0x28}, "S=fc", {{0x1FD, 0xFF}}, "r0400=28s r0401 r01fc r01fd=ff", "S=fd P=ef"},
        {"PHX", CMOS, {0xDA}, "X=55", {}, "r0400=das r0401 w01fd=55", "S=fc"},
        {"PLY", CMOS, {0x7A}, "S=fc", {{0x1FD, 0x00}}, "r0400=7as r0401 r01fc r01fd=00", "S=fd Y=00 P=22"},
    });
}

TEST(Cpu6502, Arithmetic) {
    // Decimal 99 + 01 gives 00 with carry on both variants, but the NMOS leaves N set and Z clear,
    // a9, while the W65C02S takes them from the result, 2b, and needs an extra cycle. That cycle
    // reads the operand address again or, for an immediate operand, a zero page address. In SBC a
    // set carry means no borrow, so 00 - 01 from P=21 gives ff and clears it. BIT immediate leaves
    // N and V as they were.
    run_cases({
        {"decimal 99 + 01", NMOS, {0x69, 0x01}, "A=99 P=28", {}, "r0400=69s r0401=01", "A=00 P=a9"},
        {"decimal 99 + 01", CMOS, {0x69, 0x01}, "A=99 P=28", {}, "r0400=69s r0401=01 r007f", "A=00 P=2b"},
        {"decimal 00 - 01", NMOS, {0xE9, 0x01}, "A=00 P=29", {}, "r0400=e9s r0401=01", "A=99 P=a8"},
        {"decimal 00 - 01", CMOS, {0xE9, 0x01}, "A=00 P=29", {}, "r0400=e9s r0401=01 r0000", "A=99 P=a8"},
        {"decimal ADC absolute", CMOS, {0x6D, 0x00, 0x12}, "A=09 P=28", {{0x1200, 0x01}}, "r0400=6ds r0401=00 r0402=12 r1200=01 r1200", "A=10 P=28"},
        {"decimal SBC (zp),Y", CMOS, {0xF1, 0x10}, "A=10 P=29 Y=01", {{0x10, 0x00}, {0x11, 0x12}, {0x1201, 0x01}}, "r0400=f1s r0401=10 r0010 r0011 r1201=01 r1201", "A=09 P=29"},
        {"binary ADC overflow", NMOS, {0x69, 0x50}, "A=50 P=20", {}, "r0400=69s r0401=50", "A=a0 P=e0"},
        {"binary SBC borrow", CMOS, {0xE9, 0x01}, "A=00 P=21", {}, "r0400=e9s r0401=01", "A=ff P=a0"},
        {"CMP", NMOS, {0xC9, 0x41}, "A=40", {}, "r0400=c9s r0401=41", "P=a0"},
        {"CPX equal", NMOS, {0xE0, 0x40}, "X=40", {}, "r0400=e0s r0401=40", "P=23"},
        {"BIT", NMOS, {0x24, 0x10}, "A=01", {{0x10, 0xC0}}, "r0400=24s r0401=10 r0010=c0", "P=e2"},
        {"BIT immediate sets only Z", CMOS, {0x89, 0xF0}, "A=0f P=e0", {}, "r0400=89s r0401=f0", "P=e2"},
        {"BIT zero page,X", CMOS, {0x34, 0x10}, "A=40 X=01", {{0x11, 0x40}}, "r0400=34s r0401=10 r0010 r0011=40", "P=60"},
        {"INC A", CMOS, {0x1A}, "A=ff", {}, "r0400=1as r0401", "A=00 P=22"},
        {"DEC A", CMOS, {0x3A}, "A=00", {}, "r0400=3as r0401", "A=ff P=a0"},
        {"STZ absolute,X", CMOS, {0x9E, 0x00, 0x12}, "X=01", {{0x1201, 0x55}}, "r0400=9es r0401=00 r0402=12 r0402 w1201=00", "PC=0403"},
        {"STZ zero page", CMOS, {0x64, 0x10}, "", {{0x10, 0x55}}, "r0400=64s r0401=10 w0010=00", "PC=0402"},
    });
}

TEST(Cpu6502, Undocumented) {
    // Several of these join a memory change with an accumulator operation: ISC turns 01 into 02,
    // then computes 05 - 02 = 03. ANE and LXA fit a constant ee ORed into A: (01 | ee) & 0f & ff =
    // 0f and (00 | ee) & 11 = 00. SHY stores Y & (high byte + 1), here 0f & 13 = 03. When indexing
    // carries, that value also replaces the high address byte, so 12f0 + 20 writes to 0310, not
    // 1310.
    run_cases({
        {"SLO (zp),Y", NMOS, {0x13, 0x10}, "Y=01", {{0x10, 0x00}, {0x11, 0x12}, {0x1201, 0x81}}, "r0400=13s r0401=10 r0010 r0011 r1201 r1201=81 w1201=81 w1201=02", "A=02 P=21"},
        {"SLO abs,Y", NMOS, {0x1B, 0x00, 0x12}, "Y=01", {{0x1201, 0x81}}, "r0400=1bs r0401=00 r0402=12 r1201 r1201=81 w1201=81 w1201=02", "A=02 P=21"},
        {"RLA zero page", NMOS, {0x27, 0x10}, "A=ff P=21", {{0x10, 0x80}}, "r0400=27s r0401=10 r0010=80 w0010=80 w0010=01", "A=01 P=21"},
        {"SRE (zp,X)", NMOS, {0x43, 0x10}, "A=ff", {{0x10, 0x00}, {0x11, 0x12}, {0x1200, 0x03}}, "r0400=43s r0401=10 r0010 r0010 r0011 r1200=03 w1200=03 w1200=01", "A=fe P=a1"},
        {"RRA decimal", NMOS, {0x67, 0x10}, "A=05 P=29", {{0x10, 0x08}}, "r0400=67s r0401=10 r0010=08 w0010=08 w0010=84", "A=89 P=a8"},
        {"DCP zero page,X", NMOS, {0xD7, 0x10}, "A=40 X=01", {{0x11, 0x41}}, "r0400=d7s r0401=10 r0010 r0011=41 w0011=41 w0011=40", "A=40 P=23"},
        {"ISC absolute,X", NMOS, {0xFF, 0xFF, 0x12}, "A=05 X=01 P=21", {{0x1300, 0x01}}, "r0400=ffs r0401=ff r0402=12 r1200 r1300=01 w1300=01 w1300=02", "A=03 P=21"},
        {"LAX abs,Y across a page", NMOS, {0xBF, 0xFF, 0x12}, "Y=01", {{0x1300, 0x80}}, "r0400=bfs r0401=ff r0402=12 r1200 r1300=80", "A=80 X=80 P=a0"},
        {"LAX zero page,Y", NMOS, {0xB7, 0x10}, "Y=01", {{0x11, 0x00}}, "r0400=b7s r0401=10 r0010 r0011=00", "A=00 X=00 P=22"},
        {"SAX zero page,Y", NMOS, {0x97, 0x10}, "A=f0 X=3c Y=01", {}, "r0400=97s r0401=10 r0010 w0011=30", "P=20"},
        {"ANC", NMOS, {0x2B, 0x80}, "A=ff", {}, "r0400=2bs r0401=80", "A=80 P=a1"},
        {"ALR", NMOS, {0x4B, 0x03}, "A=ff P=a0", {}, "r0400=4bs r0401=03", "A=01 P=21"},
        {"ARR binary", NMOS, {0x6B, 0xC0}, "A=ff P=21", {}, "r0400=6bs r0401=c0", "A=e0 P=a1"},
        {"ARR decimal", NMOS, {0x6B, 0xFF}, "A=ff P=28", {}, "r0400=6bs r0401=ff", "A=d5 P=29"},
        {"ANE", NMOS, {0x8B, 0xFF}, "A=01 X=0f", {}, "r0400=8bs r0401=ff", "A=0f P=20"},
        {"LXA", NMOS, {0xAB, 0x11}, "A=00", {}, "r0400=abs r0401=11", "A=00 X=00 P=22"},
        {"AXS", NMOS, {0xCB, 0x01}, "A=0f X=f3", {}, "r0400=cbs r0401=01", "X=02 P=21"},
        {"SBC EB", NMOS, {0xEB, 0x01}, "A=05 P=21", {}, "r0400=ebs r0401=01", "A=04 P=21"},
        {"LAS", NMOS, {0xBB, 0x00, 0x12}, "S=f0", {{0x1200, 0x3F}}, "r0400=bbs r0401=00 r0402=12 r1200=3f", "A=30 X=30 S=30 P=20"},
        {"TAS", NMOS, {0x9B, 0x00, 0x12}, "A=ff X=f7 Y=01", {}, "r0400=9bs r0401=00 r0402=12 r1201 w1201=13", "S=f7"},
        {"SHY no carry", NMOS, {0x9C, 0xF0, 0x12}, "Y=0f X=05", {}, "r0400=9cs r0401=f0 r0402=12 r12f5 w12f5=03", "PC=0403"},
        {"SHY carry", NMOS, {0x9C, 0xF0, 0x12}, "Y=0f X=20", {}, "r0400=9cs r0401=f0 r0402=12 r1210 w0310=03", "PC=0403"},
        {"SHX at page FF", NMOS, {0x9E, 0x00, 0xFF}, "X=ff Y=01", {}, "r0400=9es r0401=00 r0402=ff rff01 wff01=00", "PC=0403"},
        {"SHA (zp),Y", NMOS, {0x93, 0x10}, "A=ff X=ff Y=01", {{0x10, 0x00}, {0x11, 0x12}}, "r0400=93s r0401=10 r0010 r0011 r1201 w1201=13", "PC=0402"},
        {"SHA abs,Y", NMOS, {0x9F, 0x00, 0x12}, "A=ff X=ff Y=01", {}, "r0400=9fs r0401=00 r0402=12 r1201 w1201=13", "PC=0403"},
        {"NOP implied", NMOS, {0x1A}, "", {}, "r0400=1as r0401", "PC=0401"},
        {"NOP immediate", NMOS, {0x89, 0x00}, "", {}, "r0400=89s r0401", "PC=0402"},
        {"NOP zero page", NMOS, {0x64, 0x10}, "", {}, "r0400=64s r0401=10 r0010", "PC=0402"},
        {"NOP zero page,X", NMOS, {0xF4, 0x10}, "X=01", {}, "r0400=f4s r0401=10 r0010 r0011", "PC=0402"},
        {"NOP absolute", NMOS, {0x0C, 0x00, 0x12}, "", {}, "r0400=0cs r0401 r0402 r1200", "PC=0403"},
        {"NOP absolute,X across a page", NMOS, {0x1C, 0xFF, 0x12}, "X=01", {}, "r0400=1cs r0401 r0402 r1200 r1300", "PC=0403"},
        {"W65C02S two-byte NOP", CMOS, {0x02, 0x10}, "", {}, "r0400=02s r0401=10", "PC=0402"},
        {"W65C02S NOP 44", CMOS, {0x44, 0x10}, "", {}, "r0400=44s r0401=10 r0010", "PC=0402"},
        {"W65C02S NOP 54", CMOS, {0x54, 0x10}, "X=01", {}, "r0400=54s r0401=10 r0010 r0011", "PC=0402"},
        {"W65C02S NOP 5C", CMOS, {0x5C, 0x00, 0x12}, "", {}, "r0400=5cs r0401 r0402 r0402", "PC=0403"},
        {"W65C02S one-cycle NOP", CMOS, {0x03}, "", {}, "r0400=03s", "PC=0401"},
    });
}

TEST(Cpu6502, WaitStatesAndObserverCycles) {
    Rig rig(NMOS);
    // Two wait states make each cycle cost three clocks, so the six cycles below take 18.
    rig.bus.wait = 2;
    rig.bus.load(0x0400, {0xEE, 0x00, 0x12});  // INC $1200: 6 cycles
    rig.cpu.PC = 0x0400;
    rig.cpu.cycles = 100;
    EXPECT_EQ(rig.cpu.step(), 18u);
    ASSERT_EQ(rig.bus.log.size(), 6u);
    // An access is stamped after its wait states have passed: 103, 106 and so on up to 118.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rig.bus.log[i].cycle, 100 + 3 * (i + 1));
    // Idle cycles in the waiting state are stretched as well: 118 + 3 = 121.
    rig.cpu.run_state = Cpu6502::WAITING;
    EXPECT_EQ(rig.cpu.step(), 3u);
    EXPECT_EQ(rig.cpu.cycles, 121u);
    EXPECT_EQ("", rig.bus.observer_error());
}

// Cycles and lengths of every opcode from registers and memory all zero but
// the opcode: branches on clear flags, so BPL, BVC, BCC, BNE and BBR are taken
// with offset 0. Length 0: control flow, PC not compared.
struct Grid {
    // Indexed by opcode; dummy accesses are counted, wait states are not.
    u8 cycles[256];
    // A taken branch with offset 0 ends right behind itself, so branches can be compared here like
    // any other instruction.
    u8 length[256];
};

// Each row holds 32 opcodes with a wider gap after 16. Row 0, column 16 is therefore opcode 10,
// BPL, at 3 cycles because it is taken, while BMI at 30 stays at 2. The second block gives the
// lengths in the same layout. Opcodes that stop the core, such as 02, count 2 cycles and length 1.
constexpr Grid NMOS_GRID = {
    {7, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,  3, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
     6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,  2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
     6, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,  3, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
     6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,  2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
     2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  3, 6, 2, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,
     2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  2, 5, 2, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,
     2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  3, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
     2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7},
    {0, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     0, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     0, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 0, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     0, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 0, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
     2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,  2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3},
};

// Opcodes ending in 3 or b take one cycle and one byte, except cb and db, WAI and STP, with 3
// cycles. BBR at 0f takes 6 because its tested bit is clear and the branch is taken, while BBS at
// 8f stays at 5. Opcode 7c has length 0 here because it is a jump, unlike on the NMOS.
constexpr Grid CMOS_GRID = {
    {7, 6, 2, 1, 5, 3, 5, 5, 3, 2, 2, 1, 6, 4, 6, 6,  3, 5, 5, 1, 5, 4, 6, 5, 2, 4, 2, 1, 6, 4, 6, 6,
     6, 6, 2, 1, 3, 3, 5, 5, 4, 2, 2, 1, 4, 4, 6, 6,  2, 5, 5, 1, 4, 4, 6, 5, 2, 4, 2, 1, 4, 4, 6, 6,
     6, 6, 2, 1, 3, 3, 5, 5, 3, 2, 2, 1, 3, 4, 6, 6,  3, 5, 5, 1, 4, 4, 6, 5, 2, 4, 3, 1, 4, 4, 6, 6,
     6, 6, 2, 1, 3, 3, 5, 5, 4, 2, 2, 1, 6, 4, 6, 6,  2, 5, 5, 1, 4, 4, 6, 5, 2, 4, 4, 1, 6, 4, 6, 6,
     3, 6, 2, 1, 3, 3, 3, 5, 2, 2, 2, 1, 4, 4, 4, 5,  3, 6, 5, 1, 4, 4, 4, 5, 2, 5, 2, 1, 4, 5, 5, 5,
     2, 6, 2, 1, 3, 3, 3, 5, 2, 2, 2, 1, 4, 4, 4, 5,  2, 5, 5, 1, 4, 4, 4, 5, 2, 4, 2, 1, 4, 4, 4, 5,
     2, 6, 2, 1, 3, 3, 5, 5, 2, 2, 2, 3, 4, 4, 6, 5,  3, 5, 5, 1, 4, 4, 6, 5, 2, 4, 3, 3, 4, 4, 7, 5,
     2, 6, 2, 1, 3, 3, 5, 5, 2, 2, 2, 1, 4, 4, 6, 5,  2, 5, 5, 1, 4, 4, 6, 5, 2, 4, 4, 1, 4, 4, 7, 5},
    {0, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,
     0, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,
     0, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 0, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,
     0, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 0, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 0, 3, 3, 3,
     2, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,
     2, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,
     2, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,
     2, 2, 2, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3},
};

TEST(Cpu6502, EveryOpcodeCyclesAndLength) {
    for (u32 variant : {NMOS, CMOS}) {
        const Grid& grid = variant == CMOS ? CMOS_GRID : NMOS_GRID;
        for (unsigned op = 0; op < 256; ++op) {
            char name[32];
            std::snprintf(name, sizeof name, "opcode %02X variant %u", op, variant);
            SCOPED_TRACE(name);
            // A fresh core and memory for each opcode, since a step may write to memory, move S or
            // stop the core.
            Rig rig(variant);
            rig.bus.memory[0x0400] = static_cast<u8>(op);
            rig.cpu.PC = 0x0400;
            rig.cpu.S = 0xFD;
            EXPECT_EQ(rig.cpu.step(), grid.cycles[op]);
            EXPECT_EQ(rig.bus.log.size(), grid.cycles[op]);
            if (grid.length[op]) {
                EXPECT_EQ(rig.cpu.PC, 0x0400 + grid.length[op]);
            }
            EXPECT_EQ("", rig.bus.observer_error());
        }
    }
}

// ADC and SBC with D set, written out step by step as the chip computes them;
// every flag is taken from the accumulator and carry the instruction started with.
struct Sum {
    // The accumulator after the instruction; p is the whole status register, with the untouched
    // bits included.
    u8 a;
    u8 p;
};

// Decimal addition goes digit by digit. For 99 + 01 with carry clear, the low digits give 0a,
// corrected to 10; the high digits bring r to a0, corrected to 100, so the result is 00 with
// carry.
Sum reference_adc(u32 variant, u8 a, u8 m, u8 p) {
    int c = p & 1;
    if (!(p & 0x08)) {
        int r = a + m + c;
        // Overflow means that both operands have the same sign and the sum has the other, as in 50
        // + 50 = a0.
        bool v = ((a ^ r) & ~(a ^ m) & 0x80) != 0;
        // The mask 3c keeps I, D, B and bit 5; N, V, Z and C are built anew.
        u8 out = static_cast<u8>((p & 0x3C) | (r & 0x80) | (v ? 0x40 : 0) | ((r & 0xFF) == 0 ? 2 : 0) | (r > 0xFF));
        return {static_cast<u8>(r), out};
    }
    int al = (a & 0x0F) + (m & 0x0F) + c;
    // Adding 6 skips the codes a to f, and the mask keeps one digit, so the high digits receive a
    // carry of one at most, even from operands that are not valid decimal: f + f + 1 = 1f becomes
    // 15.
    if (al >= 0x0A) al = ((al + 6) & 0x0F) + 0x10;
    int r = (a & 0xF0) + (m & 0xF0) + al;
    if (r >= 0xA0) r += 0x60;
    u8 result = static_cast<u8>(r & 0xFF);
    bool carry = r >= 0x100;
    // The high digits are read as signed values, -128 to 112, so that V is simply a sum outside
    // -128 to 127.
    int hi_a = (a & 0x80) ? (a & 0xF0) - 256 : (a & 0xF0);
    int hi_m = (m & 0x80) ? (m & 0xF0) - 256 : (m & 0xF0);
    int t = hi_a + hi_m + al;
    bool v = t < -128 || t > 127;
    bool n, z;
    if (variant == NMOS) {
        // The NMOS takes N from the sum before the high digit is corrected and Z from the plain
        // binary sum. For 99 + 01, t is -112 + 0 + 16 = -96 with bit 7 set, so N is on although
        // the result is 00, and Z is off because the binary sum is 9a.
        n = (t & 0x80) != 0;
        z = ((a + m + c) & 0xFF) == 0;
    } else {
        // The W65C02S judges the corrected result, so 99 + 01 clears N and sets Z.
        n = result & 0x80;
        z = result == 0;
    }
    return {result, static_cast<u8>((p & 0x3C) | (n ? 0x80 : 0) | (v ? 0x40 : 0) | (z ? 2 : 0) | (carry ? 1 : 0))};
}

Sum reference_sbc(u32 variant, u8 a, u8 m, u8 p) {
    // Binary subtraction is addition of the complement: 00 - 01 with carry set is 00 + fe + 1 =
    // ff, and the clear carry stands for the borrow.
    if (!(p & 0x08)) return reference_adc(variant, a, static_cast<u8>(~m), p);
    int c = p & 1;
    // A clear carry is a pending borrow, so one more is taken off.
    int al = (a & 0x0F) - (m & 0x0F) + c - 1;
    int r;
    if (variant == NMOS) {
        // For 00 - 01 with carry set, al is -1 and becomes 9 - 16 = -7; r then goes from -7 to
        // -103, whose low byte is 99.
        if (al < 0) al = ((al - 6) & 0x0F) - 0x10;
        r = (a & 0xF0) - (m & 0xF0) + al;
        if (r < 0) r -= 0x60;
    } else {
        // Here the binary difference is corrected as a whole, so taking 6 off the low digit may
        // borrow from the high one. Valid decimal operands give the same result as the NMOS
        // branch, but others may not: 00 - 0f with carry set gives 8b here and 9b there.
        r = a - m + c - 1;
        if (r < 0) r -= 0x60;
        if (al < 0) r -= 6;
    }
    u8 result = static_cast<u8>(r & 0xFF);
    // The plain binary difference supplies carry and V on both variants, even in decimal mode.
    int b = a - m - (1 - c);
    bool carry = b >= 0;
    bool v = ((a ^ m) & (a ^ b) & 0x80) != 0;
    // N and Z depend on the variant. For 00 - 21 with carry set the binary difference is df and
    // the decimal result 79, so the NMOS sets N and the W65C02S does not.
    u8 nz = variant == NMOS ? static_cast<u8>(b & 0xFF) : result;
    return {result, static_cast<u8>((p & 0x3C) | (nz & 0x80) | (v ? 0x40 : 0) | (nz == 0 ? 2 : 0) | (carry ? 1 : 0))};
}

TEST(Cpu6502, AdcAndSbcOverEveryOperandPair) {
    FlatBus bus;
    // More than 1.5 million steps follow, and nothing here reads a log of their accesses.
    bus.recording = false;
    for (u32 variant : {NMOS, CMOS}) {
        // One core serves the whole sweep for a variant, so PC, A and P are set again before each
        // step.
        Cpu6502 cpu(&bus, variant);
        for (u8 opcode : {u8{0x69}, u8{0xE9}}) {
            bus.memory[0x0400] = opcode;
            // Binary and decimal, each with carry clear and set, then e2 and eb, which start with
            // N, V and Z on to show that old flags are replaced and not kept.
            for (u8 flags : {u8{0x20}, u8{0x21}, u8{0x28}, u8{0x29}, u8{0xE2}, u8{0xEB}}) {
                unsigned failures = 0;
                for (unsigned a = 0; a < 256; ++a) {
                    for (unsigned m = 0; m < 256; ++m) {
                        bus.memory[0x0401] = static_cast<u8>(m);
                        cpu.PC = 0x0400;
                        cpu.A = static_cast<u8>(a);
                        cpu.P = flags;
                        u32 took = cpu.step();
                        Sum want = opcode == 0x69 ? reference_adc(variant, static_cast<u8>(a), static_cast<u8>(m), flags)
                                                  : reference_sbc(variant, static_cast<u8>(a), static_cast<u8>(m), flags);
                        // Decimal mode costs the W65C02S a third cycle.
                        u32 want_cycles = (variant == CMOS && (flags & 0x08)) ? 3 : 2;
                        // The count goes up on a mismatch only, because && skips its right side
                        // otherwise. The first five of each combination are printed, so a
                        // systematic error does not flood the output.
                        if ((cpu.A != want.a || cpu.P != want.p || took != want_cycles) && ++failures <= 5)
                            ADD_FAILURE() << "variant " << variant << " opcode " << std::hex << unsigned(opcode) << " P "
                                          << unsigned(flags) << ": " << a << " and " << m << " gave A " << unsigned(cpu.A)
                                          << " P " << unsigned(cpu.P) << " in " << took << " cycles, want A "
                                          << unsigned(want.a) << " P " << unsigned(want.p) << " in " << want_cycles;
                    }
                }
                // Reports the total for the combination, including mismatches beyond the five
                // printed.
                EXPECT_EQ(failures, 0u);
            }
        }
    }
}

}  // namespace
}  // namespace qze::emu
