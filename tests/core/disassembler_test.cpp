/*
 * Pins down the text and length the two disassemblers give for chosen instructions, then sweeps
 * the whole opcode space for properties that must hold everywhere. Each table row's bytes go into
 * a fresh FlatBus, the disassembler peeks at them from the row's address, and the result is
 * compared with the expected text and length. The bus counters are checked as well, so a listing
 * may peek but never perform a real access. The length functions are held to the same answers as
 * the disassemblers, because a caller may use either one to step through code.
 */
#include "core/disassembler.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/disasm_bus.h"

namespace qze::emu {
namespace {

using disasm_test::FlatBus;

// Selects the label argument for a row: a null pointer, a table with no entries, or the filled
// table.
enum Labels { NO_LABELS, EMPTY_TABLE, LABELS };

// Both tables are function-local statics, built on the first call and kept until exit, so the
// returned pointer stays valid for any caller.
const LabelTable* table(Labels which) {
    static const LabelTable empty;
    // Several entries exist to collide. start and farsub share the low 16 bits 0x0012 in banks 00
    // and 12, so a lookup that ignored the bank would give the wrong name. loop exists only in
    // bank 12 and low only in bank 00. Moving or adding an address here can change the expected
    // text of rows that look unrelated.
    static const LabelTable labels = [] {
        LabelTable t;
        t.add("start", 0x0012);
        t.add("zero", 0x0000);
        t.add("loop", 0x128000);
        t.add("farsub", 0x120012);
        t.add("far", 0x123456);
        t.add("low", 0x009000);
        return t;
    }();
    // Null and empty are kept apart so that both ways of having no labels are exercised; the bra
    // $8000 rows expect the same text from either.
    return which == NO_LABELS ? nullptr : which == EMPTY_TABLE ? &empty : &labels;
}

// One 6502-family row. The bytes may run past the instruction, as in {0x02, 0x44} with length 1,
// which shows that a following byte is not swallowed. Bytes left out read as zero from the bus.
struct Case6502 {
    bool w65c02s;
    u16 address;
    std::vector<u8> bytes;
    Labels labels;
    const char* text;
    int length;
};

TEST(Disassemble6502, Texts) {
    // Relative targets count from the end of the instruction and wrap at 16 bits: bne at 0xFFF0
    // with 0x7F gives 0xFFF0 + 2 + 0x7F = 0x10071, shown as $0071. bbr0 is three bytes long, so at
    // 0x2000 with offset 5 it reaches $2008. The a: prefix marks an absolute operand below 0x100
    // that would otherwise read like the zero page form, as with lda a:$0012 against lda $12; jmp
    // ($0012) has no such twin and goes without it. Immediates stay numeric even when a label has
    // that value.
    const Case6502 cases[] = {
        {false, 0x0400, {0xAD, 0x12, 0x00}, NO_LABELS, "lda a:$0012", 3},
        {false, 0x0400, {0xA5, 0x12}, NO_LABELS, "lda $12", 2},
        {false, 0x0400, {0xAD, 0x12, 0x00}, LABELS, "lda a:start", 3},
        {false, 0x0400, {0xA5, 0x12}, LABELS, "lda start", 2},
        {false, 0x0400, {0xAD, 0x34, 0x12}, LABELS, "lda $1234", 3},
        {false, 0x0400, {0x00, 0xFF}, NO_LABELS, "brk", 2},
        {true, 0x0400, {0x00, 0xFF}, NO_LABELS, "brk", 2},
        {false, 0x0400, {0xA7, 0x10}, NO_LABELS, ".byte $A7,$10 ; lax $10", 2},
        {false, 0x0400, {0xA7, 0x12}, LABELS, ".byte $A7,$12 ; lax start", 2},
        {false, 0x0400, {0x02, 0x44}, NO_LABELS, ".byte $02", 1},
        {false, 0x0400, {0xB2, 0x44}, NO_LABELS, ".byte $B2", 1},
        {false, 0x0400, {0x1A}, NO_LABELS, ".byte $1A ; nop", 1},
        {false, 0x0400, {0x0C, 0x34, 0x12}, NO_LABELS, ".byte $0C,$34,$12 ; nop $1234", 3},
        {false, 0x0400, {0x1F, 0x00, 0x00}, NO_LABELS, ".byte $1F,$00,$00 ; slo a:$0000,x", 3},
        {false, 0x0400, {0x89, 0x10}, NO_LABELS, ".byte $89,$10 ; nop #$10", 2},
        {false, 0x0400, {0xCB, 0x10}, NO_LABELS, ".byte $CB,$10 ; axs #$10", 2},
        {false, 0x0400, {0x93, 0x10}, NO_LABELS, ".byte $93,$10 ; sha ($10),y", 2},
        {false, 0x0400, {0x97, 0x10}, NO_LABELS, ".byte $97,$10 ; sax $10,y", 2},
        {true, 0x0400, {0x02, 0x44}, NO_LABELS, ".byte $02,$44", 2},
        {true, 0x0400, {0x5C, 0x34, 0x12}, NO_LABELS, ".byte $5C,$34,$12", 3},
        {true, 0x0400, {0x44, 0x10}, NO_LABELS, ".byte $44,$10", 2},
        {true, 0x0400, {0x0B, 0x10}, NO_LABELS, ".byte $0B", 1},
        {true, 0x0400, {0x1A}, NO_LABELS, "inc a", 1},
        {true, 0x0400, {0x3A}, NO_LABELS, "dec a", 1},
        {false, 0x1000, {0xD0, 0xFE}, NO_LABELS, "bne $1000", 2},
        {false, 0xFFF0, {0xD0, 0x7F}, NO_LABELS, "bne $0071", 2},
        {false, 0x0010, {0xF0, 0x00}, LABELS, "beq start", 2},
        {true, 0x2000, {0x0F, 0x12, 0x05}, NO_LABELS, "bbr0 $12,$2008", 3},
        {true, 0x0000, {0xFF, 0x12, 0x0F}, LABELS, "bbs7 start,start", 3},
        {true, 0x0400, {0x87, 0x10}, NO_LABELS, "smb0 $10", 2},
        {true, 0x0400, {0x77, 0x10}, NO_LABELS, "rmb7 $10", 2},
        {false, 0x0400, {0x0A}, NO_LABELS, "asl a", 1},
        {false, 0x0400, {0xA9, 0x12}, LABELS, "lda #$12", 2},
        {false, 0x0400, {0xB5, 0x80}, NO_LABELS, "lda $80,x", 2},
        {false, 0x0400, {0xB6, 0x80}, NO_LABELS, "ldx $80,y", 2},
        {false, 0x0400, {0xBD, 0x34, 0x12}, NO_LABELS, "lda $1234,x", 3},
        {false, 0x0400, {0xB9, 0x12, 0x00}, LABELS, "lda a:start,y", 3},
        {false, 0x0400, {0x6C, 0xFF, 0x10}, NO_LABELS, "jmp ($10FF)", 3},
        {false, 0x0400, {0x6C, 0x12, 0x00}, LABELS, "jmp (start)", 3},
        {false, 0x0400, {0x6C, 0x12, 0x00}, NO_LABELS, "jmp ($0012)", 3},
        {true, 0x0400, {0x7C, 0x00, 0x20}, NO_LABELS, "jmp ($2000,x)", 3},
        {false, 0x0400, {0xA1, 0x20}, NO_LABELS, "lda ($20,x)", 2},
        {false, 0x0400, {0xB1, 0x12}, LABELS, "lda (start),y", 2},
        {true, 0x0400, {0xB2, 0x20}, NO_LABELS, "lda ($20)", 2},
        {false, 0x0400, {0x20, 0x00, 0x00}, NO_LABELS, "jsr a:$0000", 3},
        {false, 0x0400, {0x20, 0x00, 0x00}, LABELS, "jsr a:zero", 3},
        {false, 0x0400, {0x4C, 0x34, 0x12}, EMPTY_TABLE, "jmp $1234", 3},
        {true, 0x0400, {0x9E, 0x00, 0x02}, NO_LABELS, "stz $0200,x", 3},
        {true, 0x0400, {0x89, 0x10}, NO_LABELS, "bit #$10", 2},
        {true, 0x0400, {0xCB}, NO_LABELS, "wai", 1},
        {true, 0x0400, {0xDB}, NO_LABELS, "stp", 1},
        {false, 0x0400, {0x9A}, NO_LABELS, "txs", 1},
    };
    for (const Case6502& c : cases) {
        SCOPED_TRACE(c.text);
        FlatBus bus;
        // The cast wraps the address at 0xFFFF back to 0x0000, as the disassembler's own fetches
        // do. Storing through at() leaves both counters at zero for the checks below.
        for (std::size_t i = 0; i < c.bytes.size(); ++i) bus.at(static_cast<u16>(c.address + i)) = c.bytes[i];
        Disassembly d = disassemble_6502(c.w65c02s, bus, c.address, table(c.labels));
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.length, c.length);
        // Three peeks are expected whatever the length, so even a one-byte opcode has both
        // possible operand bytes fetched. Fetching only what is needed would fail here.
        EXPECT_EQ(bus.peeks, 3);
        // On a real machine a read can change a device's state, so listing code has to stay on the
        // peek path.
        EXPECT_EQ(bus.accesses, 0);
    }
}

// An instruction starting at 0xFFFF takes its operand from 0x0000 and 0x0001. A fetch that carried
// into bank 01 would pick up 0xEE as the low byte.
TEST(Disassemble6502, OperandBytesWrapWithinSixteenBits) {
    FlatBus bus;
    bus.at(0xFFFF) = 0x4C;
    bus.at(0x0000) = 0x34;
    bus.at(0x0001) = 0x12;
    bus.at(0x10000) = 0xEE;  // must not be read
    EXPECT_EQ(disassemble_6502(false, bus, 0xFFFF, nullptr).text, "jmp $1234");
}

// One 65816 row. The address is 24 bits, and m8 and x8 say whether the accumulator and index
// registers are 8 bits wide, which decides the size of some immediates: A9 34 12 is lda #$34 in
// two bytes or lda #$1234 in three.
struct Case65816 {
    u32 address;
    std::vector<u8> bytes;
    bool m8, x8;
    Labels labels;
    const char* text;
    int length;
};

TEST(Disassemble65816, Texts) {
    // A code target is looked up in the instruction's own bank first and then in bank 00, while an
    // absolute data operand is looked up in bank 00 alone: from bank 12, jmp to 0x8000 prints loop
    // but ora prints $8000. Targets wrap inside the bank, so per at 0x8000 with offset 0x8000
    // gives 0x8000 + 3 + 0x8000 = 0x10003, shown as $0003. Block moves store the destination bank
    // first but print the source first, hence 54 02 01 becomes mvn #$01,#$02. Stack offsets and
    // the pea operand never take a label.
    const Case65816 cases[] = {
        {0x000400, {0xA9, 0x34, 0x12}, true, true, NO_LABELS, "lda #$34", 2},
        {0x000400, {0xA9, 0x34, 0x12}, false, true, NO_LABELS, "lda #$1234", 3},
        {0x000400, {0xA2, 0x34, 0x12}, false, true, NO_LABELS, "ldx #$34", 2},
        {0x000400, {0xA2, 0x34, 0x12}, true, false, NO_LABELS, "ldx #$1234", 3},
        {0x000400, {0xC0, 0x34, 0x12}, true, false, NO_LABELS, "cpy #$1234", 3},
        {0x000400, {0x89, 0x34, 0x12}, false, true, LABELS, "bit #$1234", 3},
        {0x000400, {0x22, 0x56, 0x34, 0x12}, true, true, NO_LABELS, "jsl f:$123456", 4},
        {0x000400, {0x22, 0x56, 0x34, 0x12}, true, true, LABELS, "jsl f:far", 4},
        {0x000400, {0x5C, 0x00, 0x80, 0x12}, true, true, LABELS, "jml f:loop", 4},
        {0x000400, {0x0F, 0x12, 0x00, 0x00}, true, true, LABELS, "ora f:start", 4},
        {0x000400, {0x1F, 0x56, 0x34, 0x12}, true, true, NO_LABELS, "ora f:$123456,x", 4},
        {0x000400, {0x54, 0x02, 0x01}, true, true, NO_LABELS, "mvn #$01,#$02", 3},
        {0x000400, {0x44, 0x02, 0x01}, true, true, NO_LABELS, "mvp #$01,#$02", 3},
        {0x128000, {0x80, 0xFE}, true, true, NO_LABELS, "bra $8000", 2},
        {0x128000, {0x80, 0xFE}, true, true, EMPTY_TABLE, "bra $8000", 2},
        {0x128000, {0x80, 0xFE}, true, true, LABELS, "bra loop", 2},
        {0x129000, {0x80, 0xFE}, true, true, LABELS, "bra low", 2},  // no 12:9000, so 00:9000
        {0x008000, {0x80, 0xFE}, true, true, LABELS, "bra $8000", 2},
        {0x12FFF0, {0x80, 0x10}, true, true, NO_LABELS, "bra $0002", 2},
        {0x000010, {0xD0, 0x00}, true, true, LABELS, "bne start", 2},
        {0x128000, {0x82, 0xFD, 0xFF}, true, true, LABELS, "brl loop", 3},
        {0x008000, {0x62, 0x00, 0x80}, true, true, NO_LABELS, "per $0003", 3},
        {0x000400, {0xF4, 0x00, 0x00}, true, true, LABELS, "pea $0000", 3},
        {0x000400, {0xD4, 0x12}, true, true, LABELS, "pei (start)", 2},
        {0x000400, {0x00, 0x12}, true, true, NO_LABELS, "brk", 2},
        {0x000400, {0x02, 0x12}, true, true, LABELS, "cop $12", 2},
        {0x000400, {0x42, 0x12}, true, true, NO_LABELS, "wdm $12", 2},
        {0x000400, {0xC2, 0x30}, false, false, NO_LABELS, "rep #$30", 2},
        {0x000400, {0xE2, 0x30}, false, false, NO_LABELS, "sep #$30", 2},
        {0x000400, {0xAD, 0x12, 0x00}, true, true, NO_LABELS, "lda a:$0012", 3},
        {0x000400, {0xAD, 0x12, 0x00}, true, true, LABELS, "lda a:start", 3},
        {0x000400, {0xBD, 0x12, 0x00}, true, true, LABELS, "lda a:start,x", 3},
        {0x000400, {0xB9, 0x34, 0x12}, true, true, NO_LABELS, "lda $1234,y", 3},
        {0x000400, {0xA5, 0x12}, true, true, LABELS, "lda start", 2},
        {0x000400, {0x15, 0x10}, true, true, NO_LABELS, "ora $10,x", 2},
        {0x000400, {0xB6, 0x10}, true, true, NO_LABELS, "ldx $10,y", 2},
        {0x000400, {0x01, 0x10}, true, true, NO_LABELS, "ora ($10,x)", 2},
        {0x000400, {0x11, 0x10}, true, true, NO_LABELS, "ora ($10),y", 2},
        {0x000400, {0x12, 0x10}, true, true, NO_LABELS, "ora ($10)", 2},
        {0x000400, {0x07, 0x10}, true, true, NO_LABELS, "ora [$10]", 2},
        {0x000400, {0x17, 0x12}, true, true, LABELS, "ora [start],y", 2},
        {0x000400, {0x03, 0x12}, true, true, LABELS, "ora $12,s", 2},
        {0x000400, {0x13, 0x05}, true, true, NO_LABELS, "ora ($05,s),y", 2},
        {0x120400, {0x20, 0x12, 0x00}, true, true, LABELS, "jsr a:farsub", 3},
        {0x000400, {0x20, 0x12, 0x00}, true, true, LABELS, "jsr a:start", 3},
        {0x121000, {0x4C, 0x00, 0x80}, true, true, LABELS, "jmp loop", 3},
        {0x121000, {0x0D, 0x00, 0x80}, true, true, LABELS, "ora $8000", 3},  // data stays bank 0
        {0x000400, {0x6C, 0x12, 0x00}, true, true, LABELS, "jmp (start)", 3},
        {0x000400, {0xDC, 0x34, 0x12}, true, true, NO_LABELS, "jml [$1234]", 3},
        {0x121000, {0x7C, 0x00, 0x80}, true, true, LABELS, "jmp (loop,x)", 3},
        {0x121000, {0xFC, 0x00, 0x80}, true, true, NO_LABELS, "jsr ($8000,x)", 3},
        {0x000400, {0x0A}, true, true, NO_LABELS, "asl a", 1},
        {0x000400, {0x3A}, true, true, NO_LABELS, "dec a", 1},
        {0x000400, {0xEB}, true, true, NO_LABELS, "xba", 1},
        {0x000400, {0xFB}, true, true, NO_LABELS, "xce", 1},
        {0x000400, {0x9B}, true, true, NO_LABELS, "txy", 1},
        {0x000400, {0x6B}, true, true, NO_LABELS, "rtl", 1},
        {0x000400, {0xCB}, true, true, NO_LABELS, "wai", 1},
        {0x000400, {0x9C, 0x00, 0x01}, true, true, NO_LABELS, "stz $0100", 3},
        {0x000400, {0x64, 0x00}, true, true, LABELS, "stz zero", 2},
    };
    for (const Case65816& c : cases) {
        SCOPED_TRACE(c.text);
        FlatBus bus;
        // The bank byte is held fixed and only the low 16 bits advance, so a row near the end of a
        // bank would wrap within it instead of spilling into the next.
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            bus.at((c.address & 0xFF0000) | static_cast<u16>(c.address + i)) = c.bytes[i];
        Disassembly d = disassemble_65816(bus, c.address, c.m8, c.x8, table(c.labels));
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.length, c.length);
        // The length function sees only the opcode and the widths, so the length cannot depend on
        // operand bytes or labels.
        EXPECT_EQ(d.length, instruction_length_65816(c.bytes[0], c.m8, c.x8));
        // Four peeks cover the longest instruction, an opcode with a 24-bit operand, and are made
        // for shorter ones too.
        EXPECT_EQ(bus.peeks, 4);
        EXPECT_EQ(bus.accesses, 0);
    }
}

// The operand of an instruction at 12:FFFF comes from 12:0000 and 12:0001, because the program
// counter does not carry into the bank. The 0xEE at 13:0000 would show up in the text if it did.
TEST(Disassemble65816, OperandBytesWrapWithinTheBank) {
    FlatBus bus;
    bus.at(0x12FFFF) = 0xAD;
    bus.at(0x120000) = 0x34;
    bus.at(0x120001) = 0x12;
    bus.at(0x130000) = 0xEE;
    EXPECT_EQ(disassemble_65816(bus, 0x12FFFF, true, true, nullptr).text, "lda $1234");
}

// Every opcode of every variant: the text is one line, the length agrees
// with the length function, and only undefined opcodes become ".byte".
TEST(Disassemble, EveryOpcode) {
    // Indexed by variant: 0 for NMOS, 1 for the W65C02S.
    int defined[2] = {0, 0};
    // Shared by both variants, unlike the counts above.
    int commented = 0;
    for (int variant = 0; variant < 2; ++variant) {
        const bool c02 = variant == 1;
        for (int op = 0; op < 256; ++op) {
            SCOPED_TRACE(op);
            FlatBus bus;
            bus.load(0x0400, {static_cast<u8>(op), 0x80, 0x12});
            Disassembly d = disassemble_6502(c02, bus, 0x0400, table(LABELS));
            EXPECT_EQ(d.length, instruction_length_6502(c02, static_cast<u8>(op)));
            EXPECT_GE(d.length, 1);
            EXPECT_LE(d.length, 3);
            EXPECT_EQ(d.text.find('\n'), std::string::npos);
            // With a start position of 0, rfind can match only at the beginning of the text, so
            // this is a prefix test.
            EXPECT_EQ(is_defined_6502(c02, static_cast<u8>(op)), d.text.rfind(".byte", 0) != 0);
            defined[variant] += is_defined_6502(c02, static_cast<u8>(op));
            commented += d.text.find(" ; ") != std::string::npos;
        }
    }
    EXPECT_EQ(defined[0], 151);
    EXPECT_EQ(defined[1], 212);
    // 256 - 151 - 12 = 93 uses up the whole total, so this also proves that no W65C02S opcode gets
    // a trailing comment.
    EXPECT_EQ(commented, 93);  // every NMOS opcode but the documented ones and the twelve jams

    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE(op);
        // Bit 0 of the counter gives m8 and bit 1 gives x8, which covers the four width
        // combinations.
        for (int widths = 0; widths < 4; ++widths) {
            FlatBus bus;
            bus.load(0x120400, {static_cast<u8>(op), 0x80, 0x12, 0x00});
            const bool m8 = widths & 1, x8 = widths & 2;
            Disassembly d = disassemble_65816(bus, 0x120400, m8, x8, table(LABELS));
            EXPECT_EQ(d.length, instruction_length_65816(static_cast<u8>(op), m8, x8));
            EXPECT_GE(d.length, 1);
            EXPECT_LE(d.length, 4);
            // The 65816 leaves no opcode undefined, so a .byte line is wrong at any width.
            EXPECT_NE(d.text.rfind(".byte", 0), 0u);
        }
    }
}

// The unused W65C02S opcodes are not all one byte long, and a wrong length would put the rest of a
// listing out of step. The rows hold 23 of the 44 opcodes left undefined by the count of 212 in
// the sweep above; the last row is a sample of the one-byte ones.
TEST(Disassemble, W65c02sUnusedOpcodeLengths) {
    struct Case {
        std::vector<u8> opcodes;
        int length;
    } cases[] = {
        {{0x02, 0x22, 0x42, 0x62, 0x82, 0xC2, 0xE2, 0x44, 0x54, 0xD4, 0xF4}, 2},
        {{0x5C, 0xDC, 0xFC}, 3},
        {{0x03, 0x13, 0x73, 0xF3, 0x0B, 0x1B, 0xBB, 0xEB, 0xFB}, 1},
    };
    for (const Case& c : cases)
        for (u8 op : c.opcodes) {
            SCOPED_TRACE(op);
            EXPECT_FALSE(is_defined_6502(true, op));
            EXPECT_EQ(instruction_length_6502(true, op), c.length);
        }
}

}  // namespace
}  // namespace qze::emu
