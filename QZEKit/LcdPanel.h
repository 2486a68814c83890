// The board's HD44780 panel as a front end draws it: its size, the code each
// cell shows, the user's own glyphs, and the dots of every code as the
// controller's character ROM (the A00 set, 5 x 8 dots) makes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qze::kit {

// Eight rows of five dots, top first; bit 4 is the leftmost dot.
using LcdGlyph = std::array<uint8_t, 8>;

struct LcdPanel {
    static constexpr int glyphWidth = 5;
    static constexpr int glyphHeight = 8;

    int columns = 0;
    int lines = 0;
    std::vector<uint8_t> codes;  // row by row, columns x lines
    std::array<uint8_t, 64> cgram{};

    uint8_t code(int line, int column) const { return codes[static_cast<std::size_t>(line * columns + column)]; }
    // Codes 0-15 are the user's glyphs 0-7, each twice; the rest the ROM's.
    LcdGlyph glyph(uint8_t code) const;

    friend bool operator==(const LcdPanel&, const LcdPanel&) = default;
};

// The character ROM's glyph for a code of 16 or more; codes it has no glyph
// for (16-31, 128-160, 254) are blank.
const LcdGlyph& lcdRomGlyph(uint8_t code);

}  // namespace qze::kit
