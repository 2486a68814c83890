// Assembled programs run to their success or failure trap. The harness feeds
// interrupts between instructions as the session does (see asm/harness.inc).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/cpu6502.h"
#include "tests/support/flat_bus.h"

namespace qze::emu {
namespace {

using test::FlatBus;

// Memory cells through which a program and run_program() talk: the first three request interrupts,
// and CASE is reported when the run ends.
constexpr u16 IRQ_LINE = 0x0200;
constexpr u16 NMI_REQ = 0x0201;
constexpr u16 IRQ_DELAY = 0x0202;
constexpr u16 CASE = 0x0203;

const std::string ASM = std::string(QZE_ASM_DIR) + "/tests/core/asm/";

// The exported labels of an ld65 label file ("al 000400 .success").
std::map<std::string, u16> read_labels(const std::string& path) {
    std::map<std::string, u16> labels;
    std::ifstream in(path);
    std::string kind, value, name;
    // Takes whitespace-separated triples and skips those that are not an exported al label. The
    // value is hexadecimal and the name loses its dot. A file that cannot be opened gives an empty
    // map, which run_program() reports as missing labels.
    while (in >> kind >> value >> name) {
        if (kind != "al" || name.size() < 2 || name[0] != '.') continue;
        labels[name.substr(1)] = static_cast<u16>(std::stoul(value, nullptr, 16));
    }
    return labels;
}

struct Outcome {
    bool passed = false;
    std::string text;
};

Outcome run_program(const std::string& name, u32 variant, u64 cycle_limit = 1'000'000) {
    FlatBus bus;
    bus.recording = false;
    if (!bus.load_image(ASM + name + ".bin")) return {false, "cannot read " + name + ".bin"};
    auto labels = read_labels(ASM + name + ".lbl");
    if (!labels.count("success") || !labels.count("fail")) return {false, "no trap labels in " + name + ".lbl"};
    u16 success = labels["success"];
    u16 fail = labels["fail"];

    Cpu6502 cpu(&bus, variant);
    cpu.reset();
    // The cycle limit ends a program that loops anywhere but in a trap; it then counts as failed,
    // since PC is not at success.
    while (cpu.cycles < cycle_limit && cpu.PC != success && cpu.PC != fail) {
        cpu.step();
        u8& delay = bus.memory[IRQ_DELAY];
        // Counts instructions, including the one that stored the delay: a 1 raises the line right
        // after the store, a 3 two instructions later. The reference writes the count back to
        // memory.
        if (delay && --delay == 0) bus.memory[IRQ_LINE] = 1;
        // The line is a level, offered to the core after each instruction until the cell is
        // cleared, while an NMI request is used up once.
        if (bus.memory[IRQ_LINE]) cpu.irq();
        if (bus.memory[NMI_REQ]) {
            bus.memory[NMI_REQ] = 0;
            cpu.nmi();
        }
    }
    std::ostringstream text;
    // CASE is widened because a u8 would print as a character.
    text << name << ": case " << unsigned(bus.memory[CASE]) << ", PC " << std::hex << cpu.PC << ", run state "
         << cpu.run_state << ", " << std::dec << cpu.cycles << " cycles";
    return {cpu.PC == success, text.str()};
}

TEST(Cpu6502Programs, EndInTheirSuccessTrap) {
    struct Case {
        const char* program;
        u32 variant;
    };
    const Case cases[] = {
        {"modes", Cpu6502::NMOS},
        {"modes", Cpu6502::W65C02S},
        {"interrupts_nmos", Cpu6502::NMOS},
        {"interrupts_w65c02s", Cpu6502::W65C02S},
        {"w65c02s", Cpu6502::W65C02S},
        {"undocumented", Cpu6502::NMOS},
    };
    for (const Case& c : cases) {
        Outcome o = run_program(c.program, c.variant);
        EXPECT_TRUE(o.passed) << o.text;
    }
}

// The benchmark's endless workload must keep running and sorting on both.
TEST(Cpu6502Programs, WorkloadRuns) {
    for (u32 variant : {Cpu6502::NMOS, Cpu6502::W65C02S}) {
        FlatBus bus;
        bus.recording = false;
        ASSERT_TRUE(bus.load_image(ASM + "workload.bin"));
        Cpu6502 cpu(&bus, variant);
        cpu.reset();
        while (cpu.cycles < 500'000) cpu.step();
        EXPECT_EQ(cpu.run_state, Cpu6502::RUNNING);
        // Compares the 32 bytes 0x0300 to 0x031F; ending at 0x031E keeps a + 1 inside the block.
        for (u16 a = 0x0300; a < 0x031F; ++a) EXPECT_LE(bus.memory[a], bus.memory[a + 1]) << a;
    }
}

}  // namespace
}  // namespace qze::emu
