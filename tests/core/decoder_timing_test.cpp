// The decoder's timing promises on every path that reaches a device: the
// device is caught up to the cycle of the access before it is touched, and an
// event the access moved is known to the scheduler without the device asking.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/decoder.h"

namespace qze::emu {
namespace {

// A clocked, scheduled device that arms a one-shot event whenever it is
// touched and never reschedules itself: only the decoder can tell the heap.
class ArmingTimer final : public Device {
public:
    static constexpr u64 DELAY = 1000;

    u64 size() const override { return 16; }
    u8 read(u32) override {
        touched();
        return 0x5A;
    }
    u8 peek(u32) override { return 0x5A; }
    void write(u32, u8) override { touched(); }
    bool clocked() const override { return true; }
    bool scheduled() const override { return true; }
    void sync(u64 tick) override {
        now = tick;
        if (tick >= event) {
            event = NEVER;
            line = true;
        }
    }
    u64 next_event() override { return event; }
    bool irq() override { return line; }
    void reset() override { reset_at = now; }
    u8 dma_read8(bool) override {
        touched();
        return 0x33;
    }
    void dma_write8(u8, bool) override { touched(); }

    void touched() {
        seen = now;
        event = now + DELAY;
    }

    u64 now = 0;
    u64 seen = NEVER;  // the tick it had been run to when last touched
    u64 event = NEVER;
    bool line = false;
    u64 reset_at = NEVER;  // the tick it had been run to when reset
};

// Counts processor cycles by converting the ticks since its last catch-up
// with the processor clock in force, as a chip clocked by the processor would.
class CycleCounter final : public Device {
public:
    u64 size() const override { return 16; }
    u8 read(u32) override { return 0; }
    u8 peek(u32) override { return 0; }
    void write(u32, u8) override {}
    bool clocked() const override { return true; }
    void sync(u64 tick) override {
        counted += cpu_time()->domain.to_local(tick - last);
        last = tick;
    }
    u64 counted = 0;
    u64 last = 0;
};

class OneAccess final : public ExternalMaster {
public:
    u32 address = 0;
    bool write = false;
    bool wanted = false;
    bool wants_bus() override { return wanted; }
    void run(Decoder& d) override {
        wanted = false;
        d.external_access(address, 0, write, 0x11);
    }
};

struct Board {
    Decoder d;
    ArmingTimer timer;
    ArmingTimer io;
    Device* ram_device = nullptr;

    Board() {
        d.map({0x1000, 0x100F, &timer, 255, 0});
        d.map({tagged(SPACE_IO, 0x200), tagged(SPACE_IO, 0x20F), &io, 7, 0, false, true});
        for (int i = 0; i < 25; ++i) d.idle();
    }
};

// One access of an external master, in a processor's idle cycle (charged)
// or on a halted machine (not).
void external(Board& b, u32 address, bool write, bool charged) {
    OneAccess m;
    m.address = address;
    m.write = write;
    m.wanted = true;
    b.d.set_external_master(&m);
    if (charged)
        b.d.idle();
    else
        b.d.run_external_master(false);
    b.d.set_external_master(nullptr);
}

using Access = std::function<void(Board&)>;

struct Case {
    std::string what;
    Access access;
    // Where the device must have been run to, given the counter after the access.
    u64 behind;
    ArmingTimer Board::* device = &Board::timer;
};

const Case CASES[] = {
    {"processor read", [](Board& b) { b.d.read(0x1000); }, 1},
    {"processor write", [](Board& b) { b.d.write(0x1001, 1); }, 1},
    {"24-bit read", [](Board& b) { b.d.read_cycle(0x001002, KIND_VDA); }, 1},
    {"24-bit write", [](Board& b) { b.d.write_cycle(0x001003, 1, KIND_VDA); }, 1},
    {"dma read", [](Board& b) { u8 v; b.d.dma_read_byte(0x1004, v); }, 1},
    {"dma write", [](Board& b) { b.d.dma_write_byte(0x1005, 1); }, 1},
    {"routed dma", [](Board& b) { u8 v; b.d.dma_read_byte(make_route(0x1006, true), 2, v); }, 1},
    {"fly-by, memory side", [](Board& b) { b.d.device_fly_by(0x1007, b.io, true, false); }, 1},
    {"fly-by, device side", [](Board& b) { b.d.device_fly_by(0x8000, b.io, false, true); }, 1,
     &Board::io},
    {"routed fly-by, device side",
     [](Board& b) { b.d.routed_device_fly_by(make_route(0x8000, true), b.io, true, false); }, 1,
     &Board::io},
    {"external read, charged", [](Board& b) { external(b, 0x1008, false, true); },
     1 + 1 + 1},  // the idle cycle and the release mark come after the access
    {"external write, halted", [](Board& b) { external(b, 0x1009, true, false); }, 0},
};

TEST(DecoderTiming, DevicesAreCaughtUpToTheirAccess) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        Board b;
        c.access(b);
        ArmingTimer& dev = b.*c.device;
        ASSERT_NE(dev.seen, NEVER) << "not reached";
        EXPECT_EQ(dev.seen, b.d.tick_of(b.d.counter() - c.behind));
    }
}

// A device the bus left behind runs up to a reset on the state it had
// before it, then takes the reset.
TEST(DecoderTiming, ResetsFindDevicesCaughtUp) {
    for (bool power : {false, true}) {
        SCOPED_TRACE(power ? "power on" : "processor reset");
        Board b;
        b.d.read(0x1000);
        for (int i = 0; i < 500; ++i) b.d.idle();
        if (power)
            b.d.power_on();
        else
            b.d.cpu_reset();
        EXPECT_EQ(b.timer.reset_at, b.d.tick_of(b.d.counter()));
        EXPECT_EQ(b.io.reset_at, b.d.tick_of(b.d.counter()));
    }
}

TEST(DecoderTiming, EventsMovedByAnAccessFire) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        Board b;
        c.access(b);
        ArmingTimer& dev = b.*c.device;
        ASSERT_NE(dev.event, NEVER);
        u64 due = dev.event;
        while (b.d.tick_of(b.d.counter() + 1) < due) b.d.idle();
        b.d.service();
        EXPECT_FALSE(dev.line) << "not before its tick";
        b.d.idle();
        b.d.service();
        EXPECT_TRUE(dev.line) << "the scheduler knew of the event";
    }
}

TEST(DecoderTiming, EventsFireInTheFirstCycleThatReachesTheirTick) {
    struct Case {
        const char* what;
        timebase::ClockDomain clock;
        u64 tick;
    };
    const Case cases[] = {
        {"whole ticks, on a cycle", {0, 35, 1, 1, 35}, 35 * 40},
        {"whole ticks, between", {0, 35, 1, 1, 35}, 35 * 40 + 1},
        {"long cycles, at the long one", {1, 280, 1, 65, 320}, 280 * 64 + 320},
        {"long cycles, inside the long one", {1, 280, 1, 65, 320}, 280 * 64 + 300},
        {"ratio", timebase::rational(3150, 11), 3150 * 7 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d;
        d.set_clocks(c.clock);
        for (int i = 0; i < 3; ++i) d.idle();
        ArmingTimer t;
        d.map({0x100, 0x10F, &t, 255, 0});
        t.event = c.tick;
        d.reschedule(t);
        while (!t.line) {
            d.service();
            if (!t.line) d.idle();
        }
        EXPECT_GE(d.tick_of(d.counter()), c.tick);
        EXPECT_LT(d.tick_of(d.counter() - 1), c.tick) << "not one cycle late";
    }
}

TEST(DecoderTiming, RateSwitchRunsDevicesAtTheOldRateFirst) {
    Decoder d;
    CycleCounter counter;
    d.map({0x100, 0x10F, &counter, 255, 0});
    struct Step {
        u32 hz;
        int cycles;
    };
    const Step steps[] = {{1'000'000, 40}, {0, 70}, {2'000'000, 15}, {1'022'727, 33}};
    for (const Step& s : steps) {
        for (int i = 0; i < s.cycles; ++i) d.idle();
        d.set_cpu_hz(s.hz);
    }
    d.service();
    EXPECT_EQ(counter.counted, d.counter());
}

}  // namespace
}  // namespace qze::emu
