/*
 * Checks the splash format test and the line drawing. Most tests build a small image in
 * SplashImage: sprite() and curve() append their data behind the header and write records that
 * point back to it, while header fields are poked straight into bytes. row() then draws one line
 * of one frame and turns its pixels into characters, so an expectation reads as a strip of the
 * screen. Another test draws the built-in image instead and counts the pixels that differ from the
 * background.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cards/Splash.h"

namespace qze::emu {
namespace {

// A splash image built in the test. Colour entry i is the 12-bit colour i,
// so each drawn pixel names the entry it came from.
struct SplashImage {
    std::vector<u8> bytes = std::vector<u8>(SPLASH_HEADER, 0);

    // Bytes 5 and 6, the sprite and curve counts, stay 0 until sprite() and curve() raise them.
    SplashImage() {
        bytes[0] = 'Q';
        bytes[1] = 'Z';
        bytes[2] = 'E';
        bytes[3] = 'S';
        set16(8, 1000);     // duration
        set16(10, 0xFFFF);  // no highlight band
        bytes[16] = 0xFF;   // no global curve
        for (u32 i = 0; i < SPLASH_COLOURS; ++i) set16(32 + 2 * i, static_cast<u16>(i));
    }
    // Low byte first. The two bytes must already exist, as nothing here grows the vector.
    void set16(u32 at, u16 v) {
        bytes[at] = static_cast<u8>(v);
        bytes[at + 1] = static_cast<u8>(v >> 8);
    }
    // Returns where the data begins, for a record to hold. Offsets are 16-bit, so an image must
    // stay under 64 KB.
    u16 append(const std::vector<u8>& data) {
        u16 at = static_cast<u16>(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    // Rows of '0'-'3' pixels.
    void sprite(u32 n, const std::vector<std::string>& rows, u16 x, u16 y, u8 start, u8 flags) {
        // The first row sets the width, so there must be one, and the others must be at least as
        // long.
        u32 width = static_cast<u32>(rows[0].size());
        std::vector<u8> packed;
        for (const std::string& r : rows)
            for (u32 c = 0; c < width; c += 4) {
                u8 b = 0;
                for (u32 k = 0; k < 4 && c + k < width; ++k)
                    b = static_cast<u8>(b | ((r[c + k] - '0') << (6 - 2 * k)));
                packed.push_back(b);
            }
        // Eight records of 12 bytes fill 128-223, which is why the curve records start at 224.
        u32 rec = 128 + 12 * n;
        set16(rec, append(packed));
        set16(rec + 2, static_cast<u16>(width));
        set16(rec + 4, static_cast<u16>(rows.size()));
        set16(rec + 6, x);
        set16(rec + 8, y);
        bytes[rec + 10] = start;
        bytes[rec + 11] = flags;
        // The count only rises, so sprites may be added in any order; a skipped number is counted
        // as an all-zero record.
        bytes[5] = std::max<u8>(bytes[5], static_cast<u8>(n + 1));
    }
    // Samples are stored low byte first. Their count is kept in one byte, so a curve holds at most
    // 255.
    void curve(u32 n, const std::vector<u16>& samples) {
        std::vector<u8> data;
        for (u16 s : samples) {
            data.push_back(static_cast<u8>(s));
            data.push_back(static_cast<u8>(s >> 8));
        }
        set16(224 + 4 * n, append(data));
        bytes[224 + 4 * n + 2] = static_cast<u8>(samples.size());
        bytes[6] = std::max<u8>(bytes[6], static_cast<u8>(n + 1));
    }
    // Points into bytes without owning them. A later append may move the storage, so take a new
    // view after each change.
    MemoryView view() const { return {bytes.data(), static_cast<u32>(bytes.size())}; }

    // Keys: entry 0 '.', group 0 intensities "123456789ABCDEF", group 0x10
    // "ghijklmnopqrstuv" (intensity 0-15), group 0x20 "GHIJKLMNOPQRSTUV".
    std::string row(u32 frame, u32 line, u32 x0, u32 width) const {
        std::array<Pixel, FRAME_WIDTH> out{};
        draw_splash_line(view(), frame, line, out.data());
        static const std::string KEYS =
            ".123456789ABCDEFghijklmnopqrstuvGHIJKLMNOPQRSTUV";
        std::string s;
        for (u32 x = x0; x < x0 + width; ++x) {
            // A '?' in a result means a pixel that matches none of the image's colours, such as
            // one never drawn.
            char key = '?';
            for (u32 i = 0; i < SPLASH_COLOURS; ++i)
                if (out[x] == COLOUR12[i]) key = KEYS[i];
            s += key;
        }
        return s;
    }
};

constexpr u16 VISIBLE = 0x8000;
// Normal mode reads the blur below bit 14, the group bit, so b must stay under 8 there.
constexpr u16 blur(u32 b) { return static_cast<u16>(b << 11); }
// Eleven bits in two's complement: -3 becomes 0x7FD.
constexpr u16 offset(i32 o) { return static_cast<u16>(o & 0x7FF); }

TEST(SplashFormat, ChecksTheHeaderAndEveryRange) {
    struct Case {
        const char* name;
        void (*spoil)(SplashImage&);
        bool valid;
    };
    // The last two cases count bytes. The curve's samples end the image, so a third needs 6 bytes
    // where 4 remain. Offset 132 is sprite 0's height: 10 rows of 1 byte do not fit in the 6 bytes
    // from its bitmap on.
    const std::vector<Case> cases = {
        {"as built", [](SplashImage&) {}, true},
        {"239 bytes", [](SplashImage& i) { i.bytes.resize(239); }, false},
        {"wrong magic", [](SplashImage& i) { i.bytes[3] = 'X'; }, false},
        {"9 sprites", [](SplashImage& i) { i.bytes[5] = 9; }, false},
        {"8 sprites", [](SplashImage& i) { i.bytes[5] = 8; }, true},
        {"5 curves", [](SplashImage& i) { i.bytes[6] = 5; }, false},
        {"duration 0", [](SplashImage& i) { i.set16(8, 0); }, false},
        {"curve samples past the end", [](SplashImage& i) { i.bytes[226] = 3; }, false},
        {"bitmap past the end", [](SplashImage& i) { i.set16(132, 10); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplashImage img;
        img.sprite(0, {"0123", "3210"}, 0, 0, 0, 0);  // 2 rows of 1 byte
        img.curve(0, {0, 0});
        c.spoil(img);
        EXPECT_EQ(splash_valid(img.view()), c.valid);
    }
}

TEST(SplashFormat, BuiltInImageIsValidAndEndsFadedOut) {
    MemoryView rom = splash_rom::view();
    ASSERT_TRUE(splash_valid(rom));
    EXPECT_EQ(rom.at(5), 5);
    EXPECT_EQ(rom.at(6), 3);
    EXPECT_EQ(rom.at(8) | rom.at(9) << 8, 300);

    // Entry 0 of the colour table. The last frame must fade to exactly this colour for lit_last to
    // be 0.
    const Pixel background = COLOUR12[rom.colour_at(32)];
    std::array<Pixel, FRAME_WIDTH> row{};
    u32 lit_mid = 0, lit_last = 0;
    for (u32 y = 0; y < FRAME_HEIGHT; ++y) {
        draw_splash_line(rom, 200, y, row.data());
        for (Pixel p : row) lit_mid += p != background;
        draw_splash_line(rom, 299, y, row.data());
        for (Pixel p : row) lit_last += p != background;
    }
    EXPECT_GT(lit_mid, 10000u);
    EXPECT_EQ(lit_last, 0u);
}

// Pixel values 1, 2 and 3 show as intensities 5, 10 and 15, and 0 leaves the background. The
// sprite starts at x 9, so its first visible pixel falls on x 10, the fifth character. Blur 1
// averages each pixel with its left neighbour, rounding down: 0, 5, 10, 15 and the empty pixel
// after them give 2, 7, C, 7.
TEST(SplashDrawing, NormalModeSamples) {
    struct Case {
        const char* name;
        u16 sample;
        u8 flags;
        std::string want;  // x 6-17 of line 5
    };
    const std::vector<Case> cases = {
        {"sample 0: in place, unblurred", 0, 0, "....5AF....."},
        {"offset +3", VISIBLE | offset(3), 0, ".......5AF.."},
        {"offset +3 moving left", VISIBLE | offset(3), 1, ".5AF........"},
        {"offset -3", VISIBLE | offset(-3), 0, ".5AF........"},
        {"not visible", 0x0005, 0, "............"},
        {"group 0x10 bit", VISIBLE | 0x4000, 0, "....lqv....."},
        {"group 0x20 flag", 0, 4, "....LQV....."},
        // Both groups would index colours 48-63; the sprite's 0x20 wins.
        {"both groups", VISIBLE | 0x4000, 4, "....LQV....."},
        {"blur 1", VISIBLE | blur(1), 0, "....27C7...."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplashImage img;
        img.sprite(0, {"0123"}, 9, 5, 0, c.flags);
        img.curve(0, {c.sample});
        EXPECT_EQ(img.row(0, 5, 6, 12), c.want);
    }
}

// Intensity 15 shared over four pixels is 3 each. They cover x 9-12, so the spread also reaches
// one pixel left of the column.
TEST(SplashDrawing, BlurOfTwoSpreadsALitColumnOverFourPixelsAtAQuarter) {
    SplashImage img;
    img.sprite(0, {"3"}, 10, 0, 0, 0);
    img.curve(0, {VISIBLE | blur(2)});
    EXPECT_EQ(img.row(0, 0, 7, 8), "..3333..");
}

TEST(SplashDrawing, RowsStartFramesCurveEndAndGlobalShift) {
    SplashImage img;
    img.sprite(0, {"3", "2"}, 10, 20, 4, 0);
    img.curve(0, {VISIBLE | offset(1), VISIBLE | offset(2)});
    struct Case {
        const char* name;
        u32 frame, line;
        std::string want;  // x 9-13
    };
    // The sample index is the frame less the start frame, 4. Frame 6 would need a third sample, so
    // the sprite returns to its own x with no offset.
    std::vector<Case> cases = {
        {"before its start frame", 3, 20, "....."},
        {"first sample", 4, 20, "..F.."},
        {"second row", 4, 21, "..A.."},
        {"below the bitmap", 4, 22, "....."},
        {"second sample", 5, 20, "...F."},
        {"past the curve: sample 0", 6, 20, ".F..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(img.row(c.frame, c.line, 9, 5), c.want);
    }
    // A global curve moves the whole picture down by its offset.
    img.curve(1, {0, VISIBLE | offset(3)});
    // Selects curve 1 as the global curve in place of the constructor's 0xFF.
    img.bytes[16] = 1;
    img.set16(14, 5);  // time offset: frame 6 reads sample 1
    EXPECT_EQ(img.row(6, 20, 9, 5), ".....");
    EXPECT_EQ(img.row(6, 23, 9, 5), ".F...");
}

TEST(SplashDrawing, ScaledMode) {
    struct Case {
        const char* name;
        u16 sample;
        u32 line;
        std::string want;  // x 8-15
    };
    const std::vector<Case> cases = {
        {"sample 0: full size, multiplier 80", 0, 10, "..FFFF.."},
        {"half size", VISIBLE | (15 << 11) | 512, 11, "...FF..."},
        {"half size keeps the centre row only", VISIBLE | (15 << 11) | 512, 10, "........"},
        {"multiplier 10 gives intensity 1", VISIBLE | (1 << 11) | 256, 10, "..1111.."},
        {"multiplier 5 is too dim", VISIBLE | 256, 10, "........"},
        {"scale 0 hides", VISIBLE | (15 << 11), 10, "........"},
        {"bit 15 clear hides", 0x0100, 10, "........"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplashImage img;
        img.sprite(0, {"3333", "3333"}, 10, 10, 0, 2);
        img.curve(0, {c.sample});
        EXPECT_EQ(img.row(0, c.line, 8, 8), c.want);
    }
}

TEST(SplashDrawing, HighlightBandSweepsGroupsZeroAndOneOnly) {
    SplashImage img;
    img.sprite(0, {"3333333333333333"}, 0, 0, 0, 0);
    // Flag 4 puts this sprite in group 0x20. The band crosses its line too, so an unchanged row
    // shows that the group is left out.
    img.sprite(1, {"3333333333333333"}, 0, 2, 0, 4);
    img.bytes[7] = 4;   // band width
    img.set16(10, 0);   // from frame 0
    img.bytes[12] = 1;  // one pixel per frame
    // At frame 250 the band covers x 6-9 of line 0 and x 5-8 of line 2.
    EXPECT_EQ(img.row(250, 0, 0, 16), "FFFFFFvvvvFFFFFF");
    EXPECT_EQ(img.row(250, 2, 0, 16), "VVVVVVVVVVVVVVVV");
    EXPECT_EQ(img.row(249, 0, 0, 16), "FFFFFvvvvFFFFFFF");
}

TEST(SplashDrawing, FadeDarkensTheLastFramesToBlack) {
    struct Case {
        u32 frame;
        u8 shift;
        std::string want;
    };
    // The expected values fit a factor of (duration - frame) * 16 >> shift, held at 16. At frame
    // 97 that is 48 >> 2 = 12, and 15 * 12 / 16 gives 11, or B. Frame 96 reaches 16, full
    // brightness.
    const std::vector<Case> cases = {
        {95, 2, "F"}, {96, 2, "F"}, {97, 2, "B"}, {98, 2, "7"}, {99, 2, "3"}, {100, 2, "."},
        // Past the duration the picture stays black instead of the factor going negative.
        {101, 2, "."}, {5000, 2, "."},
        // Shifts beyond 31 are held at 31 rather than overflowing.
        {50, 31, "."}, {50, 40, "."}, {50, 255, "."},
    };
    for (const Case& c : cases) {
        // The cast makes the shift print as a number; a u8 would print as a character.
        SCOPED_TRACE(testing::Message() << c.frame << " >> " << int(c.shift));
        SplashImage img;
        img.set16(8, 100);
        img.bytes[13] = c.shift;
        img.sprite(0, {"3"}, 0, 0, 0, 0);
        EXPECT_EQ(img.row(c.frame, 0, 0, 1), c.want);
    }
}

}  // namespace
}  // namespace qze::emu
