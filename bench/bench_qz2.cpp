// The QZ-2 kit booted into QZDOS from its card: QZDOS waits for a line
// (the processor dozing in WAI) while the video module draws the text
// screen; busy, it lists a file over and over, so the processor never
// waits; the cold start with the splash also draws the module's animated
// logo while the sound module plays the boot sound. The kit's native clock
// is 8.18 MHz. With lamps, the front panel's lamps are sampled all the while.
#include "bench/kit_frames.h"
#include "tests/support/built_card.h"

namespace {

constexpr uint32_t SW1 = 0x02;  // quiet start: no splash, no boot sound
const qze::bench::Kit QZ2{"0.12", "qz-2.machine", "qz-2.lbl", "SD> ", qze::emu::test::built_card_name()};

void BM_Qz2Qzdos(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ2, SW1); }
void BM_Qz2Splash(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ2, 0); }
void BM_Qz2Busy(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ2, SW1, "TYPE README.TXT\r"); }
void BM_Qz2BusyLamps(benchmark::State& s) { qze::bench::run_kit_frames(s, QZ2, SW1, "TYPE README.TXT\r", true); }

BENCHMARK(BM_Qz2Qzdos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qz2Splash)->Unit(benchmark::kMillisecond)->Iterations(250);
BENCHMARK(BM_Qz2Busy)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Qz2BusyLamps)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
