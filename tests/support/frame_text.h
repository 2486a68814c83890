// Reads the kits' 80 x 30 text screen back out of a 640 x 480 frame: each
// 8 x 16 cell is matched against the font, its most common colour taken as
// the background (a cell that matches no glyph reads '?').
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qze::emu::test {

// The build's 8 x 16 font of the kits, 256 glyphs.
std::vector<uint8_t> kit_font();

// frame: 640 x 480 pixels of four bytes; font: 16 bytes a glyph. Rows without
// their trailing blanks.
std::vector<std::string> frame_text(const uint8_t* frame, std::span<const uint8_t> font);

}  // namespace qze::emu::test
