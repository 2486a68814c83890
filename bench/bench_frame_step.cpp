// One frame step of the application at native speed: 1/60 s of emulation,
// the serial text, the sound and the frame image, as the display link runs
// it. On the kits when the build has staged them, else on a machine shaped
// like the QZ-1. Reports the step's time and the emulated MHz.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QZE6502/Emulator.h"

namespace {

namespace fs = std::filesystem;
using qze::app::Emulator;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("qze-bench-frame-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A w65c02s on the backplane with video, serial, USB and joysticks, running
// a loop over a page of RAM.
std::string qz1Shaped(const Scratch& scratch) {
    std::vector<char> rom(0x80000, static_cast<char>(0xEA));
    const unsigned char program[] = {0xA2, 0x00, 0xFE, 0x00, 0x02, 0xE8, 0xD0, 0xFA, 0x4C, 0x00, 0xE0};
    std::copy(std::begin(program), std::end(program), rom.begin() + 0x7E000);
    rom[0x7FFFC] = 0x00;
    rom[0x7FFFD] = static_cast<char>(0xE0);
    std::ofstream(scratch.dir / "rom_a.bin", std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));
    fs::path file = scratch.dir / "qz1.machine";
    std::ofstream(file) << "cpu w65c02s\nnorthbridge backplane\nram 000000-0FFFFF\n"
                        << "rom F00000-F7FFFF " << (scratch.dir / "rom_a.bin").string() << " name=rom_a\n"
                        << "serial 000-07F space=io\nusb 080-0FF space=io\nvideo 100-17F space=io irq\n"
                        << "via6522 200-20F space=io name=sticks\njoyports via=sticks\n";
    return file.string();
}

void frameStep(benchmark::State& state, const std::string& machine) {
    if (!fs::exists(machine)) {
        state.SkipWithError(("no " + machine).c_str());
        return;
    }
    qze::kit::MemorySettings settings;
    auto clock = std::make_shared<double>(0.0);
    Emulator::Host host;
    host.settings = &settings;
    host.environment = qze::app::Environment({{"QZE_MACHINE", machine}, {"QZE_SUPPORT_DIR", "/nonexistent"}});
    host.mediaTime = [clock] { return *clock; };
    Emulator emulator(std::move(host));
    if (!emulator.powered.get()) {
        state.SkipWithError(emulator.failure.get().value_or("not powered").c_str());
        return;
    }
    // Past the start-up, so that each step below is a steady one.
    for (int i = 0; i < 30; ++i) {
        *clock += 1.0 / 60;
        emulator.frameStep();
    }
    uint64_t cycles = emulator.machine.cycles(), frames = emulator.machine.frameCount();
    for (auto _ : state) {
        *clock += 1.0 / 60;
        emulator.frameStep();
    }
    state.counters["emulated_MHz"] = benchmark::Counter(
        static_cast<double>(emulator.machine.cycles() - cycles) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames_per_step"] =
        static_cast<double>(emulator.machine.frameCount() - frames) / static_cast<double>(state.iterations());
}

void BM_FrameStepQz1Shaped(benchmark::State& state) {
    Scratch scratch;
    frameStep(state, qz1Shaped(scratch));
}
void BM_FrameStepQz1Kit(benchmark::State& state) { frameStep(state, QZE_BUILD_DIR "/machines/1.0/backplane.machine"); }
void BM_FrameStepQz2Kit(benchmark::State& state) { frameStep(state, QZE_BUILD_DIR "/machines/0.12/qz-2.machine"); }

// The application's own share of a step: the frame turned into an image.
void BM_MakeFrameImage(benchmark::State& state) {
    std::vector<uint8_t> pixels(qze::kit::Machine::frameBytes, 0x40);
    for (auto _ : state) benchmark::DoNotOptimize(qze::app::makeFrameImage(pixels.data(), pixels.size()));
}

// A frame like the one on show, found so and not made again.
void BM_SameFrame(benchmark::State& state) {
    std::vector<uint8_t> pixels(qze::kit::Machine::frameBytes, 0x40);
    qze::app::FrameImage shown = qze::app::makeFrameImage(pixels.data(), pixels.size());
    for (auto _ : state) benchmark::DoNotOptimize(qze::app::frameChange(*shown, pixels.data(), pixels.size()));
}

BENCHMARK(BM_MakeFrameImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SameFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStepQz1Shaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameStepQz1Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameStepQz2Kit)->Unit(benchmark::kMillisecond);

}  // namespace
