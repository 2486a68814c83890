// The length a disassembler gives each opcode must be how far the processor
// moves PC when it runs that opcode. Opcodes that jump, branch, return,
// interrupt or stop are left out: their PC is a target, not a length.
#include <gtest/gtest.h>

#include <set>

#include "core/cpu6502.h"
#include "core/cpu65816.h"
#include "core/disassembler.h"
#include "tests/core/disasm_bus.h"

namespace qze::emu {
namespace {

using disasm_test::FlatBus;

const std::set<u8> EXCLUDED_6502 = {
    0x4C, 0x6C, 0x20,                                // jmp, jmp (abs), jsr
    0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0,  // branches
    0x60, 0x40,                                      // rts, rti
    0x00,                                            // brk
};
const std::set<u8> EXCLUDED_NMOS = {0x02, 0x12, 0x22, 0x32, 0x42, 0x52,
                                    0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2};  // jams
const std::set<u8> EXCLUDED_W65C02S = {
    0x7C, 0x80,  // jmp (abs,x), bra
    0xCB, 0xDB,  // wai, stp
    0x0F, 0x1F, 0x2F, 0x3F, 0x4F, 0x5F, 0x6F, 0x7F,
    0x8F, 0x9F, 0xAF, 0xBF, 0xCF, 0xDF, 0xEF, 0xFF,  // bbr, bbs
};

TEST(DisassemblerLength, MatchesThe6502FamilyProgramCounter) {
    for (u32 variant : {Cpu6502::NMOS, Cpu6502::W65C02S}) {
        const bool c02 = variant == Cpu6502::W65C02S;
        const std::set<u8>& own = c02 ? EXCLUDED_W65C02S : EXCLUDED_NMOS;
        int checked = 0;
        for (int op = 0; op < 256; ++op) {
            const u8 opcode = static_cast<u8>(op);
            if (EXCLUDED_6502.count(opcode) || own.count(opcode)) continue;
            SCOPED_TRACE(testing::Message() << (c02 ? "W65C02S " : "NMOS ") << std::hex << op);
            FlatBus bus;
            bus.load(0x0400, {opcode, 0x10, 0x02, 0xEA});
            Cpu6502 cpu(&bus, variant);
            cpu.PC = 0x0400;
            cpu.S = 0xFF;
            cpu.step();
            EXPECT_EQ(cpu.run_state, Cpu6502::RUNNING);
            EXPECT_EQ(cpu.PC - 0x0400, instruction_length_6502(c02, opcode));
            EXPECT_EQ(cpu.PC - 0x0400, disassemble_6502(c02, bus, 0x0400, nullptr).length);
            ++checked;
        }
        EXPECT_EQ(checked, c02 ? 256 - 14 - 20 : 256 - 14 - 12);
    }
}

const std::set<u8> EXCLUDED_65816 = {
    0x4C, 0x5C, 0x6C, 0x7C, 0xDC, 0x20, 0x22, 0xFC,  // jmp, jml, jsr, jsl
    0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0,  // branches
    0x80, 0x82,                                      // bra, brl
    0x40, 0x60, 0x6B,                                // rti, rts, rtl
    0x00, 0x02,                                      // brk, cop
    0xCB, 0xDB,                                      // wai, stp
};

// Block moves are kept: with C = 0 the move ends after its one byte.
TEST(DisassemblerLength, MatchesTheW65c816sProgramCounterInEveryWidth) {
    struct Widths {
        u8 e;
        bool m8, x8;
    } widths[] = {{1, true, true}, {0, true, true}, {0, true, false}, {0, false, true}, {0, false, false}};
    for (const Widths& w : widths) {
        int checked = 0;
        for (int op = 0; op < 256; ++op) {
            const u8 opcode = static_cast<u8>(op);
            if (EXCLUDED_65816.count(opcode)) continue;
            SCOPED_TRACE(testing::Message() << "E" << int(w.e) << " m8 " << w.m8 << " x8 " << w.x8 << " op "
                                            << std::hex << op);
            FlatBus bus;
            bus.load(0x128000, {opcode, 0x10, 0x02, 0x00, 0xEA});
            Cpu65816 cpu(&bus);
            cpu.PBR = 0x12;
            cpu.PC = 0x8000;
            cpu.E = w.e;
            cpu.P = static_cast<u8>((w.m8 ? Cpu65816::FLAG_M : 0) | (w.x8 ? Cpu65816::FLAG_X : 0));
            cpu.S = 0x01FF;
            cpu.C = 0;
            cpu.step();
            EXPECT_EQ(cpu.run_state, Cpu65816::RUNNING);
            EXPECT_EQ(cpu.PBR, 0x12);
            EXPECT_EQ(cpu.PC - 0x8000, instruction_length_65816(opcode, w.m8, w.x8));
            EXPECT_EQ(cpu.PC - 0x8000, disassemble_65816(bus, 0x128000, w.m8, w.x8, nullptr).length);
            ++checked;
        }
        EXPECT_EQ(checked, 256 - 25);
    }
}

}  // namespace
}  // namespace qze::emu
