// Splash images ("QZES"): a small display list of 2-bit bitmaps that slide,
// blur, scale, catch a sweeping highlight and fade out, drawn a row at a time.
#pragma once

#include "cards/ScanlineRenderer.h"
#include "core/types.h"

namespace qze::emu {

inline constexpr u32 SPLASH_HEADER = 240;
inline constexpr u32 SPLASH_MAX_SPRITES = 8;
inline constexpr u32 SPLASH_MAX_CURVES = 4;
inline constexpr u32 SPLASH_COLOURS = 48;

bool splash_valid(MemoryView image);
// Row `line` of frame `frame`; the image must have passed splash_valid.
void draw_splash_line(MemoryView image, u32 frame, u32 line, Pixel* out);

// The card's built-in image, written by machines/splash/make_splash.py at build time.
namespace splash_rom {
extern const u8 DATA[];
extern const u32 SIZE;
inline MemoryView view() { return MemoryView{DATA, SIZE}; }
}  // namespace splash_rom

}  // namespace qze::emu
