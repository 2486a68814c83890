/*
 * Draws an animated splash picture one line at a time from a packed image. splash_valid is meant
 * to run first, as it checks that curves and bitmaps lie within the image. For each line,
 * draw_splash_line samples the motion curves at the current frame and draws the sprites into two
 * buffers, a brightness level and a colour group. A moving band and the final fade then change
 * those buffers, and together they index the colour table.
 */
#include "cards/Splash.h"

#include <algorithm>

namespace qze::emu {

namespace {

constexpr u32 COLOUR_TABLE = 32;
constexpr u32 SPRITE_RECORDS = 128;
constexpr u32 SPRITE_RECORD = 12;
constexpr u32 CURVE_RECORDS = 224;
constexpr u32 CURVE_RECORD = 4;
constexpr u32 MAX_WIDTH = 1024;

u32 u16_at(MemoryView m, u64 a) { return m.at(a) | (u32{m.at(a + 1)} << 8); }

// Bits 0-10 of a sample, as two's complement.
i32 signed_offset(u32 s) {
    // 0x3FF is 1023, 0x400 is -1024 and 0x7FF is -1.
    i32 v = static_cast<i32>(s & 0x7FF);
    return v >= 0x400 ? v - 0x800 : v;
}

// Plain division rounds towards 0, so -1 / 256 would land on pixel 0 of a sprite; rounding down
// gives -1, which lies outside.
i64 floor_div(i64 a, i64 b) {
    i64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Image {
    MemoryView m;
    u32 sprites;
    u32 curves;

    explicit Image(MemoryView v)
        : m(v),
          sprites(std::min<u32>(v.at(5), SPLASH_MAX_SPRITES)),
          curves(std::min<u32>(v.at(6), SPLASH_MAX_CURVES)) {}

    // Looks up the curve's value t frames after its start. Before the start, past the last entry
    // or for an unknown curve it returns 0, which callers take as the resting position.
    u32 sample(u32 curve, i64 t) const {
        if (curve >= curves || t < 0) return 0;
        u64 rec = CURVE_RECORDS + u64{curve} * CURVE_RECORD;
        if (t >= m.at(rec + 2)) return 0;
        return u16_at(m, u16_at(m, rec) + 2 * static_cast<u64>(t));
    }
};

// One sprite record. In flags, bit 0 mirrors the horizontal offset, bit 1 selects scaled drawing,
// bit 2 the colour group 0x20, and bits 4 and 5 the curve.
struct Sprite {
    u32 bitmap, width, height, x, y, start, flags;

    Sprite(MemoryView m, u32 n) {
        u64 r = SPRITE_RECORDS + u64{n} * SPRITE_RECORD;
        bitmap = u16_at(m, r);
        width = u16_at(m, r + 2);
        height = u16_at(m, r + 4);
        x = u16_at(m, r + 6);
        y = u16_at(m, r + 8);
        start = m.at(r + 10);
        flags = m.at(r + 11);
    }
    // Four pixels to a byte, rounded up: a width of 5 takes 2 bytes a row.
    u64 row_bytes() const { return (u64{width} + 3) / 4; }
    u32 pixel(MemoryView m, u32 row, u32 col) const {
        return (m.at(bitmap + row * row_bytes() + col / 4) >> (6 - 2 * (col % 4))) & 3;
    }
};

// Draws one row shifted sideways and blurred over 1 to 128 pixels. Running sums of the row make
// each output pixel a single subtraction, whatever the blur. The width must not exceed MAX_WIDTH,
// the size of that array.
void draw_normal(MemoryView m, const Sprite& sp, u32 s, i64 line, u8* level, u8* group) {
    i64 row = line - sp.y;
    if (row < 0 || row >= sp.height) return;
    u32 prefix[MAX_WIDTH + 1];
    prefix[0] = 0;
    for (u32 c = 0; c < sp.width; ++c)
        prefix[c + 1] = prefix[c] + sp.pixel(m, static_cast<u32>(row), c);
    i64 offset = s ? signed_offset(s) : 0;
    if (sp.flags & 1) offset = -offset;
    const i64 left = i64{sp.x} + offset;
    const u32 blur = (s >> 11) & 7;
    const i64 o = i64{1} << blur;
    const i64 t = o / 2;
    const u8 g = static_cast<u8>(((s & 0x4000) ? 0x10 : 0) | ((sp.flags & 4) ? 0x20 : 0));
    // The range covers each x whose blur window touches the sprite, cut to the frame.
    const i64 first = std::max<i64>(left + t - o + 1, 0);
    const i64 end = std::min<i64>(i64{sp.width} + left + t, FRAME_WIDTH);
    for (i64 x = first; x < end; ++x) {
        i64 lo = std::clamp<i64>(x - left - t, 0, sp.width);
        i64 hi = std::clamp<i64>(x - left - t + o, 0, sp.width);
        // The window's average times 5, so pixel value 3 gives at most 15. With a blur of 1,
        // neighbours 3 and 0 give 15 >> 1 = 7.
        u32 b = ((prefix[hi] - prefix[lo]) * 5) >> blur;
        // The brighter pixel wins and a later sprite wins a tie; level 0 is transparent.
        if (b > 0 && b >= level[x]) {
            level[x] = static_cast<u8>(b);
            group[x] = g;
        }
    }
}

void draw_scaled(MemoryView m, const Sprite& sp, u32 s, i64 line, u8* level, u8* group) {
    u32 scale, multiplier;
    if (s == 0) {
        scale = 256;
        multiplier = 80;
    } else if (s & 0x8000) {
        // The scale is the step through the source in 1/256 pixel, so 512 draws at half size and
        // 128 at double size.
        scale = s & 0x7FF;
        multiplier = ((s >> 11) & 0xF) * 5 + 5;
    } else {
        return;
    }
    if (scale == 0) return;
    const i64 h = sp.height;
    // Measured from the sprite's middle, so that it grows and shrinks about its centre. With
    // height 64 and scale 512, 8 lines below the centre reads row 32 + 16 = 48.
    const i64 row = h / 2 + floor_div((line - h / 2 - sp.y) * scale, 256);
    if (row < 0 || row >= h) return;
    const i64 half = sp.width / 2;
    const u8 g = (sp.flags & 4) ? 0x20 : 0;
    for (u32 x = 0; x < FRAME_WIDTH; ++x) {
        i64 col = floor_div((i64{x} - sp.x - half) * scale, 256) + half;
        if (col < 0 || col >= sp.width) continue;
        u32 value = sp.pixel(m, static_cast<u32>(row), static_cast<u32>(col)) * multiplier;
        if (value > 15 && value / 16 >= level[x]) {
            level[x] = static_cast<u8>(value / 16);
            group[x] = g;
        }
    }
}

}  // namespace

bool splash_valid(MemoryView image) {
    const MemoryView& m = image;
    // Must come first, as the checks below read the header's fields.
    if (m.length < SPLASH_HEADER) return false;
    if (m.at(0) != 'Q' || m.at(1) != 'Z' || m.at(2) != 'E' || m.at(3) != 'S') return false;
    if (m.at(5) > SPLASH_MAX_SPRITES || m.at(6) > SPLASH_MAX_CURVES) return false;
    if (u16_at(m, 8) == 0) return false;
    for (u32 c = 0; c < m.at(6); ++c) {
        u64 rec = CURVE_RECORDS + u64{c} * CURVE_RECORD;
        if (u16_at(m, rec) + 2 * u64{m.at(rec + 2)} > m.length) return false;
    }
    for (u32 n = 0; n < m.at(5); ++n) {
        Sprite sp(m, n);
        if (sp.bitmap + sp.row_bytes() * sp.height > m.length) return false;
    }
    return true;
}

void draw_splash_line(MemoryView image, u32 frame, u32 line, Pixel* out) {
    const Image img(image);
    const MemoryView m = image;
    const i64 f = frame;

    u32 global = img.sample(m.at(16), f - u16_at(m, 14));
    // A positive offset moves the whole picture down.
    const i64 shifted = i64{line} - (global ? signed_offset(global) : 0);

    u8 level[FRAME_WIDTH] = {};
    u8 group[FRAME_WIDTH] = {};
    for (u32 n = 0; n < img.sprites; ++n) {
        Sprite sp(m, n);
        // Wider sprites would overrun the row buffer in draw_normal.
        if (frame < sp.start || sp.width >= MAX_WIDTH) continue;
        u32 s = img.sample((sp.flags >> 4) & 3, f - sp.start);
        if (sp.flags & 2) {
            draw_scaled(m, sp, s, shifted, level, group);
        } else if (s == 0 || (s & 0x8000)) {
            // A sample other than 0 needs bit 15 to show the sprite; without it the sprite is
            // hidden for this frame.
            draw_normal(m, sp, s, shifted, level, group);
        }
    }

    const i64 band_width = m.at(7);
    const i64 band_start = u16_at(m, 10);
    if (f >= band_start) {
        const i64 travelled = (f - band_start) * m.at(12);
        if (travelled - band_width <= 879) {
            for (u32 x = 0; x < FRAME_WIDTH; ++x) {
                u32 v = level[x] | group[x];
                // Only lit pixels outside group 0x20 take the band's colours.
                if (v < 1 || v > 31) continue;
                i64 q = band_width + line / 2 + x - travelled + 240;
                if (q >= 0 && q < band_width) group[x] = 0x10;
            }
        }
    }

    // A frame past the duration stays faded out, and exponents beyond 31
    // are held at 31, so neither the factor nor the shift can go wrong.
    const u32 duration = u16_at(m, 8);
    const u64 left = frame < duration ? duration - frame : 0;
    const u32 n = std::min<u32>(m.at(13), 31);
    // The fade begins when no more than 2^n frames are left. With n = 4 and 8 frames left, level
    // 15 becomes 7.
    if ((u64{1} << n) >= left) {
        for (u32 x = 0; x < FRAME_WIDTH; ++x) {
            level[x] = static_cast<u8>((level[x] * left) >> n);
            // Without this a faded pixel would show the first colour of its group and not colour
            // 0.
            if (level[x] == 0) group[x] = 0;
        }
    }

    Pixel colours[SPLASH_COLOURS];
    for (u32 i = 0; i < SPLASH_COLOURS; ++i) colours[i] = COLOUR12[m.colour_at(COLOUR_TABLE + 2 * i)];
    for (u32 x = 0; x < FRAME_WIDTH; ++x) {
        u32 index = level[x] | group[x];
        // Groups 0x10 and 0x20 together would index past the 48 colours; the
        // sprite's own group 0x20 wins.
        if (index >= SPLASH_COLOURS) index = 0x20 | (index & 0x0F);
        out[x] = colours[index];
    }
}

}  // namespace qze::emu
