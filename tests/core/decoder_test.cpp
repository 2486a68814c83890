/*
 * Drives the decoder's 16-bit side with probe devices and a small test bridge. Each test maps
 * lines of addresses to devices, runs reads, writes or idles, and then compares the cycle counter,
 * the record of the last cycle, or what the probes logged. Time is checked in two units: cycles
 * from the counter, and ticks, which tick_of derives from a cycle number under the clock then in
 * force. Without other clock settings a cycle is 35 ticks. The decoder works on raw device
 * pointers, so the probes belong to the tests and must outlive their use.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/decoder.h"
#include "tests/support/probe_devices.h"

using namespace qze::emu;
using test::ProbeMemory;
using test::ProbeTimer;
using timebase::ClockDomain;

namespace {

// Builds a line with only the common fields set. Module, irq, drq and topram keep their defaults,
// so a test that needs one sets it on the result before calling map.
Decoder::MapLine line(u32 first, u32 last, Device& d, u8 wait = 0) {
    Decoder::MapLine l;
    l.first = first;
    l.last = last;
    l.device = &d;
    l.wait = wait;
    return l;
}

// C000-CFFF goes to the I/O space; D000-DFFF is read-only and asks for ABORT;
// the forced rate comes from a device register, as a bridge mode switch would.
class TestBridge : public NorthBridge {
public:
    // The second and third parameters are ignored, so reads and writes route alike. Address C123
    // becomes I/O offset 123; a read at D000 still reaches the device mapped there, while a write
    // is refused by the route itself.
    Route translate(u16 address, bool, bool) override {
        if (address >= 0xC000 && address < 0xD000) return make_route(tagged(SPACE_IO, address - 0xC000), true);
        if (address >= 0xD000 && address < 0xE000) return make_route(address, false, 0, ROUTE_ABORT);
        return make_route(address, true);
    }
    // Asks the device afresh on each call, so a register write changes the answer at once. Zero,
    // also given when no timer is attached, means no forced rate.
    u32 cpu_hz() override { return timer ? timer->hz_request : 0; }
    ProbeTimer* timer = nullptr;
};

// The 800-byte-hex device sits in a window four times its size, so offsets wrap: 9923 is 1923 into
// the line, which leaves 123. F000 lies in two lines, and the later one answers with an offset
// counted from its own start, E000.
TEST(Decoder, LaterLinesWinAndMirroring) {
    Decoder d;
    ProbeMemory ram(0x10000), rom(0x2000), small(0x800);
    ram.at(0xF000) = 0x11;
    rom.at(0x1000) = 0x22;
    small.at(0x123) = 0x5A;
    ASSERT_TRUE(d.map(line(0x0000, 0xFFFF, ram)));
    ASSERT_TRUE(d.map(line(0xE000, 0xFFFF, rom)));
    ASSERT_TRUE(d.map(line(0x8000, 0x9FFF, small)));

    EXPECT_EQ(d.read(0xF000), 0x22);
    EXPECT_EQ(rom.last_offset, 0x1000u);
    EXPECT_EQ(d.read(0x7FFF), 0x00);
    for (u16 base : {0x8000, 0x8800, 0x9000, 0x9800}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(d.read(static_cast<u16>(base + 0x123)), 0x5A);
        EXPECT_EQ(small.last_offset, 0x123u);
    }
}

TEST(Decoder, PartialPagesAgreeWithBackwardSearch) {
    // Random overlapping ranges, many ending mid-page: the page table must give
    // the same answer as searching the lines from the last one back.
    std::mt19937 rng(12345);
    // The seed is fixed, so a failure repeats with the same ranges. The devices are held by
    // pointer so that their addresses stay put while the vector grows.
    Decoder d;
    std::vector<std::unique_ptr<ProbeMemory>> devices;
    struct Line { u32 first, last; ProbeMemory* dev; };
    std::vector<Line> lines;
    for (int i = 0; i < 40; ++i) {
        u32 first = rng() % 0x10000;
        // Every third line may reach up to 3FFF beyond its start and so span whole pages; the
        // others stay within 2FF. The end is clamped because first plus length can pass FFFF.
        u32 last = std::min<u32>(0xFFFF, first + rng() % (i % 3 ? 0x300 : 0x4000));
        devices.push_back(std::make_unique<ProbeMemory>(0));
        ASSERT_TRUE(d.map(line(first, last, *devices.back())));
        lines.push_back({first, last, devices.back().get()});
    }
    for (u32 a = 0; a < 0x10000; ++a) {
        ProbeMemory* want = nullptr;
        u32 want_off = 0;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->first <= a && a <= it->last) {
                want = it->dev;
                want_off = a - it->first;
                break;
            }
        // An address no line covers must give a null range, which is why the device is compared
        // before any data is peeked.
        const DeviceRange* r = d.range_of(static_cast<u16>(a));
        ASSERT_EQ(r ? r->device : nullptr, want) << std::hex << a;
        if (want) {
            ASSERT_EQ(d.peek(static_cast<u16>(a)), want->peek(want_off)) << std::hex << a;
        }
    }
}

TEST(Decoder, PagesCutIntoManyPiecesAgreeWithBackwardSearch) {
    // Hundreds of tiny ranges over a few pages, over a whole-page range and
    // under a later one that covers half a page again.
    std::mt19937 rng(777);
    Decoder d;
    ProbeMemory base(0);
    ASSERT_TRUE(d.map(line(0x0000, 0x0FFF, base)));
    std::vector<std::unique_ptr<ProbeMemory>> devices;
    struct Line { u32 first, last; const Device* dev; };
    std::vector<Line> lines{{0x0000, 0x0FFF, &base}};
    // A failed assertion leaves only this lambda, not the test; the line is then not recorded, so
    // the model holds just what the decoder accepted.
    auto add = [&](u32 first, u32 last) {
        devices.push_back(std::make_unique<ProbeMemory>(0));
        ASSERT_TRUE(d.map(line(first, last, *devices.back())));
        lines.push_back({first, last, devices.back().get()});
    };
    // Ranges of one to three bytes starting at 0100 to 03FF, so the highest possible end is 0401.
    // With 600 of them over three pages, many overlap and each page is cut again and again.
    for (int i = 0; i < 600; ++i) {
        u32 first = 0x0100 + rng() % 0x300;
        add(first, std::min<u32>(0x04FF, first + rng() % 3));
    }
    // Mapped last, so it must hide every earlier piece in the upper half of page 02 while the
    // lower half stays cut up.
    add(0x0280, 0x02FF);
    for (u32 a = 0; a < 0x0600; ++a) {
        const Device* want = nullptr;
        for (auto it = lines.rbegin(); it != lines.rend() && !want; ++it)
            if (it->first <= a && a <= it->last) want = it->dev;
        const DeviceRange* r = d.range_of(static_cast<u16>(a));
        ASSERT_EQ(r ? r->device : nullptr, want) << std::hex << a;
    }
}

// One decoder serves all cases, so a refused line that left anything behind would also show in the
// cases after it. The top-megabyte space can be reached only through the topram flag, not by
// tagging a line's addresses.
TEST(Decoder, RefusedMapsChangeNothing) {
    Decoder d;
    ProbeMemory m(16);
    struct Case { const char* what; u32 first, last; Device* dev; };
    const Case cases[] = {
        {"first after last", 0x200, 0x100, &m},
        {"tags differ", 0x0000, tagged(SPACE_IO, 0x10), &m},
        {"tag 2", tagged(2, 0), tagged(2, 0xFF), &m},
        {"tag 4 directly", tagged(SPACE_TOPRAM, 0), tagged(SPACE_TOPRAM, 0xFF), &m},
        {"no device", 0, 0xFF, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder::MapLine l;
        l.first = c.first;
        l.last = c.last;
        l.device = c.dev;
        EXPECT_FALSE(d.map(l));
        EXPECT_TRUE(d.ranges().empty());
    }
    EXPECT_EQ(m.cpu_time(), nullptr) << "a refused device is not attached";
}

TEST(Decoder, TopramAnswersBothSpaces) {
    Decoder d;
    ProbeMemory any(0), top(0);
    Decoder::MapLine l = line(0x000000, 0xFFFFFF, any);
    l.topram = true;
    ASSERT_TRUE(d.map(l));
    Decoder::MapLine only_top = line(0xF80000, 0xFFFFFF, top);
    only_top.topram = true;
    ASSERT_TRUE(d.map(only_top));
    // The first line crosses F00000, so it becomes a plain range up to EFFFFF and a second range
    // in the top-megabyte space. The other line starts above that border and needs only the second
    // kind.
    ASSERT_EQ(d.ranges().size(), 3u) << "the whole line twice, the top-only line once";

    d.peek_at(tagged(SPACE_TOPRAM, 0xF00010));
    EXPECT_EQ(any.read(0), any.peek(0));  // keep reads honest
    // The split does not restart the offset: it still counts from the line's first address, here
    // 0, so F00010 arrives whole. For the later line, F80001 arrives as 1.
    EXPECT_EQ(d.peek_at(tagged(SPACE_TOPRAM, 0xF00010)), any.peek(0xF00010));
    EXPECT_EQ(d.peek_at(tagged(SPACE_MEMORY, 0x100000)), any.peek(0x100000));
    EXPECT_EQ(d.peek_at(tagged(SPACE_MEMORY, 0xF00010)), 0xFF) << "tag 0 stops at EFFFFF";
    EXPECT_EQ(d.peek_at(tagged(SPACE_TOPRAM, 0xF80001)), top.peek(0xF80000 - 0xF80000 + 1));
    EXPECT_EQ(d.peek_physical(0xF00010, true), any.peek(0xF00010));
    EXPECT_EQ(d.peek_physical(0xF00010, false), 0xFF);
}

// A cycle costs 1 plus the wait of the range that answers, so wait 3 costs 4. With nothing mapped
// it still costs 1, and a read gives FF. The value column is not used for writes.
TEST(Decoder, ChargesCyclesAndWaits) {
    Decoder d;
    ProbeMemory slow(0x100), fast(0x100);
    ASSERT_TRUE(d.map(line(0x1000, 0x10FF, slow, 3)));
    ASSERT_TRUE(d.map(line(0x2000, 0x20FF, fast)));
    struct Case { const char* what; u16 address; bool write; u64 cost; u32 wait; u8 value; };
    const Case cases[] = {
        {"unmapped read", 0x8000, false, 1, 0, 0xFF},
        {"unmapped write", 0x8000, true, 1, 0, 0},
        {"wait 3 read", 0x1000, false, 4, 3, 0},
        {"wait 3 write", 0x1001, true, 4, 3, 0},
        {"no wait", 0x2000, false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u64 before = d.counter();
        if (c.write)
            d.write(c.address, 0x42);
        else
            EXPECT_EQ(d.read(c.address), c.value);
        EXPECT_EQ(d.counter() - before, c.cost);
        EXPECT_EQ(d.wait_cycles(), c.wait);
    }
    u64 before = d.counter();
    d.peek(0x1000);
    d.poke(0x1000, 1);
    EXPECT_EQ(d.counter(), before) << "peek and poke are free";
    // An idle cycle replaces the wait count of the cycle before it with zero.
    d.idle();
    EXPECT_EQ(d.counter(), before + 1);
    EXPECT_EQ(d.wait_cycles(), 0u);
}

TEST(Decoder, IoSpaceDisplayAndReadOnlyRoutes) {
    TestBridge bridge;
    Decoder d(&bridge);
    ProbeMemory io(0x2000), ram(0x10000);
    ASSERT_TRUE(d.map(line(0x0000, 0xFFFF, ram)));
    Decoder::MapLine l = line(tagged(SPACE_IO, 0), tagged(SPACE_IO, 0x1FFF), io);
    l.module = 6;
    ASSERT_TRUE(d.map(l));

    d.read(0xC123);
    EXPECT_EQ(io.last_offset, 0x123u);
    EXPECT_EQ(d.last_cycle().display, 0xC123u);
    EXPECT_EQ(d.last_cycle().module, 6);
    // Takes an I/O offset directly, without passing through the bridge.
    EXPECT_EQ(d.peek_io(0x123), io.peek(0x123));
    auto shown = d.physical_address(0xC080, false);
    EXPECT_EQ(shown.shown, 0xC080u);
    shown = d.physical_address(0x1080, false);
    EXPECT_EQ(shown.shown, 0x1080u);
    // An offset from 1000 up is shown at offset plus B000, so 1080 gives C080, the same place that
    // offset 0080 is shown at.
    EXPECT_EQ(shown.display, 0xB000u + 0x1080u) << "as if it were an I/O offset of the upper half";

    d.read(0x0200);
    EXPECT_EQ(d.last_cycle().module, 255);
    EXPECT_EQ(d.last_cycle().display, 0x0200u);

    ram.at(0xD000) = 0x77;
    u64 before = d.counter();
    // The route refuses the data but not the cycle: the counter moves by one as for any write
    // without waits.
    d.write(0xD000, 0x99);
    EXPECT_EQ(ram.at(0xD000), 0x77) << "read-only route";
    EXPECT_EQ(d.counter(), before + 1) << "still charged";
    EXPECT_FALSE(d.take_abort()) << "16-bit writes never latch ABORT";
    d.poke(0xD000, 0x99);
    EXPECT_EQ(ram.at(0xD000), 0x99) << "poke reaches read-only memory";
}

// An access brings its device up to the tick at which its own cycle starts, 5 x 35 = 175, while
// service and catch_up go to the counter, 6 x 35 = 210. A device already at the target is not
// synced again.
TEST(Decoder, CatchUpTargets) {
    Decoder d;
    ProbeTimer polled("polled", false);
    ASSERT_TRUE(d.map(line(0x100, 0x10F, polled)));
    for (int i = 0; i < 5; ++i) d.idle();
    d.read(0x100);  // completes in cycle 5: caught up to it, not to the counter (6)
    ASSERT_EQ(polled.syncs.size(), 1u);
    EXPECT_EQ(polled.syncs.back(), d.tick_of(5));
    d.service();
    EXPECT_EQ(polled.syncs.back(), d.tick_of(6)) << "service runs to the counter";
    d.catch_up(polled);
    EXPECT_EQ(polled.syncs.size(), 2u) << "already there";
    d.idle();
    d.catch_up(polled);
    EXPECT_EQ(polled.syncs.back(), d.tick_of(7));
}

TEST(Decoder, EventsRunInTickThenMapOrder) {
    Decoder d;
    std::vector<std::string> order;
    ProbeTimer first("first", true, &order), second("second", true, &order);
    ASSERT_TRUE(d.map(line(0x100, 0x10F, first)));
    ASSERT_TRUE(d.map(line(0x200, 0x20F, second)));
    // The second timer gets another range that carries the irq flag. It must still run once for
    // its event, not once per range.
    Decoder::MapLine irq_line = line(0x300, 0x30F, second);
    irq_line.irq = true;
    ASSERT_TRUE(d.map(irq_line));

    d.write(0x200, 1);  // second's event at tick 100, posted first
    d.write(0x100, 1);  // first's at the same tick
    // Accesses may log too, so the list is emptied to leave only what service runs. The two writes
    // used 70 ticks; one idle brings the time to 105, past both events.
    order.clear();
    while (d.tick_of(d.counter()) < 100) d.idle();
    EXPECT_TRUE(d.service()) << "second raised its line";
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(Decoder, StaleHeapPairsAreDropped) {
    Decoder d;
    ProbeTimer t("t", true);
    Decoder::MapLine l = line(0x100, 0x10F, t);
    l.irq = true;
    ASSERT_TRUE(d.map(l));
    d.write(0x100, 1);  // event at 100
    d.write(0x100, 9);  // moved to 900: the pair at 100 is stale
    size_t syncs = t.syncs.size();
    while (d.tick_of(d.counter()) < 500) d.idle();
    // The time is now 525, beyond the old event at 100 but short of the live one at 900, so
    // service must find nothing due.
    EXPECT_FALSE(d.service());
    EXPECT_EQ(t.syncs.size(), syncs) << "not run for its old event";
    while (d.tick_of(d.counter()) < 900) d.idle();
    EXPECT_TRUE(d.service());
    EXPECT_EQ(t.syncs.size(), syncs + 1);
}

TEST(Decoder, MovingAFarEventOverAndOverHoldsNoMemory) {
    Decoder d;
    ProbeTimer a("a", true), b("b", true);
    ASSERT_TRUE(d.map(line(0x100, 0x10F, a)));
    ASSERT_TRUE(d.map(line(0x200, 0x20F, b)));
    d.write(0x200, 3);  // b keeps one event throughout
    for (int i = 0; i < 200'000; ++i) d.write(0x100, static_cast<u8>(100 + i % 100));
    // If every superseded event stayed queued, the count would be near 200,000. The small bound
    // shows that stale entries are cleared away while events are being moved, not only when their
    // time comes.
    EXPECT_LT(d.events_held(), 64u);
    d.write(0x100, 2);
    while (d.tick_of(d.counter()) < 300) d.idle();
    d.service();
    EXPECT_TRUE(a.line) << "the live events survive";
    EXPECT_TRUE(b.line);
}

TEST(Decoder, ProcessorClockTable) {
    struct Case {
        const char* what;
        u32 hz;
        ClockDomain domain;
    };
    // A tick runs at 286,363,636 Hz. 1,022,727 Hz gives 280 ticks a cycle, and 1 MHz gives 286.36,
    // kept exactly as 3150/11. At 300 MHz a cycle would be shorter than one tick, so the described
    // clock is used instead, as it is for a rate of zero.
    const ClockDomain described = timebase::DEFAULT_CPU;
    const Case cases[] = {
        {"whole ticks", 1'022'727, {0, 280, 1, 1, 280}},
        {"gcd form", 1'000'000, {2, 3150, 11, 1, 3150}},
        {"back to described", 0, described},
        {"equal to the described clock", 8'181'818, described},
        {"one tick per cycle", 286'363'636, {0, 1, 1, 1, 1}},
        {"faster than a tick", 300'000'000, described},
        {"rounds to no tick at all", 600'000'000, described},
        {"the largest rate", 0xFFFFFFFF, described},
    };
    Decoder d;
    ProbeTimer polled("p", false);
    ASSERT_TRUE(d.map(line(0x100, 0x10F, polled)));
    d.set_clocks(described);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one decoder, so each rate replaces the one before it. The idles put the
        // change at a later cycle, where a new rate applied from cycle zero would make the present
        // jump.
        for (int i = 0; i < 37; ++i) d.idle();
        u64 now_tick = d.tick_of(d.counter());
        d.set_cpu_hz(c.hz);
        EXPECT_EQ(d.time_base().domain, c.domain);
        EXPECT_EQ(d.tick_of(d.counter()), now_tick) << "the present keeps its time";
    }
}

// The long cycle matters to the average: 64 cycles of 280 ticks and one of 320 make 18,240 ticks
// per 65 cycles, which is 1,020,484 Hz. Asking for that rate must keep the described pattern
// rather than replace it with an even one.
TEST(Decoder, DescribedLongCyclesSurviveTheirOwnRate) {
    Decoder d;
    const ClockDomain apple2{1, 280, 1, 65, 320};
    d.set_clocks(apple2);
    d.set_cpu_hz(1'020'484);
    EXPECT_EQ(d.time_base().domain, apple2);
}

TEST(Decoder, PastCyclesKeepTheirTicks) {
    Decoder d;
    for (int i = 0; i < 100; ++i) d.idle();
    u64 t50 = d.tick_of(50);
    EXPECT_EQ(t50, 50u * 35);
    d.set_cpu_hz(1'000'000);
    for (int i = 0; i < 100; ++i) d.idle();
    EXPECT_EQ(d.tick_of(100), 100u * 35);
    // The new rate counts from the cycle of the change. Eleven cycles at 3150/11 are exactly 3150
    // ticks, so cycle 111 falls at 3500 + 3150 = 6650.
    EXPECT_EQ(d.tick_of(111), 100u * 35 + timebase::rational(3150, 11).to_master(11));
}

TEST(Decoder, ForcedRateSwitchesInsideAnInstruction) {
    TestBridge bridge;
    Decoder d(&bridge);
    ProbeTimer mode("mode", true);
    bridge.timer = &mode;
    ASSERT_TRUE(d.map(line(0x100, 0x10F, mode)));
    const ClockDomain apple2{1, 280, 1, 65, 320};
    // The second clock is the one to use when the bridge forces 1 MHz, although its own average is
    // slightly higher. The 2 MHz set next must give way to the forced rate.
    d.set_clocks(timebase::DEFAULT_CPU, apple2);
    d.set_cpu_hz(2'000'000);
    for (int i = 0; i < 10; ++i) d.idle();

    d.write(0x101, 1);  // the bridge now forces 1 MHz
    EXPECT_EQ(d.forced_hz(), 1'000'000u);
    EXPECT_EQ(d.time_base().domain, apple2) << "switched at the write, not at the next service";
    EXPECT_EQ(d.time_base().origin_cycle, d.counter());

    // This decoder has no second clock, so a forced 1 MHz has to be computed. The request is
    // cleared before the write so that the write itself is what turns forcing on.
    Decoder plain(&bridge);
    ASSERT_TRUE(plain.map(line(0x100, 0x10F, mode)));
    mode.hz_request = 0;
    plain.write(0x101, 1);
    EXPECT_EQ(plain.time_base().domain, (ClockDomain{2, 3150, 11, 1, 3150})) << "no Apple II clock: gcd form";
    // Changed from outside, without a bus cycle, so the decoder learns of it at the next service
    // and goes back to its described clock.
    mode.hz_request = 0;
    plain.service();
    EXPECT_EQ(plain.time_base().domain, timebase::DEFAULT_CPU);
}

TEST(Decoder, ResetNoticesReachEveryDevice) {
    Decoder d;
    ProbeTimer a("a", false), b("b", true);
    ProbeMemory m(16);
    ASSERT_TRUE(d.map(line(0x100, 0x10F, a)));
    ASSERT_TRUE(d.map(line(0x200, 0x20F, b)));
    ASSERT_TRUE(d.map(line(0x300, 0x30F, a)));
    // Two notices are sent, so two resets are expected per device; counting by range would give
    // the first timer four.
    d.power_on();
    d.cpu_reset();
    EXPECT_EQ(a.resets, 2) << "once per device, however many ranges";
    EXPECT_EQ(b.resets, 2);
}

// The module digit of a processor address is the one a bus cycle there shows:
// the bridge's digit for memory unless it gives none, else the range's.
TEST(Decoder, ModuleDigitOfAnAddress) {
    struct DigitBridge : TestBridge {
        u8 cycle_module(u8) override { return digit; }
        u8 digit = 255;
    } bridge;
    Decoder d(&bridge);
    ProbeMemory low(0x1000), io(0x100);
    Decoder::MapLine lm = line(0x0000, 0x0FFF, low);
    lm.module = 3;
    Decoder::MapLine li = line(tagged(SPACE_IO, 0), tagged(SPACE_IO, 0xFF), io);
    li.module = 5;
    ASSERT_TRUE(d.map(lm));
    ASSERT_TRUE(d.map(li));
    struct Case {
        u8 bridge;
        u16 address;
        u8 digit;
    };
    // A bridge digit of 255 means it gives none. The I/O range keeps its own 5 either way, and
    // unmapped 2000 takes the bridge's 13. The digit changes between cases without a new map, so
    // it has to be asked for each time.
    const Case cases[] = {
        {255, 0x0010, 3}, {255, 0xC010, 5}, {255, 0x2000, 255},
        {13, 0x0010, 13}, {13, 0xC010, 5},  {13, 0x2000, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.bridge} << " " << std::hex << c.address);
        bridge.digit = c.bridge;
        EXPECT_EQ(d.module_of(c.address), c.digit);
        d.read(c.address);
        EXPECT_EQ(d.last_cycle().module, c.digit);
    }
}

TEST(Decoder, ModuleTable) {
    Decoder d;
    ProbeMemory a(16), b(16);
    Decoder::MapLine la = line(tagged(SPACE_IO, 0x300), tagged(SPACE_IO, 0x37F), a);
    la.module = 6;
    la.drq = true;
    Decoder::MapLine lb = line(tagged(SPACE_IO, 0x380), tagged(SPACE_IO, 0x3FF), b);
    lb.module = 6;
    lb.drq = true;
    ASSERT_TRUE(d.map(la));
    ASSERT_TRUE(d.map(lb));
    ASSERT_NE(d.module_range(6), nullptr);
    // This is the reverse of address lookup, where the later line wins: here a second drq range
    // with the same module must not take over the slot. Numbers with no such range, even one as
    // large as 200, give null.
    EXPECT_EQ(d.module_range(6)->device, &a) << "the first drq range of a module keeps its slot";
    EXPECT_EQ(d.module_range(7), nullptr);
    EXPECT_EQ(d.module_range(200), nullptr);
    EXPECT_FALSE(d.module_dma_request(6));
}

}  // namespace
