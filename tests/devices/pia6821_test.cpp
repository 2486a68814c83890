/*
 * Tests the PIA chip on its own and then as the Apple-1's keyboard and display interface. Bit 2 of
 * a control register decides whether the data address means direction or data, so the order of
 * writes matters throughout. In the Apple-1 tests a Decoder maps the chip at D010 to D013, and
 * apple1::Io plays the outside world, typing keys in and taking characters out.
 */
#include "devices/Pia6821.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/decoder.h"
#include "devices/Apple1.h"

namespace qze::emu {
namespace {

constexpr u32 DATA_A = 0, CRA = 1, DATA_B = 2, CRB = 3;

TEST(Pia6821, DataAddressSelectsDirectionOrOutput) {
    Pia6821 pia;
    std::vector<u8> out;
    pia.port_a().on_output = [&](u8 v) { out.push_back(v); };
    pia.write(DATA_A, 0x0F);  // CRA bit 2 clear: DDRA
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(pia.read(DATA_A), 0x0F);
    pia.write(CRA, 0x04);
    pia.write(DATA_A, 0x5A);
    EXPECT_EQ(out, std::vector<u8>{0x0A}) << "the callback gets the output bits only";
    pia.port_a().pins = 0xC3;
    // The low four bits come from the output register (0x0A) and the high four from the pins
    // (0xC0).
    EXPECT_EQ(pia.read(DATA_A), 0xCA) << "outputs read OR, inputs the pins";
    pia.write(DATA_B, 0x77);  // port B without a callback
    EXPECT_EQ(pia.read(DATA_B), 0x77) << "CRB bit 2 clear: DDRB";
}

TEST(Pia6821, FlagsAreReadOnlyAndClearedByTheDataRead) {
    Pia6821 pia;
    // The flags are set directly, because a program's write can't change bits 6 and 7.
    pia.port_b().control = 0xC0;
    pia.write(CRB, 0xFF);
    EXPECT_EQ(pia.read(CRB), 0xFF);
    pia.write(CRB, 0x00);
    EXPECT_EQ(pia.read(CRB), 0xC0) << "bits 6 and 7 keep theirs";
    EXPECT_FALSE(pia.irq());
    pia.write(CRB, 0x01);
    EXPECT_TRUE(pia.irq());
    pia.read(DATA_B);
    EXPECT_EQ(pia.peek(CRB), 0xC1) << "bit 2 clear: the DDR read clears nothing";
    // Bit 2 now selects the data register, so the next real read clears both flags, while bit 0
    // keeps the interrupt enabled.
    pia.write(CRB, 0x05);
    EXPECT_EQ(pia.peek(DATA_B), 0x00);
    EXPECT_EQ(pia.peek(CRB), 0xC5) << "peek clears nothing";
    pia.read(DATA_B);
    EXPECT_EQ(pia.peek(CRB), 0x05);
    EXPECT_FALSE(pia.irq());
    pia.port_a().control = 0x41;
    EXPECT_FALSE(pia.irq()) << "bit 6 never interrupts";
}

class Apple1Test : public ::testing::Test {
protected:
    void SetUp() override {
        bus.map(Decoder::MapLine{.first = 0xD010, .last = 0xD013, .device = &pia});
        // What the monitor does at start: DDRB 0x7F, both ports to their data registers.
        bus.write(0xD012, 0x7F);
        // Direction has to be written before this: bit 2 of 0xA7 turns the data address over to
        // the output register. 0x7F leaves bit 7 of port B as an input for the busy signal.
        bus.write(0xD011, 0xA7);
        bus.write(0xD013, 0xA7);
    }
    Decoder bus;
    Pia6821 pia;
    // Declared after pia, which it is attached to, so it is destroyed first.
    apple1::Io io{pia};
};

TEST_F(Apple1Test, KeysArriveWithBitSevenAndOneAtATime) {
    struct Case {
        u8 typed;
        u8 kbd;
    };
    // Letters are raised to upper case, newline becomes carriage return and bit 7 is set: 'a' is
    // 0x61, then 0x41, then 0xC1.
    const Case cases[] = {{'a', 0xC1}, {'Z', 0xDA}, {'\n', 0x8D}, {'\r', 0x8D}, {'0', 0xB0}, {0x1B, 0x9B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(apple1::Io::key_code(c.typed), c.kbd);
        ASSERT_TRUE(io.type_key(c.typed));
        EXPECT_TRUE(bus.read(0xD011) & 0x80) << "KBDCR strobe";
        EXPECT_FALSE(io.type_key('x')) << "the last key is still unread";
        EXPECT_TRUE(bus.read(0xD011) & 0x80) << "reading KBDCR keeps the strobe";
        EXPECT_EQ(bus.read(0xD010), c.kbd);
        EXPECT_FALSE(bus.read(0xD011) & 0x80);
    }
}

TEST_F(Apple1Test, DisplayIsBusyUntilTheConsoleTakesTheByte) {
    u8 out = 0;
    EXPECT_FALSE(io.take_output(out));
    EXPECT_FALSE(bus.read(0xD012) & 0x80);
    // Bit 7 is an input, so the console gets 0x41, and the bit reads back as busy until
    // take_output clears it.
    bus.write(0xD012, 0xC1);
    EXPECT_TRUE(bus.read(0xD012) & 0x80);
    EXPECT_TRUE(io.take_output(out));
    EXPECT_EQ(out, 0x41);
    EXPECT_FALSE(bus.read(0xD012) & 0x80);
    EXPECT_FALSE(io.take_output(out));
}

TEST_F(Apple1Test, ResetKeepsThePia) {
    ASSERT_TRUE(io.type_key('q'));
    // A CPU reset must not lose the waiting key or the port setup; the program can still read 0xD1
    // for 'q' afterwards.
    bus.cpu_reset();
    EXPECT_EQ(pia.peek(1), 0xA7) << "0x27 written, and the strobe";
    EXPECT_EQ(pia.peek(3), 0x27);
    EXPECT_EQ(bus.read(0xD010), 0xD1);
}

TEST(Apple1Io, LetsGoOfThePiaWhenDropped) {
    Pia6821 pia;
    pia.write(2, 0x7F);
    pia.write(3, 0x04);
    {
        apple1::Io io(pia);
        // This raises the busy pin, and nobody takes the byte before io goes away.
        pia.write(2, 'A');
    }
    EXPECT_FALSE(pia.port_b().on_output);
    pia.write(2, 'B');
    EXPECT_EQ(pia.peek(2), 0x80 | 'B') << "the busy pin stays as the adapter left it";
}

TEST(Apple1Description, IsKeptByteForByte) {
    const std::string& text = apple1::builtin_description();
    // The size and line count also catch changes in the parts of the text not compared below.
    EXPECT_EQ(text.size(), 788u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    EXPECT_EQ(&text, &apple1::builtin_description()) << "made once";
    EXPECT_TRUE(text.starts_with("# Apple-1 with a 32 KB ROM image (apple1/src/apple1.cfg).\n#\n"));
    EXPECT_NE(text.find("\n\ncpu      nmos6502\n"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("rom      8000-FFFF               ibasic.rom\n"
                       "pia6821  D010-D013  name=terminal          # KBD/KBDCR, DSP/DSPCR; IRQ not wired\n"));
}

}  // namespace
}  // namespace qze::emu
