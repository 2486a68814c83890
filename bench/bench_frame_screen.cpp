// What the application costs a frame: the frame step at native speed and the
// drawing of its frame in a 960 x 720 screen view, on the kits at their
// prompts and with a screen that changes every frame (the text layer moved a
// pixel sideways, so that every line differs). Without a display it runs on
// Qt's offscreen platform, where the view paints the picture itself; on one
// (xvfb-run -a) it draws as the application would there, and the ...Gpu
// cases draw the plain picture with OpenGL even where a software rasterizer
// (Xvfb's) draws it, the ...Crt cases through the CRT look. Reports the
// process's CPU time, every thread, as a share of one core at 60 frames a
// second, and how many new pictures a step drew. Time, the machine's clock
// included, is the benchmark's own, so that each run shows the same frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>

#include "QZE6502/Emulator.h"
#include "QZE6502/ScreenView.h"
#include "bench/kit_environment.h"
#include "cards/DpVideo.h"
#include "cards/VideoCard.h"
#include "system/qze_handle.h"
#include "tests/support/built_card.h"

namespace {

namespace fs = std::filesystem;
using qze::app::Emulator;

constexpr double FRAME = 1.0 / 60;

QApplication& app() {
    static QApplication* a = [] {
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        static int argc = 1;
        static char name[] = "bench_frame_screen";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// CPU time of every thread of the process.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Kit {
    const char* description;  // under the build's machines folder
    const char* prompt;
    const char* card;  // an SD card image beside it, or none
};
const Kit QZ1{"1.0/backplane.machine", "\n*", nullptr};
const std::string QZ2_CARD = "0.12/" + qze::emu::test::built_card_name();
const Kit QZ2{"0.12/qz-2.machine", "SD>", QZ2_CARD.c_str()};

enum class Screen { prompt, moving };
enum class Look { plain, plainOnGpu, crt };

// The text layer a pixel further right each frame, as a program scrolling it would.
void moveTextLayer(qze::emu::Session& s, uint64_t frame) {
    const auto x = static_cast<qze::emu::u8>(frame % 8);
    if (qze::emu::VideoCard* card = s.video_card()) {
        card->write(21, x);
        card->write(22, 0);
    }
    if (qze::emu::DpVideo* module = s.video_module()) {
        module->module_write(21, x);
        module->module_write(22, 0);
    }
}

void screenFrames(benchmark::State& state, const Kit& kit, Screen screen, Look look = Look::plain) {
    app();
    const fs::path scratch = fs::temp_directory_path() / ("qze-bench-screen-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    qze::app::Environment::Values env = qze::bench::kit_environment(kit.description, kit.card ? kit.card : "", scratch);
    env.emplace("QZE_CRT", look == Look::crt ? "1" : "0");
    qze::kit::MemorySettings settings;
    auto clock = std::make_shared<double>(0.0);
    Emulator::Host host;
    host.settings = &settings;
    host.environment = qze::app::Environment(env);
    host.mediaTime = [clock] { return *clock; };
    host.date = [clock] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*clock));
    };
    auto emulator = std::make_unique<Emulator>(std::move(host));
    if (!emulator->powered.get()) {
        state.SkipWithError(emulator->failure.get().value_or("not powered").c_str());
        return;
    }

    QMainWindow window;
    auto* view = new qze::app::ScreenView(emulator.get(), nullptr,
                                          look == Look::plainOnGpu ? qze::app::ScreenView::PlainGpu::anyOpenGl
                                                                   : qze::app::ScreenView::PlainGpu::hardware);
    window.setCentralWidget(view);
    window.resize(960, 720);
    window.show();
    view->link().stop();  // the benchmark steps the frames
    if ((look == Look::crt && !view->crt()) || (look == Look::plainOnGpu && !view->plain())) {
        state.SkipWithError("no OpenGL here: run on a display");
        return;
    }
    int drawn = 0;
    std::function<void(const qze::app::FrameImage&)> show = emulator->onFrame;
    emulator->onFrame = [&](const qze::app::FrameImage& image) {
        ++drawn;
        show(image);
    };
    auto step = [&] {
        *clock += FRAME;
        view->tick();
        QApplication::processEvents();
    };
    // Up to the prompt, then on while the splash plays out and the picture settles.
    for (int i = 0; i < 60 * 60 && emulator->terminal.text().find(kit.prompt) == std::string::npos; ++i) step();
    if (emulator->terminal.text().find(kit.prompt) == std::string::npos) {
        state.SkipWithError("the kit never showed its prompt");
        return;
    }
    for (int i = 0; i < 8 * 60; ++i) step();

    qze::emu::Session& session = *emulator->machine.handle()->session;
    uint64_t frame = 0;
    drawn = 0;
    const double cpu = processSeconds();
    for (auto _ : state) {
        if (screen == Screen::moving) moveTextLayer(session, ++frame);
        step();
    }
    state.SetLabel(QGuiApplication::platformName().toStdString());
    state.counters["core_percent"] =
        (processSeconds() - cpu) / (static_cast<double>(state.iterations()) * FRAME) * 100;
    state.counters["drawn_per_step"] = static_cast<double>(drawn) / static_cast<double>(state.iterations());
    emulator.reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

void BM_Qz2AtThePrompt(benchmark::State& s) { screenFrames(s, QZ2, Screen::prompt); }
void BM_Qz2Moving(benchmark::State& s) { screenFrames(s, QZ2, Screen::moving); }
void BM_Qz1AtThePrompt(benchmark::State& s) { screenFrames(s, QZ1, Screen::prompt); }
void BM_Qz1Moving(benchmark::State& s) { screenFrames(s, QZ1, Screen::moving); }
void BM_Qz2AtThePromptGpu(benchmark::State& s) { screenFrames(s, QZ2, Screen::prompt, Look::plainOnGpu); }
void BM_Qz2MovingGpu(benchmark::State& s) { screenFrames(s, QZ2, Screen::moving, Look::plainOnGpu); }
void BM_Qz1AtThePromptGpu(benchmark::State& s) { screenFrames(s, QZ1, Screen::prompt, Look::plainOnGpu); }
void BM_Qz2AtThePromptCrt(benchmark::State& s) { screenFrames(s, QZ2, Screen::prompt, Look::crt); }
void BM_Qz2MovingCrt(benchmark::State& s) { screenFrames(s, QZ2, Screen::moving, Look::crt); }

BENCHMARK(BM_Qz2AtThePrompt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz2Moving)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz1AtThePrompt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz1Moving)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz2AtThePromptGpu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz2MovingGpu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz1AtThePromptGpu)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz2AtThePromptCrt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Qz2MovingCrt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
