#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/cpu65816.h"
#include "core/decoder.h"

namespace qze::emu {
namespace {

// Plain memory that counts its accesses and can stand in as a clocked,
// DMA-capable device.
class TestRam : public Device {
public:
    explicit TestRam(u32 size, bool clocked = false) : bytes(size, 0), clocked_(clocked) {}
    std::vector<u8> bytes;
    int reads = 0, writes = 0;
    std::vector<u64> syncs;
    bool request = false;
    std::vector<std::pair<u16, bool>> fly_in;  // what fly-bys handed the device, with last
    u16 fly_out = 0xBEEF;                      // what the device hands a fly-by

    u64 size() const override { return bytes.size(); }
    u8 read(u32 offset) override {
        ++reads;
        return bytes.at(offset);
    }
    u8 peek(u32 offset) override { return bytes.at(offset); }
    void write(u32 offset, u8 value) override {
        ++writes;
        bytes.at(offset) = value;
    }
    bool clocked() const override { return clocked_; }
    void sync(u64 tick) override { syncs.push_back(tick); }
    bool dma_request() override { return request; }
    u8 dma_read8(bool last) override {
        fly_in.emplace_back(0x100, last);
        return static_cast<u8>(fly_out);
    }
    void dma_write8(u8 value, bool last) override { fly_in.emplace_back(value, last); }
    u16 dma_read16(bool last) override {
        fly_in.emplace_back(0x200, last);
        return fly_out;
    }
    void dma_write16(u16 value, bool last) override { fly_in.emplace_back(value, last); }

private:
    bool clocked_;
};

// A bridge shaped like the QZ-2's: RAM below F00000, the I/O page at F80000
// in 4 KB module blocks, a hole, and read-only ROM at the top whose refused
// writes latch ABORT; the native IRQ vector comes from the bridge.
class Qz2LikeBridge : public NorthBridge {
public:
    std::vector<u32> vector_pulls;
    u8 vector_low = 0x5A;

    Route translate_long(u32 a, u8 kind, bool vector_pull, bool write) override {
        if (!write && vector_pull && !(kind & KIND_E) && (a == 0xFFEE || a == 0xFFEF))
            return make_route(a, false, a == 0xFFEE ? 1 : 0, ROUTE_SUPPLIES,
                              a == 0xFFEE ? vector_low : 0xFF);
        if (a < 0xF00000) return make_route(a, true);
        if (a < 0xF80000) return make_route(a, true, write ? 0 : 1);
        if (a < 0xF90000) return make_route(tagged(SPACE_IO, a - 0xF80000), true, 1);
        if (a < 0xFC0000) return make_route(tagged(2, a), false);
        return make_route(tagged(SPACE_ROM, a & 0xFFFF), false, 1, ROUTE_ABORT);
    }
    Route translate(u16 a, bool vector_pull, bool write) override {
        return translate_long(a, 0, vector_pull, write);
    }
    void vector_pull_long(u32 address, u8, u8) override { vector_pulls.push_back(address); }
    u8 cycle_module(u8 kind) override { return kind == 0 ? 13 : kind == 1 ? 8 : 14; }
    IoWindow io_window() override { return IoWindow{0xF80000, 0x10000, 4096}; }
    u64 io_display(u32 offset, bool) override { return (0xC000 | (offset & 0xFFF)) | (u64{11} << 32); }
    bool has_rom_space() override { return true; }
    Route route_dma(u32 a, u8 space, bool) override {
        if (a >= 0xF00000 && space == 1) return make_route(tagged(SPACE_TOPRAM, a), true);
        if (a >= 0xF80000) return make_route(tagged(2, a), false);
        return make_route(a, true, a >= 0xF00000 ? 1 : 0);
    }
    Route route_master(u32 a, u8 space, bool, u8) override {
        if (a >= 0xF00000 && space == 1) return make_route(tagged(SPACE_TOPRAM, a), true);
        if (a >= 0xF88000 && a < 0xF89000) return make_route(tagged(2, a), false, 1);
        if (a >= 0xF80000 && a < 0xF90000) return make_route(tagged(SPACE_IO, a - 0xF80000), true, 1);
        return make_route(a, true);
    }
};

class Recorder : public CycleObserver {
public:
    std::vector<BusCycle> cycles;
    void on_cycle(const BusCycle& c) override { cycles.push_back(c); }
};

// A bus master that, when armed, does what the test gives it on the next cycle.
class ScriptedMaster : public BusMaster {
public:
    std::function<u32(Decoder&)> next;
    int resets = 0;
    u32 take_bus(Decoder& d) override {
        if (!next) return 0;
        auto f = std::move(next);
        next = nullptr;
        return f(d);
    }
    void reset() override { ++resets; }
};

// The console card's examine: on request, reads the given addresses.
class Examiner : public ExternalMaster {
public:
    bool wanted = false;
    std::vector<u32> addresses;
    u8 space = 0;
    std::vector<u8> results;
    u32 nested = ~u32{0};
    bool wants_bus() override { return wanted; }
    void run(Decoder& d) override {
        wanted = false;
        for (u32 a : addresses) results.push_back(d.external_access(a, space, false, 0));
        nested = d.run_external_master(true);
    }
};

class Long : public ::testing::Test {
protected:
    Qz2LikeBridge bridge;
    Decoder dec{&bridge};
    TestRam ram{0x100000};
    TestRam io{0x10000};
    TestRam rom{0x10000};
    Recorder dma_seen, ext_seen;

    Long() {
        dec.map({0x000000, 0x0FFFFF, &ram, 255, 0});
        dec.map({tagged(SPACE_IO, 0), tagged(SPACE_IO, 0xFFFF), &io, 255, 0});
        dec.map({tagged(SPACE_ROM, 0), tagged(SPACE_ROM, 0xFFFF), &rom, 255, 0});
        dec.set_dma_observer(&dma_seen);
        dec.set_external_observer(&ext_seen);
    }
};

TEST_F(Long, DisplayOfProcessorCycles) {
    struct Case {
        u32 address;
        u32 display;
        u8 module;
        u32 cost;
    };
    const Case cases[] = {
        {0xF80123, 0xF80123, 0, 2},   // I/O page: module of the 4 KB block
        {0xF81FFF, 0xF81FFF, 1, 2},
        {0x001234, 0x001234, 13, 1},  // memory: the bridge's digit
        {0xFD1234, 0xFD1234, 15, 2},  // ROM space
        {0xF91234, 0xF91234, 13, 1},  // the bridge's hole: nothing answers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        u64 before = dec.counter();
        dec.read_cycle(c.address, KIND_VDA);
        EXPECT_EQ(dec.counter() - before, c.cost);
        EXPECT_EQ(dec.wait_cycles(), c.cost - 1);
        EXPECT_EQ(dec.last_cycle().display, c.display);
        EXPECT_EQ(dec.last_cycle().module, c.module);
        // The debugger's translation agrees and leaves the record alone.
        dec.read_cycle(0x000010, KIND_VDA);
        EXPECT_EQ(dec.physical_address_long(c.address), u64{c.display} | (u64{c.module} << 32));
        EXPECT_EQ(dec.last_cycle().display, 0x10u);
    }
    EXPECT_EQ(dec.read_cycle(0xF91234, KIND_VDA), 0xFF);
}

TEST_F(Long, IoOffsetsPastTheWindowAskTheBridge) {
    // A window shorter than the I/O space: offsets beyond it are the bridge's to show.
    struct Short : Qz2LikeBridge {
        IoWindow io_window() override { return IoWindow{0xF80000, 0x8000, 4096}; }
    } small;
    Decoder d{&small};
    d.map({tagged(SPACE_IO, 0), tagged(SPACE_IO, 0xFFFF), &io, 255, 0});
    d.read_cycle(0xF88030, KIND_VDA);
    EXPECT_EQ(d.last_cycle().display, 0xC030u);
    EXPECT_EQ(d.last_cycle().module, 11);
}

TEST_F(Long, RefusedWriteLatchesAbortOnce) {
    dec.write_cycle(0xFF0010, 0x42, KIND_VDA);
    EXPECT_EQ(rom.writes, 0);
    EXPECT_TRUE(dec.take_abort());
    EXPECT_FALSE(dec.take_abort());
    // A refused write without the flag latches nothing.
    dec.write_cycle(0xF90010, 0x42, KIND_VDA);
    EXPECT_FALSE(dec.take_abort());
}

TEST_F(Long, BridgeSuppliedData) {
    dec.vector_pull(true);
    u64 before = dec.counter();
    EXPECT_EQ(dec.read_cycle(0x00FFEE, KIND_VDA), 0x5A);
    EXPECT_EQ(dec.counter() - before, 2u);
    EXPECT_EQ(ram.reads, 0);
    EXPECT_EQ(dec.last_cycle().display, 0xFFEEu);
    EXPECT_EQ(dec.last_cycle().module, 13);
    EXPECT_EQ(bridge.vector_pulls, (std::vector<u32>{0xFFEE}));
    // Supplied routes never write; the emulation-mode vector is plain memory.
    dec.vector_pull(false);
    ram.bytes[0xFFFE] = 0x77;
    dec.vector_pull(true);
    EXPECT_EQ(dec.read_cycle(0x00FFFE, KIND_VDA | KIND_E), 0x77);
    EXPECT_EQ(dec.read_cycle(0x01FFEE, KIND_VDA), 0x00);
    EXPECT_EQ(bridge.vector_pulls, (std::vector<u32>{0xFFEE, 0xFFFE}));
}

TEST_F(Long, PeekLongHasNoSideEffects) {
    rom.bytes[0x1234] = 0x99;
    EXPECT_EQ(dec.peek_long(0xFF1234), 0x99);
    EXPECT_EQ(dec.peek_long(0xF91234), 0xFF);
    EXPECT_EQ(rom.reads, 0);
    EXPECT_EQ(dec.counter(), 0u);
}

TEST_F(Long, PlainAndWordDma) {
    TestRam small{0x10};
    dec.map({0x200000, 0x20000F, &small, 6, 2});
    small.bytes[0x0E] = 0x11;
    small.bytes[0x0F] = 0x22;
    u16 w = 0;
    EXPECT_EQ(dec.dma_read_word(0x20000E, w), 3u);
    EXPECT_EQ(w, 0x2211);
    u8 b = 0;
    EXPECT_EQ(dec.dma_read_byte(0x20000F, b), 3u);
    EXPECT_EQ(b, 0x22);
    // A word past the last address of a range: no high byte.
    TestRam odd{0x11};
    dec.map({0x300000, 0x300010, &odd, 255, 0});
    odd.bytes[0x10] = 0x33;
    dec.dma_read_word(0x300010, w);
    EXPECT_EQ(w, 0xFF33);
    dec.dma_write_word(0x300010, 0xABCD);
    EXPECT_EQ(odd.bytes[0x10], 0xCD);
    EXPECT_EQ(odd.writes, 1);
    // Nothing mapped: all ones, still one cycle.
    u64 before = dec.counter();
    dec.dma_read_word(0x400000, w);
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(dec.counter() - before, 1u);
    EXPECT_EQ(dec.stolen_cycles(), 0u);

    // Traced as other-master cycles; the bridge's DMA digit is shown.
    const BusCycle& c = dma_seen.cycles[0];
    EXPECT_TRUE(c.other_master);
    EXPECT_TRUE(c.word);
    EXPECT_EQ(c.address, 0x000E);
    EXPECT_EQ(c.data, 0x11);
    EXPECT_EQ(c.data_high, 0x22);
    EXPECT_EQ(c.bank, 0);
    EXPECT_EQ(c.status, 0);
    dec.dma_write_byte(0x200001, 0x5);
    EXPECT_EQ(dec.last_cycle().module, 8);
    EXPECT_EQ(dec.last_cycle().display, 0x200001u);
    EXPECT_FALSE(dec.last_cycle().word);
    EXPECT_EQ(dec.wait_cycles(), 2u);
    EXPECT_TRUE(dma_seen.cycles.back().write);
}

TEST_F(Long, RoutedDma) {
    TestRam slow{0x80000};
    TestRam top{0x100000};
    dec.map({0xF00000, 0xF7FFFF, &slow, 255, 2});
    dec.map({0xF00000, 0xFFFFFF, &top, 255, 2, false, false, true});
    struct Case {
        u32 address;
        u8 space;
        u8 requester_wait;
        u32 cost;
        bool alternative;
    };
    const Case cases[] = {
        {0x001000, 0, 0, 1, false},
        {0x001000, 0, 3, 4, false},  // the slower of range and requester
        {0xF00010, 0, 0, 4, false},  // route wait 1 + range wait 2
        {0xF00010, 1, 1, 3, true},   // the alternative top megabyte
        {0xF80000, 0, 1, 2, false},  // nowhere: 1 + requester wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        u8 b;
        u32 cost = dec.dma_read_byte(bridge.route_dma(c.address, c.space, false), c.requester_wait, b);
        EXPECT_EQ(cost, c.cost);
        EXPECT_EQ(dec.last_cycle().alternative, c.alternative);
    }
    // Writes go only where the route allows.
    int before = io.writes + ram.writes + top.writes;
    dec.dma_write_byte(bridge.route_dma(0xF80000, 0, true), 0, 0x12);
    EXPECT_EQ(io.writes + ram.writes + top.writes, before);
    dec.dma_write_word(bridge.route_dma(0xF00010, 1, true), 0, 0x3412);
    EXPECT_EQ(top.bytes[0x10], 0x12);
    EXPECT_EQ(top.bytes[0x11], 0x34);
}

TEST_F(Long, FlyBy) {
    TestRam dev{0x80};
    dec.map({tagged(SPACE_IO, 0x7000), tagged(SPACE_IO, 0x707F), &dev, 7, 3, false, true});
    ram.bytes[0x100] = 0x44;
    ram.bytes[0x101] = 0x55;
    // Memory to device, word: one cycle, the device's wait.
    EXPECT_EQ(dec.device_word_fly_by(0x000101, dev, false, true), 4u);
    EXPECT_EQ(dev.fly_in.back(), (std::pair<u16, bool>{0x5544, true}));
    EXPECT_EQ(dec.last_cycle().module, 7);  // the bridge has a DMA digit: the device's is shown
    EXPECT_TRUE(dma_seen.cycles.back().word);
    EXPECT_FALSE(dma_seen.cycles.back().write);
    // Device to memory, byte.
    dev.fly_out = 0x66;
    dec.device_fly_by(0x000200, dev, true, false);
    EXPECT_EQ(ram.bytes[0x200], 0x66);
    EXPECT_EQ(dev.fly_in.back(), (std::pair<u16, bool>{0x100, false}));
    EXPECT_TRUE(dma_seen.cycles.back().write);
    // Module forms take the module range's wait and the caller's digit.
    const DeviceRange* r = dec.module_range(7);
    ASSERT_NE(r, nullptr);
    dev.fly_out = 0x1234;
    EXPECT_EQ(dec.module_word_fly_by(0x000300, *r, 9, true, false), 4u);
    EXPECT_EQ(ram.bytes[0x300], 0x34);
    EXPECT_EQ(ram.bytes[0x301], 0x12);
    EXPECT_EQ(dec.last_cycle().module, 9);
    // Routed: the route's wait is added and a read-only route takes nothing.
    EXPECT_EQ(dec.routed_module_fly_by(make_route(0x400, false, 2), *r, 7, true, false), 6u);
    EXPECT_EQ(ram.bytes[0x400], 0);
    EXPECT_EQ(dec.routed_module_word_fly_by(make_route(0x400, true, 0), *r, 7, true, true), 4u);
    EXPECT_EQ(ram.bytes[0x400], 0x34);
    dec.routed_device_fly_by(make_route(0x400, true), dev, false, false);
    EXPECT_EQ(dev.fly_in.back(), (std::pair<u16, bool>{0x34, false}));
    // A device with no I/O range: no wait, module 255.
    TestRam loose{0x10};
    EXPECT_EQ(dec.device_fly_by(0x000500, loose, true, false), 1u);
    EXPECT_EQ(dec.last_cycle().module, 255);
}

TEST_F(Long, DmaIdleAndRequests) {
    TestRam a{0x10, true}, b{0x10, true};
    dec.map({0x500000, 0x50000F, &a, 3, 0, false, true});
    dec.map({0x600000, 0x60000F, &b, 4, 0, false, true});
    EXPECT_FALSE(dec.any_dma_request());
    b.request = true;
    EXPECT_TRUE(dec.any_dma_request());
    EXPECT_TRUE(dec.module_dma_request(4));
    EXPECT_FALSE(dec.module_dma_request(3));
    u64 before = dec.counter();
    EXPECT_EQ(dec.dma_idle(), 1u);
    EXPECT_EQ(dec.dma_idle_sync(), 1u);
    EXPECT_EQ(dec.counter() - before, 2u);
    EXPECT_EQ(dec.stolen_cycles(), 2u);
    ASSERT_FALSE(b.syncs.empty());
    EXPECT_EQ(b.syncs.back(), dec.tick_of(dec.counter()));
}

TEST_F(Long, BusMasterCyclesShowAsWait) {
    ScriptedMaster master;
    dec.set_bus_master(&master);
    master.next = [](Decoder& d) {
        u8 v;
        return d.dma_read_byte(0x10, v) + d.dma_idle();
    };
    u64 before = dec.counter();
    dec.read_cycle(0x20, KIND_VDA);
    EXPECT_EQ(dec.counter() - before, 3u);
    EXPECT_EQ(dec.wait_cycles(), 2u);
    dec.power_on();
    EXPECT_EQ(master.resets, 1);
}

TEST_F(Long, ExternalMaster) {
    Examiner ex;
    dec.set_external_master(&ex);
    ex.addresses = {0x001000, 0xF8B000, 0xF88000};
    io.bytes[0xB000] = 0x5C;
    ram.bytes[0x1000] = 0x17;

    // Charging off (a halted machine): no time passes.
    dec.run_external_master(false);
    EXPECT_EQ(dec.counter(), 0u);
    EXPECT_EQ(ex.results, (std::vector<u8>{0x17, 0x5C, 0xFF}));
    EXPECT_EQ(ex.nested, 0u);  // never re-entered
    ASSERT_EQ(ext_seen.cycles.size(), 6u);
    const u8 kinds[] = {1, 2, 3, 3, 3, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ext_seen.cycles[i].kind, kinds[i]);
    EXPECT_FALSE(ext_seen.cycles[0].other_master);
    EXPECT_TRUE(ext_seen.cycles[1].other_master);
    EXPECT_EQ(ext_seen.cycles[3].bank, 0xF8);

    // Charging on, asked through a processor cycle: 3 marks plus 1 + waits per access.
    ex.results.clear();
    ex.wanted = true;
    dec.read_cycle(0x20, KIND_VDA);
    u32 examine = 3 + 1 + 2 + 2;
    EXPECT_EQ(dec.counter(), examine + 1u);
    EXPECT_EQ(dec.wait_cycles(), examine);
    EXPECT_EQ(dec.stolen_cycles(), examine);
    EXPECT_EQ(dec.grant_count(), 2u);
    // Not during a locked read-modify-write.
    ex.wanted = true;
    dec.read_cycle(0x20, KIND_VDA | KIND_LOCK);
    EXPECT_EQ(dec.grant_count(), 2u);
    dec.idle();
    EXPECT_EQ(dec.grant_count(), 2u);
    dec.read_cycle(0x20, KIND_VDA);
    EXPECT_EQ(dec.grant_count(), 3u);
}

TEST_F(Long, ExternalAccessDigitsAndSpaces) {
    TestRam top{0x100000};
    dec.map({0xF00000, 0xFFFFFF, &top, 255, 0, false, false, true});
    struct Case {
        u32 address;
        u8 space;
        u8 module;
        bool alternative;
    };
    const Case cases[] = {
        {0xF8B010, 0, 11, false},  // in the window: the block
        {0x001000, 0, 14, false},  // the bridge's digit
        {0xF00010, 1, 14, true},   // top megabyte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        dec.external_access(c.address, c.space, true, 0x21);
        EXPECT_EQ(dec.last_cycle().module, c.module);
        EXPECT_EQ(dec.last_cycle().alternative, c.alternative);
        EXPECT_EQ(dec.last_cycle().display, c.address);
    }
    EXPECT_EQ(top.bytes[0x10], 0x21);
    EXPECT_EQ(io.bytes[0xB010], 0x21);
}

TEST_F(Long, UnchargedAccessCatchesUpToThePresent) {
    TestRam clocked{0x10, true};
    dec.map({0x700000, 0x70000F, &clocked, 255, 0});
    Examiner ex;
    ex.addresses = {0x700000};
    dec.set_external_master(&ex);
    dec.run_external_master(false);
    dec.read_cycle(0x700000, KIND_VDA);
    dec.read_cycle(0x700000, KIND_VDA);
    ASSERT_FALSE(clocked.syncs.empty());
    EXPECT_EQ(clocked.syncs.back(), dec.tick_of(1));
}

TEST(LongCpu, AbortThroughTheDecoder) {
    Qz2LikeBridge bridge;
    Decoder dec{&bridge};
    TestRam ram{0x100000};
    TestRam rom{0x10000};
    dec.map({0x000000, 0x0FFFFF, &ram, 255, 0});
    dec.map({tagged(SPACE_ROM, 0), tagged(SPACE_ROM, 0xFFFF), &rom, 255, 0});
    Cpu65816Core<Decoder> cpu{&dec};
    // Native: STA $FF0000,X with X = 0 writes to ROM, which aborts.
    const u8 code[] = {0x9F, 0x00, 0x00, 0xFF};
    for (int i = 0; i < 4; ++i) ram.bytes[0x8000 + i] = code[i];
    ram.bytes[0xFFE8] = 0x00;
    ram.bytes[0xFFE9] = 0x90;
    cpu.E = 0;
    cpu.P = 0x30;
    cpu.PC = 0x8000;
    cpu.C = 0x42;
    EXPECT_EQ(cpu.step(), 5u + 1u + 8u);  // the ROM write pays its wait state
    EXPECT_EQ(cpu.PC, 0x9000);
    EXPECT_EQ(rom.writes, 0);
    EXPECT_EQ(cpu.cycles, dec.counter());
    // The native IRQ vector comes from the bridge.
    cpu.P = 0x30;
    cpu.irq();
    EXPECT_EQ(cpu.PC, 0xFF5A);
    EXPECT_EQ(cpu.cycles, dec.counter());
}

}  // namespace
}  // namespace qze::emu
