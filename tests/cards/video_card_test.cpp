#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cards/Splash.h"
#include "cards/VideoCard.h"
#include "core/decoder.h"
#include "picture.h"
#include "tests/support/temp_folder.h"

namespace qze::emu {
namespace {

using test::Picture;

constexpr u64 LINE_DOTS = 800;
constexpr u64 FRAME_DOTS = 800 * 525;
// The dot at which line 480 of frame n (1, 2, ...) begins.
constexpr u64 frame_end(u64 n) { return 480 * LINE_DOTS + (n - 1) * FRAME_DOTS; }

struct Card {
    std::unique_ptr<VideoCard> card = std::make_unique<VideoCard>();
    VideoCard& c = *card;

    void run_to(u64 dots) { c.sync(VideoCard::DOT.to_master(dots)); }
    void frames(u64 n) { run_to(frame_end(c.frame_counter() + n)); }
    void reg16(u32 reg, u16 v) {
        c.write(reg, static_cast<u8>(v));
        c.write(reg + 1, static_cast<u8>(v >> 8));
    }
    void vram(u32 at, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) c.vram_poke(at++, b);
    }
    Picture picture(u32 x0, u32 y0, u32 w, u32 h, const test::Legend& legend) const {
        return test::frame_picture(c.frame(), x0, y0, w, h, legend);
    }
};

class FakeApple final : public AppleScreen {
public:
    bool on = false;
    u32 lines = 0;
    bool apple_mode() override { return on; }
    void draw_line(MemoryView rom, u32 glyphs, u64, u32, Pixel* out) override {
        ++lines;
        std::fill(out, out + FRAME_WIDTH, COLOUR12[rom.at(glyphs)]);
    }
};

TEST(VideoCardRegisters, WritesAreMaskedAndUnlistedRegistersReadZero) {
    struct Case {
        u32 reg;
        u8 written;
        u8 read;
    };
    const std::vector<Case> cases = {
        {0, 0xFF, 0x0F},  {1, 0xAB, 0xAB},  {2, 0xFF, 0x00},  {3, 0xFF, 0x00},  {4, 0xFF, 0x07},
        {9, 0xFF, 0x01},  {10, 0x12, 0x12}, {11, 0x34, 0x34}, {12, 0x56, 0x56}, {13, 0x78, 0x78},
        {14, 0xFF, 0x01}, {15, 0xFF, 0x00}, {16, 0xFF, 0xFF}, {17, 0x9A, 0x9A}, {21, 0xFF, 0xFF},
        {22, 0xFF, 0x03}, {23, 0xFF, 0xFF}, {24, 0xFF, 0x03}, {25, 0xFF, 0x0F}, {26, 0xFF, 0x00},
        {31, 0xFF, 0x00}, {32, 0xC5, 0xC5}, {38, 0xFF, 0x03}, {40, 0xFF, 0x03}, {41, 0xFF, 0x0F},
        {42, 0xFF, 0x00}, {47, 0xFF, 0x00}, {49, 0xAB, 0xAB}, {60, 0x34, 0x34}, {62, 0xFF, 0x07},
        {63, 0x00, 0x20}, {64, 0xFF, 0x00}, {126, 0xFF, 0x00}, {127, 0x00, 0x92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        Card t;
        t.c.write(c.reg, c.written);
        EXPECT_EQ(t.c.read(c.reg), c.read);
        EXPECT_EQ(t.c.peek(c.reg + 128), c.read);  // offsets repeat every 128
    }
}

TEST(VideoCardRegisters, ResetRestoresApertureIncrementAndClearsTheRest) {
    Card t;
    t.frames(1);
    for (u32 r = 0; r < 64; ++r) t.c.write(r, 0xFF);
    t.c.vram_poke(5, 0x77);
    t.c.reset();
    const u8 want[] = {0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0};
    for (u32 r = 0; r < sizeof want; ++r) {
        SCOPED_TRACE(r + 48);
        EXPECT_EQ(t.c.peek(48 + r), want[r]);
    }
    for (u32 r : {0, 1, 4, 9, 10, 14, 16, 25, 32, 41}) EXPECT_EQ(t.c.peek(r), 0) << r;
    EXPECT_EQ(t.c.frame_counter(), 1u);  // the beam, frames and memory stay
    EXPECT_EQ(t.c.vram_peek(5), 0x77);
    EXPECT_EQ(t.c.line(), 480u);
}

TEST(VideoCardMemory, DataPortWalksByTheIncrementBothWays) {
    Card t;
    t.vram(256, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
    t.c.write(56, 2);
    t.c.write(57, 1);
    t.c.write(58, 0);
    EXPECT_EQ(t.c.peek(59), 0xA2);  // a peek leaves the pointer
    EXPECT_EQ(t.c.read(59), 0xA2);
    EXPECT_EQ(t.c.read(59), 0xA3);
    EXPECT_EQ(t.c.read(59), 0xA4);
    EXPECT_EQ(t.c.peek(56), 5);

    t.c.write(62, 4);  // decrement
    EXPECT_EQ(t.c.read(59), 0x00);
    EXPECT_EQ(t.c.read(59), 0xA4);
    EXPECT_EQ(t.c.read(59), 0xA3);

    t.c.write(62, 0);
    t.c.write(60, 2);  // increment 2
    t.c.write(56, 0x10);
    t.c.write(57, 0);
    t.c.write(59, 0x11);
    t.c.write(59, 0x22);
    EXPECT_EQ(t.c.vram_peek(0x10), 0x11);
    EXPECT_EQ(t.c.vram_peek(0x12), 0x22);
    EXPECT_EQ(t.c.vram_peek(0x11), 0x00);
}

TEST(VideoCardMemory, PointerWrapsInsideMemoryAndRunsOnBeyondIt) {
    struct Case {
        const char* name;
        u32 pointer;
        u16 increment;
        bool down;
        u32 after;
    };
    const std::vector<Case> cases = {
        {"last byte up wraps to 0", 0x1FFFFF, 1, false, 0x000000},
        {"0 down wraps to the last byte", 0x000000, 1, true, 0x1FFFFF},
        {"beyond memory moves on", 0x200000, 0x10, false, 0x200010},
        {"beyond memory down", 0x200000, 0x10, true, 0x1FFFF0},
        {"top of 24 bits wraps", 0xFFFFFF, 2, false, 0x000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card t;
        t.c.write(56, static_cast<u8>(c.pointer));
        t.c.write(57, static_cast<u8>(c.pointer >> 8));
        t.c.write(58, static_cast<u8>(c.pointer >> 16));
        t.reg16(60, c.increment);
        t.c.write(62, c.down ? 4 : 0);
        u8 v = t.c.read(59);
        if (c.pointer >= VideoCard::MEMORY_SIZE) {
            EXPECT_EQ(v, 0xFF);
        }
        u32 p = t.c.peek(56) | t.c.peek(57) << 8 | t.c.peek(58) << 16;
        EXPECT_EQ(p, c.after);
    }
    // A store beyond memory is dropped.
    Card t;
    t.c.write(58, 0x20);
    t.c.write(59, 0x55);
    for (u32 a : {0u, 0x1FFFFFu}) EXPECT_EQ(t.c.vram_peek(a), 0);
}

TEST(VideoCardMemory, DmaFollowsTheDirectionBit) {
    Card t;
    t.vram(0x100, {0x11, 0x22, 0x33});
    t.c.write(57, 1);
    EXPECT_FALSE(t.c.dma_request());
    t.c.write(62, 1);  // request, bus to video memory
    EXPECT_TRUE(t.c.dma_request());
    EXPECT_EQ(t.c.dma_read8(false), 0xFF);
    EXPECT_EQ(t.c.dma_read16(false), 0xFFFF);
    t.c.dma_write8(0x44, false);
    t.c.dma_write16(0x6655, true);
    EXPECT_EQ(t.c.vram_peek(0x100), 0x44);
    EXPECT_EQ(t.c.vram_peek(0x101), 0x55);
    EXPECT_EQ(t.c.vram_peek(0x102), 0x66);

    t.c.write(56, 0);
    t.c.write(62, 3);  // video memory to the bus
    t.c.dma_write8(0x99, false);
    EXPECT_EQ(t.c.dma_read8(false), 0x44);
    EXPECT_EQ(t.c.dma_read16(true), 0x6655);
    EXPECT_EQ(t.c.peek(56), 3);
    EXPECT_EQ(t.c.vram_peek(0x100), 0x44);
}

TEST(VideoCardMemory, ApertureMapsFourPagesAndClosesInAppleMode) {
    Card t;
    FakeApple apple;
    t.c.set_apple_screen(&apple);
    t.c.vram_poke(0x4005, 0x5A);
    EXPECT_EQ(t.c.aperture_read(0x4005), 0x5A);  // page register 1 = 1 after reset
    t.reg16(48, 0x7F);                           // page 0 -> 0x1FC000
    t.c.aperture_write(0x0003, 0x33);
    EXPECT_EQ(t.c.vram_peek(0x1FC003), 0x33);
    t.reg16(48, 0x80);  // past 2 MB
    EXPECT_EQ(t.c.aperture_read(0x0003), 0xFF);
    t.c.aperture_write(0x0003, 0x44);
    apple.on = true;
    EXPECT_EQ(t.c.aperture_read(0x4005), 0xFF);
    t.c.aperture_write(0x4005, 0x00);
    apple.on = false;
    EXPECT_EQ(t.c.aperture_read(0x4005), 0x5A);
}

TEST(VideoCardBeam, FramesCompleteWhenLine480Begins) {
    Card t;
    EXPECT_EQ(t.c.next_event(), VideoCard::DOT.to_master(frame_end(1)));
    t.run_to(frame_end(1) - 1);
    EXPECT_EQ(t.c.frame_counter(), 0u);
    EXPECT_EQ(t.c.peek(8) & 0x80, 0);
    EXPECT_EQ(t.c.line(), 479u);
    t.run_to(frame_end(1));
    EXPECT_EQ(t.c.frame_counter(), 1u);
    EXPECT_EQ(t.c.peek(8) & 0x80, 0x80);
    EXPECT_EQ(t.c.next_event(), VideoCard::DOT.to_master(frame_end(2)));
    t.run_to(frame_end(2) - 1);
    EXPECT_EQ(t.c.frame_counter(), 1u);
    t.run_to(frame_end(2));
    EXPECT_EQ(t.c.frame_counter(), 2u);
    // Line 524 wraps to 0; the current line shows in registers 6 and 7.
    t.run_to(frame_end(2) + 45 * LINE_DOTS + 3);
    EXPECT_EQ(t.c.line(), 0u);
    EXPECT_EQ(t.c.dot(), 3u);
    t.run_to(frame_end(2) + 45 * LINE_DOTS + 300 * LINE_DOTS);
    EXPECT_EQ(t.c.peek(6), 300 & 0xFF);
    EXPECT_EQ(t.c.peek(7), 1);
}

TEST(VideoCardBeam, NothingHappensBeforeTheNextEventOrBackwards) {
    Card t;
    t.run_to(639);
    EXPECT_EQ(t.c.dot(), 0u);  // no event reached yet
    t.run_to(1000);
    EXPECT_EQ(t.c.line(), 1u);
    EXPECT_EQ(t.c.dot(), 200u);
    t.c.sync(0);
    EXPECT_EQ(t.c.line(), 1u);
}

TEST(VideoCardBeam, LineCompareAndFrameInterrupts) {
    Card t;
    t.c.write(6, 44);
    t.c.write(7, 1);  // line 300
    t.run_to(300 * LINE_DOTS - 1);
    EXPECT_EQ(t.c.peek(5), 0);
    t.run_to(300 * LINE_DOTS);
    EXPECT_EQ(t.c.peek(5), VideoCard::IRQ_LINE);
    EXPECT_FALSE(t.c.irq());
    t.c.write(4, VideoCard::IRQ_LINE);
    EXPECT_TRUE(t.c.irq());
    t.c.write(5, VideoCard::IRQ_LINE);
    EXPECT_FALSE(t.c.irq());
    t.run_to(frame_end(1));
    EXPECT_EQ(t.c.peek(5), VideoCard::IRQ_FRAME);

    // 600 lies beyond line 524: it never matches.
    t.c.write(5, 0xFF);
    t.c.write(6, 0x58);
    t.c.write(7, 2);
    t.frames(2);
    EXPECT_EQ(t.c.peek(5), VideoCard::IRQ_FRAME);
}

TEST(VideoCardBeam, DecoderRunsTheBeamAndSeesTheFrameInterrupt) {
    Decoder dec;
    VideoCard card;
    ASSERT_TRUE(dec.map({0xC000, 0xC07F, &card, 255, 0, true}));
    dec.write(0xC004, VideoCard::IRQ_FRAME);
    const u64 due = VideoCard::DOT.to_master(frame_end(1));
    const u64 cycle = (due + 34) / 35;  // the default clock: 35 ticks a cycle
    u64 seen = 0;
    for (u64 n = 0; n < cycle + 10 && !seen; ++n) {
        dec.idle();
        if (dec.service()) seen = dec.counter();
    }
    EXPECT_EQ(seen, cycle);
    EXPECT_EQ(dec.read(0xC008) & 0x80, 0x80);
    dec.write(0xC005, VideoCard::IRQ_FRAME);
    EXPECT_FALSE(dec.service());
}

TEST(VideoCardPicture, TextFrameFromRegistersWithLatchedPages) {
    Card t;
    // Palette at page 0x10: entry i = 12-bit colour i.
    for (u32 i = 0; i < 256; ++i) t.vram(0x1000 + 2 * i, {static_cast<u8>(i), 0});
    t.vram(0x2000 + 0x41 * 16, {0xF0, 0x0F});  // glyph rows 0 and 1 of 'A'
    t.vram(0x3000, {0x41, 0x21, 0x41, 0x03});  // two cells at map page 0x30
    t.reg16(10, 0x10);
    t.reg16(17, 0x30);
    t.reg16(19, 0x20);
    t.c.write(1, 9);  // background
    t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
    const test::Legend keys = test::index_legend({{'.', 9}, {'0', 0}, {'1', 1}, {'2', 2}, {'3', 3},
                                                  {'a', 0x11}, {'b', 0x12}, {'c', 0x13}});
    // The pages are latched at line 480, so the first frame shows a zero map.
    t.frames(1);
    t.frames(1);
    EXPECT_EQ(t.picture(0, 0, 18, 3, keys),
              (Picture{"111122223333000000", "222211110000333300", "222222220000000000"}));
    // Palette bank and mode are read live; scroll waits for the next latch.
    t.c.write(25, 1);
    t.reg16(21, 4);
    t.frames(1);
    EXPECT_EQ(t.picture(0, 0, 18, 1, keys), (Picture{"aaaabbbbcccc000000"}));
    t.frames(1);
    EXPECT_EQ(t.picture(0, 0, 18, 1, keys), (Picture{"bbbbcccc0000000000"}));
    // Display off: black.
    t.c.write(0, MODE_LAYER_A);
    t.frames(1);
    EXPECT_EQ(t.picture(0, 0, 4, 1, {{'k', BLACK}}), (Picture{"kkkk"}));
}

TEST(VideoCardPicture, DirectColourBitmapFromRegisters) {
    Card t;
    t.reg16(17, 0x100);  // map at 0x10000
    t.vram(0x10000 + 1280 * 2, {0x00, 0x0F, 0x00, 0x80, 0xF0, 0x00});
    t.c.write(16, 7);
    t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
    t.frames(2);
    const test::Legend keys = {{'R', COLOUR12[0xF00]}, {'G', COLOUR12[0x0F0]}, {'0', COLOUR12[0]}};
    // Palette page 0 holds the bitmap's zeros: entry 0 is black.
    EXPECT_EQ(t.picture(0, 1, 4, 3, keys), (Picture{"0000", "R0G0", "0000"}));
}

TEST(VideoCardPicture, LayerBAndSpriteResolutionFromRegisters) {
    Card t;
    for (u32 i = 0; i < 256; ++i) t.vram(0x1000 + 2 * i, {static_cast<u8>(i), 0});
    t.reg16(10, 0x10);
    t.c.write(32, 5);       // layer B: 1 bit per pixel
    t.reg16(33, 0x200);     // map at 0x20000, 80 bytes a row
    t.reg16(39, 1);         // scroll y: line 0 shows row 1
    t.c.write(41, 2);       // palette bank 2
    t.vram(0x20000 + 80, {0x81});
    t.reg16(12, 0x40);      // sprite table at 0x4000, pattern at 0x100
    t.vram(0x100, {0x10});
    t.vram(0x4000, {0x01, 0x00, 3, 0x80, 0, 0, 3 << 2, 0x04});
    t.c.write(14, 1);       // 640-pixel sprites
    t.c.write(0, MODE_DISPLAY | MODE_LAYER_B | MODE_SPRITES);
    t.frames(2);
    const test::Legend keys = test::index_legend({{'0', 0}, {'r', 0x21}, {'T', 0x41}});
    EXPECT_EQ(t.picture(0, 0, 10, 1, keys), (Picture{"r00T000r00"}));
    t.c.write(14, 0);  // 320-pixel sprites: the same sprite doubles from x 6
    t.frames(1);
    EXPECT_EQ(t.picture(0, 0, 10, 1, keys), (Picture{"r00000TT00"}));
}

TEST(VideoCardPicture, SpriteCollisionsLatchAtLine480) {
    Card t;
    t.reg16(12, 0x40);  // sprite table at 0x4000
    t.vram(0x100, {0x11, 0x11, 0x11, 0x11});
    // Two 8 x 8 sprites at (0, 0) and (4, 0) with groups 1 and 3, pattern at 0x100.
    t.vram(0x4000, {0x01, 0x00, 0, 0, 0, 0, 0x14, 0x00});
    t.vram(0x4008, {0x01, 0x00, 4, 0, 0, 0, 0x3C, 0x00});
    t.c.write(0, MODE_DISPLAY | MODE_SPRITES);
    t.c.write(4, VideoCard::IRQ_COLLISION);
    t.frames(1);  // table latched
    EXPECT_EQ(t.c.peek(8) & 0x0F, 0);
    t.frames(1);
    EXPECT_EQ(t.c.peek(8) & 0x0F, 1);
    EXPECT_EQ(t.c.peek(5) & 5, VideoCard::IRQ_FRAME | VideoCard::IRQ_COLLISION);
    EXPECT_TRUE(t.c.irq());
}

TEST(VideoCardPicture, AppleModeTakesPrecedenceWithTheCharacterRom) {
    Card t;
    FakeApple apple;
    t.c.set_apple_screen(&apple);
    t.c.vram_poke(VideoCard::CHAR_ROM, 0x0F);  // blue
    t.c.write(0, MODE_DISPLAY);
    t.c.write(9, 1);
    apple.on = true;
    t.frames(2);
    EXPECT_EQ(apple.lines, 960u);
    EXPECT_EQ(t.c.frame()[0], COLOUR12[0x00F]);
}

TEST(VideoCardPicture, NowShowsTheLinesDrawnOverTheFrameBefore) {
    for (bool apple_mode : {false, true}) {
        SCOPED_TRACE(apple_mode ? "Apple IIe screen" : "the card's own");
        Card t;
        FakeApple apple;
        for (u32 i = 0; i < 256; ++i) t.vram(0x1000 + 2 * i, {static_cast<u8>(i), 0});
        t.reg16(10, 0x10);
        t.c.write(1, 9);
        t.c.write(0, MODE_DISPLAY);
        t.c.set_apple_screen(&apple);
        apple.on = apple_mode;
        t.c.vram_poke(VideoCard::CHAR_ROM, 9);
        t.frames(2);
        // In the blank after frame 2 the picture changes; frame 3 draws it.
        if (apple_mode)
            t.c.vram_poke(VideoCard::CHAR_ROM, 5);
        else
            t.c.write(1, 5);
        const u64 line0 = frame_end(2) + 45 * LINE_DOTS;
        std::vector<Pixel> now(FRAME_PIXELS);
        auto column = [&](u32 y0, u32 rows) {
            t.c.picture_now(now.data());
            return test::frame_picture(now.data(), 0, y0, 1, rows, test::index_legend({{'5', 5}, {'9', 9}}));
        };
        t.run_to(line0 + 100 * LINE_DOTS + 639);
        EXPECT_EQ(column(98, 4), (Picture{"5", "5", "9", "9"})) << "lines 0-99 drawn";
        t.run_to(line0 + 100 * LINE_DOTS + 640);
        EXPECT_EQ(column(98, 4), (Picture{"5", "5", "5", "9"})) << "line 100 drawn at dot 640";
        EXPECT_EQ(column(0, 1), (Picture{"5"}));
        EXPECT_EQ(column(479, 1), (Picture{"9"}));
        EXPECT_EQ(t.c.frame()[0], COLOUR12[9]) << "the last completed frame is unchanged";
        t.run_to(frame_end(3) + 1);
        t.c.picture_now(now.data());
        EXPECT_TRUE(std::equal(now.begin(), now.end(), t.c.frame())) << "in the blank: the frame just completed";
        EXPECT_EQ(column(479, 1), (Picture{"5"}));
    }
}

// Lines kept from an earlier frame against every line composed afresh,
// frame by frame, through changes of every kind landing anywhere in a frame.
TEST(VideoCardPicture, KeptLinesMatchFreshComposition) {
    struct Side {
        Card t;
        FakeApple apple;
        u64 dots = 0;
        explicit Side(bool cache) {
            t.c.set_line_cache(cache);
            t.c.set_apple_screen(&apple);
        }
        void lines(u32 n) {
            dots += n * LINE_DOTS;
            t.run_to(dots);
        }
        void frame() {
            for (const u64 count = t.c.frame_counter(); t.c.frame_counter() == count;) lines(1);
        }
        // The data port from `at` on, one byte after another.
        void port(u32 at, std::initializer_list<u8> bytes) {
            t.c.write(56, static_cast<u8>(at));
            t.c.write(57, static_cast<u8>(at >> 8));
            t.c.write(58, static_cast<u8>(at >> 16));
            for (u8 b : bytes) t.c.write(59, b);
        }
    };
    Side kept(true), fresh(false);
    constexpr u32 PALETTE = 0x1000, OTHER_PALETTE = 0x1200, MAP = 0x2000, FONT = 0x4000;
    constexpr u32 TILE_MAP = 0x90000, TILES = 0xA0000, SPRITES = 0xB0000, PATTERNS = 0xC0000, BITMAP = 0x100000;
    // A text map and a palette whose pages run past the end of memory.
    constexpr u32 END_MAP = 0x1FFE00, END_PALETTE = 0x1FFF00;
    constexpr u8 SHOW_ALL = MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B | MODE_SPRITES;
    auto fill = [](Side& s, u32 at, u32 n, auto value) {
        for (u32 i = 0; i < n; ++i) s.t.c.vram_poke(at + i, static_cast<u8>(value(i)));
    };
    struct Step {
        std::string what;
        std::function<void(Side&)> act;
        u32 frames;
    } steps[] = {
        {"memory filled",
         [&](Side& s) {
             fill(s, PALETTE, 512, [](u32 i) { return i * 37 + 5; });
             fill(s, OTHER_PALETTE, 512, [](u32 i) { return i * 11 + 1; });
             // Text with two blinking cells, on rows 1 and 21.
             fill(s, MAP, 4800, [](u32 i) {
                 const u32 cell = i / 2;
                 return i & 1 ? (cell == 85 || cell == 1700 ? 0xB4 : 0x1F + cell % 5 * 0x10) : cell * 7 + 32;
             });
             fill(s, FONT, 4096, [](u32 i) { return (i * 29) ^ (i >> 4); });
             fill(s, BITMAP, 1280 * 480, [](u32 i) { return (i % 1024 < 300) ? 0 : i % 1024 + i / 1024; });
             fill(s, TILE_MAP, 2048, [](u32 i) { return i & 1 ? 0x10 : i * 3; });
             fill(s, TILES, 32 * 1024, [](u32 i) { return i % 7 ? 0x1F : 0xE2; });
             fill(s, PATTERNS, 4096, [](u32 i) { return i % 3 ? 0x3C : 0x0F; });
         },
         1},
        {"blinking text on layer A",
         [](Side& s) {
             s.t.reg16(10, PALETTE >> 8);
             s.t.reg16(17, MAP >> 8);
             s.t.reg16(19, FONT >> 8);
             s.t.c.write(16, LAYER_BLINK);
             s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
         },
         36},
        {"characters through the data port", [](Side& s) { s.port(MAP + 2 * 85, {'Q', 0x9E, 'Z', 0x2C}); }, 2},
        {"characters through the aperture",
         [](Side& s) {
             s.t.c.write(48, static_cast<u8>(MAP >> 14));  // page 0 of the aperture holds the map
             s.t.c.aperture_write((MAP & 0x3FFF) + 2 * 400, 'W');
         },
         2},
        {"a palette entry by DMA",
         [](Side& s) {
             s.port(PALETTE + 2 * 0x0F, {});
             s.t.c.write(62, 1);
             s.t.c.dma_write8(0x34, false);
             s.t.c.dma_write8(0x02, true);
             s.t.c.write(62, 0);
         },
         2},
        {"a palette entry from the console", [](Side& s) { s.t.c.vram_command({"1008", "=", "00", "0F"}); }, 2},
        {"scrolled", [](Side& s) { s.t.reg16(21, 3); s.t.reg16(23, 21); }, 2},
        {"glyph rows rewritten while shown",
         [](Side& s) {
             s.port(FONT + 'A' * 16, {0xFF, 0x81, 0x81, 0xFF, 0x00, 0x3C, 0x42, 0x81});
             s.lines(150);
             s.port(FONT + 0xF3 * 16 + 9, {0x5A});
         },
         2},
        {"a character through the data port standing still",
         [](Side& s) {
             s.t.c.write(60, 0);
             s.port(MAP + 2 * 900, {'a', 'b', 0xF3});
             s.t.c.write(60, 1);
         },
         2},
        {"glyph rows by 16-bit DMA",
         [](Side& s) {
             s.port(FONT + 0x90 * 16 + 3, {});
             s.t.c.write(62, 1);
             s.t.c.dma_write16(0x55AA, false);
             s.t.c.dma_write16(0x0FF0, true);
             s.t.c.write(62, 0);
         },
         2},
        {"map and palette at the end of memory",
         [](Side& s) {
             s.t.reg16(10, END_PALETTE >> 8);
             s.t.reg16(17, END_MAP >> 8);
             s.t.reg16(23, 0);
         },
         2},
        {"their bytes in memory written while shown",
         [](Side& s) {
             s.port(END_MAP + 2 * 85, {'H', 0x1E, 'i', 0x7C});
             s.lines(40);
             s.port(END_PALETTE + 2 * 0x0E, {0x0F, 0x0A, 0xF0, 0x05});
             s.lines(40);
             s.port(END_MAP + 0x1FC, {'!', 0x2D, 'x', 0x3E, 'y', 0x4F});  // wraps to the start
         },
         2},
        {"the map and palette back", [](Side& s) { s.t.reg16(10, PALETTE >> 8); s.t.reg16(17, MAP >> 8); }, 2},
        // Row 1's second half lies on the map's next 256-byte page.
        {"a cell in a row's second half, on the next page, written while shown",
         [](Side& s) { s.port(MAP + 160 + 2 * 60, {'K', 0x5B}); }, 2},
        {"a bitmap on layer B",
         [](Side& s) {
             s.t.c.write(32, 6);
             s.t.reg16(33, BITMAP >> 8);
             s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B);
         },
         2},
        {"bitmap pixels written", [](Side& s) { s.port(BITMAP + 1024 * 200 + 10, {1, 2, 3, 4, 5, 6}); }, 2},
        {"layer B alone in 4-bit colour, with the background at its sides",
         [](Side& s) {
             s.t.c.write(32, 4);
             s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_B);
         },
         2},
        {"the background", [](Side& s) { s.t.c.write(1, 0x33); }, 2},
        {"layer B's bank", [](Side& s) { s.t.c.write(41, 3); }, 2},
        {"sprites that collide",
         [](Side& s) {
             s.port(SPRITES, {0x00, 0x0C, 100, 0x80, 40, 0, 3 << 2 | 0x10, 0x50});
             s.port(SPRITES + 8, {0x00, 0x8C, 50, 0x00, 20, 0, 2 << 2 | 0x30, 0x13});
             s.port(SPRITES + 16, {0x00, 0x0C, 200, 0x80, 200, 0, 3 << 2 | 0x40, 0xC0});  // tall, far down
             s.t.reg16(12, SPRITES >> 8);
             s.t.c.write(14, 1);
             s.t.c.write(0, SHOW_ALL);
         },
         3},
        {"a sprite moved", [](Side& s) { s.port(SPRITES + 2, {90}); }, 2},
        {"a sprite pattern rewritten", [](Side& s) { s.port(PATTERNS + 64, {0, 0, 0x99, 0x99}); }, 2},
        {"layer A turned to tiles",
         [](Side& s) {
             s.t.c.write(16, 2);
             s.t.reg16(17, TILE_MAP >> 8);
             s.t.reg16(19, TILES >> 8);
         },
         2},
        // Sprites may read any byte of memory, so their lines are composed
        // again after any write: off while the tiles' own reads are tried.
        {"sprites off", [](Side& s) { s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B); }, 2},
        {"tile pixels rewritten while shown",
         [](Side& s) {
             s.port(TILES + 102 * 32 + 4 * 3, {0x12, 0x34, 0x56, 0x78});
             s.lines(100);
             s.port(TILES + 200 * 32, {0x9A, 0xBC, 0xDE, 0xF0});
         },
         2},
        {"map entries rewritten while shown", [](Side& s) { s.port(TILE_MAP + 2 * 40, {0x21, 0x53, 0x35, 0x0C}); }, 2},
        {"16-pixel tiles of 8-bit pixels on a wide map",
         [](Side& s) { s.t.c.write(16, 2 | LAYER_TILE16 | LAYER_TILE8BPP | LAYER_MAP_WIDE); },
         2},
        {"their pixels rewritten while shown",
         [](Side& s) {
             s.port(TILES + 102 * 256 + 16 * 5, {7, 8, 9, 10, 11, 12, 13, 14});
             s.lines(100);
             s.port(TILES + 200 * 256 + 16 * 12 + 3, {0x40, 0x41, 0x42});
         },
         2},
        {"8-pixel tiles and sprites again",
         [](Side& s) {
             s.t.c.write(16, 2);
             s.t.c.write(0, SHOW_ALL);
         },
         2},
        {"layer A's bank", [](Side& s) { s.t.c.write(25, 5); }, 2},
        {"sprites in 320 cells", [](Side& s) { s.t.c.write(14, 0); }, 2},
        {"another palette page", [](Side& s) { s.t.reg16(10, OTHER_PALETTE >> 8); }, 2},
        // Each back frame keeps its lines, yet the frames shown take turns.
        {"palette pages in turn, a frame each", [](Side& s) { s.t.reg16(10, PALETTE >> 8); }, 1},
        {"and the other", [](Side& s) { s.t.reg16(10, OTHER_PALETTE >> 8); }, 1},
        {"and the first again", [](Side& s) { s.t.reg16(10, PALETTE >> 8); }, 1},
        {"and the other again", [](Side& s) { s.t.reg16(10, OTHER_PALETTE >> 8); }, 1},
        {"back to text",
         [](Side& s) {
             s.t.reg16(10, PALETTE >> 8);
             s.t.c.write(16, LAYER_BLINK);
             s.t.reg16(17, MAP >> 8);
             s.t.reg16(19, FONT >> 8);
         },
         2},
        {"the splash", [](Side& s) { s.t.c.write(9, 1); }, 3},
        {"the splash stopped", [](Side& s) { s.t.c.write(9, 0); }, 2},
        {"Apple IIe mode", [](Side& s) { s.apple.on = true; }, 2},
        {"back from Apple IIe mode", [](Side& s) { s.apple.on = false; }, 2},
        {"display off", [](Side& s) { s.t.c.write(0, 0); }, 2},
        {"display on", [](Side& s) { s.t.c.write(0, SHOW_ALL); }, 2},
        {"a raster split",
         [](Side& s) {
             s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_B);
             s.lines(100);
             s.t.c.write(0, SHOW_ALL);
         },
         2},
        {"registers reset", [](Side& s) { s.t.c.reset(); }, 2},
        {"shown again",
         [](Side& s) {
             s.t.reg16(10, PALETTE >> 8);
             s.t.reg16(17, MAP >> 8);
             s.t.reg16(19, FONT >> 8);
             s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
         },
         2},
        {"the beam restarted",
         [](Side& s) {
             s.t.c.restart(VideoCard::DOT.to_master(s.dots));
             s.t.reg16(10, PALETTE >> 8);
             s.t.reg16(17, MAP >> 8);
             s.t.reg16(19, FONT >> 8);
             s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
         },
         3},
    };
    // Every bitmap mode on layer B alone, scrolled, and its pixels written
    // while shown.
    struct Bitmap {
        u8 mode;
        u32 stride;
    };
    std::vector<Step> all(std::begin(steps), std::end(steps));
    for (const Bitmap b : {Bitmap{3, 256}, Bitmap{4, 256}, Bitmap{5, 80}, Bitmap{6, 1024}, Bitmap{7, 1280}}) {
        all.push_back({"bitmap mode " + std::to_string(b.mode) + ", scrolled",
                       [b](Side& s) {
                           s.t.c.write(32, b.mode);
                           s.t.reg16(33, BITMAP >> 8);
                           s.t.reg16(37, static_cast<u16>(b.mode * 37));
                           s.t.reg16(39, static_cast<u16>(b.mode * 13));
                           s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_B);
                       },
                       2});
        all.push_back({"bitmap mode " + std::to_string(b.mode) + ": pixels written while shown",
                       [b](Side& s) {
                           for (u32 row : {0u, 57u, 131u, 239u, 260u, 479u}) {
                               s.port(BITMAP + row * b.stride + 20, {0x11, 0x2E, 0xC3, 0x04, 0x95, 0x7F});
                               s.lines(60);
                           }
                       },
                       2});
    }
    // The firmware's margin mask: layer B's text, opaque on its first and
    // last rows and clear elsewhere, over the text.
    constexpr u32 MASK = 0x8000;
    all.push_back({"a mask over the text's margins",
                   [&](Side& s) {
                       fill(s, MASK, 4800, [](u32 i) { return i / 160 % 29 == 0 ? 0x11 : 0; });
                       s.t.c.write(32, 0);
                       s.t.reg16(33, MASK >> 8);
                       s.t.reg16(35, FONT >> 8);
                       s.t.reg16(37, 0);
                       s.t.reg16(39, 0);
                       s.t.c.write(41, 1);
                       s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B);
                   },
                   2});
    all.push_back({"cells written into the mask while shown",
                   [](Side& s) {
                       s.port(MASK + 160 * 12 + 2 * 30, {'M', 0x2E});  // a clear row no longer clear
                       s.lines(200);
                       s.port(MASK + 160 * 29 + 2 * 79, {0, 0});  // the bottom row no longer opaque
                   },
                   2});
    all.push_back({"the mask scrolled", [](Side& s) { s.t.reg16(39, 8); }, 2});
    all.push_back({"the mask's bank", [](Side& s) { s.t.c.write(41, 2); }, 2});
    all.push_back({"the mask's map moved", [](Side& s) { s.t.reg16(33, MAP >> 8); }, 2});
    test::StampWatch kept_stamps, fresh_stamps;
    u32 landing = 0;
    for (const Step& step : all) {
        SCOPED_TRACE(step.what);
        // Each change lands at another line of the frame.
        landing = (landing + 173) % 520;
        for (Side* s : {&kept, &fresh}) {
            s->lines(landing);
            step.act(*s);
        }
        for (u32 f = 0; f < step.frames; ++f) {
            kept.frame();
            fresh.frame();
            ASSERT_EQ(kept.t.c.frame_counter(), fresh.t.c.frame_counter());
            u32 wrong = 0, first = FRAME_PIXELS;
            for (u32 i = 0; i < FRAME_PIXELS; ++i)
                if (kept.t.c.frame()[i] != fresh.t.c.frame()[i] && wrong++ == 0) first = i;
            EXPECT_EQ(wrong, 0u) << "frame " << f << ", first at line " << first / FRAME_WIDTH;
            EXPECT_TRUE(kept_stamps.agrees(kept.t.c.frame(), kept.t.c.picture_stamp())) << "frame " << f;
            EXPECT_TRUE(fresh_stamps.agrees(fresh.t.c.frame(), fresh.t.c.picture_stamp())) << "frame " << f;
            EXPECT_EQ(kept.t.c.peek(5), fresh.t.c.peek(5)) << "frame " << f;
            EXPECT_EQ(kept.t.c.peek(8), fresh.t.c.peek(8)) << "frame " << f;
            // Cleared, so that each frame shows its own collisions.
            kept.t.c.write(5, 0xFF);
            fresh.t.c.write(5, 0xFF);
        }
    }
}

// A line whose set-up and memory stand still keeps its pixels; a write
// costs only the lines that read its 256-byte page (two frames each, one
// per back frame). The picture's stamp comes to rest the frame after the
// lines do, whether or not they came out as before.
TEST(VideoCardPicture, UnchangedLinesAreKept) {
    constexpr u32 PALETTE = 0x1000, MAP = 0x2000, FONT = 0x4000, BITMAP = 0x10000;
    struct Case {
        const char* what;
        u8 layer_mode;
        std::function<void(VideoCard&)> act;
        u32 fewest, most;  // lines composed again over two frames
    } cases[] = {
        {"text, nothing written", 0, [](VideoCard&) {}, 0, 0},
        {"text, memory no line reads", 0, [](VideoCard& c) { c.vram_poke(0x180000, 1); }, 0, 0},
        {"text, the mode written again", 0, [](VideoCard& c) { c.write(0, MODE_DISPLAY | MODE_LAYER_A); }, 0, 0},
        {"text, a cell of row 5", 0, [](VideoCard& c) { c.vram_poke(MAP + 5 * 160 + 40, 'X'); }, 2 * 16, 2 * 48},
        {"text, a glyph row", 0, [](VideoCard& c) { c.vram_poke(FONT + 'X' * 16 + 3, 0x81); }, 960, 960},
        {"text, the palette", 0, [](VideoCard& c) { c.vram_poke(PALETTE + 6, 0x12); }, 960, 960},
        {"text, the colour every cell shows", 0, [](VideoCard& c) { c.vram_poke(PALETTE, 0x12); }, 960, 960},
        {"bitmap, nothing written", 6, [](VideoCard&) {}, 0, 0},
        {"bitmap, a pixel of row 200", 6, [](VideoCard& c) { c.vram_poke(BITMAP + 200 * 1024 + 9, 7); }, 2, 2 * 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card t;
        t.reg16(10, PALETTE >> 8);
        t.reg16(17, (k.layer_mode ? BITMAP : MAP) >> 8);
        t.reg16(19, FONT >> 8);
        t.c.write(16, k.layer_mode);
        t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
        t.frames(3);
        const u64 before = t.c.kept_lines();
        const u64 stamp = t.c.picture_stamp();
        k.act(t.c);
        t.frames(2);
        const u64 composed = 2 * FRAME_HEIGHT - (t.c.kept_lines() - before);
        EXPECT_GE(composed, k.fewest);
        EXPECT_LE(composed, k.most);
        if (k.most == 0) {
            EXPECT_EQ(t.c.picture_stamp(), stamp) << "nothing drawn anew";
        }
        // A line kept after a write elsewhere is stamped current once, and
        // the write costs it nothing in the frames after.
        const u64 stamped = t.c.stamped_lines();
        t.frames(1);
        const u64 resting = t.c.picture_stamp();
        t.frames(2);
        EXPECT_EQ(t.c.picture_stamp(), resting);
        EXPECT_EQ(t.c.stamped_lines(), stamped);
    }
}

// The picture's stamp tells the viewer a frame is like the one before. A
// frame that drew only a few lines anew (up to four rows of text) and came
// out the same keeps it; one that drew more is taken as new, so that a
// picture in motion pays no compare.
TEST(VideoCardPicture, AStampStaysWhileAFewLinesComeOutTheSame) {
    constexpr u32 PALETTE = 0x1000, MAP = 0x2000, FONT = 0x4000;
    struct Case {
        const char* what;
        bool blink;
        std::function<void(VideoCard&, u32 frame)> act;  // before each frame
        u32 changes;                                      // of the stamp over 64 frames
    } cases[] = {
        {"a blinking cell", true, [](VideoCard&, u32) {}, 4},
        // Its 256 bytes of memory lie on three rows of text.
        {"a cell written the same each frame", false, [](VideoCard& c, u32) { c.vram_poke(MAP + 5 * 160, 'A'); }, 0},
        {"a cell changed each frame", false,
         [](VideoCard& c, u32 f) { c.vram_poke(MAP + 5 * 160, static_cast<u8>('B' - f % 2)); }, 64},
        {"every row written the same each frame", false,
         [](VideoCard& c, u32) {
             for (u32 row = 0; row < 30; ++row) c.vram_poke(MAP + row * 160, 'A');
         },
         64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Card t;
        for (u32 i = 0; i < 512; ++i) t.c.vram_poke(PALETTE + i, static_cast<u8>(i * 37 + 5));
        for (u32 i = 0; i < 4800; ++i) t.c.vram_poke(MAP + i, static_cast<u8>(i & 1 ? 0x1F : 'A'));
        if (k.blink) t.c.vram_poke(MAP + 3 * 160 + 1, 0xB4);
        for (u32 i = 0; i < 4096; ++i) t.c.vram_poke(FONT + i, static_cast<u8>((i * 29) ^ (i >> 4)));
        t.reg16(10, PALETTE >> 8);
        t.reg16(17, MAP >> 8);
        t.reg16(19, FONT >> 8);
        t.c.write(16, LAYER_BLINK);
        t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
        t.frames(4);
        test::StampWatch watch;
        u64 stamp = t.c.picture_stamp();
        u32 changes = 0;
        for (u32 f = 0; f < 64; ++f) {
            k.act(t.c, f);
            t.frames(1);
            EXPECT_TRUE(watch.agrees(t.c.frame(), t.c.picture_stamp())) << "frame " << f;
            changes += t.c.picture_stamp() != stamp;
            stamp = t.c.picture_stamp();
        }
        EXPECT_EQ(changes, k.changes);
    }
}

// At rest the machine wakes the card about once a frame, and a frame still
// as composed passes in one go. Whatever lands between two such wakes must
// show as it would line by line: the pixels, the collisions and the line
// interrupt of each frame against a card that composes every line.
TEST(VideoCardPicture, AFrameKeptWholeShowsWhatLandsInIt) {
    struct Side {
        Card t;
        FakeApple apple;
        explicit Side(bool cache) {
            t.c.set_line_cache(cache);
            t.c.set_apple_screen(&apple);
        }
        // Past the draw of line y of the frame under way, in one sync.
        void to_line(u32 y) { t.run_to(t.c.frame_counter() * FRAME_DOTS + y * LINE_DOTS + 700); }
    };
    constexpr u32 PALETTE = 0x1000, MAP = 0x2000, FONT = 0x4000, SPRITES = 0xB000, PATTERNS = 0xC000;
    constexpr u8 SHOW = MODE_DISPLAY | MODE_LAYER_A | MODE_SPRITES;
    auto set_up = [](Side& s) {
        VideoCard& c = s.t.c;
        for (u32 i = 0; i < 512; ++i) c.vram_poke(PALETTE + i, static_cast<u8>(i * 37 + 5));
        // Text with a blinking cell on row 3.
        for (u32 i = 0; i < 4800; ++i)
            c.vram_poke(MAP + i, static_cast<u8>(i & 1 ? (i / 2 == 250 ? 0xB4 : 0x1F) : i / 2 * 7 + 32));
        for (u32 i = 0; i < 4096; ++i) c.vram_poke(FONT + i, static_cast<u8>((i * 29) ^ (i >> 4)));
        for (u32 i = 0; i < 4096; ++i) c.vram_poke(PATTERNS + i, static_cast<u8>(i % 3 ? 0x3C : 0x0F));
        // Two sprites that overlap, on lines 300-315.
        s.t.vram(SPRITES, {0xC0, 0x00, 100, 0, 150, 0, 0x14, 0x00});
        s.t.vram(SPRITES + 8, {0xC0, 0x00, 104, 0, 150, 0, 0x3C, 0x00});
        s.t.reg16(10, PALETTE >> 8);
        s.t.reg16(12, SPRITES >> 8);
        s.t.reg16(17, MAP >> 8);
        s.t.reg16(19, FONT >> 8);
        c.write(16, LAYER_BLINK);
        c.write(6, 200);  // the line interrupt's line
        c.write(0, SHOW);
    };
    struct Case {
        const char* what;
        u32 line;  // where the beam is when it lands
        std::function<void(Side&)> act;
        u32 frames = 6;  // run after it
    } cases[] = {
        {"nothing, through a turn of the blink", 100, [](Side&) {}, 14},
        {"a cell below the beam", 10, [](Side& s) { s.t.c.vram_poke(MAP + 20 * 160 + 40, 'X'); }},
        {"a cell above the beam", 300, [](Side& s) { s.t.c.vram_poke(MAP + 5 * 160 + 40, 'X'); }},
        {"memory no line reads", 100, [](Side& s) { s.t.c.vram_poke(0x180000, 1); }},
        {"a palette entry", 100, [](Side& s) { s.t.c.vram_poke(PALETTE + 0x1F * 2, 0x44); }},
        {"a glyph row", 40, [](Side& s) { s.t.c.vram_poke(FONT + 'X' * 16 + 3, 0x81); }},
        {"the mode written again", 100, [](Side& s) { s.t.c.write(0, SHOW); }},
        {"scrolled", 100, [](Side& s) { s.t.reg16(21, 3); }},
        {"the background", 100, [](Side& s) { s.t.c.write(1, 0x33); }},
        {"sprites off", 100, [](Side& s) { s.t.c.write(0, MODE_DISPLAY | MODE_LAYER_A); }},
        {"a sprite moved off the other", 100, [](Side& s) { s.t.c.vram_poke(SPRITES + 2, 200); }},
        {"the line interrupt moved", 100, [](Side& s) { s.t.c.write(6, 20); }},
        {"Apple IIe mode", 100, [](Side& s) { s.apple.on = !s.apple.on; }},
        {"the splash", 100, [](Side& s) { s.t.c.write(9, 1); }},
        {"display off", 100, [](Side& s) { s.t.c.write(0, 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Side kept(true), fresh(false);
        for (Side* s : {&kept, &fresh}) {
            set_up(*s);
            // At rest, both back frames once kept whole, then into the next.
            s->t.frames(4);
            s->to_line(k.line);
            k.act(*s);
        }
        // Back from Apple IIe mode after a frame.
        for (u32 f = 0; f < k.frames; ++f) {
            if (f == 2 && kept.apple.on) kept.apple.on = fresh.apple.on = false;
            kept.t.frames(1);
            fresh.t.frames(1);
            const test::FrameDifference d = test::frame_difference(kept.t.c.frame(), fresh.t.c.frame());
            EXPECT_EQ(d.pixels, 0u) << "frame " << f << ", first at line " << d.first_line;
            EXPECT_EQ(kept.t.c.peek(5), fresh.t.c.peek(5)) << "frame " << f;
            EXPECT_EQ(kept.t.c.peek(8), fresh.t.c.peek(8)) << "frame " << f;
            kept.t.c.write(5, 0xFF);
            fresh.t.c.write(5, 0xFF);
        }
    }
}

TEST(VideoCardSplash, RunsThreeHundredFramesThenTheCardShowsItsOwnPicture) {
    Card t;
    t.c.write(9, 1);
    t.frames(1);  // line 480: the splash starts at count 0
    EXPECT_EQ(t.c.peek(9), 1);
    t.frames(1);
    std::array<Pixel, FRAME_WIDTH> want{};
    for (u32 y : {0u, 240u, 300u}) {
        SCOPED_TRACE(y);
        draw_splash_line(splash_rom::view(), 0, y, want.data());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), t.c.frame() + y * FRAME_WIDTH));
    }
    t.run_to(frame_end(300));
    EXPECT_EQ(t.c.peek(9), 1);
    t.run_to(frame_end(301));
    EXPECT_EQ(t.c.peek(9), 0);
    t.frames(1);
    EXPECT_EQ(t.c.frame()[240 * FRAME_WIDTH + 320], BLACK);  // display off again
}

TEST(VideoCardRestart, BeamStartsOverFromTheGivenTick) {
    Card t;
    t.c.write(0, MODE_DISPLAY);
    t.c.write(1, 1);
    t.vram(0, {0, 0, 0x0F, 0});  // palette entry 1 blue
    t.run_to(frame_end(1) + 1000);
    const u64 now = VideoCard::DOT.to_master(frame_end(1) + 1000);
    t.c.restart(now);
    EXPECT_EQ(t.c.frame()[0], BLACK);
    EXPECT_EQ(t.c.line(), 0u);
    EXPECT_EQ(t.c.peek(0), 0);
    EXPECT_EQ(t.c.next_event(), now + VideoCard::DOT.to_master(frame_end(1)));
    EXPECT_EQ(t.c.frame_counter(), 1u);
}

// Text layer A over a palette and a font, displayed; the cells `blinks`
// names blink.
template <typename Blinks>
void show_text(Card& t, Blinks&& blinks) {
    for (u32 i = 0; i < 512; ++i) t.c.vram_poke(0x1000 + i, static_cast<u8>(i * 37 + 5));
    for (u32 i = 0; i < 4800; ++i)
        t.c.vram_poke(0x2000 + i, static_cast<u8>(i & 1 ? (blinks(i / 2) ? 0xB4 : 0x1F) : i / 2 + 32));
    for (u32 i = 0; i < 4096; ++i) t.c.vram_poke(0x4000 + i, static_cast<u8>((i * 29) ^ (i >> 4)));
    t.reg16(10, 0x10);
    t.reg16(17, 0x20);
    t.reg16(19, 0x40);
    t.c.write(16, LAYER_BLINK);
    t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
}

// A viewer that saw the frame before need only look at the lines the card
// names: every line that differs from the last completed frame is among
// them, through a blink, a palette change and a restart; with lines kept, a
// picture at rest names none, and one cell's blink only its rows.
TEST(VideoCardFrames, TheLinesThatMayDifferFromTheFrameBeforeIncludeEveryOneThatDoes) {
    for (const bool cache : {true, false}) {
        SCOPED_TRACE(cache ? "kept" : "fresh");
        Card t;
        t.c.set_line_cache(cache);
        show_text(t, [](u32 cell) { return cell == 25 * 80 + 3; });  // one blinking cell, on text row 25
        std::vector<Pixel> before(t.c.frame(), t.c.frame() + FRAME_PIXELS);
        u32 quiet = 0, few = 0;
        for (u32 frame = 0; frame < 70; ++frame) {
            if (frame == 40) t.reg16(10, 0x30);  // another palette page: every line
            if (frame == 55) t.c.restart(VideoCard::DOT.to_master(frame_end(t.c.frame_counter()) + 1000));
            t.frames(1);
            u32 named = 0;
            for (u32 y = 0; y < FRAME_HEIGHT; ++y) {
                const bool differs = std::memcmp(before.data() + y * FRAME_WIDTH, t.c.frame() + y * FRAME_WIDTH,
                                                 FRAME_WIDTH * sizeof(Pixel)) != 0;
                if (differs) {
                    ASSERT_TRUE(t.c.line_may_differ(y)) << "frame " << frame << ", line " << y;
                }
                named += t.c.line_may_differ(y);
            }
            if (frame > 2 && frame < 40 && named == 0) ++quiet;
            if (frame > 2 && frame < 40 && named > 0 && named <= 16) ++few;
            std::copy_n(t.c.frame(), FRAME_PIXELS, before.begin());
        }
        if (!cache) continue;  // every line composed afresh may differ
        EXPECT_GE(quiet, 30u) << "frames at rest name no line";
        EXPECT_GE(few, 2u) << "the cell's blinks name its rows alone";
    }
}

// The card's own lines are drawn when it is next reached; the machine is
// woken only where an interrupt may rise, and for each Apple IIe line.
// The fuzzer puts one card through many short runs: after a restart of the
// beam, a card keeping lines and one composing afresh both show what a new
// card shows in its first frame, though the text blinked meanwhile.
TEST(VideoCardRestart, ARestartedBeamBlinksAsAfterPowerOnAndKeepsNoLine) {
    std::vector<Pixel> first(FRAME_PIXELS);
    for (const bool cache : {true, false}) {
        Card t;
        t.c.set_line_cache(cache);
        show_text(t, [](u32 cell) { return cell / 80 == 25; });  // cells blink on text row 25 alone
        t.frames(2);  // the first frame drawn from these registers
        if (cache) std::copy_n(t.c.frame(), FRAME_PIXELS, first.begin());
        // Frame 20 shows the text in the other phase. Frame 22 has another
        // palette page latched, is drawn into the other back frame and is
        // black down to line 300 when the beam restarts, the registers as
        // they were again.
        t.frames(18);
        EXPECT_NE(std::memcmp(first.data(), t.c.frame(), FRAME_PIXELS * sizeof(Pixel)), 0) << "no blink seen";
        t.reg16(10, 0x30);
        t.frames(1);
        t.reg16(10, 0x10);
        t.c.write(0, 0);
        const u64 restart = frame_end(21) + (45 + 300) * LINE_DOTS;
        t.run_to(restart);
        t.c.write(0, MODE_DISPLAY | MODE_LAYER_A);
        t.c.restart_beam(VideoCard::DOT.to_master(restart));
        EXPECT_EQ(t.c.line(), 0u);
        t.run_to(restart + 481 * LINE_DOTS);
        EXPECT_EQ(t.c.frame_counter(), 33u);
        u32 wrong = 0;
        for (u32 i = 0; i < FRAME_PIXELS; ++i) wrong += t.c.frame()[i] != first[i];
        EXPECT_EQ(wrong, 0u) << (cache ? "kept" : "fresh");
    }
}

TEST(VideoCardBeam, WakesTheMachineOnlyWhereSomethingMustHappenThen) {
    struct Case {
        const char* name;
        u64 line;  // where the beam is, at dot 700
        bool line_irq;
        u16 compare;
        bool apple;
        u64 wanted;
    } cases[] = {
        {"nothing on: line 480", 200, false, 300, false, frame_end(1)},
        {"the line interrupt's line first", 200, true, 300, false, 300 * LINE_DOTS},
        {"line 480 first", 200, true, 100, false, frame_end(1)},
        {"a line past 480", 490, true, 500, false, 500 * LINE_DOTS},
        {"a line of the next frame", 490, true, 100, false, FRAME_DOTS + 100 * LINE_DOTS},
        {"a line that never comes", 200, true, 600, false, frame_end(1)},
        {"the Apple IIe screen: the next line", 200, false, 300, true, 201 * LINE_DOTS},
    };
    for (const Case& c : cases) {
        Card t;
        EXPECT_EQ(t.c.late_wakes(), 0u) << "a fresh card";
        FakeApple apple;
        t.c.set_apple_screen(&apple);
        apple.on = c.apple;
        t.c.write(4, c.line_irq ? VideoCard::IRQ_LINE : 0);
        t.reg16(6, c.compare);
        t.run_to(c.line * LINE_DOTS + 700);
        EXPECT_EQ(t.c.next_event(), VideoCard::DOT.to_master(c.wanted)) << c.name;
        // The next line event is dot 640 of this line or the next line's start.
        EXPECT_EQ(t.c.late_wakes(), c.apple ? 0u : 1u) << c.name << ": a wake past line events, counted";
    }
}

TEST(VideoCardScreenshot, WritesAP6FileOfTheFrontBuffer) {
    Card t;
    t.vram(0, {0, 0, 0x34, 0x02});  // palette entry 1 = 0x234
    t.c.write(1, 1);
    t.c.write(0, MODE_DISPLAY);
    t.frames(2);
    test::TempFolder dir;
    const auto path = dir / "screen.ppm";
    ASSERT_TRUE(t.c.write_ppm(path.string()));
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n640 480\n255\n";
    ASSERT_EQ(data.size(), header.size() + 921600);
    EXPECT_EQ(data.substr(0, header.size()), header);
    EXPECT_EQ(data.substr(header.size(), 3), std::string("\x22\x33\x44"));
    EXPECT_FALSE(t.c.write_ppm((dir / "no-such-folder" / "x.ppm").string()));
}

TEST(VideoCardConsole, VramCommand) {
    const std::string usage =
        "vram ADDR [N] | vram ADDR = BYTE...: card memory, ADDR 24-bit hex, N decimal (1-4096)\n";
    struct Case {
        std::vector<std::string> words;
        std::string answer;
    };
    const std::string pad4 = std::string(48 - 12, ' ');
    const std::vector<Case> cases = {
        {{"1E0000", "4"}, "1E0000  51 5A 00 7E " + pad4 + " QZ.~\n"},
        {{"$1e0000", "1"}, "1E0000  51 " + std::string(45, ' ') + " Q\n"},
        {{"10"},
         "000010  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n"},
        {{"1E000F", "17"},
         "1E000F  20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00   ...............\n"
         "1E001F  00 " + std::string(45, ' ') + " .\n"},
        {{"FFFFFF", "2"}, "FFFFFF  FF 00 " + std::string(42, ' ') + " ..\n"},
        {{"0", "=", "12", "1G"}, "bad byte '1G'\n"},
        {{"0", "=", "123"}, "bad byte '123'\n"},
        {{}, usage},
        {{"0", "0"}, usage},
        {{"0", "4097"}, usage},
        {{"0", "x"}, usage},
        {{"1234567"}, usage},
        {{"G"}, usage},
        {{"$"}, usage},
        {{"0", "="}, usage},
        {{"0", "1", "2"}, usage},
    };
    Card t;
    t.vram(0x1E0000, {'Q', 'Z', 0, 0x7E});
    t.c.vram_poke(0x1E000F, ' ');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0] + " " + std::to_string(c.words.size()));
        EXPECT_EQ(t.c.vram_command(c.words), c.answer);
    }
    EXPECT_EQ(t.c.vram_peek(0), 0);  // the bad-byte command wrote nothing

    EXPECT_EQ(t.c.vram_command({"$20", "=", "$41", "42"}),
              "000020  41 42 " + std::string(42, ' ') + " AB\n");
    EXPECT_EQ(t.c.vram_peek(0x21), 0x42);
    // Bytes beyond the 2 MB read 0xFF and are not written; addresses wrap at 24 bits.
    EXPECT_EQ(t.c.vram_command({"FFFFFF", "=", "1", "2"}),
              "FFFFFF  FF 02 " + std::string(42, ' ') + " ..\n");
    EXPECT_EQ(t.c.vram_peek(0), 2);
}

}  // namespace
}  // namespace qze::emu
