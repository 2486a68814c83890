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

// The kits' firmware keeps its text off the tube's edge: a blank row above
// and below, two blank columns on each side.
constexpr int KIT_MARGIN_ROWS = 1, KIT_MARGIN_COLUMNS = 2;
constexpr int KIT_TEXT_ROWS = 30 - 2 * KIT_MARGIN_ROWS, KIT_TEXT_COLUMNS = 80 - 2 * KIT_MARGIN_COLUMNS;

// The text area out of frame_text's rows: 28 rows, counted from its first
// column. A glyph in the margin fails the test that reads it.
std::vector<std::string> kit_text(const std::vector<std::string>& rows);

}  // namespace qze::emu::test
