// The line renderer shared by the video card and the video module: two
// scrolling layers, 64 sprites and a 256-entry palette of 12-bit colours,
// drawn one 640-pixel row at a time into an RGBA frame buffer.
#pragma once

#include <array>

#include "core/types.h"

namespace qze::emu {

// One frame-buffer pixel: bytes red, green, blue, alpha (the word 0xAABBGGRR).
using Pixel = u32;

inline constexpr u32 FRAME_WIDTH = 640;
inline constexpr u32 FRAME_HEIGHT = 480;
inline constexpr u32 FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;
inline constexpr Pixel BLACK = 0xFF000000;

// The opaque pixel of a 12-bit colour (red bits 8-11, green 4-7, blue 0-3).
constexpr Pixel pixel_of(u32 colour) {
    u32 r = ((colour >> 8) & 0xF) * 17;
    u32 g = ((colour >> 4) & 0xF) * 17;
    u32 b = (colour & 0xF) * 17;
    return 0xFF000000u | (b << 16) | (g << 8) | r;
}

namespace detail {
constexpr std::array<Pixel, 4096> make_colour_table() {
    std::array<Pixel, 4096> t{};
    for (u32 n = 0; n < 4096; ++n) t[n] = pixel_of(n);
    return t;
}
}  // namespace detail

// Built by the compiler, so it is ready before any frame and read-only after.
inline constexpr std::array<Pixel, 4096> COLOUR12 = detail::make_colour_table();

// Kept for callers that expect a start-up step; the table is already built.
inline void init_colour_table() {}

// Card memory as the renderer sees it: every byte past the end reads 0xFF.
struct MemoryView {
    const u8* data = nullptr;
    u32 length = 0;

    u8 at(u64 address) const { return address < length ? data[address] : u8{0xFF}; }
    // A 12-bit colour as stored: green and blue in the first byte, red in the
    // low nibble of the second.
    u32 colour_at(u64 address) const { return at(address) | ((at(address + 1) & 0xFu) << 8); }
};

using Palette = std::array<Pixel, 256>;

struct LayerView {
    u8 mode = 0;
    u32 map_base = 0;
    u32 font_base = 0;
    u16 scroll_x = 0;
    u16 scroll_y = 0;
    u8 palette_bank = 0;
    u32 stride = 0;
    u32 width = 1;
    u32 height = 1;

    bool operator==(const LayerView&) const = default;
};

// Layer mode byte bits.
inline constexpr u8 LAYER_MODE_MASK = 0x07;
inline constexpr u8 LAYER_TILE16 = 0x08;
inline constexpr u8 LAYER_TILE8BPP = 0x10;
inline constexpr u8 LAYER_MAP_WIDE = 0x20;
inline constexpr u8 LAYER_MAP_TALL = 0x40;
inline constexpr u8 LAYER_BLINK = 0x80;

// Card mode bits.
inline constexpr u8 MODE_DISPLAY = 0x01;
inline constexpr u8 MODE_LAYER_A = 0x02;
inline constexpr u8 MODE_LAYER_B = 0x04;
inline constexpr u8 MODE_SPRITES = 0x08;

struct LineSetup {
    const Palette* palette = nullptr;
    u8 mode = 0;
    u8 background = 0;
    bool sprite_hires = false;
    const LayerView* layer_a = nullptr;
    const LayerView* layer_b = nullptr;
    bool sprites_enabled = false;
    u32 sprite_table = 0;
    u32 sprite_patterns = 0;
    u64 frame = 0;
    u8* collisions = nullptr;
};

// Layer output values.
inline constexpr u16 LAYER_NONE = 0xFFFF;
inline constexpr u16 LAYER_DIRECT = 0x1000;

// Sprite cells: the front-most sprite's (colour, priority) pair as
// priority << 8 | colour (0: none), and the collision groups of every sprite
// that touched the cell.
struct SpriteCells {
    std::array<u16, FRAME_WIDTH> pixel;
    std::array<u8, FRAME_WIDTH> groups;
};

// A stretch of card memory that drawing a line reads.
struct ByteRange {
    u64 offset = 0;
    u64 length = 0;
};

Palette load_palette(MemoryView memory, u32 address);
void draw_layer(MemoryView memory, const LayerView& layer, u32 line, u16* out, u64 frame);
// The memory draw_layer reads for `line`: the row of the map or bitmap, and
// the font or tiles. Returns how many of `out` it filled.
u32 layer_reads(const LayerView& layer, u32 line, ByteRange (&out)[2]);
// Whether `line` of a text layer in blink mode has a blinking cell, so that
// it shows the frame counter.
bool text_blinks(MemoryView memory, const LayerView& layer, u32 line);
// The memory the sprites of any line may read: the table and every pattern row it can name.
u32 sprite_reads(u32 table, u32 patterns, ByteRange (&out)[2]);
// Resolution set: 640 cells, 640-pixel sprites on `line`, the others doubled on line / 2.
void draw_sprites_640(MemoryView memory, u32 table, u32 patterns, u32 line, SpriteCells& cells,
                      u8& collisions);
// Resolution clear: 320 cells, every sprite on line / 2.
void draw_sprites_320(MemoryView memory, u32 table, u32 patterns, u32 line, SpriteCells& cells,
                      u8& collisions);
void compose_line(MemoryView memory, const LineSetup& setup, u32 line, Pixel* out);

}  // namespace qze::emu
