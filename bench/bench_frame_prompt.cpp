// A kit resting at its prompt, the frame a user's machine draws most: the
// processor waits in WAI, the cursor blinks and the margins' mask lies over
// the text. Taken as the application steps it (a frame step at native
// speed, the QZ-2 with its card) and through the qze_ interface (a frame's
// cycles, the output, the samples and the picture). The frames measured run
// in a function of their own, so that an instruction count can take them
// alone:
//   valgrind --tool=callgrind --toggle-collect='*at_rest*'
//       bench_frame_prompt --benchmark_filter=<case>
// and divide by the frames, 640 (twenty blink periods).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QZE6502/Emulator.h"
#include "bench/kit_environment.h"
#include "bench/kit_frames.h"
#include "tests/support/built_card.h"

namespace {

namespace fs = std::filesystem;
using qze::app::Emulator;

constexpr int FRAMES = 640;

struct Kit {
    qze::bench::Kit staged;
    const char* shown_prompt;  // the prompt as the application's terminal keeps it
};
const Kit QZ1{{"1.0", "backplane.machine", "bios.rom.lbl", "\n*", ""}, "\n*"};
const Kit QZ2{{"0.12", "qz-2.machine", "qz-2.lbl", "SD> ", qze::emu::test::built_card_name()}, "SD>"};

// A file of the kit's below the build's machines folder; none stays none.
std::string in_folder(const qze::bench::Kit& kit, const std::string& file) {
    return file.empty() ? file : kit.folder + "/" + file;
}

[[gnu::noinline]] void steps_at_rest(benchmark::State& state, Emulator& emulator, double& clock) {
    for (auto _ : state) {
        clock += 1.0 / 60;
        emulator.frameStep();
    }
}

// heard: with a host sample rate, as with a sound device open, so that the
// samples are mixed and resampled for the host each frame.
void frameStep(benchmark::State& state, const Kit& kit, bool heard = false) {
    const fs::path scratch = fs::temp_directory_path() / ("qze-bench-prompt-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const qze::app::Environment::Values env = qze::bench::kit_environment(
        in_folder(kit.staged, kit.staged.description), in_folder(kit.staged, kit.staged.card), scratch);
    {  // the emulator gone before its folder
        qze::kit::MemorySettings settings;
        auto clock = std::make_shared<double>(0.0);
        Emulator::Host host;
        host.settings = &settings;
        host.environment = qze::app::Environment(env);
        host.mediaTime = [clock] { return *clock; };
        Emulator emulator(std::move(host));
        auto step = [&] {
            *clock += 1.0 / 60;
            emulator.frameStep();
        };
        // Up to the prompt, then on while the splash plays out and the picture settles.
        for (int i = 0; i < 60 * 60 && emulator.powered.get() &&
                        emulator.terminal.text().find(kit.shown_prompt) == std::string::npos;
             ++i)
            step();
        if (!emulator.powered.get()) {
            state.SkipWithError(emulator.failure.get().value_or("not powered").c_str());
        } else if (emulator.terminal.text().find(kit.shown_prompt) == std::string::npos) {
            state.SkipWithError("the kit never showed its prompt");
        } else {
            if (heard) emulator.machine.setSampleRate(qze::bench::KIT_AUDIO_HZ);
            for (int i = 0; i < 8 * 60; ++i) step();
            steps_at_rest(state, emulator, *clock);
        }
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

[[gnu::noinline]] void frames_at_rest(benchmark::State& state, QzeHandle* h, std::vector<float>& samples) {
    for (auto _ : state) qze::bench::kit_frame(h, samples);
}

void frameThroughInterface(benchmark::State& state, const Kit& kit) {
    constexpr uint32_t QUIET_START = 0x02;  // switch 1: no splash, no boot sound
    QzeHandle* h = qze::bench::open_at_prompt(state, kit.staged, QUIET_START);
    if (!h) return;
    std::vector<float> samples = qze::bench::frame_samples();
    // A second for the prompt's screen to settle.
    for (int i = 0; i < 60; ++i) qze::bench::kit_frame(h, samples);
    frames_at_rest(state, h, samples);
    qze_destroy(h);
}

void BM_Qz1StepAtRest(benchmark::State& s) { frameStep(s, QZ1); }
void BM_Qz2StepAtRest(benchmark::State& s) { frameStep(s, QZ2); }
void BM_Qz2StepAtRestHeard(benchmark::State& s) { frameStep(s, QZ2, true); }
void BM_Qz1FrameAtRest(benchmark::State& s) { frameThroughInterface(s, QZ1); }
void BM_Qz2FrameAtRest(benchmark::State& s) { frameThroughInterface(s, QZ2); }

BENCHMARK(BM_Qz1StepAtRest)->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);
BENCHMARK(BM_Qz2StepAtRest)->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);
BENCHMARK(BM_Qz2StepAtRestHeard)->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);
BENCHMARK(BM_Qz1FrameAtRest)->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);
BENCHMARK(BM_Qz2FrameAtRest)->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);

}  // namespace
