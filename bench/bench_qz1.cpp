// The QZ-1 kit booted to its monitor: the idle monitor waits for a key in
// WAI while the video card draws the text screen; busy, it lists all of
// memory over and over, so the processor never waits and the screen
// scrolls; the cold start with the splash also draws the card's animated
// logo. With lamps, the front panel's lamps are sampled all the while.
#include "bench/kit_frames.h"

namespace {

constexpr uint32_t SW1 = 0x02;  // quiet start: no splash
const qze::bench::Kit QZ1{"1.0", "backplane.machine", "bios.rom.lbl", "\n*", ""};

void BM_Qz1Monitor(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ1, SW1); }
void BM_Qz1Splash(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ1, 0); }
void BM_Qz1Busy(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ1, SW1, "0.FFFF\r"); }
void BM_Qz1BusyLamps(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ1, SW1, "0.FFFF\r", true); }

BENCHMARK(BM_Qz1Monitor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qz1Splash)->Unit(benchmark::kMillisecond)->Iterations(250);
BENCHMARK(BM_Qz1Busy)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Qz1BusyLamps)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
