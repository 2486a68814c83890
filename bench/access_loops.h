// The access loops the decoder benchmarks share: one read or write per
// iteration over sixteen addresses in turn, and the run loop's access and
// service pattern.
#pragma once

#include <benchmark/benchmark.h>

#include "core/types.h"

namespace qze::emu::bench {

template <class BusT>
void read_loop(benchmark::State& state, BusT& bus, const u16 (&addresses)[16]) {
    unsigned i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bus.read(addresses[i++ & 15]));
    state.SetItemsProcessed(state.iterations());
}

template <class BusT>
void write_loop(benchmark::State& state, BusT& bus, const u16 (&addresses)[16]) {
    unsigned i = 0;
    for (auto _ : state) {
        bus.write(addresses[i & 15], static_cast<u8>(i));
        ++i;
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations());
}

// Three accesses per "instruction" over RAM at 0000-7FFF, then the run
// loop's service, as the session does; reports bus cycles per second.
template <class DecoderT>
void service_loop(benchmark::State& state, DecoderT& bus) {
    u16 a = 0;
    u64 start = bus.counter();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            u8 v = bus.read(a);
            bus.write(static_cast<u16>(a + 1), v);
            bus.idle();
            benchmark::DoNotOptimize(bus.service());
            a = static_cast<u16>((a + 3) & 0x7FFF);
        }
    }
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(bus.counter() - start), benchmark::Counter::kIsRate);
}

}  // namespace qze::emu::bench
