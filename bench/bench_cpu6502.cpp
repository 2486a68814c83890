// Emulated cycles per second of the 6502-family core on the benchmark
// workload: a flat RAM bus the core calls directly, the same with an
// observer, the abstract Bus (as the sound card runs it) and the Decoder.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/flat_bus.h"
#include "bench/workload.h"
#include "core/cpu6502.h"
#include "core/decoder.h"
#include "core/memory.h"

namespace qze::emu {
namespace {

using bench::load_workload;

using bench::FlatBus;

// Adds up the data bytes of the cycles it is shown, so each callback does a little work whose
// total can be kept alive after the run.
class CountingObserver final : public CycleObserver {
public:
    u64 seen = 0;
    void on_cycle(const BusCycle& cycle) override { seen += cycle.data; }
};

template <class Cpu>
void run(benchmark::State& state, Cpu& cpu) {
    cpu.reset();
    // Read after the reset, so that any cycles the reset itself counts stay out of the rate.
    u64 first = cpu.cycles;
    for (auto _ : state) {
        // Each slice starts from the actual count: if a step overshoots to 1,000,003, the next
        // slice ends at 2,000,003, and the rate below counts the cycles really run.
        u64 end = cpu.cycles + 1'000'000;
        while (cpu.cycles < end) cpu.step();
    }
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(cpu.cycles - first), benchmark::Counter::kIsRate);
}

void flat(benchmark::State& state, u32 variant, bool observed) {
    FlatBus ram;
    if (!load_workload(ram.memory)) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    CountingObserver observer;
    Cpu6502Core<FlatBus> cpu(&ram, variant);
    if (observed) cpu.observer = &observer;
    run(state, cpu);
    benchmark::DoNotOptimize(observer.seen);
}

void abstract_bus(benchmark::State& state, u32 variant) {
    FlatBus ram;
    if (!load_workload(ram.memory)) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    // The same FlatBus and workload as in flat, but reached through the core for the abstract Bus,
    // so the difference between the two is the price of that interface.
    Cpu6502 cpu(&ram, variant);
    run(state, cpu);
}

void decoder(benchmark::State& state, u32 variant) {
    Ram ram(0x10000);
    if (!load_workload(ram.bytes())) {
        state.SkipWithError("workload.bin missing");
        return;
    }
    Decoder bus;
    // One line covers 0000-FFFF, matching the 0x10000 bytes of RAM, so whatever address the core
    // puts out lands in this one device.
    bus.map(Decoder::MapLine{0x0000, 0xFFFF, &ram});
    Cpu6502Core<Decoder> cpu(&bus, variant);
    run(state, cpu);
}

constexpr u32 NMOS = Cpu6502::NMOS;
constexpr u32 CMOS = Cpu6502::W65C02S;

BENCHMARK_CAPTURE(flat, nmos, NMOS, false);
BENCHMARK_CAPTURE(flat, w65c02s, CMOS, false);
BENCHMARK_CAPTURE(flat, nmos_observer, NMOS, true);
BENCHMARK_CAPTURE(flat, w65c02s_observer, CMOS, true);
BENCHMARK_CAPTURE(abstract_bus, nmos, NMOS);
BENCHMARK_CAPTURE(abstract_bus, w65c02s, CMOS);
BENCHMARK_CAPTURE(decoder, nmos, NMOS);
BENCHMARK_CAPTURE(decoder, w65c02s, CMOS);

}  // namespace
}  // namespace qze::emu
