// The QZ-1 kit booted to its monitor and left running as the application
// runs it at max speed: a frame's worth of cycles at a time, then the
// terminal output, the audio samples and the frame taken out. The idle
// monitor polls its keyboards while the video card draws the text screen;
// the cold start with the splash also draws the card's animated logo.
// Reports emulated MHz.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/qze.h"

namespace {

constexpr uint32_t SW1 = 0x02;        // quiet start: no splash
constexpr uint64_t FRAME = 136'364;   // 1/60 s at 8.18 MHz
constexpr uint32_t AUDIO_HZ = 48'000;

void run_qz1(benchmark::State& state, uint32_t switches) {
    const std::string kit = QZE_BUILD_DIR "/machines/1.0/";
    QzeHandle* h = qze_create();
    if (!qze_open(h, (kit + "backplane.machine").c_str(), nullptr, (kit + "bios.rom.lbl").c_str())) {
        state.SkipWithError(qze_error(h));
        qze_destroy(h);
        return;
    }
    qze_set_switch_register(h, switches);
    qze_power_on(h);
    qze_set_sample_rate(h, AUDIO_HZ);
    std::string out;
    for (int i = 0; i < 200 && out.find("\n*") == std::string::npos; ++i) {
        qze_run(h, 20'000);
        size_t n = 0;
        const char* text = qze_take_output(h, &n);
        out.append(text, n);
    }
    if (out.find("\n*") == std::string::npos) state.SkipWithError("the BIOS never showed its prompt");

    std::vector<float> samples(2 * AUDIO_HZ / 60 + 64);
    uint64_t cycles = 0;
    for (auto _ : state) {
        qze_run(h, FRAME);
        cycles += qze_last_run_cycles(h);
        size_t n = 0;
        benchmark::DoNotOptimize(qze_take_output(h, &n));
        benchmark::DoNotOptimize(qze_take_samples(h, samples.data(), samples.size() / 2));
        benchmark::DoNotOptimize(qze_frame_pixels(h));
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
    qze_destroy(h);
}

void BM_Qz1Monitor(benchmark::State& s) { run_qz1(s, SW1); }
void BM_Qz1Splash(benchmark::State& s) { run_qz1(s, 0); }

BENCHMARK(BM_Qz1Monitor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qz1Splash)->Unit(benchmark::kMillisecond)->Iterations(250);

}  // namespace
