// Nanoseconds per processor read and write through a Decoder with the QZ-1's
// north bridge translating every access: its bank windows, and its Apple IIe
// memory map in Apple II mode.
#include <benchmark/benchmark.h>

#include "bench/access_loops.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "devices/BackplaneBridge.h"

using namespace qze::emu;

namespace {

struct Qz1 {
    explicit Qz1(bool apple) {
        bridge.set_decoder(&decoder);
        decoder.set_bridge(&bridge);
        decoder.map(Decoder::MapLine{.first = 0x000000, .last = 0x0FFFFF, .device = &low});
        decoder.map(Decoder::MapLine{.first = 0xF00000, .last = 0xFFFFFF, .device = &flash});
        decoder.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x680), .last = tagged(SPACE_IO, 0x6FF),
                                     .device = &bridge, .module = 13, .irq = true});
        decoder.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x1000), .last = tagged(SPACE_IO, 0x1FFF),
                                     .device = &bridge.apple_io(), .module = 13});
        decoder.power_on();
        if (apple) {
            decoder.write(0xC685, 1);
            decoder.cpu_reset();
        }
    }
    Decoder decoder;
    Ram low{0x100000};
    Ram flash{0x100000};
    BackplaneBridge bridge{true, nullptr};
};

// Addresses spread over the windows as a program would touch them; no I/O.
const u16 ADDRESSES[16] = {0x0010, 0x0200, 0x01FF, 0xE123, 0x0300, 0xF000, 0xD004, 0x1234,
                           0x8000, 0x00FE, 0xFFFC, 0x2000, 0x4000, 0xB001, 0x7FFF, 0x0400};

void run_reads(benchmark::State& state, bool apple) {
    Qz1 m(apple);
    bench::read_loop(state, m.decoder, ADDRESSES);
}

void run_writes(benchmark::State& state, bool apple) {
    Qz1 m(apple);
    bench::write_loop(state, m.decoder, ADDRESSES);
}

void BM_BridgeRead(benchmark::State& s) { run_reads(s, false); }
void BM_BridgeWrite(benchmark::State& s) { run_writes(s, false); }
void BM_BridgeAppleRead(benchmark::State& s) { run_reads(s, true); }
void BM_BridgeAppleWrite(benchmark::State& s) { run_writes(s, true); }

BENCHMARK(BM_BridgeRead);
BENCHMARK(BM_BridgeWrite);
BENCHMARK(BM_BridgeAppleRead);
BENCHMARK(BM_BridgeAppleWrite);

}  // namespace
