/*
 * Checks the VIA's timers, interrupt flags, port pins and reset, nearly all through its registers
 * and with exact cycle numbers. The counts rest on one rule of the bench: rd and wr each spend a
 * bus cycle, while pk and bus.write_at spend none. A timer load's own write is therefore cycle 0,
 * and the first idle cycle after it is already the second one spent. Timer expiries are expected
 * latch + 2 cycles after the load, except where timer 2 counts pulses. The last test uses a chip
 * without a bus and counts in clock ticks instead.
 */
#include "devices/Via6522.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/register_bench.h"

namespace qze::emu {
namespace {

using Port = Via6522::Port;

class ViaTest : public test::RegisterBench<Via6522> {
protected:
    // Looks through pk, not rd, so a check costs no cycle and can stand between two exact counts.
    bool flagged(u8 bit) { return pk(Via6522::IFR) & bit; }

    Via6522& via = device;
};

// Latch 0x10 is 16, so the expiry is due at cycle 18. The load leaves the bus at 1, cycles(16)
// brings it to 17 with no interrupt yet, and one more reaches 18.
TEST_F(ViaTest, OneShotTimer1InterruptsOnceAfterLatchPlusTwoCycles) {
    wr(Via6522::IER, 0x80 | Via6522::IRQ_T1);
    wr(Via6522::T1CL, 0x10);
    wr(Via6522::T1CH, 0x00);  // the VIA's cycle of this write is cycle 0 of the count
    EXPECT_FALSE(cycles(16));
    EXPECT_FALSE(flagged(Via6522::IRQ_T1));
    EXPECT_TRUE(cycles(1)) << "18 cycles after the load";
    EXPECT_EQ(pk(Via6522::IFR), 0x80 | Via6522::IRQ_T1);

    cycles(4);
    // The read's own cycle is the fifth since the expiry.
    EXPECT_EQ(rd(Via6522::T1CH), 0xFF);
    // The counter stands at 0xFFFF at the expiry, cycle 18. Four idle cycles and the T1C-H read
    // put this read at cycle 23, five counts further on, so the low byte is 0xFA.
    EXPECT_EQ(rd(Via6522::T1CL), static_cast<u8>(0xFFFF - 5));
    EXPECT_FALSE(flagged(Via6522::IRQ_T1)) << "reading T1C-L clears the flag";

    // Unarmed, the counter wraps through 0xFFFF without a second interrupt.
    EXPECT_FALSE(cycles(70000));
    rd(Via6522::T1CH);
    EXPECT_FALSE(flagged(Via6522::IRQ_T1));
}

// The front panel's deposit writes without a bus cycle: the timer it starts
// must still post its event and count from the present.
TEST_F(ViaTest, ADepositStartsTimer1LikeAProcessorWrite) {
    // Moves the present away from cycle 0, so that a count wrongly started from zero would show.
    cycles(50);
    wr(Via6522::IER, 0x80 | Via6522::IRQ_T1);
    bus.write_at(tagged(SPACE_MEMORY, BASE + Via6522::T1CL), 0x10);
    bus.write_at(tagged(SPACE_MEMORY, BASE + Via6522::T1CH), 0x00);
    // One more than after a wr of the same latch, because the deposit has no cycle of its own to
    // count.
    EXPECT_FALSE(cycles(17));
    EXPECT_TRUE(cycles(1)) << "18 cycles after the deposit";
}

// T1C-H and T1C-L differ in their side effect: only the low byte's read acknowledges the
// interrupt. The tests that read T1C-H before checking the flag depend on this.
TEST_F(ViaTest, ReadingT1HighKeepsTheFlag) {
    wr(Via6522::T1CL, 0x02);
    wr(Via6522::T1CH, 0x00);
    cycles(10);
    ASSERT_TRUE(flagged(Via6522::IRQ_T1));
    rd(Via6522::T1CH);
    EXPECT_TRUE(flagged(Via6522::IRQ_T1));
    rd(Via6522::T1CL);
    EXPECT_FALSE(flagged(Via6522::IRQ_T1));
}

TEST_F(ViaTest, FreeRunningTimer1TogglesPb7EveryLatchPlusTwoCycles) {
    struct Seen {
        u64 counter;
        Port port;
        u8 out;
        u8 dir;
    };
    std::vector<Seen> seen;
    // Stamps each notice with the bus counter, so the toggles can be checked for their moment as
    // well as their level.
    via.listeners.push_back([&](Port p, u8 out, u8 dir) { seen.push_back({bus.counter(), p, out, dir}); });

    wr(Via6522::ORB, 0x00);
    wr(Via6522::ACR, 0xC0);  // free-running with PB7 output
    wr(Via6522::T1CL, 5);
    // Drops the notices of the setup writes, so that seen[0] is the one caused by the load.
    seen.clear();
    wr(Via6522::T1CH, 0);
    u64 load = bus.counter() - 1;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].out, 0x00) << "PB7 goes low on the load";
    // DDRB was never written here; ACR bit 7 alone makes PB7 an output.
    EXPECT_EQ(seen[0].dir, 0x80) << "PB7 counts as an output";
    EXPECT_EQ(pk(Via6522::ORB) & 0x80, 0);

    // Latch 5 gives a period of 7. Four periods bring toggles at 7, 14, 21 and 28 cycles after the
    // load, high on the odd ones, and with the load's own notice that makes five.
    cycles(7 * 4);
    ASSERT_EQ(seen.size(), 5u);
    for (u64 k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].counter, load + 7 * k);
        EXPECT_EQ(seen[k].port, Port::B);
        EXPECT_EQ(seen[k].out, (k % 2) ? 0x80 : 0x00);
        EXPECT_EQ(seen[k].dir, 0x80);
    }
    EXPECT_TRUE(flagged(Via6522::IRQ_T1));
}

TEST_F(ViaTest, FreeRunningInterruptsAgainAfterEachClear) {
    wr(Via6522::IER, 0x80 | Via6522::IRQ_T1);
    wr(Via6522::ACR, 0x40);
    wr(Via6522::T1CL, 8);
    wr(Via6522::T1CH, 0);
    u64 load = bus.counter() - 1;
    std::vector<u64> raised;
    // The bound of 60 ends the loop even if no interrupt comes.
    for (int i = 0; i < 60 && raised.size() < 3; ++i) {
        if (cycles(1)) {
            raised.push_back(bus.counter() - load);
            // The clearing write spends a cycle too, but the next expiry is timed from the last
            // one and not from the clear: with latch 8 they stay 10 apart.
            wr(Via6522::IFR, Via6522::IRQ_T1);
        }
    }
    EXPECT_EQ(raised, (std::vector<u64>{10, 20, 30}));
}

TEST_F(ViaTest, LongGapsAreCaughtUpOnAccess) {
    // No service in between: the read alone brings the free-running timer to the present.
    wr(Via6522::ACR, 0x40);
    wr(Via6522::T1CL, 0x20);
    wr(Via6522::T1CH, 0);
    for (int i = 0; i < 1000; ++i) bus.idle();
    // 1001 cycles after the load: 29 periods of 34 (986) and 15 more: reload, then 14 counts.
    EXPECT_EQ(rd(Via6522::T1CH), 0x00);
    EXPECT_TRUE(flagged(Via6522::IRQ_T1));
    // The T1C-H read before this took a cycle, so this one sees one count more than the 14 worked
    // out above.
    EXPECT_EQ(rd(Via6522::T1CL), 0x20 - 15);
}

TEST_F(ViaTest, Timer2OneShotAndCountingOn) {
    wr(Via6522::T2CL, 0x03);
    wr(Via6522::T2CH, 0x00);
    cycles(3);
    EXPECT_FALSE(flagged(Via6522::IRQ_T2));
    cycles(1);
    EXPECT_TRUE(flagged(Via6522::IRQ_T2)) << "latch + 2 cycles";
    // The load is cycle 0 and four idle cycles follow, so this read falls on cycle 5, the expiry
    // itself, and finds 0xFFFF. Being a read of T2C-L, it also clears the flag.
    EXPECT_EQ(rd(Via6522::T2CL), 0xFF) << "counts on from 0xFFFF";
    EXPECT_FALSE(flagged(Via6522::IRQ_T2));
    // More than 65536 cycles, so the counter passes through zero once more and would raise the
    // flag again if still armed.
    cycles(70000);
    rd(Via6522::T2CH);
    EXPECT_FALSE(flagged(Via6522::IRQ_T2)) << "one interrupt per load";
    wr(Via6522::T2CL, 0x01);
    wr(Via6522::T2CH, 0x00);
    cycles(3);
    ASSERT_TRUE(flagged(Via6522::IRQ_T2));
    wr(Via6522::T2CH, 0x00);
    EXPECT_FALSE(flagged(Via6522::IRQ_T2)) << "loading T2C-H clears the flag";
}

TEST_F(ViaTest, Timer2CountsFallingEdgesOnPb6) {
    wr(Via6522::ACR, 0x20);
    wr(Via6522::T2CL, 3);
    wr(Via6522::T2CH, 0);
    cycles(100);
    rd(Via6522::T2CH);
    EXPECT_EQ(pk(Via6522::T2CL), 3) << "no counting by cycles";
    struct Step {
        u8 mask, value;
        u8 counter;
        bool flag;
    };
    // The steps build on each other's pin levels and counter, so their order matters. In this mode
    // the flag comes as the counter reaches 0, on the third edge for a latch of 3, without the two
    // extra cycles of the cycle count.
    const Step steps[] = {
        {0x40, 0x40, 3, false},  // rising edge
        {0x40, 0x00, 2, false},  // first falling edge
        {0x01, 0x01, 2, false},  // other pin
        {0x01, 0x00, 2, false}, {0x40, 0x40, 2, false},
        {0x40, 0x00, 1, false}, {0x40, 0x00, 1, false},  // no change, no edge
        {0x40, 0x40, 1, false}, {0x40, 0x00, 0, true},   // third falling edge
    };
    for (const Step& s : steps) {
        via.set_inputs(Port::B, s.mask, s.value);
        EXPECT_EQ(pk(Via6522::T2CL), s.counter);
        EXPECT_EQ(flagged(Via6522::IRQ_T2), s.flag);
    }
}

TEST_F(ViaTest, TimersFollowAProcessorRateChange) {
    wr(Via6522::T1CL, 0x10);
    wr(Via6522::T1CH, 0x00);
    cycles(8);
    // Nine cycles are spent at the old rate and nine remain. The expiry must stay at 18 processor
    // cycles, so an event time worked out for the old rate cannot be kept.
    bus.set_cpu_hz(1'000'000);
    cycles(8);
    EXPECT_FALSE(flagged(Via6522::IRQ_T1));
    cycles(1);
    EXPECT_TRUE(flagged(Via6522::IRQ_T1));
}

TEST_F(ViaTest, InterruptFlagAndEnableRegisters) {
    wr(Via6522::PCR, 0x11);  // CA1 and CB1 on rising edges
    via.set_ca1(true);
    via.set_cb1(true);
    EXPECT_EQ(pk(Via6522::IFR), Via6522::IRQ_CA1 | Via6522::IRQ_CB1);
    wr(Via6522::IER, 0x80 | Via6522::IRQ_CA1);
    // IER reads back with bit 7 set whatever is enabled, while bit 7 of IFR is set only when a
    // raised flag is also enabled.
    EXPECT_EQ(pk(Via6522::IER), 0x80 | Via6522::IRQ_CA1);
    EXPECT_EQ(pk(Via6522::IFR), 0x80 | Via6522::IRQ_CA1 | Via6522::IRQ_CB1);
    EXPECT_TRUE(via.irq());
    wr(Via6522::IER, Via6522::IRQ_CA1);  // bit 7 clear: disable
    EXPECT_EQ(pk(Via6522::IER), 0x80);
    EXPECT_EQ(pk(Via6522::IFR), Via6522::IRQ_CA1 | Via6522::IRQ_CB1);
    EXPECT_FALSE(via.irq());
    wr(Via6522::IFR, 0x80);
    EXPECT_EQ(pk(Via6522::IFR), Via6522::IRQ_CA1 | Via6522::IRQ_CB1) << "bit 7 of the value is ignored";
    wr(Via6522::IFR, 0x7F);
    EXPECT_EQ(pk(Via6522::IFR), 0);
}

TEST_F(ViaTest, HandshakeEdgesAndTheirClearing) {
    struct Case {
        const char* name;
        u8 pcr;
        void (Via6522::*line1)(bool);
        void (Via6522::*line2)(bool);
        u32 data_reg;
        u8 flag1, flag2;
        // Whether the second line's flag survives a read of the data register.
        bool independent;
    };
    const Case cases[] = {
        {"CA independent", 0x02, &Via6522::set_ca1, &Via6522::set_ca2, Via6522::ORA, Via6522::IRQ_CA1,
         Via6522::IRQ_CA2, true},
        {"CA handshake", 0x00, &Via6522::set_ca1, &Via6522::set_ca2, Via6522::ORA, Via6522::IRQ_CA1,
         Via6522::IRQ_CA2, false},
        {"CB independent", 0x20, &Via6522::set_cb1, &Via6522::set_cb2, Via6522::ORB, Via6522::IRQ_CB1,
         Via6522::IRQ_CB2, true},
        {"CB handshake", 0x00, &Via6522::set_cb1, &Via6522::set_cb2, Via6522::ORB, Via6522::IRQ_CB1,
         Via6522::IRQ_CB2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from no flags. The previous case leaves its lines low, so raising them again is a
        // true rising edge for the same pair.
        wr(Via6522::IFR, 0x7F);
        wr(Via6522::PCR, c.pcr);
        // Falling edges are the active ones with these PCR values.
        (via.*c.line1)(true);
        (via.*c.line2)(true);
        EXPECT_EQ(pk(Via6522::IFR), 0) << "rising edges are not active";
        (via.*c.line1)(false);
        (via.*c.line2)(false);
        EXPECT_EQ(pk(Via6522::IFR), c.flag1 | c.flag2);
        // Only port A has a second data address without the handshake, so the CB cases skip this.
        if (c.data_reg == Via6522::ORA) {
            rd(Via6522::ORA_NH);
            EXPECT_EQ(pk(Via6522::IFR), c.flag1 | c.flag2) << "register 15 clears nothing";
        }
        rd(c.data_reg);
        EXPECT_EQ(pk(Via6522::IFR), c.independent ? c.flag2 : 0);
    }
}

TEST_F(ViaTest, Ca2InOutputModeStoresTheLevelOnly) {
    wr(Via6522::PCR, 0x0C);  // CA2 output mode
    via.set_ca2(true);
    via.set_ca2(false);
    EXPECT_EQ(pk(Via6522::IFR), 0);
    // The level stored in output mode is what the next edge is measured against, so a repeated low
    // is no edge and the later high is one.
    wr(Via6522::PCR, 0x04);  // input, rising edge; the line already reads 0
    via.set_ca2(false);
    EXPECT_EQ(pk(Via6522::IFR), 0);
    via.set_ca2(true);
    EXPECT_EQ(pk(Via6522::IFR), Via6522::IRQ_CA2);
}

TEST_F(ViaTest, PortAWiredAndWithAnAttachment) {
    wr(Via6522::DDRA, 0x0F);
    wr(Via6522::ORA, 0x0F);
    via.set_inputs(Port::A, 0xF0, 0xA0);
    EXPECT_EQ(pk(Via6522::ORA), 0xAF) << "inputs read the pins, outputs ORA";
    via.set_inputs(Port::A, 0x01, 0x00);
    EXPECT_EQ(pk(Via6522::ORA), 0xAE) << "a driven output pin reads ORA AND the pin";
    via.release_inputs(Port::A, 0x01);
    EXPECT_EQ(pk(Via6522::ORA), 0xAF);
    EXPECT_EQ(via.port_output(Port::A), 0x0F);
}

TEST_F(ViaTest, PortBInputsAndListeners) {
    std::vector<std::pair<int, int>> seen;
    via.listeners.push_back(
        [&](Port p, u8 out, u8 dir) { seen.emplace_back(p == Port::B ? 0x100 | out : out, dir); });
    wr(Via6522::DDRB, 0xF0);
    wr(Via6522::ORB, 0x5A);
    via.set_inputs(Port::B, 0xFF, 0x33);
    // Output bits come from ORB whatever the pins are driven to, unlike port A: 5 from ORB above,
    // 3 from the inputs below.
    EXPECT_EQ(via.port_pins(Port::B), 0x53);
    wr(Via6522::ACR, 0x80);  // PB7 becomes the timer's output, level 1
    EXPECT_EQ(via.port_pins(Port::B), 0xD3);
    wr(Via6522::ACR, 0x80);  // no change of bit 7: no notice
    wr(Via6522::DDRA, 0x01);
    // 0x100 marks port B. The out value is the whole latch, 0x5A with its input bits too, so a
    // listener needs dir to know which bits are driven. Changing the inputs gives no notice.
    EXPECT_EQ(seen,
              (std::vector<std::pair<int, int>>{{0x100, 0xF0}, {0x15A, 0xF0}, {0x1DA, 0xF0}, {0x00, 0x01}}));
}

TEST_F(ViaTest, ShiftRegisterIsAPlainLatch) {
    wr(Via6522::ACR, 0x1C);  // shift modes are stored only
    wr(Via6522::IER, 0x80 | Via6522::IRQ_SR);
    wr(Via6522::SR, 0xA5);
    EXPECT_FALSE(cycles(100));
    EXPECT_EQ(rd(Via6522::SR), 0xA5);
    EXPECT_EQ(pk(Via6522::ACR), 0x1C);
    EXPECT_EQ(pk(Via6522::IFR), 0);
}

TEST_F(ViaTest, ResetDisarmsButKeepsTheTimersCounting) {
    wr(Via6522::ACR, 0x80);
    wr(Via6522::T1CL, 0x40);
    wr(Via6522::T1CH, 0x00);
    EXPECT_EQ(via.port_output(Port::B) & 0x80, 0);
    cycles(10);
    bus.reset_devices();
    EXPECT_EQ(pk(Via6522::ACR), 0);
    // Well past cycle 66, where latch 0x40 would have expired. The T1C-H read that follows would
    // leave a raised flag standing.
    cycles(100);
    rd(Via6522::T1CH);
    EXPECT_FALSE(flagged(Via6522::IRQ_T1)) << "the one-shot no longer interrupts";
    EXPECT_NE(pk(Via6522::T1CL), 0x40) << "but it keeps counting";
    wr(Via6522::ACR, 0x80);
    // The load had taken PB7 low; after the reset the timer's output level is 1 again.
    EXPECT_EQ(via.port_output(Port::B) & 0x80, 0x80);
}

// A reset first runs the timers up to it under the modes they had; the
// cleared modes count only from the reset on.
TEST_F(ViaTest, ResetCatchesTheTimersUpFirst) {
    wr(Via6522::ACR, 0x20);  // timer 2 counts PB6 pulses, not cycles
    wr(Via6522::T2CL, 0x34);
    wr(Via6522::T2CH, 0x12);
    // Timer 1 free-running, with nothing serviced in between.
    wr(Via6522::ACR, 0x60);
    wr(Via6522::T1CL, 0x10);
    wr(Via6522::T1CH, 0x00);
    for (int k = 0; k < 100; ++k) bus.idle();
    bus.reset_devices();
    // Read first, since the reset has put timer 2 back to counting cycles and each read spends
    // one.
    EXPECT_EQ(rd(Via6522::T2CL), 0x34) << "no cycles counted before the reset";
    EXPECT_EQ(pk(Via6522::T2CH), 0x12);
    // The reset comes 101 cycles after the load: five periods of 18 and 11 more, so the counter is
    // still within its latch of 0x10. Counted as a one-shot it would have passed zero and read
    // 0xFF.
    EXPECT_EQ(rd(Via6522::T1CH), 0x00) << "reloaded from its latch, not run down through FFFF";
}

TEST(Via6522Unmapped, CountsAtTheDefaultClock) {
    Via6522 via;
    via.write(Via6522::T1CL, 0x10);
    via.write(Via6522::T1CH, 0x00);
    EXPECT_EQ(via.next_event(), 18u * 35u);
    // One tick short of 18 cycles at 35 ticks each, 629 against 630, so an expiry rounded down to
    // a whole cycle would be caught.
    via.sync(17 * 35 + 34);
    EXPECT_FALSE(via.peek(Via6522::IFR) & Via6522::IRQ_T1);
    via.sync(18 * 35);
    EXPECT_TRUE(via.peek(Via6522::IFR) & Via6522::IRQ_T1);
    // The one-shot has fired, so it leaves no further event to wait for.
    EXPECT_EQ(via.next_event(), NEVER);
}

}  // namespace
}  // namespace qze::emu
