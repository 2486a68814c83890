// The dots of each code as the panel's character ROM and the board's own
// glyphs make them.
#include <gtest/gtest.h>

#include "QZEKit/LcdPanel.h"

namespace qze::kit {
namespace {

LcdGlyph dots(const char* rows) {
    LcdGlyph glyph{};
    size_t row = 0;
    for (const char* c = rows; *c; ++c) {
        if (*c == '|')
            ++row;
        else
            glyph[row] = static_cast<uint8_t>(glyph[row] << 1 | (*c == '#'));
    }
    return glyph;
}

TEST(LcdPanel, CodesShowTheRomsGlyphsAndTheBoardsOwn) {
    LcdPanel panel;
    // Glyph 0 a house, glyph 7 a bar at the top.
    const uint8_t house[8] = {0x04, 0x0A, 0x11, 0x1F, 0x11, 0x11, 0x1F, 0x00};
    for (int i = 0; i < 8; ++i) panel.cgram[size_t(i)] = house[i];
    panel.cgram[56] = 0xFF;  // only the low five bits are dots
    struct Case {
        uint8_t code;
        const char* rows;
    };
    const Case cases[] = {
        {'H', "#...#|#...#|#...#|#####|#...#|#...#|#...#|....."},
        {' ', ".....|.....|.....|.....|.....|.....|.....|....."},
        {0x5C, "#...#|.#.#.|#####|..#..|#####|..#..|..#..|....."},  // the yen sign, not a backslash
        {0x7E, ".....|..#..|...#.|#####|...#.|..#..|.....|....."},  // an arrow to the right, not a tilde
        {0x7F, ".....|..#..|.#...|#####|.#...|..#..|.....|....."},  // and to the left
        {0xB1, "#####|....#|..#.#|..##.|..#..|..#..|.#...|....."},  // katakana a
        {0xFF, "#####|#####|#####|#####|#####|#####|#####|#####"},
        {0x10, ".....|.....|.....|.....|.....|.....|.....|....."},  // no glyph in the ROM
        {0x80, ".....|.....|.....|.....|.....|.....|.....|....."},
        {0x00, "..#..|.#.#.|#...#|#####|#...#|#...#|#####|....."},
        {0x08, "..#..|.#.#.|#...#|#####|#...#|#...#|#####|....."},  // glyph 0 again
        {0x07, "#####|.....|.....|.....|.....|.....|.....|....."},
        {0x0F, "#####|.....|.....|.....|.....|.....|.....|....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(panel.glyph(c.code), dots(c.rows));
    }
}

TEST(LcdPanel, EveryGlyphIsFiveDotsWide) {
    int drawn = 0;
    for (int code = 16; code < 256; ++code) {
        const LcdGlyph& glyph = lcdRomGlyph(uint8_t(code));
        bool any = false;
        for (uint8_t row : glyph) {
            EXPECT_EQ(row & ~0x1F, 0) << code;
            any |= row != 0;
        }
        drawn += any;
    }
    // Every printable ASCII code but the space, the katakana and the symbols.
    EXPECT_EQ(drawn, 95 + 63 + 31);
}

}  // namespace
}  // namespace qze::kit
