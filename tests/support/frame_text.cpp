/*
 * Turns a rendered picture back into text by comparing pixels with font bitmaps. frame_text
 * reduces each cell to 16 bytes of set bits, laid out like a font glyph, and looks them up in a
 * map from bitmap to character. kit_text then takes those rows, checks that the margins are blank
 * and cuts them off.
 */
#include "tests/support/frame_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace qze::emu::test {

std::vector<uint8_t> kit_font() {
    std::ifstream in(std::string(QZE_BUILD_DIR) + "/asm-inputs/qz_font_8x16.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> frame_text(const uint8_t* frame, std::span<const uint8_t> font) {
    std::map<std::string, char> glyphs;
    // Counts down so that when several codes share one bitmap, the lowest is stored last and wins.
    for (size_t c = font.size() / 16; c-- > 0;)
        glyphs[std::string(reinterpret_cast<const char*>(font.data()) + c * 16, 16)] = static_cast<char>(c);
    // Set after the font, so an empty bitmap reads as a space whichever code it has there. A cell
    // of one single colour has no set bits either and also reads as a space.
    glyphs[std::string(16, '\0')] = ' ';
    auto pixel = [&](int x, int y) {
        const uint8_t* p = frame + (y * 640 + x) * 4;
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    std::vector<std::string> rows;
    for (int r = 0; r < 30; ++r) {
        std::string row;
        for (int c = 0; c < 80; ++c) {
            std::map<uint32_t, int> colours;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x) ++colours[pixel(c * 8 + x, r * 16 + y)];
            // The map is ordered by colour, and only a strictly larger count replaces the choice,
            // so on a tie the smaller colour value is the background.
            uint32_t background = colours.begin()->first;
            for (auto& [colour, n] : colours)
                if (n > colours[background]) background = colour;
            std::string bits(16, '\0');
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x)
                    if (pixel(c * 8 + x, r * 16 + y) != background) bits[y] |= static_cast<char>(0x80 >> x);
            auto glyph = glyphs.find(bits);
            row += glyph == glyphs.end() ? '?' : glyph->second;
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> kit_text(const std::vector<std::string>& rows) {
    std::vector<std::string> text;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const std::string& row = rows[static_cast<size_t>(r)];
        const bool margin_row = r < KIT_MARGIN_ROWS || r >= KIT_MARGIN_ROWS + KIT_TEXT_ROWS;
        // Limited to the row's length, because rows arrive without trailing blanks and substr
        // throws when it starts past the end.
        const size_t left = std::min(row.size(), size_t{KIT_MARGIN_COLUMNS});
        const size_t right = KIT_MARGIN_COLUMNS + KIT_TEXT_COLUMNS;
        // With two margin columns and 76 of text, a row may be at most 78 characters long. An
        // empty row passes, since the search then gives npos. The failure is not fatal, so the
        // remaining rows are still collected.
        if (margin_row ? !row.empty() : row.find_first_not_of(' ') < left || row.size() > right)
            ADD_FAILURE() << "text in the screen's margin, row " << r << ": \"" << row << "\"";
        if (!margin_row) text.push_back(row.substr(left));
    }
    return text;
}

}  // namespace qze::emu::test
