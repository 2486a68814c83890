/*
 * Paints one line of the frame at a time and keeps nothing between calls. draw_apple_line blanks
 * the row, leaves it black outside the picture, then uses the switches and the line number to pick
 * a painter and the address of the line's first byte. The painters read memory and set pixels
 * through a Row, which pairs the RAM with the output row and adds the left margin in fill.
 */
#include "cards/AppleScreen.h"

#include <algorithm>

namespace qze::emu {

namespace {

constexpr Pixel WHITE = 0xFFFFFFFF;

struct Row {
    std::span<const u8> ram;
    Pixel* out;

    u8 main(u32 address) const { return byte(address); }
    u8 aux(u32 address) const { return byte(APPLE_AUX + address); }
    u8 byte(u32 address) const { return address < ram.size() ? ram[address] : u8{0}; }

    void fill(u32 x, u32 width, Pixel p) const {
        std::fill(out + APPLE_LEFT + x, out + APPLE_LEFT + x + width, p);
    }
};

Pixel apple_colour(u32 n) { return COLOUR12[APPLE_COLOURS[n & 15]]; }

void draw_text(const Row& row, MemoryView rom, u32 glyph_offset, const AppleIo::Switches& sw,
               u64 frame, u32 address, u32 glyph_row) {
    const bool col80 = sw.col80;
    const u32 count = col80 ? 80 : 40;
    const u32 dot = col80 ? 1 : 2;
    for (u32 i = 0; i < count; ++i) {
        // In 80 columns, two neighbours share an address, the even one in auxiliary memory and the
        // odd one in main: column 5 is main byte address + 2.
        u32 code = col80 ? ((i & 1) ? row.main(address + i / 2) : row.aux(address + i / 2))
                         : row.main(address + i);
        // Without the alternate set these codes flash, changing form every 16 frames: 0x41 is
        // drawn as glyph 0x01, then as 0x81.
        if (!sw.altcharset && code >= 0x40 && code < 0x80)
            code = (frame & 0x10) ? ((code & 0x3F) | 0x80) : (code & 0x3F);
        const u8 glyph = rom.at(u64{glyph_offset} + code * 8 + glyph_row);
        // Bit 0 is the leftmost dot, and a clear bit is a lit one.
        for (u32 j = 0; j < 7; ++j)
            if (!(glyph >> j & 1)) row.fill((i * 7 + j) * dot, dot, WHITE);
    }
}

void draw_lores(const Row& row, bool dbl, u32 address, bool high_nibble) {
    const u32 count = dbl ? 80 : 40;
    const u32 width = dbl ? 7 : 14;
    for (u32 i = 0; i < count; ++i) {
        const bool from_aux = dbl && !(i & 1);
        const u8 byte = !dbl ? row.main(address + i)
                             : from_aux ? row.aux(address + i / 2) : row.main(address + i / 2);
        u32 n = high_nibble ? byte >> 4 : byte & 15;
        // An auxiliary nibble is rotated right by one bit before it names a colour, so 1 becomes 8
        // and 2 becomes 1.
        if (from_aux) n = (n >> 1) | ((n & 1) << 3);
        row.fill(i * width, width, apple_colour(n));
    }
}

void draw_double_hires(const Row& row, u32 address) {
    // A colour cell is four dots and a byte holds seven, so cells straddle bytes and this state
    // must outlive the byte loop. 80 bytes give 560 dots, exactly 140 cells.
    u32 group = 0;
    u32 filled = 0;
    u32 x = 0;
    for (u32 b = 0; b < 80; ++b) {
        const u8 byte = (b & 1) ? row.main(address + b / 2) : row.aux(address + b / 2);
        for (u32 j = 0; j < 7; ++j) {
            group |= (byte >> j & 1u) << filled;
            if (++filled == 4) {
                row.fill(x, 4, apple_colour(group));
                x += 4;
                group = 0;
                filled = 0;
            }
        }
    }
}

void draw_hires(const Row& row, u32 address) {
    constexpr u32 DOTS = 280;
    bool on[DOTS];
    u8 shift[DOTS];
    for (u32 b = 0; b < 40; ++b) {
        const u8 byte = row.main(address + b);
        for (u32 j = 0; j < 7; ++j) {
            on[b * 7 + j] = byte >> j & 1;
            shift[b * 7 + j] = byte >> 7;
        }
    }
    // Takes a signed index so that neighbours beyond either edge count as unlit.
    auto is_on = [&](int i) { return i >= 0 && i < int(DOTS) && on[i]; };
    // The colour a lone dot takes from its column and its byte's shift.
    auto lone_colour = [&](u32 i) -> u32 {
        if (i & 1) return shift[i] ? 9 : 12;
        return shift[i] ? 6 : 3;
    };
    auto plot = [&](u32 i, Pixel p) {
        // A shifted dot starts one pixel later. Dot 279 shifted lands on pixel 559, where its
        // second half would leave the picture.
        const u32 x = 2 * i + shift[i];
        row.out[APPLE_LEFT + x] = p;
        if (x + 1 < APPLE_WIDTH) row.out[APPLE_LEFT + x + 1] = p;
    };
    for (u32 i = 0; i < DOTS; ++i) {
        const int n = static_cast<int>(i);
        if (on[i]) {
            // Two adjacent lit dots make white; only a lone dot shows colour.
            plot(i, (is_on(n - 1) || is_on(n + 1)) ? WHITE : apple_colour(lone_colour(i)));
        } else if (i > 0 && i + 1 < DOTS && on[i - 1] && on[i + 1] && !is_on(n - 2) &&
                   !is_on(n + 2) && lone_colour(i - 1) == lone_colour(i + 1)) {
            plot(i, apple_colour(lone_colour(i - 1)));
        }
    }
}

}  // namespace

void draw_apple_line(MemoryView char_rom, u32 glyph_offset, std::span<const u8> ram,
                     const AppleIo::Switches& sw, u64 frame, u32 line, Pixel* out) {
    std::fill(out, out + FRAME_WIDTH, BLACK);
    if (line < APPLE_TOP || line >= APPLE_TOP + APPLE_HEIGHT) return;
    const u32 c = line - APPLE_TOP;
    const u32 r = c / 16;
    const u32 y = c / 2;
    const bool page2 = sw.page2 && !sw.store80;
    const u32 text_address = (page2 ? 0x800u : 0x400u) + (r % 8) * 128 + (r / 8) * 40;
    const Row row{ram, out};

    if (sw.text || (sw.mixed && c >= 320)) {
        draw_text(row, char_rom, glyph_offset, sw, frame, text_address, y % 8);
        return;
    }
    const bool dbl = sw.dhires && sw.col80;
    if (!sw.hires) {
        draw_lores(row, dbl, text_address, c % 16 >= 8);
        return;
    }
    // Lines are interleaved: y = 100 on page 1 gives 0x2000 + 4 * 0x400 + 4 * 128 + 40 = 0x3228.
    const u32 hires_address =
        (page2 ? 0x4000u : 0x2000u) + (y % 8) * 0x400 + ((y / 8) % 8) * 128 + (y / 64) * 40;
    if (dbl)
        draw_double_hires(row, hires_address);
    else
        draw_hires(row, hires_address);
}

}  // namespace qze::emu
