/*
 * Drives a card with two serial channels, a printer port and DMA selectors through its registers,
 * as a program on the machine would. In the bench, rd and wr are bus accesses that take a cycle
 * and have side effects, pk looks without side effects, and cycles lets time pass and gives the
 * state of the interrupt line. Bytes sent by COM1 land in a vector through a callback, while
 * received ones are handed in directly or queued. Timing checks count the accesses themselves
 * towards the 711 cycles of a character, so adding a rd or wr to a test can move its edge cases.
 */
#include "devices/SerialCard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/Via6522.h"
#include "tests/support/register_bench.h"

namespace qze::emu {
namespace {

// UART register numbers.
constexpr u32 RBR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;
// Master ticks per processor cycle at the decoder's default clock.
constexpr u64 CYCLE_TICKS = 35;

// 8N1 at divisor 1: 20 half-bits.
constexpr u64 CHAR_UNITS = 20 * 875'000;
// Whole cycles that cover one character (24,858 ticks).
constexpr u64 CHAR_CYCLES = (CHAR_UNITS / 704 + CYCLE_TICKS) / CYCLE_TICKS;

class SerialCardTest : public test::RegisterBench<SerialCard> {
protected:
    void SetUp() override {
        RegisterBench::SetUp();
        card.com1().on_transmit([this](u8 b) { sent.push_back(b); });
    }

    // COM1 at divisor 1 with the given line control.
    void line_setup(u8 lcr = 0x03) {
        // Bit 7 of LCR turns registers 0 and 1 into the low and high divisor bytes. The last write
        // normally clears it again; a caller that passes it set goes on addressing the divisor.
        wr(LCR, 0x80);
        wr(RBR, 1);
        wr(IER, 0);
        wr(LCR, lcr);
    }

    SerialCard& card = device;
    std::vector<u8> sent;
};

TEST_F(SerialCardTest, CharacterTimeFollowsWordFormatAndDivisor) {
    struct Case {
        u8 lcr;
        u16 divisor;
        u64 half_bits;
    };
    // Half-bits count the start bit, data, parity and stop bits twice. 0x03 is 1 + 8 + 1 = 10
    // bits, so 20; 0x04 has five data bits and one and a half stop bits, 7.5 bits, so 15; 0x0F
    // adds parity and a second stop bit to eight data bits, 12 bits, so 24. A divisor of 0 counts
    // as 65,536.
    const Case cases[] = {
        {0x03, 1, 20},  {0x00, 1, 14}, {0x04, 1, 15}, {0x07, 1, 22},
        {0x0F, 1, 24},  {0x03, 12, 20}, {0x03, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lcr " << int(c.lcr) << " divisor " << c.divisor);
        wr(LCR, 0x80);
        wr(RBR, static_cast<u8>(c.divisor));
        wr(IER, static_cast<u8>(c.divisor >> 8));
        wr(LCR, c.lcr);
        u64 divisor = c.divisor ? c.divisor : 65'536;
        EXPECT_EQ(card.com1().character_units(), divisor * 875'000 * c.half_bits);
    }
}

TEST_F(SerialCardTest, TransmittedByteLeavesAtOnceAndShiftsForOneCharacter) {
    line_setup();
    // OUT2 connects the channel's interrupt to the card's line; without it IIR would change but
    // cycles would stay false.
    wr(MCR, 0x08);
    wr(IER, 0x02);
    EXPECT_EQ(rd(IIR), 0x02) << "enabling the THR interrupt with an empty FIFO raises it";
    EXPECT_EQ(rd(IIR), 0x01) << "reading it clears it";

    wr(RBR, 'A');
    EXPECT_EQ(sent, std::vector<u8>{'A'}) << "at once";
    EXPECT_EQ(pk(LSR) & 0x60, 0x20) << "the FIFO is empty again but the shifter is busy";
    // A peek does not acknowledge, so the interrupt is still there for the next line.
    EXPECT_EQ(pk(IIR), 0x02);
    EXPECT_TRUE(cycles(1));

    // The write, the cycle above and this read count towards the character.
    rd(IIR);
    // With the three cycles already spent this makes 710, or 24,850 ticks, just short of the
    // character's 24,858. The line stays low because the IIR read acknowledged the interrupt.
    EXPECT_FALSE(cycles(CHAR_CYCLES - 4));
    EXPECT_EQ(rd(LSR) & 0x60, 0x20);
    cycles(1);
    EXPECT_EQ(pk(LSR) & 0x60, 0x60) << "one character time later";

    wr(LCR, 0x00);  // five-bit words
    wr(RBR, 0xFF);
    EXPECT_EQ(sent.back(), 0x1F);
}

TEST_F(SerialCardTest, FullTransmitFifoDropsTheByte) {
    line_setup();
    for (int i = 0; i < 3; ++i) wr(RBR, static_cast<u8>('a' + i));
    EXPECT_EQ(sent, (std::vector<u8>{'a', 'b'})) << "without FIFO: shifter plus one holding byte";
    // Lets the shifter and the holding byte run out, so the FIFO count below starts from an idle
    // transmitter.
    cycles(3 * CHAR_CYCLES);
    wr(FCR, 0x01);
    sent.clear();
    // The first byte goes straight to the shifter, the next sixteen fill the FIFO and the
    // eighteenth is dropped.
    for (int i = 0; i < 18; ++i) wr(RBR, static_cast<u8>(i));
    EXPECT_EQ(sent.size(), 17u) << "the shifter and sixteen queued";
    cycles(CHAR_CYCLES);
    EXPECT_EQ(card.com1().tx_count(), 15u) << "the next byte moved into the shifter";
}

TEST_F(SerialCardTest, ReceiveTimeoutBelowTheTrigger) {
    line_setup();
    wr(FCR, 0x81);  // FIFO on, trigger 8
    // RTS must be on for receive to accept a byte, and OUT2 for the interrupt to reach the line.
    wr(MCR, 0x0B);
    wr(IER, 0x01);
    for (u8 b = 1; b <= 7; ++b) ASSERT_TRUE(card.com1().receive(b));
    EXPECT_EQ(pk(IIR), 0xC1);
    // Four character times are 99,432 ticks, or just under 2,841 cycles: 2,836 are too few, and
    // the 8 that follow are enough.
    EXPECT_FALSE(cycles(4 * CHAR_CYCLES - 8));
    EXPECT_EQ(pk(IIR), 0xC1);
    EXPECT_TRUE(cycles(8));
    EXPECT_EQ(pk(IIR), 0xCC);
    EXPECT_EQ(rd(RBR), 1);
    EXPECT_EQ(pk(IIR), 0xC1) << "reading a byte clears the timeout";
    EXPECT_TRUE(cycles(4 * CHAR_CYCLES)) << "and restarts its clock";

    // Six bytes are left after the read above, so these two reach the trigger of 8, and the
    // timeout gives way to the ordinary data interrupt.
    card.com1().receive(8);
    card.com1().receive(9);
    EXPECT_EQ(pk(IIR), 0xC4) << "eight waiting: the trigger level";
    EXPECT_EQ(pk(LSR) & 0x01, 0x01);
}

TEST_F(SerialCardTest, FullReceiveFifoRefusesAndOverruns) {
    line_setup();
    UartChannel& u = card.com1();
    EXPECT_FALSE(u.receive('x')) << "RTS is clear";
    wr(MCR, 0x02);
    wr(FCR, 0x01);
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(u.receive(static_cast<u8>(i)));
    EXPECT_FALSE(u.receive(16)) << "a 17th byte stays with the caller";
    // Unlike receive, put_received does not refuse when the buffer is full; it is the way to force
    // an overrun.
    u.put_received(99, 0);
    EXPECT_EQ(u.overruns(), 1u);
    EXPECT_EQ(rd(LSR) & 0x03, 0x03);
    EXPECT_EQ(rd(LSR) & 0x02, 0) << "the read clears the error bits";
    EXPECT_EQ(rd(RBR), 0) << "in FIFO mode the new byte is lost";

    wr(FCR, 0x00);
    // Register 2 is FCR when written and IIR when read, so this looks at the FIFO bits of IIR.
    EXPECT_EQ(pk(FCR) & 0xC0, 0) << "FIFOs off";
    EXPECT_EQ(pk(LSR) & 0x01, 0) << "turning the FIFOs off empties them";
    ASSERT_TRUE(u.receive('a'));
    EXPECT_FALSE(u.receive('b'));
    u.put_received('c', 0);
    EXPECT_EQ(rd(LSR) & 0x03, 0x03);
    EXPECT_EQ(rd(RBR), 'c') << "without FIFO the waiting byte is replaced";
    EXPECT_EQ(rd(RBR), 'c') << "an empty buffer repeats the last byte";
}

TEST_F(SerialCardTest, ErrorBitsShowAsTheEntryReachesTheHead) {
    line_setup();
    wr(MCR, 0x02);
    wr(FCR, 0x01);
    wr(IER, 0x04);
    UartChannel& u = card.com1();
    u.put_received('a', 0);
    // The break is queued behind a good byte. Bit 7 of LSR tells of it at once, but its own bit
    // (0x10) and the line status interrupt wait until 'a' has been read.
    u.put_received(0, UartChannel::LSR_BI);
    EXPECT_EQ(pk(LSR), 0xE1) << "bit 7: an entry carries an error";
    EXPECT_EQ(pk(IIR), 0xC1);
    EXPECT_EQ(rd(RBR), 'a');
    EXPECT_EQ(pk(LSR), 0xF1);
    EXPECT_EQ(pk(IIR), 0xC6);
}

TEST_F(SerialCardTest, LoopbackReturnsTheByteOneCharacterLater) {
    line_setup();
    wr(MCR, 0x1F);
    EXPECT_FALSE(card.com1().ready());
    EXPECT_FALSE(card.com1().receive('z')) << "loopback refuses the far end";
    EXPECT_EQ(rd(MSR) & 0xF0, 0xF0) << "MSR shows MCR's outputs";
    // With loopback on, RTS feeds CTS. The other three inputs fall, which sets change bits 0x02,
    // 0x04 and 0x08; with CTS at 0x10 that reads 0x1E.
    wr(MCR, 0x12);  // RTS only
    EXPECT_EQ(rd(MSR), 0x1E) << "CTS kept; DSR, RI and DCD fell";

    wr(RBR, 'L');
    EXPECT_TRUE(sent.empty());
    // The write and the LSR read add two cycles, making 710; the single cycle after them completes
    // the character.
    cycles(CHAR_CYCLES - 3);
    EXPECT_EQ(rd(LSR) & 0x01, 0);
    cycles(1);
    EXPECT_EQ(pk(LSR) & 0x01, 0x01);
    EXPECT_EQ(rd(RBR), 'L');
}

TEST_F(SerialCardTest, ModemInputsRaiseDeltas) {
    line_setup();
    wr(IER, 0x08);
    wr(MCR, 0x08);
    EXPECT_EQ(pk(MSR), 0xB0) << "a cable attached from the start reports no change";
    EXPECT_TRUE(card.com1().ready());
    card.com1().set_modem_inputs(false);
    EXPECT_FALSE(card.com1().ready());
    EXPECT_EQ(pk(IIR), 0x00);
    EXPECT_TRUE(cycles(1));
    // CTS, DSR and DCD fell, giving 0x01 + 0x02 + 0x08. RI was already off and reports nothing.
    // The read clears the changes and with them the interrupt.
    EXPECT_EQ(rd(MSR), 0x0B);
    EXPECT_EQ(pk(IIR), 0x01);
    card.com1().set_modem_line(UartChannel::ModemLine::RI, true);
    EXPECT_EQ(rd(MSR), 0x40) << "RI rising is no change to report";
    card.com1().set_modem_line(UartChannel::ModemLine::RI, false);
    EXPECT_EQ(rd(MSR), 0x04) << "its trailing edge is";
}

TEST_F(SerialCardTest, QueuedInputArrivesAtItsGapAndWaitsForRts) {
    line_setup();
    wr(MCR, 0x02);
    // The gap is in master ticks: 1000 / 35 + 1 is 29 cycles, or 1,015 ticks. COM2's RTS is never
    // set here, so only the queue given true as its third argument waits for it.
    card.com2().queue_input("hi", 1000);
    card.com1().queue_input("ok", 0, true);
    EXPECT_EQ(pk(8 + LSR) & 1, 0);
    cycles(1000 / CYCLE_TICKS + 1);
    EXPECT_EQ(rd(8 + RBR), 'h');
    cycles(1000 / CYCLE_TICKS + 1);
    EXPECT_EQ(rd(8 + RBR), 'i');

    // Only some 60 cycles have passed, far less than a character, so 'o' is still on its way when
    // RTS drops.
    wr(MCR, 0x00);
    cycles(2 * CHAR_CYCLES);
    EXPECT_EQ(rd(RBR), 'o') << "the byte on its way when RTS dropped still lands";
    cycles(2 * CHAR_CYCLES);
    EXPECT_EQ(pk(LSR) & 1, 0) << "the next waits for RTS";
    wr(MCR, 0x02);
    cycles(CHAR_CYCLES);
    EXPECT_EQ(rd(RBR), 'k');
}

TEST_F(SerialCardTest, IdentifierSummaryAndUnlistedRegisters) {
    Via6522 via;
    card.set_via(&via);
    EXPECT_EQ(pk(SerialCard::ID), 0x61);
    EXPECT_EQ(card.peek(SerialCard::ID + 128), 0x61) << "offsets wrap at 128";
    EXPECT_EQ(pk(20), 0xFF);
    wr(20, 0);
    EXPECT_EQ(pk(SerialCard::IRQ_SUMMARY), 0x00);
    // Bit 7 with bit 1 enables the CA1 interrupt, which the falling edge below then raises.
    via.write(Via6522::IER, 0x82);
    via.set_ca1(true);
    via.set_ca1(false);
    EXPECT_EQ(pk(SerialCard::IRQ_SUMMARY), 0x08);
    EXPECT_FALSE(cycles(1)) << "the VIA's line shows only in the summary";

    // Enabling the transmit interrupt on an idle channel makes it pending at once, adding COM2's
    // bit 0x02 to the VIA's 0x08.
    wr(8 + IER, 0x02);
    EXPECT_EQ(pk(SerialCard::IRQ_SUMMARY), 0x0A);
    EXPECT_FALSE(cycles(1)) << "COM2 pending but OUT2 off";
    wr(8 + MCR, 0x08);
    EXPECT_TRUE(cycles(1));
}

TEST_F(SerialCardTest, ResetKeepsScratchDivisorAndLines) {
    // Bit 7 stays set, so the next write to register 0 changes the divisor to 7 instead of sending
    // a byte.
    line_setup(0x83);
    wr(RBR, 7);
    wr(LCR, 0x03);
    wr(SCR, 0x5A);
    wr(MCR, 0x0B);
    wr(FCR, 0xC1);
    wr(IER, 0x0F);
    // The selectors keep only the bits they have: three here and one in the choice register.
    wr(SerialCard::DMA_A, 0xFF);
    wr(SerialCard::DMA_CHOICE, 0xFF);
    wr(SerialCard::LPT_DATA, 0x42);
    EXPECT_EQ(pk(SerialCard::DMA_A), 7);
    EXPECT_EQ(pk(SerialCard::DMA_CHOICE), 1);
    // Leaves a byte waiting, so that the LSR of 0x60 below shows the reset emptied the receiver.
    card.com1().receive('r');
    bus.reset_devices();
    for (u32 reg : {IER, LCR, MCR, SerialCard::DMA_A, SerialCard::DMA_CHOICE, SerialCard::LPT_DATA}) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(pk(reg), 0);
    }
    EXPECT_EQ(pk(IIR), 0x01);
    EXPECT_EQ(pk(LSR), 0x60);
    EXPECT_EQ(pk(SCR), 0x5A);
    EXPECT_EQ(pk(MSR), 0xB0);
    // The divisor can be seen only with bit 7 of LCR set, and the reset cleared that.
    wr(LCR, 0x80);
    EXPECT_EQ(pk(RBR), 7);
}

TEST_F(SerialCardTest, PrinterPrintsAcknowledgesAndCountsLostBytes) {
    EXPECT_EQ(pk(SerialCard::LPT_STATUS), 0xC4) << "no printer: idle, but not selected";
    wr(SerialCard::LPT_DATA, 'P');
    wr(SerialCard::LPT_CONTROL, 0x01);
    EXPECT_EQ(card.printer().lost(), 0u) << "a strobe without a printer does nothing";

    std::string printed;
    card.printer().attach_printer([&](u8 b) { printed.push_back(static_cast<char>(b)); });
    EXPECT_EQ(pk(SerialCard::LPT_STATUS), 0xDC);
    // Printing takes a rising edge of bit 0, which is still set from the strobe above, so it must
    // drop first. The data register has kept its 'P'. Bit 4 lets the acknowledge interrupt
    // through.
    wr(SerialCard::LPT_CONTROL, 0x10);
    wr(SerialCard::LPT_CONTROL, 0x11);
    EXPECT_EQ(printed, "P");
    EXPECT_EQ(pk(SerialCard::LPT_STATUS), 0x5C) << "busy";
    // A second strobe while the printer is busy: the byte is counted as lost, not queued.
    wr(SerialCard::LPT_CONTROL, 0x10);
    wr(SerialCard::LPT_CONTROL, 0x11);
    EXPECT_EQ(card.printer().lost(), 1u);
    // Status bit 7 is low while busy and bit 6 low while acknowledging. The interrupt comes at the
    // end of the acknowledge, not when busy ends.
    EXPECT_FALSE(cycles(PrinterPort::BUSY_TICKS / CYCLE_TICKS + 1));
    EXPECT_EQ(pk(SerialCard::LPT_STATUS), 0x1C) << "acknowledging";
    EXPECT_TRUE(cycles(PrinterPort::ACK_TICKS / CYCLE_TICKS + 1));
    EXPECT_EQ(rd(SerialCard::LPT_STATUS), 0xD8) << "ack latched: bit 2 low";
    EXPECT_EQ(pk(SerialCard::LPT_STATUS), 0xDC) << "the read cleared it";
    EXPECT_FALSE(cycles(1));

    wr(SerialCard::LPT_CONTROL, 0x20);
    EXPECT_EQ(pk(SerialCard::LPT_DATA), 0xFF) << "reverse direction reads the input byte";
}

TEST_F(SerialCardTest, PrinterStatesAndSelectIn) {
    struct Case {
        SerialCard::Options options;
        u8 control;
        u8 status;
    };
    // With select_in set, the printer answers only while control bit 3 is on; otherwise the status
    // is the same as with no printer attached.
    const Case cases[] = {
        {{.printer_state = PrinterPort::NO_CABLE}, 0x00, 0x7C},
        {{.printer_state = PrinterPort::PAPER_OUT}, 0x00, 0x74},
        {{.select_in = true}, 0x00, 0xC4},
        {{.select_in = true}, 0x08, 0xDC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        SerialCard other(c.options);
        int printed = 0;
        other.printer().attach_printer([&](u8) { ++printed; }, 0, 0);
        other.write(SerialCard::LPT_CONTROL, c.control);
        EXPECT_EQ(other.peek(SerialCard::LPT_STATUS), c.status);
        // The write before had bit 0 clear, so this one is a strobe edge; it prints only in the
        // fully ready state, 0xDC.
        other.write(SerialCard::LPT_CONTROL, c.control | 1);
        EXPECT_EQ(printed, c.status == 0xDC ? 1 : 0);
    }
}

TEST_F(SerialCardTest, DmaFollowsTheActiveSelector) {
    line_setup();
    wr(MCR, 0x02);
    // Selector A is the active one until DMA_CHOICE is set to 1, which hands requests and
    // transfers over to B.
    wr(SerialCard::DMA_A, SerialCard::COM1_RX);
    wr(SerialCard::DMA_B, SerialCard::COM1_TX);
    EXPECT_FALSE(card.dma_request());
    card.com1().receive('d');
    EXPECT_TRUE(card.dma_request());
    EXPECT_EQ(card.dma_read8(true), 'd');
    EXPECT_FALSE(card.dma_request());

    wr(FCR, 0x89);  // DMA mode 1, trigger 8
    card.com1().receive('e');
    EXPECT_FALSE(card.dma_request()) << "mode 1 waits for the trigger level";
    cycles(4 * CHAR_CYCLES + 4);
    EXPECT_TRUE(card.dma_request()) << "or the timeout";

    wr(SerialCard::DMA_CHOICE, 1);
    EXPECT_TRUE(card.dma_request()) << "transmit FIFO has room";
    card.dma_write8('t', true);
    EXPECT_EQ(sent, std::vector<u8>{'t'});
    // The active selector now transmits, so a read gets 0xFF although 'e' still waits in the
    // receiver.
    EXPECT_EQ(card.dma_read8(true), 0xFF);

    std::string printed;
    card.printer().attach_printer([&](u8 b) { printed.push_back(static_cast<char>(b)); });
    wr(SerialCard::DMA_B, SerialCard::PRINTER);
    EXPECT_FALSE(card.dma_request()) << "printer DMA not enabled";
    // Without printer DMA the byte only lands in the data register. Once enabled, a DMA write
    // prints by itself with no strobe, and requests stop while the printer is busy.
    card.dma_write8('q', true);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(pk(SerialCard::LPT_DATA), 'q');
    wr(SerialCard::LPT_DMA, 1);
    EXPECT_TRUE(card.dma_request());
    card.dma_write8('p', true);
    EXPECT_EQ(printed, "p");
    EXPECT_FALSE(card.dma_request()) << "busy";
}

}  // namespace
}  // namespace qze::emu
