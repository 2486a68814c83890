#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cards/AppleScreen.h"
#include "picture.h"

namespace qze::emu {
namespace {

using test::Picture;

// Keys: '.' black, '#' white, and hex digits for the IIe colours by number.
test::Legend apple_legend() {
    test::Legend l{{'.', BLACK}, {'#', 0xFFFFFFFF}};
    const char* keys = "0123456789ABCDEF";
    for (u32 n = 1; n < 15; ++n)
        if (n != 10) l.emplace_back(keys[n], COLOUR12[APPLE_COLOURS[n]]);
    return l;
}

// RAM, a character ROM whose glyph for code k on glyph row g is ~(k ^ g) (a
// clear bit is a lit dot, so the dots spell out k ^ g), and the switches.
struct Screen {
    std::vector<u8> ram = std::vector<u8>(APPLE_RAM_SIZE, 0);
    std::vector<u8> rom = std::vector<u8>(256 * 8);
    AppleIo::Switches sw;
    u64 frame = 0;
    std::array<Pixel, FRAME_WIDTH> row{};

    Screen() {
        for (u32 k = 0; k < 256; ++k)
            for (u32 g = 0; g < 8; ++g) rom[k * 8 + g] = static_cast<u8>(~(k ^ g));
        sw.text = 0;
    }
    const Pixel* draw(u32 line) {
        draw_apple_line(MemoryView{rom.data(), u32(rom.size())}, 0, ram, sw, frame, line, row.data());
        return row.data();
    }
    // `width` pixels from x (relative to the picture's left edge) of picture line c.
    std::string pixels(u32 c, u32 x, u32 width) {
        draw(APPLE_TOP + c);
        return test::picture_of([&](u32) { return row.data(); }, APPLE_LEFT + x, 0, width, 1,
                                apple_legend())[0];
    }
};

TEST(AppleScreenBorder, RowsAndColumnsOutsideThePictureStayBlack) {
    Screen s;
    s.sw.text = 1;
    s.rom[0] = 0x80;  // code 0, glyph row 0: every dot lit
    for (u32 line : {0u, 47u, 432u, 479u}) {
        SCOPED_TRACE(line);
        const Pixel* p = s.draw(line);
        for (u32 x = 0; x < FRAME_WIDTH; ++x) ASSERT_EQ(p[x], BLACK);
    }
    const Pixel* p = s.draw(APPLE_TOP);
    for (u32 x = 0; x < FRAME_WIDTH; ++x) {
        const bool inside = x >= APPLE_LEFT && x < APPLE_LEFT + APPLE_WIDTH;
        ASSERT_EQ(p[x], inside ? 0xFFFFFFFF : BLACK) << x;
    }
}

TEST(AppleScreenText, FortyAndEightyColumnsReadTheirBanksAndRows) {
    Screen s;
    s.sw.text = 1;
    // Text row 9 starts at $400 + 1 x 128 + 1 x 40; glyph row 3 is picture line 9 x 16 + 6.
    const u32 row9 = 0x400 + 128 + 40;
    s.ram[row9] = 0x05;              // main: dots of 0x05 ^ 3 = 0b0000110
    s.ram[APPLE_AUX + row9] = 0x10;  // aux: 0x10 ^ 3 = 0b0010011
    const u32 c = 9 * 16 + 6;
    EXPECT_EQ(s.pixels(c, 0, 16), "..####........##");
    EXPECT_EQ(s.pixels(c + 1, 0, 16), "..####........##");  // two lines per glyph row
    s.sw.col80 = 1;
    EXPECT_EQ(s.pixels(c, 0, 16), "##..#...##....##");
    s.ram[APPLE_AUX + row9 + 1] = 0x03;  // character 2: 3 ^ 3 lights nothing
    EXPECT_EQ(s.pixels(c, 14, 7), ".......");
}

TEST(AppleScreenText, FlashingFollowsFrameBitFourUnlessAltcharset) {
    struct Case {
        u8 altcharset;
        u64 frame;
        u8 code;
        u8 shown;
    };
    const Case cases[] = {
        {0, 0, 0x41, 0x01},  {0, 15, 0x41, 0x01}, {0, 16, 0x41, 0x81}, {0, 31, 0x7F, 0xBF},
        {0, 32, 0x7F, 0x3F}, {1, 16, 0x41, 0x41}, {0, 16, 0x3F, 0x3F}, {0, 16, 0x80, 0x80},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.code) << " frame " << k.frame);
        Screen s;
        s.sw.text = 1;
        s.sw.altcharset = k.altcharset;
        s.frame = k.frame;
        s.ram[0x400] = k.code;
        Screen want;
        want.sw.text = 1;
        want.sw.altcharset = 1;  // no flashing: the code itself
        want.ram[0x400] = k.shown;
        EXPECT_EQ(s.pixels(0, 0, 14), want.pixels(0, 0, 14));
    }
}

TEST(AppleScreenText, GlyphsBeyondTheRomAreBlack) {
    Screen s;
    s.sw.text = 1;
    s.rom.resize(0x41 * 8);  // codes up to 0x40 only
    s.ram[0x400] = 0x40;
    s.ram[0x401] = 0x90;
    s.sw.altcharset = 1;
    EXPECT_EQ(s.pixels(0, 0, 28), "............##..............");
}

TEST(AppleScreenModes, MixedShowsTextOnTheLastFourRows) {
    Screen s;
    s.sw.mixed = 1;
    // Row 19 (lores) and row 20 (text): $400 + 3 x 128 + 2 x 40 and $400 + 4 x 128 + 2 x 40.
    s.ram[0x400 + 3 * 128 + 80] = 0x11;
    s.ram[0x400 + 4 * 128 + 80] = 0x7F;  // flashing code, shown as 0x3F at frame 0: glyph 0x40
    EXPECT_EQ(s.pixels(319, 0, 14), "11111111111111");
    EXPECT_EQ(s.pixels(320, 0, 14), "############..");
    s.sw.mixed = 0;
    EXPECT_EQ(s.pixels(320, 0, 14), "##############");
}

TEST(AppleScreenModes, PageTwoOnlyWithoutEightyStore) {
    struct Case {
        u8 store80;
        u8 page2;
        char want;
    };
    for (const Case& k : {Case{0, 0, '1'}, Case{0, 1, '2'}, Case{1, 1, '1'}}) {
        SCOPED_TRACE(testing::Message() << int(k.store80) << int(k.page2));
        Screen s;
        s.sw.store80 = k.store80;
        s.sw.page2 = k.page2;
        s.ram[0x400] = 0x01;
        s.ram[0x800] = 0x02;
        s.ram[APPLE_AUX + 0x800] = 0x03;
        EXPECT_EQ(s.pixels(0, 0, 1), std::string(1, k.want));
        s.sw.hires = 1;
        s.ram[0x2000] = 0x01;
        s.ram[0x4000] = 0x02;
        EXPECT_EQ(s.pixels(0, 0, 3), k.want == '2' ? "..C" : "33.");
    }
}

TEST(AppleScreenLores, NibblesByLineAndRotatedAuxiliaryInDouble) {
    Screen s;
    s.ram[0x400] = 0x4C;
    s.ram[0x401] = 0x21;
    EXPECT_EQ(s.pixels(7, 0, 28), "CCCCCCCCCCCCCC11111111111111");
    EXPECT_EQ(s.pixels(8, 0, 28), "4444444444444422222222222222");
    s.sw.dhires = 1;
    EXPECT_EQ(s.pixels(7, 0, 28), "CCCCCCCCCCCCCC11111111111111");  // needs 80COL too
    s.sw.col80 = 1;
    s.ram[APPLE_AUX + 0x400] = 0x93;  // 3 -> 9, 9 -> C
    s.ram[APPLE_AUX + 0x401] = 0x02;
    EXPECT_EQ(s.pixels(7, 0, 28), "9999999CCCCCCC11111111111111");
    EXPECT_EQ(s.pixels(15, 0, 14), "CCCCCCC4444444");
}

TEST(AppleScreenHires, ArtifactColoursByColumnShiftAndNeighbours) {
    struct Case {
        std::vector<u8> bytes;
        const char* want;  // the first 18 pixels of line 0
    };
    const Case cases[] = {
        {{0x01}, "33................"},        // lone even dot: purple
        {{0x02}, "..CC.............."},        // lone odd dot: green
        {{0x81}, ".66..............."},        // shifted: blue, half a dot later
        {{0x82}, "...99............."},        // shifted odd: orange
        {{0x03}, "####.............."},        // two adjacent: white
        {{0x05}, "333333............"},        // gap between like colours filled
        {{0x85}, ".666666..........."},        // also when shifted
        {{0x0D}, "33..####.........."},        // the dot two after is on: no fill
        {{0x40, 0x01}, "............####.."},  // adjacent across a byte boundary
        {{0x20, 0x81}, "..........CC...99."},  // same parity, other shift: no fill
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.want);
        Screen s;
        s.sw.hires = 1;
        for (size_t i = 0; i < k.bytes.size(); ++i) s.ram[0x2000 + i] = k.bytes[i];
        EXPECT_EQ(s.pixels(0, 0, 18), k.want);
    }
}

TEST(AppleScreenHires, LastShiftedDotLosesItsPixelAtTheRightEdge) {
    Screen s;
    s.sw.hires = 1;
    s.ram[0x2000 + 39] = 0xC0;  // dot 279 (odd) shifted
    EXPECT_EQ(s.pixels(0, 554, 6), ".....9");
    s.draw(APPLE_TOP);
    EXPECT_EQ(s.row[600], BLACK);
    // Line y of the hi-res page: $2000 + (y mod 8) x $400 + ((y / 8) mod 8) x 128 + (y / 64) x 40.
    s.ram[0x2000 + 5 * 0x400 + 3 * 128 + 2 * 40] = 0x01;
    EXPECT_EQ(s.pixels((2 * 64 + 3 * 8 + 5) * 2, 0, 2), "33");
}

TEST(AppleScreenDoubleHires, GroupsOfFourDotsAcrossAuxiliaryAndMain) {
    Screen s;
    s.sw.hires = 1;
    s.sw.dhires = 1;
    s.sw.col80 = 1;
    // Dots 1000110 (aux), 1111111 (main), 00... (aux) group as 1000 1101 1111 1100.
    s.ram[APPLE_AUX + 0x2000] = 0x31;
    s.ram[0x2000] = 0x7F;
    EXPECT_EQ(s.pixels(0, 0, 16), "1111BBBB####3333");
}

// The card's seam: a bridge with a mode bit and its I/O page.
struct FakeBridge {
    bool mode = true;
    AppleIo io;
    bool apple_mode() const { return mode; }
    AppleIo& apple_io() { return io; }
};

TEST(AppleScreenCard, VideoCardDrawsTheBridgesScreenFromItsCharacterRom) {
    FakeBridge bridge;
    std::vector<u8> ram(APPLE_RAM_SIZE, 0xA0);
    BridgeAppleScreen<FakeBridge> screen(bridge, ram);
    auto card = std::make_unique<VideoCard>();
    card->set_apple_screen(&screen);
    for (u32 g = 0; g < 8; ++g) card->vram_poke(VideoCard::CHAR_ROM + 0xA0 * 8 + g, 0x55);
    card->sync(VideoCard::DOT.to_master(480 * 800));
    const Pixel* f = card->frame() + APPLE_TOP * FRAME_WIDTH;
    EXPECT_EQ(test::picture_of([&](u32) { return f; }, APPLE_LEFT - 2, 0, 18, 1, apple_legend())[0],
              "....##..##..##....");
    EXPECT_EQ(card->frame()[0], BLACK);
}

}  // namespace
}  // namespace qze::emu
