// The access loops the decoder benchmarks share: one read or write per
// iteration, over sixteen addresses in turn.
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

}  // namespace qze::emu::bench
