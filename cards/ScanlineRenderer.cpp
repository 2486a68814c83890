#include "cards/ScanlineRenderer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qze::emu {

namespace {

// A transparent pixel only marks places nothing has drawn yet.
inline void put_clear(u16* out, u32 x) {
    if (out[x] == LAYER_NONE) out[x] = 0;
}

inline void put(u16* out, u32 x, u32 value) {
    if (value == 0)
        put_clear(out, x);
    else
        out[x] = static_cast<u16>(value);
}

// Stores `count` screen pixels of one colour; a transparent colour only marks
// pixels nothing has drawn yet.
inline void fill(u16* out, u32 x, u32 count, u32 value) {
    if (value == 0) {
        for (u32 i = 0; i < count; ++i) put_clear(out, x + i);
    } else {
        for (u32 i = 0; i < count; ++i) out[x + i] = static_cast<u16>(value);
    }
}

// Text: 30 rows of cells, each cell a character and an attribute byte; a
// 4 KB font of 16-byte glyphs.
constexpr u32 FONT_BYTES = 256 * 16;

struct TextRow {
    u64 map_row;    // the row's cells
    u64 glyph_row;  // the line within every glyph
};

TextRow text_row(const LayerView& l, u32 line, u32 cells) {
    const u32 r = (line + l.scroll_y) % 480;
    return {l.map_base + u64{r / 16} * cells * 2, l.font_base + r % 16};
}

// Walks a text line cell by cell, the first perhaps cut by the scroll, and
// hands each cell's stretch to `cell(x, bit, span, glyph, fg, bg)`: `span`
// layer pixels from glyph bit `bit` on, starting at screen pixel x, with
// the colour indexes of set and clear bits (0: transparent). The cells
// cover the whole line.
template <u32 SCALE, bool INSIDE, class Cell>
void text_cells(MemoryView m, const LayerView& l, u32 line, u64 frame, Cell&& cell) {
    constexpr u32 CELLS = SCALE == 1 ? 80 : 40;
    constexpr u32 LAYER_WIDTH = CELLS * 8;
    const auto [row_base, glyph_row] = text_row(l, line, CELLS);
    const bool blink_mode = l.mode & LAYER_BLINK;
    const bool blink_off = (frame & 16) != 0;
    const u32 bank = u32{l.palette_bank} << 4;
    // INSIDE: the row and every glyph's line lie in memory, read unchecked.
    auto at = [&m](u64 address) { return INSIDE ? m.data[address] : m.at(address); };

    u32 lx = l.scroll_x % LAYER_WIDTH;
    for (u32 x = 0; x < FRAME_WIDTH;) {
        const u32 index = lx / 8;
        const u8 ch = at(row_base + index * 2);
        const u8 attr = at(row_base + index * 2 + 1);
        const u32 glyph = at(glyph_row + u64{ch} * 16);
        u32 fg = attr & 0x0F;
        u32 bg = blink_mode ? (attr >> 4) & 7 : attr >> 4;
        if (blink_mode && (attr & 0x80) && blink_off) fg = bg;
        fg = fg ? (fg | bank) & 0xFF : 0;
        bg = bg ? (bg | bank) & 0xFF : 0;
        const u32 bit = lx % 8;
        const u32 span = std::min(8 - bit, (FRAME_WIDTH - x) / SCALE);
        cell(x, bit, span, glyph, fg, bg);
        x += span * SCALE;
        lx += span;
        if (lx == LAYER_WIDTH) lx = 0;
    }
}

// Runs text_cells with unchecked reads when the line's row and glyph lines
// all lie in memory.
template <u32 SCALE, class Cell>
void walk_text(MemoryView m, const LayerView& l, u32 line, u64 frame, Cell&& cell) {
    constexpr u32 CELLS = SCALE == 1 ? 80 : 40;
    const TextRow r = text_row(l, line, CELLS);
    if (r.map_row + CELLS * 2 <= m.length && r.glyph_row + 255 * 16 < m.length)
        text_cells<SCALE, true>(m, l, line, frame, cell);
    else
        text_cells<SCALE, false>(m, l, line, frame, cell);
}

template <u32 SCALE>
void draw_text(MemoryView m, const LayerView& l, u32 line, u16* out, u64 frame) {
    walk_text<SCALE>(m, l, line, frame, [out](u32 x, u32 bit, u32 span, u32 glyph, u32 fg, u32 bg) {
        if (fg && bg) {
            for (u32 i = 0; i < span; ++i, ++bit, x += SCALE) {
                const u16 v = static_cast<u16>((glyph >> (7 - bit)) & 1 ? fg : bg);
                for (u32 k = 0; k < SCALE; ++k) out[x + k] = v;
            }
        } else {
            for (u32 i = 0; i < span; ++i, ++bit, x += SCALE)
                fill(out, x, SCALE, (glyph >> (7 - bit)) & 1 ? fg : bg);
        }
    });
}

// A text layer alone on the line: it draws every pixel and a transparent
// one shows palette entry 0, as composing its layer output would give, so
// the colours go straight to the screen.
template <u32 SCALE>
void draw_text_alone(MemoryView m, const LayerView& l, u32 line, const Palette& pal, Pixel* out, u64 frame) {
    walk_text<SCALE>(m, l, line, frame, [out, &pal](u32 x, u32 bit, u32 span, u32 glyph, u32 fg, u32 bg) {
        const Pixel set = pal[fg];
        const Pixel clear = pal[bg];
        Pixel* at = out + x;
        if (span == 8) {
            for (u32 i = 0; i < 8; ++i)
                for (u32 k = 0; k < SCALE; ++k) at[i * SCALE + k] = (glyph >> (7 - i)) & 1 ? set : clear;
            return;
        }
        for (u32 i = 0; i < span; ++i, ++bit)
            for (u32 k = 0; k < SCALE; ++k) at[i * SCALE + k] = (glyph >> (7 - bit)) & 1 ? set : clear;
    });
}

// How a text line covers what lies under it. Every cell of the row shows on
// the line, so a row whose cells all have both colours clear draws nothing
// there, and one whose cells all have both set hides everything.
enum class TextCover { mixed, clear, opaque };

template <u32 SCALE>
TextCover text_cover(MemoryView m, const LayerView& l, u32 line, u64 frame) {
    constexpr u32 CELLS = SCALE == 1 ? 80 : 40;
    const u64 row = text_row(l, line, CELLS).map_row;
    if (row + CELLS * 2 <= m.length) {
        // Every attribute 0 is clear, blinking or not: looked at eight bytes
        // at a time, since it is asked of every line a mask lies over.
        constexpr u64 ATTRIBUTES = std::endian::native == std::endian::little ? 0xFF00FF00FF00FF00u : 0x00FF00FF00FF00FFu;
        u64 any = 0;
        for (u32 i = 0; i < CELLS * 2; i += 8) {
            u64 word;
            std::memcpy(&word, m.data + row + i, sizeof word);
            any |= word;
        }
        if ((any & ATTRIBUTES) == 0) return TextCover::clear;
    }
    const bool blink_mode = l.mode & LAYER_BLINK;
    const bool blink_off = (frame & 16) != 0;
    bool clear = true, opaque = true;
    for (u32 cell = 0; cell < CELLS && (clear || opaque); ++cell) {
        const u8 attr = m.at(row + cell * 2 + 1);
        u32 fg = attr & 0x0F;
        const u32 bg = blink_mode ? (attr >> 4) & 7 : attr >> 4;
        if (blink_mode && (attr & 0x80) && blink_off) fg = bg;
        clear = clear && fg == 0 && bg == 0;
        opaque = opaque && fg != 0 && bg != 0;
    }
    return clear ? TextCover::clear : opaque ? TextCover::opaque : TextCover::mixed;
}

// Draws a text layer straight to the screen; false when it is no text layer.
bool draw_text_alone(MemoryView m, const LayerView& l, u32 line, const Palette& pal, Pixel* out, u64 frame) {
    switch (l.mode & LAYER_MODE_MASK) {
    case 0: draw_text_alone<1>(m, l, line, pal, out, frame); return true;
    case 1: draw_text_alone<2>(m, l, line, pal, out, frame); return true;
    default: return false;
    }
}

TextCover text_cover(MemoryView m, const LayerView& l, u32 line, u64 frame) {
    switch (l.mode & LAYER_MODE_MASK) {
    case 0: return text_cover<1>(m, l, line, frame);
    case 1: return text_cover<2>(m, l, line, frame);
    default: return TextCover::mixed;
    }
}

// Tiles: a map of 32 or 64 entries square, naming up to 1024 tiles.
struct TileRow {
    u32 s;  // tile side
    bool bpp8;
    u32 w;  // map entries across
    u32 row_bytes;
    u32 tile_bytes;
    u32 ly;       // the layer line shown
    u64 map_row;  // its map entries
};

TileRow tile_row(const LayerView& l, u32 line) {
    TileRow t;
    t.s = (l.mode & LAYER_TILE16) ? 16 : 8;
    t.bpp8 = l.mode & LAYER_TILE8BPP;
    t.w = (l.mode & LAYER_MAP_WIDE) ? 64 : 32;
    const u32 h = (l.mode & LAYER_MAP_TALL) ? 64 : 32;
    t.row_bytes = t.bpp8 ? t.s : t.s / 2;
    t.tile_bytes = t.row_bytes * t.s;
    t.ly = line / 2 + l.scroll_y;
    t.map_row = l.map_base + u64{(t.ly / t.s) % h} * t.w * 2;
    return t;
}

void draw_tiles(MemoryView m, const LayerView& l, u32 line, u16* out) {
    const auto [s, bpp8, w, row_bytes, tile_bytes, ly, map_row] = tile_row(l, line);
    const u32 bank = u32{l.palette_bank} << 4;

    // One tile row at a time; each layer pixel covers two screen pixels.
    u32 lx = l.scroll_x;
    for (u32 x = 0; x < FRAME_WIDTH;) {
        const u64 at = map_row + u64{(lx / s) % w} * 2;
        const u32 entry = m.at(at) | (u32{m.at(at + 1)} << 8);
        u32 py = ly % s;
        if (entry & 0x800) py = s - 1 - py;
        const u64 tile_row = l.font_base + u64{entry & 0x3FF} * tile_bytes + py * row_bytes;
        u8 bytes[16];
        for (u32 i = 0; i < row_bytes; ++i) bytes[i] = m.at(tile_row + i);
        const u32 high = (bank + ((entry >> 12) << 4)) & 0xF0;
        const bool mirror = entry & 0x400;
        u32 px = lx % s;
        const u32 span = std::min(s - px, (FRAME_WIDTH - x) / 2);
        for (u32 i = 0; i < span; ++i, ++px, x += 2) {
            const u32 col = mirror ? s - 1 - px : px;
            u32 v;
            if (bpp8) {
                v = bytes[col];
            } else {
                u32 n = (col & 1) ? bytes[col / 2] & 0x0F : bytes[col / 2] >> 4;
                v = n ? n | high : 0;
            }
            fill(out, x, 2, v);
        }
        lx += span;
    }
}

// The bitmap row a line shows.
u64 bitmap_row(const LayerView& l, u32 line) {
    const u32 mode = l.mode & LAYER_MODE_MASK;
    const u32 height = std::max<u32>(l.height, 1);
    const u32 ly = ((mode == 3 ? line / 2 : line) + l.scroll_y) % height;
    return l.map_base + u64{ly} * l.stride;
}

void draw_bitmap(MemoryView m, const LayerView& l, u32 line, u16* out) {
    const u32 mode = l.mode & LAYER_MODE_MASK;
    const u32 width = std::max<u32>(l.width, 1);
    const u32 bank = u32{l.palette_bank} << 4;
    // Modes 3 and 4 show a 512-pixel picture centred at x 64-575.
    const bool centred = mode == 3 || mode == 4;
    const u32 first = centred ? 64 : 0;
    const u32 last = centred ? 576 : FRAME_WIDTH;
    const u64 row = bitmap_row(l, line);

    u32 lx = l.scroll_x % width;
    for (u32 x = first; x < last; ++x) {
        switch (mode) {
        case 3:
            put(out, x, m.at(row + lx));
            break;
        case 4: {
            u8 b = m.at(row + lx / 2);
            u32 n = (lx & 1) ? b & 0x0F : b >> 4;
            put(out, x, n ? (n | bank) & 0xFF : 0);
            break;
        }
        case 5:
            if ((m.at(row + lx / 8) >> (7 - lx % 8)) & 1)
                out[x] = static_cast<u16>((bank + 1) & 0xFF);
            else
                put_clear(out, x);
            break;
        case 6:
            put(out, x, m.at(row + lx));
            break;
        default: {
            u32 v = m.at(row + u64{lx} * 2) | (u32{m.at(row + u64{lx} * 2 + 1)} << 8);
            if (v & 0x8000)
                put_clear(out, x);
            else
                out[x] = static_cast<u16>(LAYER_DIRECT | (v & 0xFFF));
            break;
        }
        }
        // Mode 3 pixels are two wide.
        if (mode != 3 || (x & 1)) {
            if (++lx == width) lx = 0;
        }
    }
}

constexpr u32 SPRITES = 64;
constexpr u32 SPRITE_BYTES = 8;
constexpr u32 SPRITES_PER_LINE = 32;

// Lays `count` colours (0 = transparent) into the cells from cell `first`,
// SCALE cells per sprite pixel. Branch-free: sprite rows are ragged.
template <u32 SCALE>
void plot_span(const u8* colours, u32 count, u32 first, u8 priority, u8 groups,
               SpriteCells& cells, u8& collisions) {
    u8 hit = 0;
    for (u32 j = 0; j < count; ++j) {
        const u8 colour = colours[j];
        const u8 lit = colour ? 0xFF : 0x00;
        const u8 mine = groups & lit;
        const u16 pair = colour ? static_cast<u16>(priority << 8 | colour) : u16{0};
        for (u32 k = 0; k < SCALE; ++k) {
            const u32 c = (first + j) * SCALE + k;
            const u8 g = cells.groups[c];
            hit |= g & mine;
            cells.groups[c] = g | mine;
            // An empty cell takes the pair; a lower entry already there stays.
            const u16 here = cells.pixel[c];
            cells.pixel[c] = here ? here : pair;
        }
    }
    collisions |= hit;
}

// Lays a row of colours from x0, wrapping at 1024, up to the drawer's limit.
template <u32 SCALE>
void plot_row(const u8* colours, u32 width, u32 x0, u32 limit, u8 priority, u8 groups,
              SpriteCells& cells, u8& collisions) {
    if (x0 < limit)
        plot_span<SCALE>(colours, std::min(width, limit - x0), x0, priority, groups, cells,
                         collisions);
    if (x0 + width > 1024) {
        const u32 skip = 1024 - x0;
        plot_span<SCALE>(colours + skip, width - skip, 0, priority, groups, cells, collisions);
    }
}

// Draws one sprite row into the cells; `scale` cells per sprite pixel.
void draw_sprite_row(MemoryView m, const u8* e, u32 patterns, u32 row, u32 limit, u32 scale,
                     SpriteCells& cells, u8& collisions) {
    const bool bpp8 = e[1] & 0x80;
    const u32 width = 8u << ((e[7] >> 4) & 3);
    const u32 height = 8u << (e[7] >> 6);
    const u32 x0 = e[2] | ((e[3] & 3u) << 8);
    const u8 priority = (e[6] >> 2) & 3;
    const u8 groups = e[6] >> 4;
    const u32 bank = (e[7] & 0x0Fu) << 4;
    const bool mirror = e[6] & 1;
    const u32 prow = (e[6] & 2) ? height - 1 - row : row;
    const u32 row_bytes = bpp8 ? width : width / 2;
    const u64 base = (u64{e[0]} << 8) + (u64{e[1] & 0x7Fu} << 16) + patterns + u64{prow} * row_bytes;

    u8 bytes[64];
    if (base + row_bytes <= m.length) {
        std::memcpy(bytes, m.data + base, row_bytes);
    } else {
        for (u32 i = 0; i < row_bytes; ++i) bytes[i] = m.at(base + i);
    }
    // The row's colours in screen order: mirrored, and banked when 4-bit.
    u8 colours[64];
    for (u32 j = 0; j < width; ++j) {
        const u32 col = mirror ? width - 1 - j : j;
        if (bpp8) {
            colours[j] = bytes[col];
        } else {
            const u32 v = (col & 1) ? bytes[col / 2] & 0x0F : bytes[col / 2] >> 4;
            colours[j] = static_cast<u8>(v ? v | bank : 0);
        }
    }
    if (scale == 2)
        plot_row<2>(colours, width, x0, limit, priority, groups, cells, collisions);
    else
        plot_row<1>(colours, width, x0, limit, priority, groups, cells, collisions);
}

void draw_sprites(MemoryView m, u32 table, u32 patterns, u32 line, bool hires, SpriteCells& cells,
                  u8& collisions) {
    u8 t[SPRITES * SPRITE_BYTES];
    if (u64{table} + sizeof t <= m.length) {
        std::memcpy(t, m.data + table, sizeof t);
    } else {
        for (u32 i = 0; i < sizeof t; ++i) t[i] = m.at(u64{table} + i);
    }
    u32 drawn = 0;
    for (u32 n = 0; n < SPRITES && drawn < SPRITES_PER_LINE; ++n) {
        const u8* e = t + n * SPRITE_BYTES;
        if (((e[6] >> 2) & 3) == 0) continue;
        const bool fine = hires && (e[3] & 0x80);
        const u32 sprite_line = fine ? line : line / 2;
        const u32 y = e[4] | (u32{e[5]} << 8);
        const u32 row = (sprite_line - y) & 0x3FF;
        if (row >= (8u << (e[7] >> 6))) continue;
        ++drawn;
        // Resolution clear keeps every sprite in 320 cells; set, a coarse sprite doubles.
        draw_sprite_row(m, e, patterns, row, fine ? 640 : 320, hires && !fine ? 2 : 1, cells,
                        collisions);
    }
}

}  // namespace

Palette load_palette(MemoryView memory, u32 address) {
    Palette p;
    for (u32 i = 0; i < 256; ++i) p[i] = COLOUR12[memory.colour_at(u64{address} + 2 * i)];
    return p;
}

void draw_layer(MemoryView memory, const LayerView& layer, u32 line, u16* out, u64 frame) {
    switch (layer.mode & LAYER_MODE_MASK) {
    case 0:
        draw_text<1>(memory, layer, line, out, frame);
        break;
    case 1:
        draw_text<2>(memory, layer, line, out, frame);
        break;
    case 2:
        draw_tiles(memory, layer, line, out);
        break;
    default:
        draw_bitmap(memory, layer, line, out);
        break;
    }
}

u32 layer_reads(const LayerView& layer, u32 line, ByteRange (&out)[2]) {
    switch (layer.mode & LAYER_MODE_MASK) {
    case 0:
    case 1: {
        const u32 cells = (layer.mode & LAYER_MODE_MASK) == 0 ? 80 : 40;
        out[0] = {text_row(layer, line, cells).map_row, cells * 2u};
        out[1] = {layer.font_base, FONT_BYTES};
        return 2;
    }
    case 2: {
        const TileRow t = tile_row(layer, line);
        out[0] = {t.map_row, t.w * 2u};
        out[1] = {layer.font_base, 1024u * t.tile_bytes};
        return 2;
    }
    default: {
        // A row never reads past its width in 16-bit pixels, whatever the stride says.
        const u64 widest = u64{std::max<u32>(layer.width, 1)} * 2;
        out[0] = {bitmap_row(layer, line), std::max<u64>(layer.stride, widest)};
        return 1;
    }
    }
}

bool text_blinks(MemoryView memory, const LayerView& layer, u32 line) {
    const u32 mode = layer.mode & LAYER_MODE_MASK;
    if (mode > 1 || !(layer.mode & LAYER_BLINK)) return false;
    const u32 cells = mode == 0 ? 80 : 40;
    const u64 row = text_row(layer, line, cells).map_row;
    for (u32 cell = 0; cell < cells; ++cell)
        if (memory.at(row + cell * 2 + 1) & 0x80) return true;
    return false;
}

u32 sprite_reads(u32 table, u32 patterns, ByteRange (&out)[2]) {
    out[0] = {table, SPRITES * SPRITE_BYTES};
    // An entry names its pattern in 256-byte steps over 8 MB; a row is at most
    // 64 bytes of a 64-row pattern.
    out[1] = {patterns, (u64{0x7FFF} << 8) + 64 * 64};
    return 2;
}

void draw_sprites_640(MemoryView memory, u32 table, u32 patterns, u32 line, SpriteCells& cells,
                      u8& collisions) {
    draw_sprites(memory, table, patterns, line, true, cells, collisions);
}

void draw_sprites_320(MemoryView memory, u32 table, u32 patterns, u32 line, SpriteCells& cells,
                      u8& collisions) {
    draw_sprites(memory, table, patterns, line, false, cells, collisions);
}

void compose_line(MemoryView memory, const LineSetup& setup, u32 line, Pixel* out) {
    const bool sprites_on = (setup.mode & MODE_SPRITES) && setup.sprites_enabled;
    const bool a_on = (setup.mode & MODE_LAYER_A) && setup.layer_a;
    const bool b_on = (setup.mode & MODE_LAYER_B) && setup.layer_b;
    // A text layer whose line is drawn whole goes straight to the screen: alone,
    // under a text line of B that is clear all along (a text screen under a
    // mask), or when B's text line hides it all.
    if (!sprites_on) {
        const TextCover b_cover = b_on ? text_cover(memory, *setup.layer_b, line, setup.frame) : TextCover::clear;
        if (b_cover == TextCover::opaque &&
            draw_text_alone(memory, *setup.layer_b, line, *setup.palette, out, setup.frame))
            return;
        if (b_cover == TextCover::clear && a_on &&
            draw_text_alone(memory, *setup.layer_a, line, *setup.palette, out, setup.frame))
            return;
    }
    u16 a[FRAME_WIDTH];
    u16 b[FRAME_WIDTH];
    std::fill(a, a + FRAME_WIDTH, LAYER_NONE);
    std::fill(b, b + FRAME_WIDTH, LAYER_NONE);
    if (a_on) draw_layer(memory, *setup.layer_a, line, a, setup.frame);
    if (b_on) draw_layer(memory, *setup.layer_b, line, b, setup.frame);

    const Palette& pal = *setup.palette;
    const Pixel background = pal[setup.background];
    auto colour = [&](i32 v) -> Pixel {
        if (v < 0) return background;
        if (v < 4096) return pal[v & 0xFF];
        return COLOUR12[v & 0xFFF];
    };
    auto value = [](u16 v) { return v == LAYER_NONE ? i32{-1} : i32{v}; };

    if (!(setup.mode & MODE_SPRITES) || !setup.sprites_enabled) {
        if (!b_on) {
            for (u32 x = 0; x < FRAME_WIDTH; ++x) out[x] = colour(value(a[x]));
            return;
        }
        for (u32 x = 0; x < FRAME_WIDTH; ++x) {
            i32 av = value(a[x]);
            i32 bv = value(b[x]);
            i32 g = av < 0 ? (bv < 0 ? -1 : 0) : av;
            out[x] = colour(bv > 0 ? bv : g);
        }
        return;
    }

    SpriteCells cells;
    cells.pixel.fill(0);
    cells.groups.fill(0);
    u8 scratch = 0;
    u8& collisions = setup.collisions ? *setup.collisions : scratch;
    draw_sprites(memory, setup.sprite_table, setup.sprite_patterns, line, setup.sprite_hires, cells,
                 collisions);
    const u32 shift = setup.sprite_hires ? 0 : 1;
    for (u32 x = 0; x < FRAME_WIDTH; ++x) {
        u32 c = x >> shift;
        i32 s = cells.pixel[c] & 0xFF;
        u32 p = cells.pixel[c] >> 8;
        i32 av = value(a[x]);
        i32 bv = value(b[x]);
        i32 g;
        if (av < 0)
            g = p == 1 ? s : bv < 0 ? -1 : 0;
        else
            g = av > 0 ? av : p == 1 ? s : 0;
        i32 v = p == 3 ? s : bv > 0 ? bv : p == 2 ? s : g;
        out[x] = colour(v);
    }
}

}  // namespace qze::emu
