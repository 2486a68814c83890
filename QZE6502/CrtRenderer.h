// The CRT look: the machine's frame drawn on the GPU (OpenGL 3.3 core or
// OpenGL ES 3.0) as if on a glass tube: a slight barrel curve, rounded
// corners, glow, scanlines, a vignette and a reflection. It lives in a
// widget the screen view lays over its plain picture while the look is
// on. The screen view sets its geometry, copies each frame in and asks it to
// draw. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "QZE6502/Environment.h"
#include "QZEKit/Settings.h"

class QWidget;

namespace qze::app {

inline constexpr const char* crtLookKey = "crtLook";

class CrtRenderer {
public:
    virtual ~CrtRenderer() = default;

    virtual QWidget* widget() = 0;
    // 640 x 480 pixels, four bytes each, 2,560 bytes a row.
    virtual void upload(const uint8_t* pixels) = 0;
    virtual void draw() = 0;

    bool hasFrame = false;
    bool apple = false;  // Apple IIe crop
};

// Throws kit::MachineError with the reason when the look cannot be made.
std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget* parent);

// QZE_CRT when set and not empty ("1" is on), else the saved "crtLook".
bool crtLookDefault(const Environment& environment, const kit::Settings& settings);

}  // namespace qze::app
