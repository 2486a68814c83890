/*
 * Checks the scanline renderer by drawing tiny scenes and comparing short runs of pixels with
 * strings whose characters stand for palette entries. Tests put fonts, maps, bitmaps and sprite
 * entries into a scene's memory, choose layers and mode bits, then ask for a crop, for which whole
 * lines are composed. Two composition tests use random memory instead and compare compose_line
 * with a second way to the same picture. Memory size is part of the contract, as reads past the
 * end are expected to give 0xFF.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "cards/ScanlineRenderer.h"
#include "picture.h"

namespace qze::emu {
namespace {

using test::Picture;

constexpr u8 BG = 9;  // background colour index of every scene

// One card's memory and set-up, drawn a row at a time.
struct Scene {
    // Starts as zeros, which mean transparent pixels in a layer and priority 0, or off, in a
    // sprite entry, so a test shows just what it puts there.
    std::vector<u8> memory = std::vector<u8>(0x40000, 0);
    // The tests expect entry i of this palette to be COLOUR12[i], so a pixel's colour tells which
    // index was drawn.
    Palette palette = test::index_palette();
    LayerView a, b;
    u8 mode = MODE_DISPLAY;
    bool sprite_hires = false;
    u32 sprite_table = 0x30000;
    u64 frame = 0;
    // Rows are drawn with a pointer to this byte, and the scene does not clear it between them.
    u8 collisions = 0;

    // Refers to the vector's own storage, so memory must not be resized while a view is in use.
    MemoryView view() const { return {memory.data(), static_cast<u32>(memory.size())}; }
    void put(u32 at, std::initializer_list<u8> bytes) {
        for (u8 v : bytes) memory[at++] = v;
    }
    void put16(u32 at, std::initializer_list<u16> words) {
        for (u16 v : words) {
            // Low byte first, as the renderer reads map entries and colours.
            memory[at++] = static_cast<u8>(v);
            memory[at++] = static_cast<u8>(v >> 8);
        }
    }
    // Sprite n: pattern address, flags byte 1, x, y, byte 6, byte 7.
    void sprite(u32 n, u32 pattern, bool bpp8, u32 x, bool fine, u32 y, u8 attr, u8 size) {
        // Entries are 8 bytes apart. Bits 0-7 of the pattern address are not stored, so it must be
        // a multiple of 256: 0x8000 becomes bytes 0x80 and 0x00. x keeps 10 bits. In attr, bits
        // 0-1 mirror, bits 2-3 are the priority and bits 4-7 the collision groups; the low nibble
        // of size is the colour bank.
        put(sprite_table + n * 8,
            {static_cast<u8>(pattern >> 8),
             static_cast<u8>(((pattern >> 16) & 0x7F) | (bpp8 ? 0x80 : 0)), static_cast<u8>(x),
             static_cast<u8>(((x >> 8) & 3) | (fine ? 0x80 : 0)), static_cast<u8>(y),
             static_cast<u8>(y >> 8), attr, size});
    }
    std::array<Pixel, FRAME_WIDTH> row(u32 line) {
        // Built anew for each row from the scene's current fields, so a change to the scene
        // between calls shows in the next row.
        LineSetup s;
        s.palette = &palette;
        s.mode = mode;
        s.background = BG;
        s.sprite_hires = sprite_hires;
        s.layer_a = &a;
        s.layer_b = &b;
        // Set for each row; the tests turn sprites on through MODE_SPRITES in mode.
        s.sprites_enabled = true;
        s.sprite_table = sprite_table;
        s.sprite_patterns = 0;
        s.frame = frame;
        s.collisions = &collisions;
        std::array<Pixel, FRAME_WIDTH> out{};
        compose_line(view(), s, line, out.data());
        return out;
    }
    Picture picture(u32 x0, u32 y0, u32 width, u32 height, const test::Legend& legend) {
        // The rows are kept until the end because the callback returns pointers into them. It is
        // asked by screen line, hence y - y0.
        std::vector<std::array<Pixel, FRAME_WIDTH>> rows;
        for (u32 y = y0; y < y0 + height; ++y) rows.push_back(row(y));
        return test::picture_of([&](u32 y) { return rows[y - y0].data(); }, x0, y0, width, height,
                                legend);
    }
};

// Keys: '.' background, '0'-'7' entries 0-7, 'a'-'d' entries 0x11-0x14,
// 'r'-'u' entries 0x21-0x24, 'S' 0x40, 'T' 0x41.
const test::Legend KEYS = test::index_legend({{'.', BG},   {'0', 0},    {'1', 1},    {'2', 2},
                                              {'3', 3},    {'4', 4},    {'5', 5},    {'6', 6},
                                              {'7', 7},    {'a', 0x11}, {'b', 0x12}, {'c', 0x13},
                                              {'d', 0x14}, {'r', 0x21}, {'s', 0x22}, {'t', 0x23},
                                              {'u', 0x24}, {'S', 0x40}, {'T', 0x41}});

TEST(ColourRule, ChannelsScaleBy17AndPixelsAreOpaque) {
    // Times 17 repeats a nibble in both halves of a byte: 0x123 gives red 0x11, green 0x22 and
    // blue 0x33, held as 0xFF332211 with red lowest and alpha on top.
    struct Case {
        u32 colour;
        Pixel pixel;
    };
    for (const Case& c : std::vector<Case>{{0x000, 0xFF000000}, {0xF00, 0xFF0000FF},
                                           {0x0F0, 0xFF00FF00}, {0x00F, 0xFFFF0000},
                                           {0x123, 0xFF332211}, {0xFFF, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(COLOUR12[c.colour], c.pixel);
    }
    // Stored little-endian; the high nibble of the second byte is ignored.
    u8 bytes[] = {0x34, 0xF2};
    EXPECT_EQ((MemoryView{bytes, 2}.colour_at(0)), 0x234u);
}

TEST(Palette, EntriesPastTheEndOfMemoryAreWhite) {
    std::vector<u8> mem(0x100, 0);
    mem[0xFE] = 0x21;
    mem[0xFF] = 0x03;
    // Entry 0 takes the last two bytes, 0x21 and 0x03, and becomes 0x321. Entry 1 would start at
    // 0x100, past the end, where bytes read as 0xFF.
    Palette p = load_palette({mem.data(), 0x100}, 0xFE);
    EXPECT_EQ(p[0], COLOUR12[0x321]);
    EXPECT_EQ(p[1], COLOUR12[0xFFF]);
    EXPECT_EQ(p[255], COLOUR12[0xFFF]);
}

// Text modes: font at 0x1000, map at 0; cell 0 'A'-like glyph 0xF0 with
// attribute 0x21, cell 1 glyph 0xAA with foreground 3 on transparent.
TEST(TextModes, CellsGlyphsAttributesAndScroll) {
    // Attribute 0x21 is foreground 1 on background 2, so glyph row 0xF0 gives 11112222. Glyph row
    // 0xAA with 0x03 gives 30303030, its transparent pixels shown as entry 0 because a layer is
    // on. Bank 1 adds 0x10 to colours other than 0: 1 becomes 0x11, key 'a', and 0 stays.
    struct Case {
        const char* name;
        u8 mode;
        // Scroll x counts glyph pixels: in 40 columns, 4 skips eight pixels on screen. At 636 the
        // last four pixels of cell 79 come first, then the row wraps to cell 0.
        u16 scroll_x, scroll_y;
        u8 bank;
        u64 frame;
        Picture want;
    };
    const std::vector<Case> cases = {
        {"80 columns", 0, 0, 0, 0, 0, {"1111222230303030000"}},
        {"scrolled 4 right", 0, 4, 0, 0, 0, {"2222303030300000000"}},
        {"scrolled past the end wraps", 0, 636, 0, 0, 0, {"0000111122223030303"}},
        {"palette bank 1", 0, 0, 0, 1, 0, {"aaaabbbbc0c0c0c0000"}},
        {"40 columns double width", 1, 0, 0, 0, 0, {"1111111122222222330"}},
        {"40 columns scrolled half a cell", 1, 4, 0, 0, 0, {"2222222233003300330"}},
        {"scroll y picks the next cell row", 0, 0, 16, 0, 0, {"5555555500000000000"}},
        {"blink off: bg bits 4-6 only", 0x80, 0, 0, 0, 0, {"1111222230303030000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.put(0x1000 + 1 * 16, {0xF0});
        s.put(0x1000 + 2 * 16, {0xAA});
        s.put(0x1000 + 3 * 16, {0xFF});
        s.put(0, {1, 0x21, 2, 0x03});
        u32 next_row = c.mode == 0 ? 160 : 80;
        s.put(next_row, {3, 0x05});
        s.a = LayerView{c.mode, 0, 0x1000, c.scroll_x, c.scroll_y, c.bank};
        s.mode = MODE_DISPLAY | MODE_LAYER_A;
        EXPECT_EQ(s.picture(0, 0, 19, 1, KEYS), c.want);
    }
}

TEST(TextModes, BlinkingCellShowsItsBackgroundWhileFrameBit4IsSet) {
    // The frames stand on both sides of each change: bit 4 is clear up to 15, set from 16 to 31
    // and clear again at 32.
    for (u64 frame : {0u, 15u, 16u, 31u, 32u}) {
        SCOPED_TRACE(frame);
        Scene s;
        s.put(0x1000 + 16, {0xF0});
        s.put(0, {1, 0xA1});  // blink, background 2, foreground 1
        s.a = LayerView{0x80, 0, 0x1000};
        s.mode = MODE_DISPLAY | MODE_LAYER_A;
        s.frame = frame;
        EXPECT_EQ(s.picture(0, 0, 8, 1, KEYS), Picture{frame & 16 ? "22222222" : "11112222"});
    }
}

// Tile mode: tile 1 of 8 x 8 4-bit pixels at font 0x2000 + 32, row 0
// pixels 1 2 3 4 0 0 0 0, row 7 pixels 5 5 0 0 0 0 0 0.
TEST(TileMode, EntriesMirrorsAndBanks) {
    struct Case {
        const char* name;
        u16 entry;
        u8 layer_bank;
        u32 line;
        Picture want;
    };
    const std::vector<Case> cases = {
        {"plain", 0x0001, 0, 0, {"1122334400000000"}},
        {"mirror left-right", 0x0401, 0, 0, {"0000000044332211"}},
        {"mirror top-bottom", 0x0801, 0, 0, {"5555000000000000"}},
        {"entry bank 1", 0x1001, 0, 0, {"aabbccdd00000000"}},
        {"layer bank 1 plus entry bank 1", 0x1001, 1, 0, {"rrssttuu00000000"}},
        {"second pixel row is line 2", 0x0001, 0, 14, {"5555000000000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // The high nibble is the left pixel. Eight 4-bit pixels take 4 bytes, so row 7 starts at
        // offset 28.
        s.put(0x2000 + 32, {0x12, 0x34, 0, 0});
        s.put(0x2000 + 32 + 28, {0x55, 0, 0, 0});
        s.put16(0, {c.entry});
        s.a = LayerView{2, 0, 0x2000, 0, 0, c.layer_bank};
        s.mode = MODE_DISPLAY | MODE_LAYER_A;
        EXPECT_EQ(s.picture(0, c.line, 16, 1, KEYS), c.want);
    }
}

TEST(TileMode, EightBitSixteenPixelTilesOnAWideMap) {
    Scene s;
    // Tile 2 of 16 x 16 bytes: row 0 starts 6 0 7.
    s.put(0x2000 + 2 * 256, {6, 0, 7});
    // 64-wide map: entry (0, 33) is tile 2; scroll x brings it to x 0.
    s.put16(33 * 2, {2});
    // Scroll x is in tile pixels, so 33 * 16 brings column 33 to the left edge; a map that wrapped
    // at 32 would show column 1 there. The bytes are palette indexes, and doubling turns 6 0 7 0
    // into 66007700.
    s.a = LayerView{2 | LAYER_TILE16 | LAYER_TILE8BPP | LAYER_MAP_WIDE, 0, 0x2000, 33 * 16, 0};
    s.mode = MODE_DISPLAY | MODE_LAYER_A;
    EXPECT_EQ(s.picture(0, 0, 8, 1, KEYS), Picture{"66007700"});
}

// Bitmap modes 3-7 with the geometry the cards give them.
TEST(BitmapModes, RowsMarginsAndTransparency) {
    struct Case {
        const char* name;
        LayerView layer;
        u32 x0, line;
        Picture want;
    };
    const std::vector<Case> cases = {
        {"mode 3 doubled from x 64", {3, 0x100, 0, 0, 0, 0, 256, 256, 240}, 60, 0, {"....112233001"}},
        {"mode 3 right margin", {3, 0x100, 0, 0, 0, 0, 256, 256, 240}, 570, 0, {"556666......"}},
        {"mode 3 line 2 reads row 1", {3, 0x100, 0, 0, 0, 0, 256, 256, 240}, 64, 2, {"77000"}},
        {"mode 4 nibbles", {4, 0x100, 0, 0, 0, 0, 256, 512, 480}, 62, 0, {"..010203000102"}},
        {"mode 4 right margin", {4, 0x100, 0, 0, 0, 0, 256, 512, 480}, 568, 0, {"04050606...."}},
        {"mode 4 line 1 reads row 1", {4, 0x100, 0, 0, 0, 0, 256, 512, 480}, 64, 1, {"0700"}},
        {"mode 4 bank", {4, 0x100, 0, 0, 0, 1, 256, 512, 480}, 62, 0, {"..0a0b"}},
        {"mode 5 bits", {5, 0x100, 0, 0, 0, 0, 80, 640, 480}, 0, 0, {"0000000100000010"}},
        {"mode 5 bank 2", {5, 0x100, 0, 0, 0, 2, 80, 640, 480}, 0, 0, {"0000000r"}},
        {"mode 6 bytes", {6, 0x100, 0, 0, 0, 0, 1024, 1024, 480}, 0, 0, {"1230120"}},
        {"mode 6 scroll wraps at width", {6, 0x100, 0, 1023, 0, 0, 1024, 1024, 480}, 0, 0, {"31230"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // The same bytes serve modes 3 to 6: 0x01 is one pixel of value 1 in modes 3 and 6,
        // nibbles 0 and 1 in mode 4, and seven clear bits and a set one in mode 5.
        s.put(0x100, {0x01, 0x02, 0x03, 0x00, 0x01, 0x02});
        s.put(0x100 + 252, {4, 5, 6, 6});
        s.put(0x100 + 256, {7});
        // The last byte of a 1024-byte row: scroll x 1023 shows it first and then wraps to bytes 1
        // 2 3 0, giving 31230.
        if (c.layer.mode == 6) s.put(0x100 + 1023, {3});
        s.a = c.layer;
        s.mode = MODE_DISPLAY | MODE_LAYER_A;
        EXPECT_EQ(s.picture(c.x0, c.line, static_cast<u32>(c.want[0].size()), 1, KEYS), c.want);
    }
}

TEST(BitmapModes, DirectColourAndItsTransparentBit) {
    Scene s;
    // A pixel is two bytes, so 640 of them fill the 1280 bytes per row. Bits 0-11 are the colour.
    // 0x8000 and 0xF0F0 both have bit 15 set and show palette entry 0; drawn as a colour, the
    // second would appear as 'g'.
    s.put16(0x100, {0x0F00, 0x8000, 0x0123, 0xF0F0});
    s.a = LayerView{7, 0x100, 0, 0, 0, 0, 1280, 640, 480};
    s.mode = MODE_DISPLAY | MODE_LAYER_A;
    test::Legend l = {{'R', COLOUR12[0xF00]}, {'0', COLOUR12[0]}, {'x', COLOUR12[0x123]},
                      {'g', COLOUR12[0x0F0]}};
    // 0xF0F0: bit 15 marks it transparent.
    EXPECT_EQ(s.picture(0, 0, 4, 1, l), Picture{"R0x0"});
}

TEST(Composition, LayerOrderAroundSpritePriorities) {
    // Layer A and B draw a mode 6 byte at x 0; a 4-bit sprite of colour
    // 0x41 covers it with the priority of the case.
    struct Case {
        int a;  // -1 layer off, else its byte
        int b;
        // From back to front the order is background, priority 1, layer A, priority 2, layer B,
        // priority 3. A layer byte of 0 lets what lies behind show, so A = 1 is seen through B =
        // 0; with nothing behind, a switched-on layer gives entry 0.
        u8 priority;
        char want;
    };
    const std::vector<Case> cases = {
        {-1, -1, 0, '.'}, {0, -1, 0, '0'}, {-1, 0, 0, '0'}, {1, -1, 0, '1'}, {1, 2, 0, '2'},
        {1, 0, 0, '1'},   {-1, -1, 1, 'T'}, {1, -1, 1, '1'}, {0, -1, 1, 'T'}, {-1, 0, 1, 'T'},
        {1, -1, 2, 'T'},  {1, 2, 2, '2'},   {0, 0, 2, 'T'},  {1, 2, 3, 'T'},  {-1, 2, 1, '2'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b << " p " << int(c.priority));
        Scene s;
        s.mode = MODE_DISPLAY;
        if (c.a >= 0) {
            s.put(0x100, {static_cast<u8>(c.a)});
            s.a = LayerView{6, 0x100, 0, 0, 0, 0, 1024, 1024, 480};
            s.mode |= MODE_LAYER_A;
        }
        if (c.b >= 0) {
            s.put(0x200, {static_cast<u8>(c.b)});
            s.b = LayerView{6, 0x200, 0, 0, 0, 0, 1024, 1024, 480};
            s.mode |= MODE_LAYER_B;
        }
        // Priority 0 rows test the layers alone: no sprite is written and MODE_SPRITES stays off.
        if (c.priority) {
            s.put(0x8000, {0x10});  // first pixel 1, bank 4
            s.sprite(0, 0x8000, false, 0, false, 0, static_cast<u8>(c.priority << 2), 0x04);
            s.mode |= MODE_SPRITES;
        }
        EXPECT_EQ(s.picture(0, 0, 1, 1, KEYS), Picture{std::string(1, c.want)});
    }
}

TEST(Sprites, PatternsMirrorsAndResolutions) {
    // 8 x 8 4-bit pattern at 0x8000: row 0 = 1 2 3 0 0 0 0 0, row 7 = 4.
    struct Case {
        const char* name;
        bool hires;
        bool fine;
        u8 mirror;
        u32 x, y, line;
        Picture want;
    };
    const std::vector<Case> cases = {
        {"320 space doubles", false, false, 0, 1, 0, 0, {"..112233......"}},
        {"mirror left-right", false, false, 1, 0, 0, 0, {"..........3322"}},
        {"mirror top-bottom", false, false, 2, 0, 0, 0, {"44............"}},
        {"320 space tests line / 2", false, false, 0, 0, 1, 2, {"112233........"}},
        {"fine sprite with resolution set", true, true, 0, 1, 0, 0, {".123.........."}},
        {"fine flag ignored with resolution clear", false, true, 0, 0, 0, 0, {"112233........"}},
        {"coarse sprite doubles with resolution set", true, false, 0, 1, 0, 0, {"..112233......"}},
        {"x wraps at 1024", false, false, 0, 1023, 0, 0, {"2233.........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.put(0x8000, {0x12, 0x30, 0, 0});
        s.put(0x8000 + 7 * 4, {0x40});
        s.mode = MODE_DISPLAY | MODE_SPRITES;
        s.sprite_hires = c.hires;
        // Bank 0 keeps the pattern values as entries 1 to 4, and with no layer on, transparent
        // pixels show '.'.
        s.sprite(0, 0x8000, false, c.x, c.fine, c.y, static_cast<u8>(3 << 2 | c.mirror), 0x00);
        EXPECT_EQ(s.picture(0, c.line, 14, 1, KEYS), c.want);
    }
}

TEST(Sprites, EightBitPatternsAndBank) {
    Scene s;
    s.put(0x8000, {0x41, 0, 0x40});
    s.mode = MODE_DISPLAY | MODE_SPRITES;
    s.sprite_hires = true;
    // The bytes are full palette indexes, so 0x41 stays 'T' although bank 15 is set.
    s.sprite(0, 0x8000, true, 0, true, 0, 3 << 2, 0x0F);  // bank ignored for 8-bit
    s.put(0x9000, {0x01});
    // The sprite begins with a transparent pixel at x 4, so its 1 lands at x 5.
    s.sprite(1, 0x9000, false, 4, true, 0, 3 << 2, 0x04);  // bank 4: colour 0x41
    EXPECT_EQ(s.picture(0, 0, 6, 1, KEYS), Picture{"T.S..T"});
}

TEST(Sprites, LowerEntryWinsAndCollisionsNeedSharedGroups) {
    struct Case {
        u8 groups0, groups1;
        u8 collisions;
    };
    for (const Case& c : std::vector<Case>{{0x1, 0x3, 0x1}, {0x1, 0x2, 0x0}, {0xC, 0x4, 0x4}}) {
        SCOPED_TRACE(testing::Message() << int(c.groups0) << " " << int(c.groups1));
        Scene s;
        s.put(0x8000, {0x11, 0x11, 0x11, 0x11});  // colour 1 | bank
        s.mode = MODE_DISPLAY | MODE_SPRITES;
        // Entry 0 has priority 1, entry 1 priority 3. Doubled to 16 pixels, they cover x 0-15 and
        // 8-23 and overlap at 8-15. The collision byte gets the groups both share, 0xC & 0x4 =
        // 0x4, even though entry 1 is hidden there.
        s.sprite(0, 0x8000, false, 0, false, 0, static_cast<u8>(c.groups0 << 4 | 1 << 2), 0x04);
        s.sprite(1, 0x8000, false, 4, false, 0, static_cast<u8>(c.groups1 << 4 | 3 << 2), 0x05);
        // Entry 0 (colour 0x41) holds x 0-15 even against entry 1's priority 3.
        EXPECT_EQ(s.picture(0, 0, 24, 1, {{'S', COLOUR12[0x41]}, {'T', COLOUR12[0x51]}}),
                  Picture{"SSSSSSSSSSSSSSSSTTTTTTTT"});
        // Must come after picture, since drawing the row is what sets the byte.
        EXPECT_EQ(s.collisions, c.collisions);
    }
}

TEST(Sprites, AtMost32PerLineAndPriorityZeroIsOff) {
    Scene s;
    s.put(0x8000, {0x10});
    s.mode = MODE_DISPLAY | MODE_SPRITES;
    s.sprite_hires = true;
    s.sprite(0, 0x8000, false, 0, true, 0, 0, 0x04);  // priority 0: skipped, not counted
    for (u32 n = 1; n <= 33; ++n) s.sprite(n, 0x8000, false, n * 10, true, 0, 3 << 2, 0x04);
    s.sprite(34, 0x8000, false, 500, true, 100, 3 << 2, 0x04);  // off this line
    auto row = s.row(0);
    EXPECT_EQ(row[0], COLOUR12[BG]);
    EXPECT_EQ(row[320], COLOUR12[0x41]);  // the 32nd covering sprite
    EXPECT_EQ(row[330], COLOUR12[BG]);    // the 33rd is not drawn
}

TEST(Composition, TransparentLayerShowsEntryZeroNotTheBackground) {
    Scene s;
    s.a = LayerView{6, 0x100, 0, 0, 0, 0, 1024, 1024, 480};  // all bytes 0
    s.mode = MODE_DISPLAY | MODE_LAYER_A;
    EXPECT_EQ(s.picture(0, 0, 4, 1, KEYS), Picture{"0000"});
    // Memory and layer stay the same, so it is the mode bit, not the layer's contents, that swaps
    // the background for entry 0.
    s.mode = MODE_DISPLAY;
    EXPECT_EQ(s.picture(0, 0, 4, 1, KEYS), Picture{"...."});
}

// A text layer alone on a line goes straight to the screen; it must show
// what its layer output shows through the palette, whatever the cells,
// scroll, bank, blink and memory size.
TEST(Composition, TextLayerAloneShowsItsLayerOutput) {
    Scene s;
    std::mt19937 random(20261217);
    for (u8& b : s.memory) b = static_cast<u8>(random());
    // Random 32-bit colours are very unlikely to repeat, so a wrong index shows up as a wrong
    // pixel.
    for (Pixel& p : s.palette) p = random();
    s.mode = MODE_DISPLAY | MODE_LAYER_A;
    // Both bases run up to 0x1FFF, so with 0x1800 bytes a map or font can run past the end of
    // memory, or even start beyond it.
    for (u32 memory_size : {0x40000u, 0x1800u}) {
        for (int round = 0; round < 64; ++round) {
            // Bit 0 of the round picks 80 or 40 columns, bit 1 blinking and bit 2 the blink phase,
            // so 64 rounds give each of the eight combinations eight random set-ups. Scrolls up to
            // 699 and 499 go past the 640 x 480 screen and so test wrapping.
            const u8 mode = static_cast<u8>(round & 1) | (round & 2 ? LAYER_BLINK : 0);
            // Braces evaluate their values left to right, so the fixed seed gives the same fields
            // on every compiler.
            s.a = LayerView{mode, static_cast<u32>(random() % 0x2000), static_cast<u32>(random() % 0x2000),
                            static_cast<u16>(random() % 700), static_cast<u16>(random() % 500),
                            static_cast<u8>(random() % 16)};
            s.frame = round & 4 ? 16 : 0;
            const MemoryView view{s.memory.data(), memory_size};
            // Neither a second layer nor sprites are set, which leaves the text layer alone on the
            // line.
            LineSetup setup;
            setup.palette = &s.palette;
            setup.mode = s.mode;
            setup.background = BG;
            setup.layer_a = &s.a;
            setup.frame = s.frame;
            for (u32 line : {0u, 15u, 16u, 241u, 479u}) {
                std::array<u16, FRAME_WIDTH> layer;
                // Filled first so that a pixel draw_layer does not write counts as background in
                // the comparison below.
                layer.fill(LAYER_NONE);
                draw_layer(view, s.a, line, layer.data(), s.frame);
                std::array<Pixel, FRAME_WIDTH> shown{};
                compose_line(view, setup, line, shown.data());
                for (u32 x = 0; x < FRAME_WIDTH; ++x) {
                    // The low byte of a layer word is the palette index, so a transparent pixel of
                    // a lone layer shows entry 0.
                    const Pixel expected = layer[x] == LAYER_NONE ? s.palette[BG] : s.palette[layer[x] & 0xFF];
                    ASSERT_EQ(shown[x], expected) << "round " << round << " line " << line << " x " << x;
                }
            }
        }
    }
}

// Two text layers go straight to the screen where B's line is clear all
// along or opaque all along; they must show what composing the two layer
// outputs shows (a sprite table with no sprite on forces that), whatever
// the rows, blink, scroll and memory size.
TEST(Composition, TwoTextLayersShowTheirComposedOutput) {
    Scene s;
    std::mt19937 random(20261218);
    for (u8& b : s.memory) b = static_cast<u8>(random());
    for (Pixel& p : s.palette) p = random();
    // 512 zero bytes are 64 entries with priority 0, so the sprite stage can be turned on without
    // changing the picture.
    std::fill(s.memory.begin() + 0x7000, s.memory.begin() + 0x7200, 0);  // no sprite on
    // B's map at 0x8000, 30 rows: row 0 opaque, 1 clear, 2 blinks clear when
    // off, 3 blinks opaque when off, 4 one clear cell among opaque ones, 5
    // one opaque cell among clear ones, the rest as random memory has them.
    auto fill_row = [&](u32 row, u8 attr) {
        // The second byte of a cell is its attribute. Characters stay random, so rows count as
        // clear or opaque by their colours, not their glyphs.
        for (u32 cell = 0; cell < 80; ++cell) s.memory[0x8000 + row * 160 + cell * 2 + 1] = attr;
    };
    // With blinking, 0x8F is foreground 15 on background 0, so its off phase leaves the row clear;
    // 0xF0 is foreground 0 on background 7, so its off phase makes the row opaque all along. The
    // same row can therefore change kind with the frame.
    for (auto [row, attr] : {std::pair{0u, 0x12}, {1u, 0x00}, {2u, 0x8F}, {3u, 0xF0}, {4u, 0x34}, {5u, 0x00}})
        fill_row(row, static_cast<u8>(attr));
    // One odd cell near the right end here and one near the left end below: a test for a uniform
    // line has to look at the cells all along it.
    s.memory[0x8000 + 4 * 160 + 77 * 2 + 1] = 0x00;
    s.memory[0x8000 + 5 * 160 + 3 * 2 + 1] = 0x66;
    // The smaller size ends 81 bytes into 80-column row 3, so cell 40 keeps its character byte but
    // its attribute reads as 0xFF.
    for (u32 memory_size : {0x40000u, 0x8000u + 3 * 160 + 81}) {
        for (int round = 0; round < 32; ++round) {
            const u8 mode_b = static_cast<u8>(round & 1) | (round & 2 ? LAYER_BLINK : 0);
            // Bit 3 of the round makes A a mode 6 bitmap, so B is also drawn over a layer that is
            // not text; otherwise bit 2 picks A's columns.
            s.a = LayerView{static_cast<u8>(round & 8 ? 6 : (round >> 2) & 1), static_cast<u32>(random() % 0x2000),
                            static_cast<u32>(random() % 0x2000), static_cast<u16>(random() % 700),
                            static_cast<u16>(random() % 500), static_cast<u8>(random() % 16), 1024, 1024, 480};
            // Scroll y is a multiple of 16 up to 48, so B starts at the top of one of its cell
            // rows 0 to 3.
            s.b = LayerView{mode_b, 0x8000, static_cast<u32>(random() % 0x2000), static_cast<u16>(random() % 700),
                            static_cast<u16>(16 * (random() % 4)), static_cast<u8>(random() % 16)};
            const MemoryView view{s.memory.data(), memory_size};
            for (u8 mode : {MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B, MODE_DISPLAY | MODE_LAYER_B}) {
                LineSetup setup;
                setup.palette = &s.palette;
                setup.mode = mode;
                setup.background = BG;
                setup.layer_a = &s.a;
                setup.layer_b = &s.b;
                setup.sprite_table = 0x7000;
                for (u64 frame : {0u, 16u}) {
                    setup.frame = frame;
                    // 7 shares no factor with the 16-line cell, so the lines fall on changing
                    // glyph rows: 0, 7, 14, 5 and so on.
                    for (u32 line = 0; line < 480; line += 7) {
                        std::array<Pixel, FRAME_WIDTH> shown{}, composed{};
                        // The pass before left MODE_SPRITES in mode, so it is restored here, as
                        // sprites_enabled is after the second call. Otherwise both pictures would
                        // come from the composing path and the comparison would prove nothing.
                        setup.mode = mode;
                        compose_line(view, setup, line, shown.data());
                        setup.mode = mode | MODE_SPRITES;
                        setup.sprites_enabled = true;
                        compose_line(view, setup, line, composed.data());
                        setup.sprites_enabled = false;
                        ASSERT_EQ(shown, composed) << "round " << round << " mode " << int(mode) << " frame "
                                                   << frame << " line " << line << " size " << memory_size;
                    }
                }
            }
        }
    }
}

TEST(Layers, ReadsPastTheEndOfMemoryAreSafe) {
    // Every mode with its bases at the last byte: reads past the end are 0xFF.
    std::vector<u8> mem(16, 0);
    // Goes through the eight modes, with bits 3 to 6 of the mode byte set as well. Outside mode 6
    // the test just needs draw_layer to return.
    for (u8 mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(int(mode));
        LayerView l{static_cast<u8>(mode | 0x78), 15, 15, 1023, 1023, 15, 1280, 1024, 480};
        std::array<u16, FRAME_WIDTH> out;
        out.fill(LAYER_NONE);
        draw_layer({mem.data(), 16}, l, 479, out.data(), 0);
        if (mode == 6) {
            // The whole word must equal 255, so a byte from past the end counts as an ordinary
            // pixel and not as LAYER_NONE or a transparent one.
            EXPECT_EQ(out[100], 255);  // beyond memory: index 255
        }
    }
}

}  // namespace
}  // namespace qze::emu
