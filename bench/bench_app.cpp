// The whole application in this process, as a user runs it: the kit the
// build staged, its main window, the looks and tool windows the case names,
// the real display link and event loop. Needs a display:
//   xvfb-run -a -s "-screen 0 2560x1440x24" build/release/bench/bench_app
// Each case runs its variants in turn, several rounds, and reports every
// variant's figures and their ratios, taken in the same run so that a loaded
// host weighs on all of them alike. Figures: the process's CPU (every
// thread, the software renderer's among them) as % of one core, the
// pictures drawn a second, the listing's lines a second and the machine's
// MHz as measured over the same window.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QOpenGLWidget>
#include <QTimer>

#include "QZE6502/ContentView.h"
#include "QZE6502/QuezalEmulatorApp.h"
#include "QZE6502/SdlAudio.h"
#include "QZEKit/Settings.h"
#include "bench/kit_environment.h"
#include "tests/support/built_card.h"

namespace {

namespace fs = std::filesystem;
using namespace qze::app;

struct Kit {
    const char* description;  // below the build's machines folder
    std::string card;     // the same, or none
    const char* prompt;   // the terminal shows it when the kit is up
    const char* monitor;  // typed to reach the monitor, if the prompt is not its own
    const char* range;    // the listing, typed at the monitor's prompt
};
// Three listings of 4,096 lines each, typed ahead: long enough at Max.
const Kit QZ1{"1.0/backplane.machine", "", "\n*", "", "0.FFFF\r0.FFFF\r0.FFFF\r"};
const Kit QZ2{"0.12/qz-2.machine", "0.12/" + qze::emu::test::built_card_name(), "SD>", "MON\r", "0.FFFF\r"};

struct Variant {
    std::string name;
    const Kit* kit;
    bool crt = false;
    std::vector<const char*> windows = {};  // "terminal", "debugger", "panel"
    bool max = false;
    bool listing = false;  // measured while a long listing scrolls
};

struct Figures {
    double cpu = 0;    // % of one core
    double draws = 0;  // a second
    double lines = 0;  // a second
    double mhz = 0;
};

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(use.ru_utime) + s(use.ru_stime);
}

// Runs the event loop until `done` or `seconds` pass; whether `done` came.
bool runFor(double seconds, const std::function<bool()>& done = {}) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        if (done && done()) return true;
    }
    return false;
}

// Counts the pictures a widget paints: the view's own, or a GL look's swaps.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

int64_t linesOf(const qze::kit::Terminal& t) { return t.scrolled() + t.row(); }

// One run of the application; empty figures and `error` set when it could not be made.
Figures measure(const Variant& v, double seconds, std::string& error) {
    const fs::path scratch = fs::temp_directory_path() / ("qze-bench-app-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    Figures f;
    {
        qze::kit::MemorySettings settings;
        Environment::Values env = qze::bench::kit_environment(v.kit->description, v.kit->card, scratch);
        env["QZE_CRT"] = std::string(1, v.crt ? '1' : '0');
        Emulator::Host host = AppDelegate::systemHost(settings, Environment(env));
        host.resources = Resources::besideExecutable(QZE_BUILD_DIR);
        QuezalEmulatorApp app(std::move(host));
        Emulator& e = app.emulator();
        auto* main = qobject_cast<ContentView*>(app.mainWindow());
        if (!main || !e.powered.get()) {
            error = e.failure.get() ? *e.failure.get() : std::string("the kit did not start");
            return f;
        }
        main->move(0, 0);
        int x = main->frameGeometry().right() + 10;
        for (const char* id : v.windows) {
            QWidget* w = app.openWindow(id);
            w->move(x, 0);
            x += w->frameGeometry().width() + 10;
        }
        if (!runFor(30, [&] { return e.terminal.text().find(v.kit->prompt) != std::string::npos; })) {
            error = "the kit never showed its prompt";
            return f;
        }
        auto type = [&](const char* text) {
            std::string s(text);
            e.machine.typeText(std::vector<uint8_t>(s.begin(), s.end()));
        };
        if (*v.kit->monitor) {
            type(v.kit->monitor);
            runFor(5, [&] { return e.terminal.text().ends_with("*"); });
        }
        runFor(8);  // the splash plays out and the screen settles
        if (v.max) e.speed.set(qze::kit::Speed::max());
        if (v.listing) {
            type(v.kit->range);
            runFor(0.5);
        }
        if (e.crt.get() != v.crt) {
            error = "the look could not be had: " + (e.failure.get() ? *e.failure.get() : std::string());
            return f;
        }
        PaintCounter painted;
        main->screen()->installEventFilter(&painted);
        int swaps = 0;
        if (CrtRenderer* crt = main->screen()->crt(); crt && crt->widget())
            QObject::connect(static_cast<QOpenGLWidget*>(crt->widget()), &QOpenGLWidget::frameSwapped,
                             [&swaps] { ++swaps; });
        const int64_t lines0 = linesOf(e.terminal);
        const uint64_t cycles0 = e.machine.cycles();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(seconds);
        const double s = double(wall.nsecsElapsed()) / 1e9;
        f.cpu = 100 * (cpuSeconds() - cpu0) / s;
        f.draws = (painted.count + swaps) / s;
        f.lines = double(linesOf(e.terminal) - lines0) / s;
        f.mhz = double(e.machine.cycles() - cycles0) / s / 1e6;
        main->screen()->removeEventFilter(&painted);
        if (v.listing && e.terminal.text().ends_with("*")) error = "the listing ended before the window did";
    }
    fs::remove_all(scratch);
    return f;
}

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_app";
    static char* argv[] = {name, nullptr};
    static bool made = [] {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        prepareSdl();
        return true;
    }();
    (void)made;
    // Never destroyed: Qt's own clean-up at exit outlives its GL contexts.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Runs the variants in turn, `rounds` times, and reports the mean figures of
// each and the ratios of each later variant's to the first one's.
void compare(benchmark::State& state, const std::vector<Variant>& variants, double seconds, int rounds) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run it under xvfb-run");
        return;
    }
    ensureApp();
    // To profile one variant alone: BENCH_APP_ONLY=<its name>, one round.
    const char* only = std::getenv("BENCH_APP_ONLY");
    if (only) rounds = 1;
    std::vector<Figures> sums(variants.size());
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < variants.size(); ++i) {
                if (only && variants[i].name != only) continue;
                std::string error;
                Figures f = measure(variants[i], seconds, error);
                if (!error.empty()) {
                    state.SkipWithError((variants[i].name + ": " + error).c_str());
                    return;
                }
                sums[i].cpu += f.cpu / rounds;
                sums[i].draws += f.draws / rounds;
                sums[i].lines += f.lines / rounds;
                sums[i].mhz += f.mhz / rounds;
            }
    }
    if (only) {
        for (size_t i = 0; i < variants.size(); ++i)
            if (variants[i].name == only) {
                state.counters["cpu%"] = sums[i].cpu;
                state.counters["draws/s"] = sums[i].draws;
                state.counters["lines/s"] = sums[i].lines;
                state.counters["MHz"] = sums[i].mhz;
            }
        return;
    }
    const Figures& first = sums[0];
    for (size_t i = 0; i < variants.size(); ++i) {
        const std::string& n = variants[i].name;
        state.counters[n + ":cpu%"] = sums[i].cpu;
        if (sums[i].draws > 0) state.counters[n + ":draws/s"] = sums[i].draws;
        if (variants[i].listing) state.counters[n + ":lines/s"] = sums[i].lines;
        state.counters[n + ":MHz"] = sums[i].mhz;
        if (i == 0) continue;
        state.counters[n + "/" + variants[0].name + ":cpu"] = sums[i].cpu / first.cpu;
        if (variants[i].listing && first.lines > 0)
            state.counters[n + "/" + variants[0].name + ":lines"] = sums[i].lines / first.lines;
        if (first.mhz > 0) state.counters[n + "/" + variants[0].name + ":MHz"] = sums[i].mhz / first.mhz;
    }
}

// The QZ-2 at its prompt: only the cursor's blink changes the picture.
void BM_LooksAtRest(benchmark::State& state) {
    compare(state, {{.name = "plain", .kit = &QZ2}, {.name = "crt", .kit = &QZ2, .crt = true}}, 10, 3);
}

// A listing scrolling on the QZ-2 at its own clock: a new picture every refresh.
void BM_LooksListing(benchmark::State& state) {
    compare(state,
            {{.name = "plain", .kit = &QZ2, .listing = true}, {.name = "crt", .kit = &QZ2, .crt = true, .listing = true}},
            6, 3);
}

// A listing at Max on the QZ-1, the Serial Terminal closed and open.
void BM_TerminalListingAtMax(benchmark::State& state) {
    compare(state,
            {{.name = "closed", .kit = &QZ1, .max = true, .listing = true},
             {.name = "terminal", .kit = &QZ1, .windows = {"terminal"}, .max = true, .listing = true}},
            3, 3);
}

// A listing at Max on the QZ-1, with nothing open, then with the CRT look,
// the debugger, the front panel and the Serial Terminal.
void BM_MaxWithEverythingOpen(benchmark::State& state) {
    compare(state,
            {{.name = "closed", .kit = &QZ1, .max = true, .listing = true},
             {.name = "open", .kit = &QZ1, .crt = true, .windows = {"debugger", "panel", "terminal"}, .max = true,
              .listing = true}},
            3, 3);
}

// The same, each of them alone: what each costs Max.
void BM_MaxWithEachOpen(benchmark::State& state) {
    compare(state,
            {{.name = "closed", .kit = &QZ1, .max = true, .listing = true},
             {.name = "crt", .kit = &QZ1, .crt = true, .max = true, .listing = true},
             {.name = "debugger", .kit = &QZ1, .windows = {"debugger"}, .max = true, .listing = true},
             {.name = "panel", .kit = &QZ1, .windows = {"panel"}, .max = true, .listing = true},
             {.name = "terminal", .kit = &QZ1, .windows = {"terminal"}, .max = true, .listing = true}},
            3, 3);
}

BENCHMARK(BM_LooksAtRest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LooksListing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TerminalListingAtMax)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MaxWithEverythingOpen)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MaxWithEachOpen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
