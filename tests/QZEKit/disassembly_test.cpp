/*
 * Checks disassembly listings and memory rows on small machines, each opened from a description, a
 * ROM image and a label written for the test. The main concern is where addresses wrap: a
 * 6502-family listing at 64 KB, a W65C816S listing at the end of its bank, and W65C816S memory
 * rows at 24 bits. Each kind of listing comes back empty on the other processor family.
 */
#include "QZEKit/Disassembly.h"

#include <gtest/gtest.h>

#include "tests/QZEKit/kit_machine.h"

namespace qze::kit {
namespace {

using test::KitMachine;
using Bytes8 = std::vector<uint8_t>;
const std::string TERMINAL = "pia6821 D010-D013 name=terminal\n";

// A W65C02S machine whose ROM ends in a three-byte instruction that wraps
// to $0000, and whose RAM holds $10, $20, ... from $0000.
struct Wrapping : KitMachine {
    Wrapping() {
        // The ROM starts at $F000, so offset 0xFFE is $FFFE. The filler 0xEA is a one-byte nop.
        std::vector<unsigned char> rom(0x1000, 0xEA);
        rom[0xFFE] = 0xAD;  // lda $xx34 at $FFFE: the last byte is RAM's $0000
        rom[0xFFF] = 0x34;
        std::string description = dir.write("m.machine", "cpu w65c02s\nram 0000-7FFF\n" + TERMINAL +
                                                             "rom F000-FFFF " + dir.write("r.rom", rom) + "\n");
        EXPECT_TRUE(openDescription(description, "al 00FFFE .last\n"));
    }
};

TEST(Listing, SixteenBitListingWrapsToZero) {
    Wrapping w;
    std::vector<DisassemblyLine> lines = w.machine.listing(0xFFFE, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].addr, 0xFFFE);
    EXPECT_EQ(lines[0].bytes, (Bytes8{0xAD, 0x34, 0x00}));
    EXPECT_EQ(lines[0].label, "last");
    EXPECT_EQ(lines[0].text, w.machine.disassemble(0xFFFE)->first);
    EXPECT_EQ(lines[1].addr, 0x0001) << "after three bytes from $FFFE";
    EXPECT_FALSE(lines[1].label);
    EXPECT_EQ(w.machine.listing(0xFFFF, 1)[0].bytes.size(), 2u) << "$34 is a two-byte instruction";
    // Both starts meet at the same place: $FFFE + 3 and $FFFF + 2 are each $10001, which is $0001
    // in 16 bits.
    EXPECT_EQ(w.machine.listing(0xFFFF, 2)[1].addr, 0x0001);
    EXPECT_TRUE(w.machine.listing(0xF000, 0).empty());
    EXPECT_TRUE(w.machine.listing816(0xF000, 4, true, true, false).empty()) << "not a W65C816S";
}

TEST(Listing, MemoryRowsWrap) {
    Wrapping w;
    // A row holds sixteen bytes, so from $FFF8 index 6 is $FFFE, index 8 is $0000 and the next row
    // starts at $0008.
    std::vector<MemoryRow> rows = w.machine.memoryRows(0xFFF8, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].addr, 0xFFF8);
    EXPECT_EQ(rows[0].bytes[6], 0xAD);
    EXPECT_EQ(rows[0].bytes[8], 0x00) << "$0000 follows $FFFF";
    EXPECT_EQ(rows[1].addr, 0x0008);
    EXPECT_TRUE(w.machine.memoryRows(0, 0).empty());
}

// A W65C816S machine with a ROM filling bank $12.
struct Bank12 : KitMachine {
    // Each pair is an offset in the bank and the bytes to put there. The cast to 16 bits lets
    // bytes that start at $FFFF go on at $0000 of the same bank.
    explicit Bank12(const std::vector<std::pair<uint16_t, std::vector<unsigned char>>>& code) {
        std::vector<unsigned char> rom(0x10000, 0xEA);
        for (const auto& [at, bytes] : code)
            for (size_t i = 0; i < bytes.size(); ++i) rom[static_cast<uint16_t>(at + i)] = bytes[i];
        std::string description = dir.write(
            "m.machine",
            "cpu w65c816s\nram 0000-FFFF\n" + TERMINAL + "rom 120000-12FFFF " + dir.write("b.rom", rom) + "\n");
        EXPECT_TRUE(openDescription(description, "al 120002 .here\n"));
    }
};

TEST(Listing, W65C816SListingStaysInItsBank) {
    // One instruction lies across the bank's end: its opcode at $12FFFF, its operand at $120000
    // and $120001. The next line is therefore $120002, where the label is.
    Bank12 b({{0xFFFF, {0xAD, 0x34}}, {0x0000, {0x34, 0x12}}});
    std::vector<DisassemblyLine816> lines = b.machine.listing816(0x12FFFF, 2, true, true, true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].addr, 0x12FFFFu);
    EXPECT_EQ(lines[0].bytes, (Bytes8{0xAD, 0x34, 0x12}));
    EXPECT_EQ(lines[1].addr, 0x120002u);
    EXPECT_EQ(lines[1].label, "here");
    EXPECT_TRUE(b.machine.listing(0xF000, 3).empty()) << "not the 6502 family";

    std::vector<MemoryRow816> rows = b.machine.memoryRows816(0xFFFFF8, 2);
    EXPECT_EQ(rows[0].addr, 0xFFFFF8u);
    EXPECT_EQ(rows[1].addr, 0x000008u) << "24-bit addresses wrap";
    EXPECT_EQ(b.machine.memoryRows816(0x12FFF8, 1)[0].bytes[7], 0xAD);
}

TEST(Listing, RepAndSepChangeTheWidthsUnlessFixed) {
    // SEP #$20 narrows only the accumulator, so the ldx after it still takes three bytes until SEP
    // #$10 narrows the index registers.
    Bank12 b({{0x0002,
               {0xC2, 0x30,        // rep #$30
                0xA9, 0x34, 0x12,  // lda #$1234
                0xE2, 0x20,        // sep #$20
                0xA9, 0x34,        // lda #$34
                0xA2, 0x34, 0x12,  // ldx #$1234
                0xE2, 0x10,        // sep #$10
                0xA2, 0x34,        // ldx #$34
                0xC2, 0x20,        // rep #$20
                0xA9, 0x34, 0x12}}});
    auto lengths = [](const std::vector<DisassemblyLine816>& lines) {
        std::vector<size_t> n;
        for (const auto& l : lines) n.push_back(l.bytes.size());
        return n;
    };
    EXPECT_EQ(lengths(b.machine.listing816(0x120002, 9, false, false, false)),
              (std::vector<size_t>{2, 3, 2, 2, 3, 2, 2, 2, 3}));
    // The listing starts with 16-bit widths and keeps them, so the second lda takes A9 34 A2 and
    // swallows the opcode of the ldx.
    EXPECT_EQ(lengths(b.machine.listing816(0x120002, 4, false, false, true)), (std::vector<size_t>{2, 3, 2, 3}))
        << "fixed: SEP changes nothing";
}

}  // namespace
}  // namespace qze::kit
