// The machine's frame drawn on the GPU (OpenGL 3.3 core or OpenGL ES 3.0) in
// a widget the screen view lays over its screen rectangle: a 640 x 480
// texture the view fills with each new frame, and one four-vertex strip per
// draw through a look's fragment stage. The plain picture and the CRT look
// are two such looks. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QString;
class QWidget;

namespace qze::app {

class GpuScreen {
public:
    virtual ~GpuScreen() = default;

    virtual QWidget* widget() = 0;
    // 640 x 480 pixels, four bytes each (the fourth is not drawn), 2,560 bytes a row.
    virtual void upload(const uint8_t* pixels) = 0;
    virtual void draw() = 0;

    bool hasFrame = false;
    bool apple = false;  // Apple IIe crop
    // OpenGL here is drawn by the CPU (Mesa's llvmpipe and the like), which
    // spends more on each picture than the CPU's own scaling does.
    bool software = false;
    // The texture lost its frame with its GL context (the widget moved to
    // another window); the view may hand it the frame on show again.
    std::function<void()> lostFrame;
    // The widget's own context could not make the look: it draws black.
    std::function<void()> failed;
};

// What a look's fragment stage is given: `screen` (the texture), `crop`
// (x, y, width and height of the part of the texture shown, in unit
// coordinates), `size` (the drawable in device pixels), `curve`, and `uv`
// from the vertex stage ((0, 0) is the picture's top left). It writes `pixel`.
// The texture samples linearly; a stage may fetch whole texels itself.
struct GpuLook {
    const char* fragment = nullptr;
    float curve = 0;
};

// Whether OpenGL's renderer, by the name it gives, rasterizes on the CPU.
bool isSoftwareRenderer(const QString& renderer);

// Throws kit::MachineError with the reason when the look cannot be made here:
// no window platform that shows OpenGL, no context, a shader or texture
// failure, or a software rasterizer unless `evenInSoftware`.
std::unique_ptr<GpuScreen> makeGpuScreen(QWidget* parent, const GpuLook& look, bool evenInSoftware = true);

// The plain picture: the frame stretched over the widget.
std::unique_ptr<GpuScreen> makePlainScreen(QWidget* parent, bool evenInSoftware = true);

}  // namespace qze::app
