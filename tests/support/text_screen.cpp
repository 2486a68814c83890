/*
 * Turns a rendered frame back into text by looking up the bit pattern of a screen cell in a map
 * built from the font file. The font is read on first use and kept, while the map is rebuilt for
 * each frame.
 */
#include "tests/support/text_screen.h"

#include <fstream>
#include <iterator>
#include <map>

namespace qze::test {

const std::vector<uint8_t>& kit_font() {
    static const std::vector<uint8_t> font = [] {
        std::ifstream in(std::string(QZE_BUILD_DIR) + "/asm-inputs/qz_font_8x16.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return font;
}

std::vector<std::string> text_screen(const uint8_t* frame) {
    const std::vector<uint8_t>& font = kit_font();
    std::map<std::string, char> glyphs;
    // Counting down lets the lowest code win when two characters share the same 16 bytes.
    for (size_t c = font.size() / 16; c-- > 0;)
        glyphs[std::string(reinterpret_cast<const char*>(font.data()) + c * 16, 16)] = static_cast<char>(c);
    // Set last, so a blank cell reads as a space whichever codes have an empty glyph.
    glyphs[std::string(16, '\0')] = ' ';
    auto pixel = [&](int x, int y) {
        const uint8_t* p = frame + (y * 640 + x) * 4;
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    std::vector<std::string> rows;
    for (int r = 0; r < 30; ++r) {
        std::string row;
        for (int c = 0; c < 80; ++c) {
            // The background is the cell's commonest colour; the rest is the glyph.
            std::map<uint32_t, int> colours;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x) ++colours[pixel(c * 8 + x, r * 16 + y)];
            uint32_t background = colours.begin()->first;
            // On a tie the lower colour value stays, because only a strictly larger count replaces
            // it.
            for (auto& [colour, n] : colours)
                if (n > colours[background]) background = colour;
            std::string bits(16, '\0');
            // The leftmost pixel is bit 7: a cell row with only x = 0 and x = 7 lit gives 0x81.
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

}  // namespace qze::test
