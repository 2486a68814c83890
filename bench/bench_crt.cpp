// The CPU side of one frame through the CRT look: the frame's upload into
// the texture and the request to draw (the GPU's own work is not timed).
// Needs a display with OpenGL 3.3, such as `xvfb-run -a`; skips elsewhere.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QOpenGLWidget>
#include <QWidget>

#include "QZE6502/CrtRenderer.h"
#include "QZEKit/MachineRecords.h"

namespace {

void crtFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_crt";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);

    QWidget host;
    std::unique_ptr<qze::app::CrtRenderer> crt;
    try {
        crt = qze::app::makeCrtRenderer(&host);
    } catch (const qze::kit::MachineError& e) {
        state.SkipWithError(e.what());
        return;
    }
    crt->widget()->resize(1280, 960);
    host.show();
    static_cast<QOpenGLWidget*>(crt->widget())->grabFramebuffer();  // makes the context and texture

    std::vector<uint8_t> frame(640 * 480 * 4);
    uint8_t shade = 0;
    for (auto _ : state) {
        frame[0] = ++shade;  // a frame that changed
        crt->upload(frame.data());
        crt->hasFrame = true;
        crt->draw();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    crt.reset();
}
BENCHMARK(crtFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
