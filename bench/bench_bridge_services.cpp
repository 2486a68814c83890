// The QZ-1 bridge's timed services left to run: one emulated second of the
// millisecond time base, the clock's second edge and its I2C read, caught up
// one millisecond event at a time as the decoder does; and a pool refill.
#include <benchmark/benchmark.h>

#include "devices/BackplaneBridge.h"

using namespace qze::emu;

namespace {

void BM_BridgeSecond(benchmark::State& state) {
    BackplaneBridge bridge(false, nullptr);
    bridge.power_on();
    u64 now = 0;
    for (auto _ : state) {
        for (int ms = 0; ms < 1'000; ++ms) {
            now = bridge.next_event();
            bridge.sync(now);
        }
        benchmark::DoNotOptimize(bridge.ms_counter());
    }
    state.counters["emulated s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeSecond);

void BM_PoolRefill(benchmark::State& state) {
    BackplaneBridge bridge(false, nullptr);
    bridge.power_on();
    u64 now = 0;
    for (auto _ : state) {
        bridge.write(BackplaneBridge::RNGST, 1);
        while (bridge.rngst() & 0x01) {
            now = bridge.next_event();
            bridge.sync(now);
        }
        benchmark::DoNotOptimize(bridge.pool_count());
    }
}
BENCHMARK(BM_PoolRefill);

}  // namespace
