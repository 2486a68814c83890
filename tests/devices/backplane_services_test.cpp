/*
 * Checks the bridge's services that depend on time: the millisecond time base, the mirrored clock
 * chip, the random pool and the counter transfers by DMA. Rig holds a bridge with an injected
 * clock and runs it by hand in master ticks; registers are read and written between steps. Clock
 * and random chip work sits in a queue that takes emulated time, so BUSY bits are tested just
 * before and after a transfer's end. The last test runs the time base through the decoder to show
 * its interrupt reaching the bus.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/BackplaneBridge.h"
#include "tests/devices/bridge_machine.h"

namespace qze::emu {
namespace {

using B = BackplaneBridge;

// A millisecond is 286,363.6 ticks. Rounding up means that n steps reach the nth millisecond, at
// the price of drifting about a third of a tick late per step.
constexpr u64 MS_TICKS = 286'364;  // one millisecond, rounded up
constexpr u64 SECOND_TICKS = 286'363'637;
constexpr CivilTime START{2024, 5, 6, 7, 8, 9, 2};

enum class Chip { NONE, LOCKED, UNLOCKED, CORRUPTING, SILENT };

// A bridge on its own, run by hand in master ticks, with an injected clock.
struct Rig {
    // The chip is put in before power_on(), because that call does the first pool fill with
    // whatever chip is present.
    explicit Rig(Chip chip = Chip::LOCKED, bool oscillator_stopped = false, u32 ms = 0)
        : clock(std::make_shared<Ds3231>(START, oscillator_stopped, ms)), bridge(false, clock) {
        switch (chip) {
            case Chip::NONE: bridge.set_rng_chip(nullptr); break;
            case Chip::LOCKED: break;
            case Chip::UNLOCKED:
                bridge.set_rng_chip(std::make_unique<Atecc608>(false, true, Atecc608::splitmix(1)));
                break;
            case Chip::CORRUPTING: {
                auto c = std::make_unique<Atecc608>(true, true, Atecc608::splitmix(1));
                // More than the power-on fill can use up, so its retries fail as well.
                c->faults().corrupt_replies = 1'000;
                bridge.set_rng_chip(std::move(c));
                break;
            }
            case Chip::SILENT: {
                auto c = std::make_unique<Atecc608>(true, true, Atecc608::splitmix(1));
                c->faults().refuse_acks = 1;
                bridge.set_rng_chip(std::move(c));
                break;
            }
        }
        bridge.power_on();
    }
    void run(u64 ticks) {
        now += ticks;
        bridge.sync(now);
    }
    // To the kth millisecond edge after the power-on at tick 0.
    void to_ms(u64 k) { run(20 * (k * 157'500 / 11 + 1) - now); }
    u8 reg(u8 r) { return bridge.read(r); }
    void set(u8 r, u8 v) { bridge.write(r, v); }

    // Declared before the bridge because members are built in this order and the bridge takes the
    // clock in its constructor.
    std::shared_ptr<Ds3231> clock;
    BackplaneBridge bridge;
    u64 now = 0;
};

// The bytes that the seed-1 generator gives after the first skip ones. A fill takes 32, so skip 32
// is the start of the second fill.
std::vector<u8> splitmix_bytes(std::size_t skip, std::size_t n) {
    auto g = Atecc608::splitmix(1);
    for (std::size_t i = 0; i < skip; ++i) g();
    std::vector<u8> out(n);
    for (auto& b : out) b = g();
    return out;
}

TEST(BackplaneServices, MillisecondEdgesAndDivider) {
    struct Case {
        const char* what;
        u16 tbdiv;
        bool acknowledge;  // clear MSF after each edge
        int ms;
        u8 tbctl;  // MSF, OVR
        int msf_rises;
    };
    // With a divider of 3 the edges at 3, 6 and 9 ms raise MSF; 0 turns it off. In the last row
    // the second edge finds MSF still set and adds OVR, 0x80 | 0x40.
    const Case cases[] = {
        {"every millisecond", 1, true, 5, 0x80, 5},
        {"never", 0, true, 5, 0x00, 0},
        {"every third", 3, true, 9, 0x80, 3},
        {"every third, not at the second edge", 3, true, 2, 0x00, 0},
        {"unacknowledged: overrun", 1, false, 2, 0xC0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(Chip::NONE);
        r.set(B::TBDIV_LOW, static_cast<u8>(c.tbdiv));
        r.set(B::TBDIV_HIGH, static_cast<u8>(c.tbdiv >> 8));
        int rises = 0;
        for (int k = 0; k < c.ms; ++k) {
            r.to_ms(k + 1);
            if (r.reg(B::TBCTL) & 0x80) {
                ++rises;
                // Writing a 1 clears MSF. The last edge is left unacknowledged, so that the flag
                // can be checked after the loop.
                if (c.acknowledge && k + 1 < c.ms) r.set(B::TBCTL, 0x80);
            }
        }
        EXPECT_EQ(r.reg(B::TBCTL) & 0xC0, c.tbctl);
        // Without acknowledging, MSF stays up and the loop would count it again at each poll, so
        // the count means something for the other rows only.
        if (c.acknowledge) {
            EXPECT_EQ(rises, c.msf_rises);
        }
        EXPECT_EQ(r.reg(B::MS0), c.ms);
    }
}

TEST(BackplaneServices, FirstEdgeAndTheLatchedFraction) {
    Rig r(Chip::NONE);
    r.run(286'379);
    EXPECT_EQ(r.reg(B::MS0), 0);
    r.run(1);
    EXPECT_EQ(r.reg(B::MS0), 1) << "the first edge: 14,319 OSC cycles after power-on";
    EXPECT_EQ(r.reg(B::FRACTION_LOW), 0);
    // 349 ticks are nine whole units of 35 with 34 left over, one short of a tenth.
    r.run(35 * 9 + 34);
    // This read takes the latch; without it FRACTION_LOW would still show the 0 from the read
    // before.
    r.reg(B::MS0);
    EXPECT_EQ(r.reg(B::FRACTION_LOW), 9) << "35-tick units since the edge rounded up to a cycle";
    // The counter's bytes 1-3 come from the latch.
    for (int k = 0; k < 300; ++k) r.run(MS_TICKS);
    // 301 is 0x012D, so the low byte is 45 and the next is 1. The low byte must be read first, as
    // it latches the others.
    EXPECT_EQ(r.reg(B::MS0), 301 & 0xFF);
    EXPECT_EQ(r.reg(B::MS0 + 1), 301 >> 8);
    EXPECT_EQ(r.bridge.ms_counter(), 301u);
}

TEST(BackplaneServices, SecondEdgesReadTheClock) {
    // The clock starts 900 ms into its second, so the first second edge comes after 100 ms.
    Rig r(Chip::NONE, false, 900);
    EXPECT_EQ(r.reg(B::RTC_SECONDS), 0x09);
    EXPECT_EQ(r.reg(B::TBCTL) & B::TB_SYNC, 0);
    // The clock bus moves 400 bits a millisecond, 715.9 ticks a bit, so the 132 bits of the time
    // read take 94,500 ticks.
    r.run(100 * MS_TICKS + 94'500);  // the second edge, then 132 bits
    EXPECT_EQ(r.bridge.rtcctl(), B::RTC_TICK);
    EXPECT_EQ(r.reg(B::RTC_SECONDS), 0x10);
    EXPECT_EQ(r.reg(B::RTC_SECONDS + 1), 0x08) << "minutes latched by the seconds read";
    EXPECT_EQ(r.reg(B::TBCTL) & B::TB_SYNC, B::TB_SYNC);
    r.set(B::RTCCTL, 0x80);
    EXPECT_EQ(r.bridge.rtcctl(), 0);
    r.run(250 * MS_TICKS);
    // The value is dropped: the seconds read is made for its latch, which the MSS reads below
    // depend on.
    r.reg(B::RTC_SECONDS);
    u16 mss = static_cast<u16>(r.reg(B::MSS_LOW) | r.reg(B::MSS_HIGH) << 8);
    EXPECT_EQ(mss, 250);
    // Without edges the time base falls out of step after 1.1 s.
    r.clock->write(0x0E, Ds3231::CONTROL_INTCN);
    r.run(1'100 * MS_TICKS);
    EXPECT_EQ(r.reg(B::TBCTL) & B::TB_SYNC, 0);
}

TEST(BackplaneServices, SettingTheClockThroughTheRegisters) {
    Rig r(Chip::NONE, true);
    EXPECT_EQ(r.bridge.rtcctl(), B::RTC_LOST);
    // BCD in the chip's register order: seconds, minutes, hours, weekday, date, month, year, for
    // 23:45:30 on 31 December 99.
    const u8 staged[7] = {0x30, 0x45, 0x23, 0x05, 0x31, 0x12, 0x99};
    for (u8 i = 0; i < 7; ++i) r.set(static_cast<u8>(B::RTC_SECONDS + i), staged[i]);
    r.set(B::RTCCTL, B::RTC_SET);
    EXPECT_TRUE(r.bridge.rtc_set_pending());
    EXPECT_EQ(r.bridge.rtcctl(), B::RTC_LOST | B::RTC_BUSY);
    // The transfer is 112 bits, 80,181.8 ticks, and so ends at tick 80,182; one tick earlier it
    // must still be pending.
    r.run(80'181);
    EXPECT_TRUE(r.bridge.rtc_set_pending());
    r.run(1);
    EXPECT_FALSE(r.bridge.rtc_set_pending());
    EXPECT_EQ(r.bridge.rtcctl(), 0) << "the oscillator-stop flag is cleared";
    for (u8 i = 0; i < 7; ++i) EXPECT_EQ(r.clock->read(i), staged[i]) << int{i};
    EXPECT_EQ(r.clock->read(0x0F), 0x08);
    EXPECT_EQ(r.reg(B::RTC_SECONDS), 0x30);
    EXPECT_EQ(r.reg(B::RTC_YEAR), 0x99);
}

TEST(BackplaneServices, ClockRegistersThroughIndexAndData) {
    struct Case {
        u8 index;
        u8 value;
        u8 stored;
    };
    // The stored value may differ from the written one: 0x85 loses bit 2 and becomes 0x81, and
    // register 0x11 holds the temperature, which a write leaves at 25.
    const Case cases[] = {
        {0x0E, 0x1C, 0x00},  // INTCN and the rate stay clear
        {0x0E, 0x85, 0x81},
        {0x07, 0x5A, 0x5A},
        {0x10, 0x80, 0x80},
        {0x11, 0x40, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.index});
        Rig r(Chip::NONE);
        r.set(B::RTC_INDEX, c.index);
        // Writing the index alone starts a read of that clock register, so BUSY rises before any
        // data is written.
        EXPECT_EQ(r.bridge.rtcctl() & B::RTC_BUSY, B::RTC_BUSY);
        r.run(27'921);  // 39 bits
        EXPECT_EQ(r.bridge.rtcctl() & B::RTC_BUSY, 0);
        r.set(B::RTC_DATA, c.value);
        r.run(48'681);  // 68 bits less a tick
        EXPECT_EQ(r.bridge.rtcctl() & B::RTC_BUSY, B::RTC_BUSY);
        r.run(1);
        // RTC_DATA shows what the clock kept rather than what was written, so software can see
        // which bits were refused.
        EXPECT_EQ(r.reg(B::RTC_DATA), c.stored);
        EXPECT_EQ(r.clock->read(c.index), c.stored);
        // The index does not advance after a data write.
        EXPECT_EQ(r.reg(B::RTC_INDEX), c.index);
    }
    // Reading the status register refreshes the bridge's shadow of it.
    Rig r(Chip::NONE);
    r.clock->write(0x0E, 0x00);
    // The top bit in the four alarm 1 registers tells the clock to ignore that field, which makes
    // the alarm match once a second.
    for (u8 a = 0x07; a <= 0x0A; ++a) r.clock->write(a, 0x80);
    r.run(SECOND_TICKS + 100'000);
    EXPECT_EQ(r.bridge.rtcctl() & B::RTC_ALARM, B::RTC_ALARM) << "the second's read brings the alarm flag";
    // Written behind the bridge's back: its own copy keeps the alarm flag until the status
    // register is read again.
    r.clock->write(0x0F, 0x08);
    r.set(B::RTC_INDEX, 0x0F);
    r.run(27'921);
    EXPECT_EQ(r.bridge.rtcctl() & B::RTC_ALARM, 0);
}

TEST(BackplaneServices, FloodedClockRegistersKeepTheQueueBounded) {
    Rig r;
    // Far more index writes than the queue accepts; the surplus must be dropped rather than
    // stored.
    for (int i = 0; i < 10'000; ++i) r.set(B::RTC_INDEX, 0x00);
    for (int i = 0; i < 32; ++i) r.reg(B::POOL_DATA);
    EXPECT_EQ(r.reg(B::RNGST), 0x61) << "the refill queues behind the flood";
    // 4,096 register reads of 39 bits each, then the refill.
    r.run(4'096 * 27'921);
    EXPECT_EQ(r.bridge.rtcctl() & B::RTC_BUSY, 0);
    r.run(30 * MS_TICKS);
    EXPECT_EQ(r.reg(B::RNGST), 0xE0);
    EXPECT_EQ(r.reg(B::POOL_COUNT), 32);
}

TEST(BackplaneServices, RandomPoolAfterPowerOn) {
    struct Case {
        Chip chip;
        u8 rngst;
        u8 pool;
        u32 failed;
    };
    // The fill is complete when power_on() returns, so no time is run first. An unlocked chip is
    // reported with 0x40, but its pattern does not enter the pool. Corrupted replies are tried
    // three times and then raise the fault bit, 0x10.
    const Case cases[] = {
        {Chip::NONE, 0x00, 0, 0},
        {Chip::LOCKED, 0xE0, 32, 0},
        {Chip::UNLOCKED, 0x40, 0, 0},
        {Chip::CORRUPTING, 0x70, 0, 3},
        {Chip::SILENT, 0x00, 0, 0},  // no acknowledge at the first wake: no chip
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.chip));
        Rig r(c.chip);
        EXPECT_EQ(r.reg(B::RNGST), c.rngst);
        EXPECT_EQ(r.reg(B::POOL_COUNT), c.pool);
        EXPECT_EQ(r.bridge.failed_tries(), c.failed);
        EXPECT_EQ(r.bridge.rng_chip() != nullptr, c.rngst != 0) << "a chip that never answered is dropped";
        if (c.pool == 0) {
            EXPECT_EQ(r.reg(B::POOL_DATA), 0) << "an empty pool reads 0";
        }
    }
}

TEST(BackplaneServices, EmptyingThePoolRefillsIt) {
    Rig r;
    std::vector<u8> first;
    for (int i = 0; i < 32; ++i) first.push_back(r.reg(B::POOL_DATA));
    EXPECT_EQ(first, splitmix_bytes(0, 32));
    EXPECT_EQ(r.reg(B::RNGST), 0x61) << "CHIP, LOCKED, BUSY";
    // The command alone needs 23 ms, so 20 ms is too early and 30 ms in total is enough.
    r.run(20 * MS_TICKS);
    EXPECT_EQ(r.reg(B::RNGST), 0x61);
    r.run(10 * MS_TICKS);
    EXPECT_EQ(r.reg(B::RNGST), 0xE0);
    EXPECT_EQ(r.reg(B::POOL_COUNT), 32);
    EXPECT_EQ(r.reg(B::POOL_DATA), splitmix_bytes(32, 1)[0]);
    EXPECT_EQ(r.bridge.draws(), 2u);
    EXPECT_EQ(r.bridge.rng_chip()->random_count(), 2);

    // Register 25 empties the pool and fetches anew; while busy it does nothing.
    r.set(B::RNGST, 1);
    EXPECT_EQ(r.reg(B::POOL_COUNT), 0);
    // The fetch begun just above is still running, so this write adds no draw and the count stops
    // at 3.
    r.set(B::RNGST, 1);
    EXPECT_EQ(r.bridge.draws(), 3u);
    r.run(30 * MS_TICKS);
    EXPECT_EQ(r.reg(B::POOL_COUNT), 32);
    // Byte 64 and not 33: the 31 bytes left from the second fill were thrown away with the pool.
    EXPECT_EQ(r.reg(B::POOL_DATA), splitmix_bytes(64, 1)[0]);
}

TEST(BackplaneServices, FaultStopsRefillsUntilCleared) {
    Rig r(Chip::CORRUPTING);
    EXPECT_EQ(r.reg(B::RNGST), 0x70);
    r.bridge.rng_chip()->faults().corrupt_replies = 0;
    r.run(50 * MS_TICKS);
    // The three failed tries at power-on belong to one draw, and the empty pool does not start
    // another while the fault stands.
    EXPECT_EQ(r.bridge.draws(), 1u) << "a fault starts nothing on its own";
    r.set(B::RNGST, 1);
    EXPECT_EQ(r.reg(B::RNGST), 0x61);
    r.run(30 * MS_TICKS);
    EXPECT_EQ(r.reg(B::RNGST), 0xE0);
    // The count of failed tries is a running total; clearing the fault leaves it alone.
    EXPECT_EQ(r.bridge.failed_tries(), 3u);
}

TEST(BackplaneServices, MirrorRequestsAndTransfers) {
    Rig r(Chip::NONE);
    r.set(B::MIRCTL, 0x80);
    // Enabling raises nothing by itself; the request comes with the next millisecond edge.
    EXPECT_FALSE(r.bridge.mirror_request());
    r.to_ms(1);
    EXPECT_TRUE(r.bridge.mirror_request());
    EXPECT_EQ(r.reg(B::MIRCTL), 0x80);
    r.to_ms(2);
    EXPECT_EQ(r.reg(B::MIRCTL), 0xC0) << "no service: late at the second edge";
    // Writing a 1 clears MLATE while bit 7, written along with it, keeps the mirror enabled.
    r.set(B::MIRCTL, 0xC0);
    EXPECT_EQ(r.reg(B::MIRCTL), 0x80);

    // A transfer copies the counter as it was at its first byte.
    std::vector<u8> got;
    got.push_back(r.bridge.dma_read8(false));
    r.to_ms(3);  // an edge in the middle of the transfer
    got.push_back(r.bridge.dma_read8(false));
    got.push_back(r.bridge.dma_read8(false));
    // True marks the last byte, which ends the transfer; the next one then captures the counter
    // afresh.
    got.push_back(r.bridge.dma_read8(true));
    EXPECT_EQ(got, (std::vector<u8>{2, 0, 0, 0}));
    EXPECT_EQ(r.reg(B::MIRCTL), 0x80) << "the edge raised the next request, not MLATE";
    EXPECT_TRUE(r.bridge.mirror_request());
    got.clear();
    for (int i = 0; i < 4; ++i) got.push_back(r.bridge.dma_read8(i == 3));
    EXPECT_EQ(got, (std::vector<u8>{3, 0, 0, 0}));
    EXPECT_FALSE(r.bridge.mirror_request());
    r.set(B::MIRCTL, 0x00);
    r.to_ms(4);
    EXPECT_FALSE(r.bridge.mirror_request());
}

TEST(BackplaneServices, SetRtcFromTheHost) {
    struct Case {
        u64 run_first;  // ticks before the set
        u32 ms;
        u16 mss;
    };
    // Right after power-on the stamp lies before the time base's start.
    const Case cases[] = {{0, 250, 250}, {0, 0, 0}, {0, 1'500, 999}, {5 * SECOND_TICKS / 2, 640, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.run_first << " " << c.ms);
        Rig r(Chip::NONE);
        r.run(c.run_first);
        // The count is taken as a difference, so it does not matter whether the clock was set
        // before.
        u32 sets = r.clock->set_count();
        r.bridge.set_rtc({2031, 12, 24, 18, 0, 5, 4}, c.ms);
        EXPECT_EQ(r.clock->set_count(), sets + 1);
        EXPECT_FALSE(r.bridge.rtc_set_pending()) << "nothing is queued";
        EXPECT_EQ(r.reg(B::RTC_SECONDS), 0x05);
        EXPECT_EQ(r.reg(B::RTC_YEAR), 0x31);
        EXPECT_EQ(r.bridge.mss(), c.mss);
    }
}

TEST(BackplaneServices, StatusText) {
    Rig r;
    EXPECT_EQ(r.bridge.status_text(),
              "time     2024-05-06 07:08:09  day 2\n"
              "RTCCTL   $00\n"
              "control  $00  status $08  aging $00  temperature 25.00 C\n"
              "alarm 1  $00 $00 $00 $00  alarm 2  $00 $00 $00\n"
              "MS       0 ($00000000)  0.000 s\n"
              "TBCTL    $00\n"
              "TBDIV    1\n"
              "MIRCTL   $00\n"
              "MSS      0  (not in step with the DS3231)\n"
              "RNGST    $E0 READY CHIP LOCKED\n"
              "pool     32 bytes  draws 1, tries failed 0\n");
    // Put into the clock directly, before the second edge whose read carries the new hours to the
    // bridge. Bit 6 selects the 12-hour form and bit 5 is PM, so 0x67 prints as 19.
    r.clock->write(0x02, 0x67);  // 12-hour form, 7 PM
    r.clock->write(0x0A, 0x81);
    r.set(B::TBCTL, 0x20);
    r.set(B::MIRCTL, 0x80);
    // One second edge falls at 1,000 ms: the seconds go from 09 to 10, TICK is set and MSS stands
    // at 234. Nothing serviced MSF or the mirror request, hence OVR and MLATE.
    r.to_ms(1'234);
    // The divider is cleared after the run, or MSF and OVR would not have been raised.
    r.set(B::TBDIV_LOW, 0);
    r.set(B::TBDIV_HIGH, 0);
    r.set(B::RTCCTL, B::RTC_SET);
    r.reg(B::POOL_DATA);
    EXPECT_EQ(r.bridge.status_text(),
              "time     2024-05-06 19:08:10  day 2  (12 h)\n"
              "RTCCTL   $81 TICK BUSY (SET)\n"
              "control  $00  status $08  aging $00  temperature 25.00 C\n"
              "alarm 1  $00 $00 $00 $81  alarm 2  $00 $00 $00\n"
              "MS       1234 ($000004D2)  1.234 s\n"
              "TBCTL    $F0 MSF OVR MSIE SYNC\n"
              "TBDIV    0  (no MSF)\n"
              "MIRCTL   $C0 MIRE MLATE (request up)\n"
              "MSS      234\n"
              "RNGST    $E0 READY CHIP LOCKED\n"
              "pool     31 bytes  draws 1, tries failed 0\n");
}

TEST(BackplaneServices, MillisecondInterruptThroughTheDecoder) {
    test::BridgeMachine m;
    m.set(B::TBCTL, 0x20);
    u64 start = m.bus.counter();
    bool line = false;
    // The limit of 20,000 cycles, over two milliseconds, ends the loop if the line does not rise.
    while (!line && m.bus.counter() - start < 20'000) {
        m.bus.idle();
        line = m.bus.service();
    }
    ASSERT_TRUE(line);
    // The first edge at 286,380 ticks, 35 ticks a cycle; the write came a cycle in.
    EXPECT_NEAR(static_cast<double>(m.bus.counter()), 286'380.0 / 35, 2.0);
    EXPECT_EQ(m.reg(B::IRQ_HIGH), 0xDF) << "module 13 pending";
    // 0x80 clears MSF and 0x20 keeps the interrupt enabled; writing 0x80 alone would switch it off
    // as well.
    m.set(B::TBCTL, 0xA0);
    EXPECT_EQ(m.reg(B::IRQ_HIGH), 0xFF);
    EXPECT_EQ(m.reg(B::MS0), 1);
}

}  // namespace
}  // namespace qze::emu
