/*
 * Drives the serial chip from both sides: the processor through its four registers, and the line
 * through receive and the transmit callback. A received byte stays in the data register until it
 * is read, and until then further bytes are refused. The command register decides whether bytes
 * pass at all and whether one raises the interrupt.
 */
#include "devices/Acia6551.h"

#include <gtest/gtest.h>

#include <vector>

namespace qze::emu {
namespace {

constexpr u32 DATA = 0, STATUS = 1, COMMAND = 2, CONTROL = 3;

TEST(Acia6551, StartsWithDtrOffAndRefusesBytes) {
    Acia6551 acia;
    SerialLine& line = acia;
    EXPECT_EQ(acia.read(STATUS), 0x10);
    EXPECT_EQ(acia.read(COMMAND), 0x02);
    EXPECT_FALSE(line.ready());
    EXPECT_FALSE(line.receive('A'));
    EXPECT_EQ(acia.read(STATUS), 0x10);
}

TEST(Acia6551, ReceiveStatusAndInterrupt) {
    struct Case {
        u8 command;
        u8 status_after_receive;
    };
    // Both commands set bit 0, DTR. 0x09 leaves bit 1 clear, so the byte raises the interrupt and
    // status is 0x80 + 0x08 (byte waiting) + 0x10 (transmitter empty) = 0x98; 0x0B sets bit 1,
    // which masks it, leaving 0x18.
    const Case cases[] = {{0x09, 0x98}, {0x0B, 0x18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Acia6551 acia;
        acia.write(COMMAND, c.command);
        ASSERT_TRUE(acia.receive('x'));
        // Uses peek because a read would clear bit 7 before irq() is checked.
        EXPECT_EQ(acia.peek(STATUS), c.status_after_receive);
        EXPECT_EQ(acia.irq(), (c.status_after_receive & 0x80) != 0);
        EXPECT_FALSE(acia.receive('y')) << "no overrun: the second byte is refused";
        EXPECT_EQ(acia.read(STATUS), c.status_after_receive);
        EXPECT_EQ(acia.read(STATUS), 0x18) << "the status read clears bit 7 only";
        EXPECT_FALSE(acia.irq());
        EXPECT_EQ(acia.read(DATA), 'x');
        EXPECT_EQ(acia.read(STATUS), 0x10);
        EXPECT_TRUE(acia.receive('y'));
        EXPECT_EQ(acia.read(DATA), 'y');
    }
}

TEST(Acia6551, TransmitNeedsDtrAndTheTransmitter) {
    Acia6551 acia;
    std::vector<u8> sent;
    acia.on_transmit([&](u8 b) { sent.push_back(b); });
    struct Case {
        u8 command;
        bool sends;
    };
    // Sending needs bit 0 and at least one of bits 2 and 3: 0x01 lacks the second, 0x08 the first.
    const Case cases[] = {{0x01, false}, {0x08, false}, {0x09, true}, {0x05, true}, {0x0D, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        sent.clear();
        acia.write(COMMAND, c.command);
        acia.write(DATA, 0x41);
        acia.write(DATA, 0x42);  // the transmit register always reads empty
        EXPECT_EQ(sent.size(), c.sends ? 2u : 0u);
        EXPECT_TRUE(acia.read(STATUS) & 0x10);
    }
    std::vector<u8> other;
    acia.on_transmit([&](u8 b) { other.push_back(b); });
    // Still under command 0x0D from the last case, so the byte is sent.
    acia.write(DATA, 0x43);
    EXPECT_EQ(other, std::vector<u8>{0x43}) << "installing replaces the callback";
    EXPECT_EQ(sent.size(), 2u);
}

TEST(Acia6551, ProgrammedResetAndControl) {
    Acia6551 acia;
    acia.write(COMMAND, 0xEB);
    acia.write(CONTROL, 0x1F);
    // Clears bit 1, so the byte received next sets bit 7 and the reset has something to clear.
    acia.write(COMMAND, 0xE9);
    ASSERT_TRUE(acia.receive(1));
    acia.write(STATUS, 0x00);
    // The write to the status register cleared the low five bits and kept the top three: 0xE9
    // becomes 0xE0.
    EXPECT_EQ(acia.read(COMMAND), 0xE0);
    EXPECT_EQ(acia.read(CONTROL), 0x1F);
    EXPECT_EQ(acia.read(STATUS), 0x18) << "bit 7 cleared, the byte still waiting";
    acia.write(DATA, 0x55);  // DTR now off: dropped without a callback
}

}  // namespace
}  // namespace qze::emu
