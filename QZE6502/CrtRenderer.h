// The CRT look: the machine's frame drawn on the GPU as if on a glass tube:
// a slight barrel curve, rounded corners, glow, scanlines, a vignette and a
// reflection. It is a GPU screen with the tube's fragment stage and its
// glow, in place of the plain picture while the look is on. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QZE6502/Environment.h"
#include "QZE6502/GpuScreen.h"
#include "QZEKit/Settings.h"

class QWidget;

namespace qze::app {

inline constexpr const char* crtLookKey = "crtLook";

using CrtRenderer = GpuScreen;

// Throws kit::MachineError with the reason when the look cannot be made.
std::unique_ptr<CrtRenderer> makeCrtRenderer(QWidget* parent,
                                             Presenting presenting = Presenting::paintedInSoftware);

// The tube's glow where `area` lies (pixels of 640 x 480 frames, four bytes
// each): the mean of 5 x 5 samples 1.6 pixels apart around each pixel, each
// sample mixing the pixels either side of it linearly, clamped to the edges.
void crtGlow(const uint8_t* frame, uint8_t* glow, const QRect& area, std::vector<uint16_t>& across);

// QZE_CRT when set and not empty ("1" is on), else the saved "crtLook".
bool crtLookDefault(const Environment& environment, const kit::Settings& settings);

}  // namespace qze::app
