// The CRT look: the machine's frame drawn on the GPU as if on a glass tube:
// a slight barrel curve, rounded corners, glow, scanlines, a vignette and a
// reflection. It is a GPU screen with the tube's fragment stage, laid over
// the plain picture while the look is on. Main thread only.
#pragma once

#include <memory>

#include "QZE6502/Environment.h"
#include "QZE6502/GpuScreen.h"
#include "QZEKit/Settings.h"

class QWidget;

namespace qze::app {

inline constexpr const char* crtLookKey = "crtLook";

using CrtRenderer = GpuScreen;

// Throws kit::MachineError with the reason when the look cannot be made.
std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget* parent);

// QZE_CRT when set and not empty ("1" is on), else the saved "crtLook".
bool crtLookDefault(const Environment& environment, const kit::Settings& settings);

}  // namespace qze::app
