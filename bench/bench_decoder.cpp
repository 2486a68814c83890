// Nanoseconds per processor read and write through a Decoder holding RAM, a
// ROM overlay and a clocked I/O device, with the built-in identity bridge and
// with a real (virtual) bridge in the path; a RAM byte beside the device; and
// the time to map many lines.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/access_loops.h"
#include "core/decoder.h"
#include "core/memory.h"

using namespace qze::emu;

namespace {

// A polled clocked device, as an interface chip with a free-running counter.
class BenchIo final : public Device {
public:
    u64 size() const override { return 16; }
    u8 read(u32 offset) override { return static_cast<u8>(ticks_ >> (offset & 7)); }
    u8 peek(u32 offset) override { return static_cast<u8>(ticks_ >> (offset & 7)); }
    void write(u32, u8 value) override { latch_ = value; }
    bool clocked() const override { return true; }
    void sync(u64 tick) override { ticks_ = tick; }

private:
    u64 ticks_ = 0;
    u8 latch_ = 0;
};

class PassBridge final : public NorthBridge {
public:
    Route translate(u16 address, bool, bool) override { return make_route(address, true); }
};

struct Machine {
    explicit Machine(NorthBridge* bridge) : decoder(bridge) {
        Decoder::MapLine l;
        l.first = 0x0000, l.last = 0xFFFF, l.device = &ram;
        decoder.map(l);
        l.first = 0xE000, l.last = 0xFFFF, l.device = &rom;
        decoder.map(l);
        l.first = 0xC000, l.last = 0xC00F, l.device = &io;
        decoder.map(l);
    }
    Ram ram{0x10000};
    Rom rom{0x2000, 0xEA};
    BenchIo io;
    Decoder decoder;
};

// Addresses spread over RAM, ROM and the I/O device as a program would touch them.
const u16 ADDRESSES[16] = {0x0010, 0x0200, 0x01FF, 0xE123, 0x0300, 0xF000, 0xC004, 0x1234,
                           0x8000, 0x00FE, 0xFFFC, 0x2000, 0x4000, 0xC001, 0x7FFF, 0x0400};

void run_reads(benchmark::State& state, NorthBridge* bridge) {
    Machine m(bridge);
    bench::read_loop(state, m.decoder, ADDRESSES);
}

void run_writes(benchmark::State& state, NorthBridge* bridge) {
    Machine m(bridge);
    bench::write_loop(state, m.decoder, ADDRESSES);
}

PassBridge g_bridge;

// One address read over and over: RAM on a page of its own, RAM on the page
// the 16-byte I/O device shares, and the device.
void run_one(benchmark::State& state, u16 address) {
    Machine m(nullptr);
    const u16 same[16] = {address, address, address, address, address, address, address, address,
                          address, address, address, address, address, address, address, address};
    bench::read_loop(state, m.decoder, same);
}

void BM_ReadRamPage(benchmark::State& s) { run_one(s, 0x1234); }
void BM_ReadRamBesideDevice(benchmark::State& s) { run_one(s, 0xC010); }
void BM_ReadDevice(benchmark::State& s) { run_one(s, 0xC004); }

// Mapping a description's worth of one-page RAM lines, each a device of its
// own, as a machine build does: the cost per line should not grow with them.
void BM_MapLines(benchmark::State& state) {
    const auto lines = static_cast<u32>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Ram>> rams;
        for (u32 i = 0; i < lines; ++i) rams.push_back(std::make_unique<Ram>(0x100));
        auto decoder = std::make_unique<Decoder>();
        state.ResumeTiming();
        for (u32 i = 0; i < lines; ++i) {
            u32 first = (i * 0x100) & 0xFFFF00;
            decoder->map(Decoder::MapLine{.first = first, .last = first + 0xFF, .device = rams[i].get()});
        }
        state.PauseTiming();
        decoder.reset();
        rams.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadNoBridge(benchmark::State& s) { run_reads(s, nullptr); }
void BM_WriteNoBridge(benchmark::State& s) { run_writes(s, nullptr); }
void BM_ReadWithBridge(benchmark::State& s) { run_reads(s, &g_bridge); }
void BM_WriteWithBridge(benchmark::State& s) { run_writes(s, &g_bridge); }

BENCHMARK(BM_ReadNoBridge);
BENCHMARK(BM_WriteNoBridge);
BENCHMARK(BM_ReadWithBridge);
BENCHMARK(BM_WriteWithBridge);
BENCHMARK(BM_ReadRamPage);
BENCHMARK(BM_ReadRamBesideDevice);
BENCHMARK(BM_ReadDevice);
BENCHMARK(BM_MapLines)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
