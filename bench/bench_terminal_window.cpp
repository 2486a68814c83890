// The Serial Terminal window during a long listing: each step feeds the
// terminal a frame's worth of a monitor's listing lines and refreshes the
// window as the frame step does, then lets Qt lay the text out and paint
// it. The same lines with the history empty, and with it full (5,000
// lines, so that each new line drops the oldest); the time a line costs
// should not depend on it. On Qt's offscreen platform unless a display is
// given. The steps run in a function of their own, so that an instruction
// count can take them alone:
//   valgrind --tool=callgrind --toggle-collect='*listing_steps*'
//       bench_terminal_window --benchmark_filter=<case>
// and divide by the lines, the iterations times LINES_PER_STEP.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "QZE6502/Emulator.h"
#include "QZE6502/TerminalWindow.h"

namespace {

using qze::app::Emulator;

constexpr int LINES_PER_STEP = 4;  // a listing at Max on the QZ-1: some 800 lines a second

QApplication& app() {
    static QApplication* a = [] {
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        static int argc = 1;
        static char name[] = "bench_terminal_window";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *a;
}

// The line a monitor lists for `address`: sixteen bytes.
std::string listingLine(unsigned address) {
    char line[96];
    std::snprintf(line, sizeof line, "%04X: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\r\n", address & 0xFFFF);
    return line;
}

[[gnu::noinline]] void listing_steps(benchmark::State& state, Emulator& emulator, unsigned& address) {
    for (auto _ : state) {
        std::string text;
        for (int i = 0; i < LINES_PER_STEP; ++i, address += 16) text += listingLine(address);
        emulator.terminal.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (emulator.onSerial) emulator.onSerial();
        QApplication::processEvents();
    }
}

void terminalLines(benchmark::State& state) {
    app();
    qze::kit::MemorySettings settings;
    Emulator::Host host;
    host.settings = &settings;
    // No machine: the listing's text is fed straight to the terminal.
    host.environment = qze::app::Environment({{"QZE_MACHINE", "/nonexistent.machine"}, {"QZE_QZDOS_LATEST", ""}});
    auto emulator = std::make_unique<Emulator>(std::move(host));
    qze::app::TerminalWindow window(*emulator);
    window.resize(700, 520);
    window.show();
    QApplication::processEvents();
    unsigned address = 0;
    const int64_t history = state.range(0);
    while (emulator->terminal.historyCount() < history) {
        std::string text;
        for (int i = 0; i < 100; ++i, address += 16) text += listingLine(address);
        emulator->terminal.feed(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (emulator->onSerial) emulator->onSerial();
        QApplication::processEvents();
    }
    listing_steps(state, *emulator, address);
    state.counters["lines_per_s"] =
        benchmark::Counter(double(state.iterations()) * LINES_PER_STEP, benchmark::Counter::kIsRate);
    state.counters["history"] = double(emulator->terminal.historyCount());
}

// From an empty history (kept below 300 lines by the steps measured) and a full one.
BENCHMARK(terminalLines)->Arg(0)->Arg(5'000)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
