// Nanoseconds per 24-bit processor read and write through a Decoder with the
// QZ-2's north bridge translating every access: RAM banks, the slow RAM, the
// flash banks and the boot overlay, and the Apple IIe map in Apple II mode.
#include <benchmark/benchmark.h>

#include "core/decoder.h"
#include "core/memory.h"
#include "devices/Qz2Bridge.h"

using namespace qze::emu;

namespace {

struct Qz2 {
    Qz2(bool overlay, bool apple) {
        bridge.set_decoder(&decoder);
        decoder.set_bridge(&bridge);
        decoder.map(Decoder::MapLine{.first = 0x000000, .last = 0x0FFFFF, .device = &low});
        decoder.map(Decoder::MapLine{.first = 0xF00000, .last = 0xF7FFFF, .device = &high});
        decoder.map(Decoder::MapLine{.first = tagged(SPACE_ROM, 0), .last = tagged(SPACE_ROM, 0x1FFFFF),
                                     .device = &flash});
        decoder.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0xD000), .last = tagged(SPACE_IO, 0xD07F),
                                     .device = &bridge, .module = 13, .irq = true});
        decoder.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x10000),
                                     .last = tagged(SPACE_IO, 0x10FFF), .device = &bridge.apple_io(),
                                     .module = 13});
        decoder.power_on();
        if (!overlay) decoder.write_long(0xF8D004, 0);
        decoder.write_long(0xF8D00D, 1);
        if (apple) {
            decoder.write_long(0xF8D005, 1);
            decoder.cpu_reset();
        }
    }
    Decoder decoder;
    Ram low{0x100000};
    Ram high{0x80000};
    Ram flash{0x200000};
    Qz2Bridge bridge{false, nullptr};
};

// The same accesses with no bridge at all, for comparison: the identity
// translation over RAM at the same physical addresses.
struct Plain {
    Plain() {
        decoder.map(Decoder::MapLine{.first = 0x000000, .last = 0x0FFFFF, .device = &low});
        decoder.map(Decoder::MapLine{.first = 0xF00000, .last = 0xF7FFFF, .device = &high});
        decoder.map(Decoder::MapLine{.first = 0xFC0000, .last = 0xFFFFFF, .device = &flash});
    }
    Decoder decoder;
    Ram low{0x100000};
    Ram high{0x80000};
    Ram flash{0x40000};
};

// Addresses spread over the map as a native program would touch them; no I/O.
const u32 ADDRESSES[16] = {0x000010, 0x000200, 0x0001FF, 0x0FE123, 0x010300, 0xF00000,
                           0x02D004, 0x001234, 0xFD8000, 0x0000FE, 0xFFFFFC, 0x0E2000,
                           0xF74000, 0x05B001, 0xFC7FFF, 0x000400};

template <class Machine>
void read_loop(benchmark::State& state, Machine& m) {
    unsigned i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m.decoder.read_long(ADDRESSES[i++ & 15]));
    state.SetItemsProcessed(state.iterations());
}

template <class Machine>
void write_loop(benchmark::State& state, Machine& m) {
    unsigned i = 0;
    for (auto _ : state) {
        m.decoder.write_long(ADDRESSES[i & 15], static_cast<u8>(i));
        ++i;
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations());
}

void run_reads(benchmark::State& state, bool overlay, bool apple) {
    Qz2 m(overlay, apple);
    read_loop(state, m);
}

void run_writes(benchmark::State& state, bool overlay, bool apple) {
    Qz2 m(overlay, apple);
    write_loop(state, m);
}

void BM_NoBridgeRead(benchmark::State& s) {
    Plain m;
    read_loop(s, m);
}
void BM_NoBridgeWrite(benchmark::State& s) {
    Plain m;
    write_loop(s, m);
}
void BM_Qz2Read(benchmark::State& s) { run_reads(s, false, false); }
void BM_Qz2Write(benchmark::State& s) { run_writes(s, false, false); }
void BM_Qz2OverlayRead(benchmark::State& s) { run_reads(s, true, false); }
void BM_Qz2AppleRead(benchmark::State& s) { run_reads(s, false, true); }
void BM_Qz2AppleWrite(benchmark::State& s) { run_writes(s, false, true); }

BENCHMARK(BM_NoBridgeRead);
BENCHMARK(BM_NoBridgeWrite);
BENCHMARK(BM_Qz2Read);
BENCHMARK(BM_Qz2Write);
BENCHMARK(BM_Qz2OverlayRead);
BENCHMARK(BM_Qz2AppleRead);
BENCHMARK(BM_Qz2AppleWrite);

}  // namespace
