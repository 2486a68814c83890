/*
 * Feeds bus cycles to a CycleRecorder and reads its rows back with copy_newest, to pin down how
 * the ring wraps, switches off and empties on attach. The early tests hand it cycles built by
 * cycle_at; the later ones attach a Decoder, which supplies the physical address and module that a
 * cycle built here does not carry. The last tests cover the flag byte, the fan-out to several
 * observers and the byte layout of the two exported row types.
 */
#include "system/recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/decoder.h"

namespace qze::emu {
namespace {

// Offsets are masked to 8 bits, so a base such as 1000 in the I/O space still lands on cell 0.
class Cells final : public Device {
public:
    u64 size() const override { return 256; }
    u8 read(u32 offset) override { return cells[offset & 255]; }
    u8 peek(u32 offset) override { return cells[offset & 255]; }
    void write(u32 offset, u8 value) override { cells[offset & 255] = value; }
    std::array<u8, 256> cells{};
};

// The data byte is the low byte of n, and fields not set here keep BusCycle's defaults.
BusCycle cycle_at(u64 n, u16 address = 0x1234) {
    BusCycle c;
    c.cycle = n;
    c.address = address;
    c.data = static_cast<u8>(n);
    return c;
}

// The extra row keeps rows.data() pointing at a real element when n is 0. Only the m rows reported
// as copied are read.
std::vector<u64> newest(const CycleRecorder& r, u64 n) {
    std::vector<TraceRow> rows(n + 1);
    u64 m = r.copy_newest(rows.data(), n);
    std::vector<u64> cycles;
    for (u64 i = 0; i < m; ++i) cycles.push_back(rows[i].cycle);
    return cycles;
}

TEST(CycleRecorder, RingKeepsTheNewestRowsOldestFirst) {
    struct Case {
        u32 rows;
        u64 recorded;
        u64 asked;
        std::vector<u64> expected;
    };
    // A size of 0 still keeps one row, so of cycles 1 to 3 only 3 is left. With 4 rows and 6
    // cycles, 1 and 2 are overwritten; asking for 2 gives 5 and 6, not 6 and 5.
    const Case cases[] = {
        {0, 3, 10, {3}},   {4, 6, 4, {3, 4, 5, 6}}, {4, 6, 2, {5, 6}},
        {4, 2, 4, {1, 2}}, {4, 6, 0, {}},           {4, 0, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.recorded << " cycles, " << c.asked);
        CycleRecorder r;
        r.set_trace(true, c.rows);
        for (u64 i = 1; i <= c.recorded; ++i) r.on_cycle(cycle_at(i));
        EXPECT_EQ(newest(r, c.asked), c.expected);
    }
}

TEST(CycleRecorder, OffRecordsNothingAndDropsTheRing) {
    CycleRecorder r;
    r.on_cycle(cycle_at(1));
    EXPECT_EQ(r.count(), 0u) << "disabled at creation";
    r.set_trace(true, 8);
    r.on_cycle(cycle_at(2));
    // Switching off wins over the size passed with it: the ring shrinks to 0 rows, and cycle 2 is
    // gone too.
    r.set_trace(false, 8);
    EXPECT_EQ(r.ring_size(), 0u);
    r.on_cycle(cycle_at(3));
    EXPECT_TRUE(newest(r, 4).empty());
    TraceRow row;
    EXPECT_EQ(r.copy_newest(&row, 1), 0u);
}

TEST(CycleRecorder, BootEmptiesTheRingButKeepsItsSizeAndSwitch) {
    Decoder first, second;
    CycleRecorder r;
    r.set_trace(true, 3);
    r.attach(&first);
    r.on_cycle(cycle_at(1));
    r.attach(&second);
    EXPECT_EQ(r.count(), 0u);
    EXPECT_EQ(r.ring_size(), 3u);
    EXPECT_TRUE(r.enabled());
    TraceRow row;
    r.on_cycle(cycle_at(9));
    ASSERT_EQ(r.copy_newest(&row, 1), 1u);
    EXPECT_EQ(row.cycle, 9u);
}

// Maps C0xx onto the I/O space's second half, as an Apple II bridge does.
class IoBridge final : public NorthBridge {
public:
    Route translate(u16 address, bool vector_pull, bool write) override {
        // C030 becomes 1000 | 30 = 1030 in the I/O space; other addresses take the base bridge's
        // route.
        if ((address & 0xFF00) == 0xC000)
            return make_route(tagged(SPACE_IO, 0x1000 | (address & 0xFF)), true);
        return NorthBridge::translate(address, vector_pull, write);
    }
};

TEST(CycleRecorder, RowsCarryTheDecodersDisplayAddressAndModule) {
    IoBridge bridge;
    Decoder bus(&bridge);
    Cells io, ram;
    bus.map(
        Decoder::MapLine{.first = tagged(SPACE_IO, 0x1000), .last = tagged(SPACE_IO, 0x10FF), .device = &io});
    bus.map(Decoder::MapLine{.first = 0x2000, .last = 0x20FF, .device = &ram, .module = 7});
    CycleRecorder r;
    r.set_trace(true, 4);
    r.attach(&bus);

    // The access goes over the bus before its cycle is recorded, so the decoder has already routed
    // that address when the row is made. The counter moves by one per access, which gives the read
    // cycle 2.
    bus.write(0xC030, 0x5A);
    BusCycle w = cycle_at(bus.counter(), 0xC030);
    w.data = 0x5A;
    w.write = true;
    r.on_cycle(w);
    u8 v = bus.read(0x2001);
    BusCycle f = cycle_at(bus.counter(), 0x2001);
    f.data = v;
    f.sync = true;
    r.on_cycle(f);

    std::array<TraceRow, 2> rows;
    ASSERT_EQ(r.copy_newest(rows.data(), 2), 2u);
    // The row shows C030, the address as displayed, and not the tagged 1030 the bridge routed to.
    // The I/O line names no module, which reads back as 255.
    EXPECT_EQ(rows[0].physical, 0xC030u);
    EXPECT_EQ(rows[0].cpu, 0xC030);
    EXPECT_EQ(rows[0].module, 255);
    EXPECT_EQ(rows[0].flags, TRACE_WRITE);
    EXPECT_EQ(rows[0].data, 0x5A);
    EXPECT_EQ(rows[1].physical, 0x2001u);
    EXPECT_EQ(rows[1].module, 7);
    EXPECT_EQ(rows[1].flags, TRACE_SYNC);
    EXPECT_EQ(rows[1].cycle, 2u);
}

class OneExamine final : public ExternalMaster {
public:
    bool wants_bus() override { return pending; }
    void run(Decoder& decoder) override {
        // Cleared before the access, so wants_bus answers false from then on and the bus is taken
        // just once.
        pending = false;
        decoder.external_access(0x0042, 0, false, 0);
    }
    bool pending = true;
};

TEST(CycleRecorder, ExternalMasterExamineRecordsItsHandover) {
    Decoder bus;
    Cells ram;
    ram.cells[0x42] = 0x99;
    bus.map(Decoder::MapLine{.first = 0, .last = 0xFF, .device = &ram, .module = 3});
    OneExamine master;
    CycleRecorder r;
    r.set_trace(true, 8);
    r.attach(&bus);
    bus.set_external_master(&master);
    bus.set_external_observer(&r);
    // The test never calls on_cycle itself: this one idle lets the master in, and the rows reach
    // the recorder as the decoder's external observer.
    bus.idle();

    struct Row {
        u8 flags, module, data;
    };
    // Only the third row touches memory, so it alone has the module and data of the RAM; the
    // others carry 15 and FF.
    const Row expected[] = {
        {TRACE_REQUEST, 15, 0xFF},
        {TRACE_MASTER | TRACE_HANDOVER, 15, 0xFF},
        {TRACE_MASTER, 3, 0x99},
        {TRACE_MASTER | TRACE_HANDOVER, 15, 0xFF},
    };
    std::array<TraceRow, 8> rows;
    ASSERT_EQ(r.copy_newest(rows.data(), 8), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].flags, expected[i].flags);
        EXPECT_EQ(rows[i].module, expected[i].module);
        EXPECT_EQ(rows[i].data, expected[i].data);
    }
}

TEST(TraceFlags, KindsAndMarks) {
    struct Case {
        u8 kind;
        bool write, sync, vector;
        u8 flags;
    };
    // The three marks fill the low bits, 07 together, and the kind sets bits above them: kind 3
    // with a write is 10 | 01 = 11. Kinds 2 and 4 give the same 30.
    const Case cases[] = {
        {0, false, false, false, 0x00}, {0, true, true, true, 0x07},   {1, false, false, false, 0x08},
        {2, false, false, false, 0x30}, {3, true, false, false, 0x11}, {4, false, false, false, 0x30},
    };
    for (const Case& c : cases) {
        BusCycle b;
        b.kind = c.kind;
        b.write = c.write;
        b.sync = c.sync;
        b.vector_pull = c.vector;
        EXPECT_EQ(trace_flags(b), c.flags) << int{c.kind};
    }
}

class Log final : public CycleObserver {
public:
    Log(std::vector<int>& seen, int id) : seen_(seen), id_(id) {}
    // Packs observer and cycle into one number: observer 2 at cycle 6 logs 206. The vector is
    // shared by reference, so it shows the order across observers.
    void on_cycle(const BusCycle& c) override { seen_.push_back(id_ * 100 + static_cast<int>(c.cycle)); }

private:
    std::vector<int>& seen_;
    int id_;
};

TEST(CycleTee, ForwardsEachCycleToEveryObserverInOrder) {
    std::vector<int> seen;
    Log a(seen, 1), b(seen, 2);
    CycleTee tee;
    tee.observers = {&a, &b};
    tee.on_cycle(cycle_at(5));
    tee.on_cycle(cycle_at(6));
    EXPECT_EQ(seen, (std::vector<int>{105, 205, 106, 206}));
}

TEST(TraceRowLayouts, WriteOnlyTheNamedBytes) {
    TraceRow row{0x0102030405060708ull, 0x00ABCDEF, 0xBEEF, 0x11, 0x22, 0x33, 0x44};
    qze_trace_row s;
    qze_trace_row_long l;
    // The EE filling shows up wherever store_row leaves a byte alone, which the loops over the
    // tail rely on.
    std::memset(&s, 0xEE, sizeof s);
    std::memset(&l, 0xEE, sizeof l);
    store_row(row, s);
    store_row(row, l);
    u8 bs[24], bl[24];
    std::memcpy(bs, &s, 24);
    std::memcpy(bl, &l, 24);
    u64 cycle;
    std::memcpy(&cycle, bs, 8);
    EXPECT_EQ(cycle, row.cycle);
    // The lowest byte of 00ABCDEF comes first, so these offsets hold on a little-endian host.
    EXPECT_EQ(bs[8], 0xEF);
    EXPECT_EQ(bs[12], 0xEF);
    EXPECT_EQ(bs[13], 0xBE);
    EXPECT_EQ((std::array<u8, 3>{bs[14], bs[15], bs[16]}), (std::array<u8, 3>{0x11, 0x22, 0x33}));
    for (int i = 17; i < 24; ++i) EXPECT_EQ(bs[i], 0xEE) << i;
    // The long row puts 44 at offset 14 and moves the other three up by one; the short row has no
    // place for it.
    EXPECT_EQ((std::array<u8, 4>{bl[14], bl[15], bl[16], bl[17]}),
              (std::array<u8, 4>{0x44, 0x11, 0x22, 0x33}));
    for (int i = 18; i < 24; ++i) EXPECT_EQ(bl[i], 0xEE) << i;
}

}  // namespace
}  // namespace qze::emu
