// The CPU side of one frame through the CRT look: the frame's upload and the
// request to draw, and where the view paints what the look drew offscreen
// (OpenGL drawn by the CPU, as under Xvfb) the drawing itself; a GPU's own
// work is not timed. The frame changes in one pixel, or in all of them.
// Needs a display with OpenGL 3.3, such as `xvfb-run -a`; skips elsewhere.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "QZE6502/CrtRenderer.h"
#include "QZEKit/MachineRecords.h"

namespace {

void crtFrame(benchmark::State& state, bool everywhere) {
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
    crt->place(QRect(0, 0, 1280, 960));
    host.show();
    crt->grab();  // makes the context and textures

    std::vector<uint8_t> frame(640 * 480 * 4);
    uint8_t shade = 0;
    for (auto _ : state) {
        ++shade;  // a frame that changed
        if (everywhere)
            std::fill(frame.begin(), frame.end(), shade);
        else
            frame[0] = shade;
        crt->upload(frame.data());
        crt->hasFrame = true;
        crt->draw();
        if (!crt->widget()) crt->grab();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    crt.reset();
}
BENCHMARK_CAPTURE(crtFrame, onePixel, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(crtFrame, everyPixel, true)->Unit(benchmark::kMicrosecond);

}  // namespace
