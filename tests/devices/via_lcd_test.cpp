/*
 * Drives a character LCD only through the VIA's port registers and checks what the panel shows and
 * what it hands back. Each byte becomes one or two pulses on E, depending on the width of the data
 * bus, and the fixture's helpers build commands, text and reads out of them. A test must call make
 * first, since the panel does not exist before it. On a four-pin bus four_bit_start must follow
 * before whole bytes are sent.
 */
#include "devices/ViaLcd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qze::emu {
namespace {

using Port = Via6522::Port;

// Port A bits, matching the pins 0 to 2 that make gives the panel, so they can be written to ORA
// as they are.
constexpr u8 RS = 0x01, RW = 0x02, E = 0x04;

// A panel with RS, RW and E on PA0-2 and its data on port B, driven the way
// a program drives it: through the VIA's registers.
class LcdTest : public ::testing::Test {
protected:
    void make(u8 first, u8 width, u32 columns = 16, u32 lines = 2) {
        data_pins = ViaPins{Port::B, first, width};
        lcd = std::make_unique<ViaLcd>(via, data_pins, ViaPin{Port::A, 0}, ViaPin{Port::A, 1}, ViaPin{Port::A, 2},
                                       columns, lines);
        via.write(Via6522::DDRA, 0x07);
        via.write(Via6522::DDRB, 0xFF);
    }
    // One E pulse with the data lines showing bits.
    void pulse(u8 rs, u8 bits) {
        // RS and the data are in place before E rises and stay until it has fallen. Leaving RW out
        // of the value makes this a write.
        via.write(Via6522::ORA, rs);
        via.write(Via6522::ORB, data_pins.place(bits));
        via.write(Via6522::ORA, rs | E);
        via.write(Via6522::ORA, rs);
    }
    void send(u8 rs, u8 byte) {
        if (data_pins.width == 8) {
            pulse(rs, byte);
        } else {
            // The high nibble goes first; a lost or extra pulse would put all later pairs out of
            // step.
            pulse(rs, byte >> 4);
            pulse(rs, byte & 0x0F);
        }
    }
    void command(u8 c) { send(0, c); }
    void text(const std::string& s) {
        for (char c : s) send(RS, static_cast<u8>(c));
    }
    // One E pulse reading: what the controller drives while E is high.
    u8 read_pulse(u8 rs) {
        // Port B must be an input here, as its output bits read back ORB and not the pins. It
        // becomes an output again only after E is low.
        via.write(Via6522::DDRB, 0x00);
        via.write(Via6522::ORA, rs | RW);
        via.write(Via6522::ORA, rs | RW | E);
        u8 v = data_pins.value(via.read(Via6522::ORB));
        via.write(Via6522::ORA, rs | RW);
        via.write(Via6522::DDRB, 0xFF);
        return v;
    }
    u8 read(u8 rs) {
        if (data_pins.width == 8) return read_pulse(rs);
        // Held in a variable so that the high nibble's pulse surely comes before the low one's.
        u8 high = read_pulse(rs);
        return static_cast<u8>((high << 4) | read_pulse(rs));
    }
    // The usual 4-bit start: three 8-bit function sets, then 4-bit mode.
    void four_bit_start() {
        // Single pulses, because the controller still takes each one as a whole command; command()
        // would send two.
        for (int i = 0; i < 3; ++i) pulse(0, 0x3);
        pulse(0, 0x2);
    }

    // Declared before lcd and so destroyed after it, as the panel works on this chip.
    Via6522 via;
    ViaPins data_pins;
    std::unique_ptr<ViaLcd> lcd;
};

TEST_F(LcdTest, EightBitBusWritesText) {
    make(0, 8);
    EXPECT_EQ(lcd->line_text(0), std::string(16, ' ')) << "the display starts off";
    EXPECT_EQ(lcd->change_count(), 0u);
    for (u8 c : {0x38, 0x0C, 0x06, 0x01}) command(c);
    text("HI");
    EXPECT_EQ(lcd->line_text(0), "HI" + std::string(14, ' '));
    EXPECT_EQ(lcd->line_text(1), std::string(16, ' '));
    EXPECT_EQ(lcd->line_text(2), std::string(16, ' ')) << "past the panel's lines";
    // Four commands and two characters were sent.
    EXPECT_EQ(lcd->change_count(), 6u);
}

TEST_F(LcdTest, FourBitBusTakesNibblePairs) {
    make(0, 4);
    four_bit_start();
    command(0x28);
    EXPECT_TRUE(lcd->controller().two_lines());
    command(0x0C);
    send(RS, 0x41);
    EXPECT_EQ(lcd->line_text(0)[0], 'A');
    EXPECT_EQ(read(0), 0x01) << "the address counter, busy flag clear";
    // Sets the display address back to 0, where the 'A' was written.
    command(0x80);
    EXPECT_EQ(read(RS), 0x41) << "a data read in two nibbles";
    EXPECT_EQ(read(0), 0x01) << "the read advanced the counter";
}

TEST_F(LcdTest, ReadsDriveThePinsOnlyWhileEIsHigh) {
    make(0, 8);
    command(0x38);
    // 0x80 sets the display address, here to 0x45, which the next read returns.
    command(0xC5);
    EXPECT_EQ(read(0), 0x45);
    via.write(Via6522::DDRA, 0x07);
    via.write(Via6522::DDRB, 0x00);
    // The read left RW high, so E alone now keeps the controller off the pins.
    via.set_inputs(Port::B, 0xFF, 0x00);
    EXPECT_EQ(via.read(Via6522::ORB), 0x00) << "with E low the controller drives nothing";
}

TEST_F(LcdTest, DdramAddressingAndWrapping) {
    make(0, 8, 40, 2);
    command(0x38);
    command(0x0C);
    text(std::string(40, 'a') + "b");
    EXPECT_EQ(lcd->controller().ddram(40), 'b') << "the 41st character starts line 1";
    EXPECT_EQ(lcd->controller().address(), 0x41);
    EXPECT_EQ(lcd->line_text(1)[0], 'b');
    // Address 0x67 is the last cell of the second line: 'c' goes there, 'd' to 0x00, and the
    // counter ends at 0x01.
    command(0xE7);
    text("cd");
    EXPECT_EQ(lcd->controller().address(), 0x01) << "0x67 wraps to 0x00";
    EXPECT_EQ(lcd->line_text(0)[0], 'd');

    command(0x04);  // decrement
    // Counting down from 0x40 leads to 0x27, the end of the first line, so 'y' lands in column 39
    // and the counter stops at 0x26.
    command(0xC0);
    text("xy");
    EXPECT_EQ(lcd->controller().address(), 0x26);
    EXPECT_EQ(lcd->line_text(0)[39], 'y');

    command(0x30);  // one-line mode
    command(0x06);
    command(0xCF);
    text("z");
    EXPECT_EQ(lcd->controller().address(), 0x00) << "one line wraps at 0x4F";
    EXPECT_EQ(lcd->controller().ddram(79), 'z');
    EXPECT_EQ(lcd->line_text(1), std::string(40, ' ')) << "one-line mode shows line 0 only";
}

TEST_F(LcdTest, ShiftingMovesTheShownText) {
    make(0, 8, 4, 2);
    // 0x07 makes each write shift the display as well as advance the address.
    for (u8 c : {0x38, 0x0C, 0x01, 0x07}) command(c);
    text("AB");
    EXPECT_EQ(lcd->line_text(0), "    ") << "two writes moved the window two places";
    command(0x02);
    EXPECT_EQ(lcd->line_text(0), "AB  ") << "return home undoes the shift, keeps the text";
    command(0x1C);  // shift right
    EXPECT_EQ(lcd->line_text(0), " AB ");
    // Two steps left undo the one to the right and go one further, so 'A' leaves the window.
    command(0x18);
    command(0x18);
    EXPECT_EQ(lcd->line_text(0), "B   ");
    command(0x10);  // cursor left from home, text stays
    EXPECT_EQ(lcd->controller().address(), 0x67);
    EXPECT_EQ(lcd->line_text(0), "B   ");
    command(0x08);
    EXPECT_EQ(lcd->line_text(0), "    ") << "display off";
}

TEST_F(LcdTest, FourLinePanelContinuesTheTwoLinesAndMasksOddCodes) {
    make(0, 8, 20, 4);
    for (u8 c : {0x38, 0x0C, 0x01}) command(c);
    // The 21st character continues on the panel's third line. The codes 0x7E, 0x7F and 0x80 come
    // out as question marks in line_text.
    text(std::string(20, '0') + "2\x7E\x7F\x80");
    command(0x40);
    send(RS, 0x1F);  // a custom character's pattern goes to CGRAM
    EXPECT_EQ(lcd->controller().cgram(0), 0x1F);
    // Also turns data writes back from CGRAM to the display: address 0x54, cell 20 of the second
    // line, is the start of the panel's fourth.
    command(0xC0 + 20);
    text("3");
    EXPECT_EQ(lcd->line_text(0), std::string(20, '0'));
    EXPECT_EQ(lcd->line_text(2), "2???" + std::string(16, ' '));
    EXPECT_EQ(lcd->line_text(3), "3" + std::string(19, ' '));
}

}  // namespace
}  // namespace qze::emu
