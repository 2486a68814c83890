// Reads the text of a kit's 80 x 30 screen back from the frame: each 8 x 16
// cell is matched against the kits' screen font (a cell that matches no
// glyph reads '?'); trailing blanks are cut from each row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qze::test {

// The font the build draws for the kits' firmware.
const std::vector<uint8_t>& kit_font();

// The 30 rows of the 640 x 480 RGBA frame.
std::vector<std::string> text_screen(const uint8_t* frame);

}  // namespace qze::test
