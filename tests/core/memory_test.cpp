/*
 * Tests RAM, ROM and flash, first as plain byte stores and then as loaders of image files whose
 * log messages are caught and compared. The flash tests drive two interleaved chips, even offsets
 * for chip 0 and odd ones for chip 1, through unlock sequences. An operation ends by the clock of
 * the attached decoder, so a test must let cycles pass before it expects the stored data back.
 * Each chip keeps its own command, busy and identity state.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "core/decoder.h"
#include "core/log.h"
#include "core/memory.h"
#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

// Offset 16 is the first one past the end: the write there is dropped and the read gives 0xFF. A
// reset leaves the contents alone.
TEST(Ram, KeepsBytesAndReadsFFPastTheEnd) {
    Ram ram(16);
    EXPECT_EQ(ram.size(), 16u);
    EXPECT_EQ(ram.read(3), 0);
    ram.write(3, 0x5A);
    ram.poke(4, 0xA5);
    ram.write(16, 0x11);
    ram.reset();
    EXPECT_EQ(ram.read(3), 0x5A);
    EXPECT_EQ(ram.peek(4), 0xA5);
    EXPECT_EQ(ram.read(16), 0xFF);
}

TEST(Rom, WriteDoesNothingPokeStores) {
    Rom rom(8);
    rom.write(2, 0x77);
    EXPECT_EQ(rom.read(2), 0);
    rom.poke(2, 0x77);
    // Also past the end, so even a poke is dropped.
    rom.poke(8, 0x77);
    EXPECT_EQ(rom.read(2), 0x77);
    EXPECT_EQ(rom.peek(8), 0xFF);
}

// Catches the log, so each load's message can be read back.
class RomImage : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::tmpfile();
        log_set_stream(log_);
        // Successful loads log at the information level, which must be let through for their
        // messages to be caught.
        log_set_level(LOG_INFO);
    }
    void TearDown() override {
        // The log is pointed elsewhere before the file is closed, so that it does not keep a
        // closed stream.
        log_set_stream(stderr);
        log_set_level(LOG_WARNING);
        std::fclose(log_);
    }
    // Returns what was logged since the last call. The rewind is required between writing and
    // reading the same stream, and a new temporary file then takes over so that old messages do
    // not come back.
    std::string take_log() {
        std::string text;
        std::rewind(log_);
        for (int c; (c = std::fgetc(log_)) != EOF;) text += static_cast<char>(c);
        std::fclose(log_);
        log_ = std::tmpfile();
        log_set_stream(log_);
        return text;
    }

    test::TempFolder folder;
    std::FILE* log_ = nullptr;
};

TEST_F(RomImage, LoadsAtOffsetAndLeavesTheRest) {
    std::string p = folder.write("a.rom", std::string("\x01\x02\x03", 3));
    Rom rom(8);
    ASSERT_TRUE(rom.load_image(p, 4));
    EXPECT_EQ(rom.image(), (std::vector<u8>{0, 0, 0, 0, 1, 2, 3, 0}));
    EXPECT_EQ(take_log(), "I (rom) loaded " + p + " (3 bytes)\n");
    Flash flash(8);
    ASSERT_TRUE(flash.load_image(p, 0));
    // Bytes not covered by the image are 0xFF in a flash, where the ROM above has 0.
    EXPECT_EQ(flash.image(), (std::vector<u8>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(RomImage, RefusalsLeaveTheImageUnchanged) {
    std::string nine = folder.write("nine.rom", std::string(9, '\x42'));
    std::string four = folder.write("four.rom", std::string(4, '\x42'));
    // The length of 10 keeps the NUL and the x after it, which a plain literal would lose.
    const std::string with_nul("four.rom\0x", 10);
    struct Case {
        std::string path;
        u64 offset;
        std::string log;
    } cases[] = {
        {nine, 0, nine + ": 9 bytes at 0, but the ROM is 8"},
        {four, 5, four + ": 4 bytes at 5, but the ROM is 8"},
        {four, 9, four + ": 4 bytes at 9, but the ROM is 8"},
        {folder.file("none"), 0, "could not open " + folder.file("none")},
        {folder.path(), 0, folder.path() + ": a folder, not a file"},
        // A device that never ends is refused before anything is read.
        {"/dev/zero", 0, "/dev/zero: a device, not a file"},
        // The log shows the path whole, its unprintable bytes escaped.
        {with_nul, 0, "could not open four.rom\\x00x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Rom rom(8);
        // The marker byte shows that a refusal does not even clear the image.
        rom.poke(0, 0x99);
        EXPECT_FALSE(rom.load_image(c.path, c.offset));
        EXPECT_EQ(rom.image(), (std::vector<u8>{0x99, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(take_log(), "E (rom) " + c.log + "\n");
    }
}

// A flash on a decoder whose clock is 35 master ticks a cycle.
class FlashChips : public ::testing::Test {
protected:
    FlashChips() { flash.set_decoder(&decoder); }

    void cycles(u64 n) {
        for (u64 i = 0; i < n; ++i) decoder.idle();
    }
    // The unlock sequence of one chip and a command byte.
    void command(u32 chip, u8 data) {
        // A chip address is doubled and the chip number added: 0x5555 is offset 0xAAAA on chip 0
        // and 0xAAAB on chip 1.
        flash.write(2 * 0x5555 + chip, 0xAA);
        flash.write(2 * 0x2AAA + chip, 0x55);
        flash.write(2 * 0x5555 + chip, data);
    }
    // Only starts the operation. The caller must pass the busy time before the byte can be read
    // back or the same chip takes another command.
    void program(u32 offset, u8 data) {
        command(offset & 1, 0xA0);
        flash.write(offset, data);
    }
    // Needs two unlock sequences. The last byte selects the kind, 0x30 for the sector holding the
    // offset or 0x10 for the whole chip, and the offset must belong to the same chip.
    void erase(u32 chip, u32 offset, u8 data) {
        command(chip, 0x80);
        flash.write(2 * 0x5555 + chip, 0xAA);
        flash.write(2 * 0x2AAA + chip, 0x55);
        flash.write(offset, data);
    }

    // Declared before the flash, which keeps using it, so that it is destroyed after it.
    Decoder decoder;
    Flash flash{0x20000};
};

TEST_F(FlashChips, ProgramShowsStatusUntilItsBusyTimeHasPassed) {
    EXPECT_EQ(flash.busy_cycles(Flash::PROGRAMMING), 115u);  // 4,010 ticks / 35, rounded up
    EXPECT_EQ(flash.busy_cycles(Flash::NOT_BUSY), 0u);
    program(0x0100, 0x12);
    EXPECT_EQ(flash.chip(0).busy_kind, Flash::PROGRAMMING);
    // 0x12 with bit 7 inverted is 0x92. Each read flips bit 6 for the next one, giving 0xD2 and
    // then 0x92 again.
    EXPECT_EQ(flash.peek(0x0100), 0x92);
    EXPECT_EQ(flash.read(0x0100), 0x92);  // DQ7 inverted, DQ6 0
    EXPECT_EQ(flash.peek(0x0100), 0xD2);  // peeks do not toggle
    EXPECT_EQ(flash.read(0x0100), 0xD2);
    EXPECT_EQ(flash.read(0x0100), 0x92);
    EXPECT_EQ(flash.read(0x0101), 0xFF);  // chip 1 is idle
    cycles(114);
    EXPECT_TRUE(flash.busy(0));
    EXPECT_EQ(flash.read(0x0100) & 0x80, 0x80);
    cycles(1);
    EXPECT_FALSE(flash.busy(0));
    EXPECT_EQ(flash.peek(0x0100), 0x12);
    EXPECT_EQ(flash.read(0x0100), 0x12);
    EXPECT_EQ(flash.chip(0).busy_kind, Flash::NOT_BUSY);
}

// Reads through the decoder go straight to the image only while neither
// chip is busy or in ID mode.
TEST_F(FlashChips, ProcessorReadsSeeStatusAndIdentityOnlyWhileTheyLast) {
    ASSERT_TRUE(decoder.map(Decoder::MapLine{.first = 0x0000, .last = 0xFFFF, .device = &flash}));
    auto unlock = [&](u8 data) {
        decoder.write(2 * 0x5555, 0xAA);
        decoder.write(2 * 0x2AAA, 0x55);
        decoder.write(2 * 0x5555, data);
    };
    // Reading the image first puts the direct path in use before the command; if it stayed in use,
    // the status reads below would return image bytes.
    EXPECT_EQ(decoder.read(0x0100), 0xFF);
    EXPECT_EQ(decoder.read(0x0100), 0xFF);
    unlock(0xA0);
    decoder.write(0x0100, 0x12);
    EXPECT_EQ(decoder.read(0x0100), 0x92) << "status while programming";
    EXPECT_EQ(decoder.read(0x0100), 0xD2) << "its toggle bit";
    cycles(115);
    EXPECT_EQ(decoder.read(0x0100), 0x12);
    EXPECT_EQ(decoder.read(0x0100), 0x12);
    unlock(0x90);
    EXPECT_EQ(decoder.read(0x0000), 0xBF) << "identity";
    unlock(0xF0);
    EXPECT_EQ(decoder.read(0x0000), 0xFF);
    EXPECT_EQ(decoder.read(0x0100), 0x12);
}

TEST_F(FlashChips, WritesWhileBusyAreIgnored) {
    program(0x0100, 0x12);
    flash.write(0x0100, 0x00);
    // The whole sequence falls within the busy time, so neither the command nor its data byte
    // takes effect and 0x0102 stays erased.
    command(0, 0xA0);
    flash.write(0x0102, 0x00);
    cycles(115);
    EXPECT_EQ(flash.read(0x0100), 0x12);
    EXPECT_EQ(flash.read(0x0102), 0xFF);
}

// A command that comes after the busy time is taken, read in between or not.
TEST_F(FlashChips, CommandAfterBusyTimeIsTakenWithoutARead) {
    program(0x0100, 0x12);
    cycles(115);
    program(0x0102, 0x34);
    cycles(115);
    EXPECT_EQ(flash.read(0x0102), 0x34);
    erase(0, 0x0000, 0x30);
    cycles(flash.busy_cycles(Flash::SECTOR_ERASE));
    program(0x0104, 0x56);
    cycles(115);
    // The sector erase removed the 0x12 programmed earlier, and the program command after it was
    // still accepted.
    EXPECT_EQ(flash.read(0x0100), 0xFF);
    EXPECT_EQ(flash.read(0x0104), 0x56);
}

TEST_F(FlashChips, ProgramOnlyClearsBitsAndSectorEraseSetsThem) {
    program(0x0100, 0x0F);
    cycles(115);
    // Programming can clear bits but not set them: 0x0F and 0xF0 have no common bit, so 0x00
    // remains.
    program(0x0100, 0xF0);
    cycles(115);
    EXPECT_EQ(flash.read(0x0100), 0x00);
    program(0x2000, 0x00);  // chip 0 address 0x1000: the next sector
    cycles(115);
    program(0x0101, 0x00);  // chip 1
    cycles(115);

    // Offset 0x0FFE is chip address 0x07FF. The sector is 0x1000 chip addresses long, so it
    // includes offset 0x0100 but not 0x2000, and chip 1 is not affected.
    erase(0, 0x0FFE, 0x30);  // any address inside chip 0's first sector
    EXPECT_EQ(flash.read(0x0100), 0x00 | 0x00 | 0x3F);  // erasing: DQ7 0, image bits, DQ6 0
    EXPECT_EQ(flash.busy_cycles(Flash::SECTOR_ERASE), 147273u);
    cycles(147272);
    EXPECT_TRUE(flash.busy(0));
    cycles(1);
    EXPECT_EQ(flash.read(0x0100), 0xFF);
    EXPECT_EQ(flash.read(0x2000), 0x00);
    EXPECT_EQ(flash.read(0x0101), 0x00);
}

TEST_F(FlashChips, ChipEraseClearsOneChipAndOddOffsetsTalkToChipOne) {
    program(0x0101, 0x00);
    program(0x0100, 0x00);
    // Chip 1 is still busy while chip 0 takes its own command, so the two overlap and one wait
    // serves both.
    EXPECT_TRUE(flash.busy(1));
    cycles(115);
    erase(1, 2 * 0x5555 + 1, 0x10);
    EXPECT_TRUE(flash.busy(1));
    EXPECT_FALSE(flash.busy(0));
    EXPECT_EQ(flash.chip(1).busy_kind, Flash::CHIP_ERASE);
    cycles(flash.busy_cycles(Flash::CHIP_ERASE));
    EXPECT_EQ(flash.read(0x0101), 0xFF);
    EXPECT_EQ(flash.read(0x0100), 0x00);
    // The top of the image: the erase stops at the chip's end.
    EXPECT_EQ(flash.read(0x1FFFF), 0xFF);
}

TEST_F(FlashChips, IdModeByChip) {
    command(0, 0x90);
    command(1, 0x90);
    // Offsets 0 and 2 are chip addresses 0 and 1, which return the two identity bytes; chip 1
    // gives the same pair at offsets 1 and 3.
    EXPECT_EQ(flash.read(0), 0xBF);
    EXPECT_EQ(flash.read(2), 0xB6);
    EXPECT_EQ(flash.read(1), 0xBF);
    EXPECT_EQ(flash.read(3), 0xB6);
    // A single 0xF0 ends identity mode without the unlock writes, at any odd offset for this chip.
    flash.write(0x1235, 0xF0);  // chip 1 leaves
    EXPECT_EQ(flash.read(1), 0xFF);
    EXPECT_EQ(flash.read(3), 0xFF);
    EXPECT_EQ(flash.read(2), 0xB6);
    // Chip 0 still takes commands in ID mode.
    program(0x0100, 0x12);
    cycles(115);
    // The byte has been programmed, but identity mode hides it until chip 0 leaves that mode.
    EXPECT_EQ(flash.read(0x0100), 0xBF);
    command(0, 0xF0);
    EXPECT_EQ(flash.read(0x0100), 0x12);
}

TEST_F(FlashChips, BrokenSequencesStartOverAndResetKeepsState) {
    flash.write(2 * 0x5555, 0xAA);
    flash.write(2 * 0x2AAB, 0x55);  // wrong address
    // The wrong second address has cancelled the sequence, so this is no program command and the
    // 0x00 that follows is not stored.
    flash.write(2 * 0x5555, 0xA0);
    flash.write(0x0100, 0x00);
    EXPECT_EQ(flash.read(0x0100), 0xFF);
    // Unlock addresses compare on 15 bits: 0xD555 is 0x5555.
    flash.write(2 * 0xD555, 0xAA);
    flash.write(2 * 0x2AAA, 0x55);
    flash.write(2 * 0x5555, 0x90);
    EXPECT_EQ(flash.read(0), 0xBF);
    // Neither identity mode nor, further down, a running program operation is ended by a reset.
    flash.reset();
    EXPECT_EQ(flash.read(0), 0xBF);
    flash.write(0, 0xF0);
    program(0x0100, 0x00);
    flash.reset();
    EXPECT_TRUE(flash.busy(0));
}

}  // namespace
}  // namespace qze::emu
