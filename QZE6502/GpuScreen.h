// The machine's frame drawn on the GPU (OpenGL 3.3 core or OpenGL ES 3.0)
// over the screen view's screen rectangle: a 640 x 480 texture the view
// fills with each new frame, and one four-vertex strip per draw through a
// look's fragment stage. The plain picture and the CRT look are two such
// looks. The picture shows in a GL widget of its own, or, where OpenGL is
// drawn by the CPU, the look draws offscreen only where the frame changed,
// on a thread of its own, and the view paints what it drew. Called on the
// main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QRect>

class QPainter;
class QString;
class QWidget;

namespace qze::app {

class GpuScreen {
public:
    virtual ~GpuScreen() = default;

    // The widget the picture shows in; none where the view paints it (paint()).
    virtual QWidget* widget() = 0;
    // Where the picture goes, in the parent's coordinates.
    virtual void place(const QRect& area) = 0;
    // 640 x 480 pixels, four bytes each (the fourth is not drawn), 2,560 bytes a row.
    virtual void upload(const uint8_t* pixels) = 0;
    virtual void draw() = 0;
    // The picture as it shows once every draw asked for is done, the
    // drawable's size in device pixels.
    virtual QImage grab() = 0;
    // Paints the picture as drawn so far with its top left at `at`, where
    // the view paints it; false in a widget, which shows it itself.
    virtual bool paint(QPainter& painter, const QPoint& at) {
        (void)painter;
        (void)at;
        return false;
    }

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
    // Painted by the view: the part of the area, in the parent's
    // coordinates, that a drawing changed; called on the main thread.
    std::function<void(const QRect&)> changed;
};

// What a look's fragment stage is given: `screen` (the texture), `crop`
// (x, y, width and height of the part of the texture shown, in unit
// coordinates), `size` (the drawable in device pixels), `curve`, `glow`
// (the glow's texture, when the look has one), and `uv` from the vertex
// stage ((0, 0) is the picture's top left). It writes `pixel`. The textures
// sample linearly; a stage may fetch whole texels itself.
struct GpuLook {
    // The pixels in `area` of a glow the size of the frame (four bytes a
    // pixel, the fourth not drawn) worked out from the frame's; `scratch`
    // is the function's to keep between calls.
    using Glow = void (*)(const uint8_t* frame, uint8_t* glow, const QRect& area, std::vector<uint16_t>& scratch);

    const char* fragment = nullptr;
    float curve = 0;
    // Worked out on the CPU where the frame changed, as far as a changed
    // pixel reaches (`glowReach` pixels each way); the look's stage reads
    // it as `glow`, sampled linearly. None: no glow.
    Glow glow = nullptr;
    int glowReach = 0;
    // The part of the frame shown in Apple IIe mode: x, y, width and height in pixels.
    float appleCrop[4] = {40, 48, 560, 384};
};

// How the picture reaches the screen: always in a GL widget, or, where
// OpenGL is drawn by the CPU, painted by the view (a software rasterizer
// spends more composing a GL widget into its window than on most looks).
enum class Presenting { inWidget, paintedInSoftware };

// Whether OpenGL's renderer, by the name it gives, rasterizes on the CPU.
bool isSoftwareRenderer(const QString& renderer);

// The bounds of the pixels that differ between two 640 x 480 frames (all
// four bytes), looked for in rows firstRow to lastRow; empty when none do.
QRect changedPixels(const uint8_t* before, const uint8_t* after, int firstRow = 0,
                    int lastRow = 479);

// Throws kit::MachineError with the reason when the look cannot be made here:
// no window platform that shows OpenGL, no context, a shader or texture
// failure, or a software rasterizer unless `evenInSoftware`.
std::unique_ptr<GpuScreen> makeGpuScreen(QWidget* parent, const GpuLook& look, bool evenInSoftware = true,
                                         Presenting presenting = Presenting::inWidget);

// The plain picture: the frame stretched over the widget.
std::unique_ptr<GpuScreen> makePlainScreen(QWidget* parent, bool evenInSoftware = true);

}  // namespace qze::app
