// The video module driven as a host program drives it: surfaces made and
// drawn by command, rectangles moved by DMA, layers and sprites named by
// object id, the splash, the Apple IIe screen and the aperture.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cards/DpVideo.h"
#include "cards/Splash.h"
#include "dp_host.h"
#include "picture.h"
#include "system/apertures.h"

namespace qze::emu {
namespace {

using test::get;
using test::le16s;
using test::put;

// A line is 800 dots and a frame 525 lines, of which 640 by 480 hold the picture, so one frame
// lasts 420,000 dots. The tests convert this to bus time to place the beam.
constexpr u64 FRAME_DOTS = 800 * 525;

// Drives the module through its registers and commands while the bus clock moves the beam. The
// constructor boots the module, so every test starts with commands usable. The helpers that let
// time pass end with a catch-up, because the module draws its lines only when it is reached.
struct Video : test::ModuleHost<DpVideo> {
    Video() { boot(); }

    // Runs until line 480 of the nth frame from now begins.
    void frames(u64 n) {
        // The goal is an absolute time counted from dot 0, so repeated calls do not drift. With
        // the counter at 0 and n = 1 the target is 1, giving 480 * 800 = 384,000 dots; the next
        // call aims at 384,000 + 420,000 = 804,000. This fits only a beam that has run without a
        // restart.
        const u64 target = card.frame_counter() + n;
        const u64 tick = DpVideo::DOT.to_master(480 * 800 + (target - 1) * FRAME_DOTS);
        while (bus.tick_of(bus.counter()) < tick) bus.idle();
        bus.catch_up(card);
    }
    void lines(u32 n) {
        const u64 until = bus.tick_of(bus.counter()) + DpVideo::DOT.to_master(u64{n} * 800);
        while (bus.tick_of(bus.counter()) < until) bus.idle();
        bus.catch_up(card);
    }
    // Low byte first: a register pair takes its new value when the high byte is written, so the
    // other order would pair the new high byte with an old low one.
    void reg16(u32 reg, u16 v) {
        set(reg, static_cast<u8>(v));
        set(reg + 1, static_cast<u8>(v >> 8));
    }
    // Builds the 8-byte payload: id, width and height as 16-bit values, low byte first, then depth
    // and flags. Depth 1 is 1 bit a pixel, 2 is 4 bits, 3 is 8 bits and 4 is 16 bits.
    test::HostReply surface(u16 id, u16 width, u16 height, u8 depth, u8 flags = 0) {
        std::vector<u8> p = le16s({id, width, height});
        p.push_back(depth);
        p.push_back(flags);
        return one(DpVideo::CREATE_SURFACE, p);
    }
    // Reads module memory directly, without a DMA transfer. A failed read marks the test as failed
    // but still returns a vector of the length asked for, so comparisons after it can run.
    std::vector<u8> bytes(u16 id, u32 offset, u32 length) {
        std::vector<u8> out(length);
        EXPECT_TRUE(card.read_object(id, offset, out));
        return out;
    }
    // Writes object memory directly, without a command. The ASSERT leaves this helper alone on
    // failure; the calling test carries on.
    void fill(u16 id, u32 offset, std::vector<u8> data) { ASSERT_TRUE(card.write_object(id, offset, data)); }
    // Looks at the last completed frame, not at the one being drawn. A change therefore shows here
    // only after the frame it was drawn in has ended.
    Pixel pixel(u32 x, u32 y) const { return card.frame()[y * FRAME_WIDTH + x]; }
};

// Paints a whole line in one colour taken from the first glyph byte, so a single pixel proves both
// that the Apple screen was chosen and that the uploaded ROM reached it. A first byte of 0xF0
// gives COLOUR12[0x0F0].
class FakeApple final : public AppleScreen {
public:
    // Flipped directly by the tests; the module learns of it by asking apple_mode().
    bool on = false;
    bool apple_mode() override { return on; }
    void draw_line(MemoryView rom, u32 glyphs, u64, u32, Pixel* out) override {
        std::fill(out, out + FRAME_WIDTH, COLOUR12[rom.at(glyphs)]);
    }
};

// Shows which written bits read back. Register 0 keeps its low four bits, so 0xFF reads 0x0F,
// while register 2 reads 0 whatever was written. The second table does the same for 16-bit pairs.
TEST(DpVideoRegisters, WritesLatchesAndReads) {
    struct Case {
        u32 reg;
        u8 written;
        u8 read;
    } cases[] = {
        {0, 0xFF, 0x0F}, {1, 0xAB, 0xAB}, {2, 0xFF, 0}, {4, 0xFF, 0x07}, {9, 0, 0},         {14, 0xFF, 1},
        {16, 0xC5, 0xC5}, {25, 0xFF, 0x0F}, {32, 0x17, 0x17}, {41, 0xFF, 0x0F}, {68, 0xFF, 0}, {69, 0xFF, 0},
        {70, 0xFF, 0},   {127, 0, 0x93},
    };
    // A fresh module for each case, because a write to one register can change what others read.
    for (const Case& c : cases) {
        Video v;
        v.set(c.reg, c.written);
        EXPECT_EQ(v.reg(c.reg), c.read) << c.reg;
    }
    // A pair changes only when its high byte is written; scroll values keep 10 bits.
    struct Pair {
        u32 low;
        u16 written, read;
    } pairs[] = {{10, 0x1234, 0x1234}, {12, 0xABCD, 0xABCD}, {17, 0x0102, 0x0102}, {19, 0x0304, 0x0304},
                 {21, 0xFFFF, 0x03FF}, {23, 0xFC00, 0x0000}, {33, 0x0506, 0x0506}, {35, 0x0708, 0x0708},
                 {37, 0x0FFF, 0x03FF}, {39, 0x0201, 0x0201}, {64, 0x4321, 0x4321}, {66, 0x8765, 0x8765}};
    // Writing 0x34 to the low half of register 10 leaves the pair at 0; the 0x12 that follows
    // makes it 0x1234. For the scroll pairs the value is cut to 10 bits, so 0xFFFF reads 0x03FF
    // and 0xFC00 reads 0.
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.low);
        Video v;
        v.set(p.low, static_cast<u8>(p.written));
        EXPECT_EQ(v.pair(p.low), 0);
        v.set(p.low + 1, static_cast<u8>(p.written >> 8));
        EXPECT_EQ(v.pair(p.low), p.read);
    }
    // Registers 6 and 7 read the beam's line and set the line compare.
    Video v;
    v.frames(1);
    EXPECT_EQ(v.pair(6), 480);
    EXPECT_EQ(v.reg(8) & 0x80, 0x80);
    v.reg16(6, 0x0105);
    EXPECT_EQ(v.pair(6), 480);
    v.set(4, DpVideo::IRQ_LINE);
    v.frames(1);
    EXPECT_EQ(v.reg(5), DpVideo::IRQ_LINE | DpVideo::IRQ_FRAME);
    EXPECT_TRUE(v.card.irq());  // the module's own condition, whatever the mask
    EXPECT_EQ(v.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_MODULE, DpCard::IRQ_MODULE);
    // Writing a one clears that flag alone. The frame flag stays set, yet the interrupt drops,
    // because register 4 enables just the line interrupt.
    v.set(5, DpVideo::IRQ_LINE);
    EXPECT_EQ(v.reg(5), DpVideo::IRQ_FRAME);
    EXPECT_FALSE(v.card.irq());
}

// Checks the stride and size a new surface reports, where it is placed, the refusals, and the
// description of a surface, a mapped surface and a plain object.
TEST(DpVideoSurfaces, CreateAndDescribe) {
    Video v;
    auto r = v.surface(1, 640, 480, 4);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.payload, (std::vector<u8>{0x00, 0x05, 0x00, 0x60, 0x09, 0x00}));  // 1,280 and 614,400
    // Strides are rounded up to an even number of bytes: 9 pixels of 1 bit need 2 bytes, and 3
    // rows of 2 make 6.
    r = v.surface(2, 9, 3, 1, DpCard::CREATE_IN_WINDOW);
    EXPECT_EQ(r.payload, (std::vector<u8>{2, 0, 6, 0, 0, 0}));
    EXPECT_EQ(v.card.find_object(1)->offset, 0x80000u);  // above the window
    EXPECT_EQ(v.card.find_object(2)->offset, 0u);
    struct Case {
        const char* what;
        u16 width, height;
        u8 depth;
        u8 status;
    } refusals[] = {{"width 0", 0, 1, 1, 2}, {"height 4097", 1, 4097, 1, 2}, {"depth 0", 8, 8, 0, 2},
                    {"depth 5", 8, 8, 5, 2}, {"id in use", 8, 8, 1, 3}};
    // Every refusal uses id 2, which is already taken. The bad sizes and depths still answer 2
    // rather than 3, so the arguments are checked before the id.
    for (const Case& c : refusals) EXPECT_EQ(v.surface(2, c.width, c.height, c.depth).status, c.status) << c.what;

    r = v.one(DpVideo::DESCRIBE, le16s({1}));
    // The reply is width 0x0280, height 0x01E0, depth, a flag byte, stride 0x0500, size 0x00096000
    // and a 3-byte address, each low byte first. The address is 0 here since the object is not
    // mapped.
    EXPECT_EQ(r.payload, (std::vector<u8>{0x80, 0x02, 0xE0, 0x01, 4, 0, 0x00, 0x05, 0x00, 0x60, 0x09, 0x00, 0, 0, 0}));
    // Once mapped, the object reports its address in the last three bytes: it lies at offset 0 of
    // the window, so they read 0xF00000.
    ASSERT_EQ(v.status(DpCard::MAP, le16s({2})), 0);
    r = v.one(DpVideo::DESCRIBE, le16s({2}));
    EXPECT_EQ(r.payload, (std::vector<u8>{9, 0, 3, 0, 1, 3, 2, 0, 6, 0, 0, 0, 0x00, 0x00, 0xF0}));
    // A plain object has no shape, so it describes itself as one row of depth 0. Its 70,000 bytes
    // round up to 274 units of 256, or 70,144 (0x11200); that is too wide for 16 bits, so the
    // width reads 0xFFFF.
    ASSERT_EQ(v.create(3, 70000), 0);
    r = v.one(DpVideo::DESCRIBE, le16s({3}));
    EXPECT_EQ(r.payload, (std::vector<u8>{0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0x00, 0x12, 0x01, 0x00, 0, 0, 0}));
    EXPECT_EQ(v.status(DpVideo::DESCRIBE, le16s({9})), DpCard::BAD_OBJECT);
    EXPECT_EQ(v.status(DpVideo::FILL_RECT, le16s({3, 0, 0, 1, 1, 1})), DpVideo::NOT_SURFACE);
    EXPECT_EQ(v.status(0x60), DpCard::UNKNOWN);
}

// Rectangle transfers work on whole bytes, so 4-bit surfaces need an even x and width and 1-bit
// surfaces an x on a multiple of 8. Unlike a fill, a transfer that runs past the surface is
// refused, not clipped.
TEST(DpVideoSurfaces, RectanglesByDma) {
    Video v;
    ASSERT_EQ(v.surface(1, 6, 3, 3).status, 0);  // stride 6
    ASSERT_EQ(v.surface(2, 8, 2, 2).status, 0);  // 4 bits, stride 4
    ASSERT_EQ(v.surface(3, 16, 2, 1).status, 0);  // 1 bit, stride 2
    // The payload shared by both transfer commands: five 16-bit values, 10 bytes.
    auto rect = [](u16 id, u16 x, u16 y, u16 w, u16 h) { return le16s({id, x, y, w, h}); };
    struct Case {
        const char* what;
        std::vector<u8> payload;
        u8 status;
    } cases[] = {
        {"no object", rect(9, 0, 0, 1, 1), DpCard::BAD_OBJECT},
        {"width 0", rect(1, 0, 0, 0, 1), DpCard::BAD_ARGUMENT},
        {"4 bits at an odd x", rect(2, 3, 0, 2, 1), DpCard::BAD_ARGUMENT},
        {"4 bits, odd width", rect(2, 2, 0, 3, 1), DpCard::BAD_ARGUMENT},
        {"1 bit off a byte", rect(3, 4, 0, 8, 1), DpCard::BAD_ARGUMENT},
        {"one pixel past the right", rect(1, 1, 0, 6, 1), DpCard::OUT_OF_OBJECT},
        {"one row past the bottom", rect(1, 0, 1, 1, 3), DpCard::OUT_OF_OBJECT},
    };
    // The edge cases miss by one: x 1 + width 6 = 7 on a surface 6 wide, and y 1 + height 3 = 4 on
    // one 3 high.
    for (const Case& c : cases) EXPECT_EQ(v.status(DpVideo::WRITE_RECT, c.payload), c.status) << c.what;

    // With stride 6 the rectangle at (2, 1) starts at byte 1 * 6 + 2 = 8 and its second row at 14.
    // The six bytes therefore land at 8-10 and 14-16, and the gap between the rows stays
    // untouched.
    ASSERT_EQ(v.status(DpVideo::WRITE_RECT, rect(1, 2, 1, 3, 2)), 0);
    for (u8 b = 1; b <= 6; ++b) v.set(DpCard::DMA_DATA, b);
    // The completion arrives once the last byte is written. Its payload is the number of bytes
    // moved, 6, as a 32-bit value.
    auto done = v.drain();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload, (std::vector<u8>{6, 0, 0, 0}));
    EXPECT_EQ(v.bytes(1, 0, 18), (std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6, 0}));
    v.fill(2, 0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    // At 4 bits x 2 is byte 1, and 4 pixels are 2 bytes. With stride 4 the rows are bytes 1-2 and
    // 5-6: 0x34, 0x56 and 0xBC, 0xDE.
    ASSERT_EQ(v.status(DpVideo::READ_RECT, rect(2, 2, 0, 4, 2)), 0);
    std::vector<u8> got;
    for (u32 i = 0; i < 4; ++i) got.push_back(v.reg(DpCard::DMA_DATA));
    EXPECT_EQ(got, (std::vector<u8>{0x34, 0x56, 0xBC, 0xDE}));
    EXPECT_EQ(v.drain().size(), 1u);
}

// A fill is cut to the surface and still answers 0, even when nothing is left to draw. In the
// first case x 3 and width 6 set bits 3 to 8, giving 0x1F then 0x80. The colour is cut to the
// depth: 0xAB draws as 0xB at 4 bits, and 0x1234 as 0x34 at 8.
TEST(DpVideoDrawing, FillClipsToTheSurface) {
    struct Case {
        const char* what;
        u16 width, height;
        u8 depth;
        std::vector<u16> rect;  // x, y, width, height, colour
        std::vector<u8> bytes;  // the first bytes of the surface afterwards
    } cases[] = {
        {"1 bit", 16, 2, 1, {3, 0, 6, 1, 1}, {0x1F, 0x80, 0x00, 0x00}},
        {"4 bits", 6, 2, 2, {1, 1, 3, 5, 0xAB}, {0, 0, 0, 0, 0x0B, 0xBB, 0, 0}},
        {"8 bits run past the right", 4, 1, 3, {2, 0, 5, 1, 0x1234}, {0, 0, 0x34, 0x34}},
        {"16 bits keep 0x8FFF", 2, 1, 4, {1, 0, 1, 1, 0xFFFF}, {0, 0, 0xFF, 0x8F}},
        {"a start outside draws nothing", 4, 1, 3, {4, 0, 2, 1, 7}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The zeros expected outside each rectangle come from the memory of a fresh module; the
        // surface is created without asking for it to be cleared.
        Video v;
        ASSERT_EQ(v.surface(1, c.width, c.height, c.depth).status, 0);
        // The id followed by the five values of the case, each of 16 bits: the 12 bytes a fill
        // takes.
        std::vector<u8> p = le16s({1});
        for (u16 n : c.rect) put(p, n, 2);
        EXPECT_EQ(v.status(DpVideo::FILL_RECT, p), 0);
        EXPECT_EQ(v.bytes(1, 0, static_cast<u32>(c.bytes.size())), c.bytes);
    }
}

// The low two flag bits choose copy, and, or, xor; 4 skips pixels equal to the key; 8 expands a
// 1-bit source into the fore and back colours. Expansion needs a 1-bit source and the other blits
// need equal depths. A refused blit leaves the target as it was.
TEST(DpVideoDrawing, CopyWithRasterOperationsKeyAndExpansion) {
    // Twelve 16-bit values, 24 bytes. Both y values are fixed at 0 and the height at 1, so each
    // case is a single row.
    auto blit = [](u16 source, u16 x, u16 target, u16 tx, u16 w, u8 flags, u16 key, u16 fore, u16 back) {
        return le16s({source, x, 0, target, tx, 0, w, 1, flags, key, fore, back});
    };
    struct Case {
        const char* what;
        std::vector<u8> payload;
        u8 status;
        std::vector<u8> target;  // surface 2 afterwards
    } cases[] = {
        {"copy", blit(1, 0, 2, 0, 4, 0, 0, 0, 0), 0, {1, 2, 0, 3}},
        {"and", blit(1, 0, 2, 0, 4, 1, 0, 0, 0), 0, {0, 2, 0, 2}},
        {"or", blit(1, 0, 2, 0, 4, 2, 0, 0, 0), 0, {7, 6, 6, 7}},
        {"xor", blit(1, 0, 2, 0, 4, 3, 0, 0, 0), 0, {7, 4, 6, 5}},
        {"key 0 is skipped", blit(1, 0, 2, 0, 4, 4, 0x100, 0, 0), 0, {1, 2, 6, 3}},
        {"clipped by the source", blit(1, 2, 2, 0, 9, 0, 0, 0, 0), 0, {0, 3, 6, 6}},
        {"expand needs a 1-bit source", blit(1, 0, 2, 0, 4, 8, 0, 0, 0), DpVideo::NOT_SURFACE, {6, 6, 6, 6}},
        {"depths must match", blit(3, 0, 2, 0, 4, 0, 0, 0, 0), DpVideo::NOT_SURFACE, {6, 6, 6, 6}},
        {"expand", blit(3, 0, 2, 0, 4, 8, 0, 9, 5), 0, {9, 5, 9, 5}},
        {"expand, transparent", blit(3, 0, 2, 0, 4, 12, 0, 9, 5), 0, {9, 6, 9, 6}},
        {"missing source", blit(7, 0, 2, 0, 4, 0, 0, 0, 0), DpCard::BAD_OBJECT, {6, 6, 6, 6}},
    };
    // Source {1, 2, 0, 3} meets a target of sixes: for "and" that gives 1 & 6 = 0, 2, 0 and 3 & 6
    // = 2. The key 0x100 is cut to 8 bits and so matches the 0. The 1-bit surface holds 0xA0, bits
    // 1010, which expand to 9, 5, 9, 5, or leave the sixes where a clear bit is transparent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Video v;
        ASSERT_EQ(v.surface(1, 4, 1, 3).status, 0);
        ASSERT_EQ(v.surface(2, 4, 1, 3).status, 0);
        ASSERT_EQ(v.surface(3, 8, 1, 1).status, 0);
        v.fill(1, 0, {1, 2, 0, 3});
        v.fill(2, 0, {6, 6, 6, 6});
        v.fill(3, 0, {0xA0});
        EXPECT_EQ(v.status(DpVideo::BLIT, c.payload), c.status);
        EXPECT_EQ(v.bytes(2, 0, 4), c.target);
    }
    // 'A' is a plain copy; within one surface it never reads what it wrote.
    Video v;
    ASSERT_EQ(v.surface(1, 6, 1, 3).status, 0);
    ASSERT_EQ(v.surface(2, 1, 4, 3).status, 0);  // stride 2
    v.fill(1, 0, {1, 2, 3, 4, 5, 6});
    v.fill(2, 0, {1, 0, 2, 0, 3, 0, 4, 0});
    // Moves five pixels one to the right over themselves. A plain left-to-right loop would spread
    // the first 1 across the whole row.
    EXPECT_EQ(v.status(DpVideo::COPY_RECT, le16s({1, 0, 0, 1, 1, 0, 5, 1})), 0);
    EXPECT_EQ(v.bytes(1, 0, 6), (std::vector<u8>{1, 1, 2, 3, 4, 5}));
    // The opposite shift catches a copy that always runs from the right.
    EXPECT_EQ(v.status(DpVideo::COPY_RECT, le16s({1, 1, 0, 1, 0, 0, 5, 1})), 0);
    EXPECT_EQ(v.bytes(1, 0, 6), (std::vector<u8>{1, 2, 3, 4, 5, 5}));
    // The same overlap between rows: three rows move down by one, so copying from the top would
    // repeat the first row.
    EXPECT_EQ(v.status(DpVideo::COPY_RECT, le16s({2, 0, 0, 2, 0, 1, 1, 3})), 0);
    EXPECT_EQ(v.bytes(2, 0, 8), (std::vector<u8>{1, 0, 1, 0, 2, 0, 3, 0}));
}

// Lines include both end points and take signed coordinates. Text takes its glyphs from an
// ordinary object used as a font. Both are clipped to the surface.
TEST(DpVideoDrawing, LinesAndText) {
    Video v;
    ASSERT_EQ(v.surface(1, 5, 3, 3).status, 0);  // stride 6
    // Turns a surface into rows of characters so that a failure can be read as a picture: zero is
    // a dot, and colours 1 to 9 are their digit. The stride is passed separately because a row may
    // end in a padding byte.
    auto picture = [&](u16 id, u32 width, u32 height, u32 stride) {
        std::vector<std::string> rows;
        for (u32 y = 0; y < height; ++y) {
            std::string row;
            for (u8 b : v.bytes(id, y * stride, width)) row += b ? static_cast<char>('0' + b) : '.';
            rows.push_back(row);
        }
        return rows;
    };
    // Five points, one per column, over three rows. The halfway columns 1 and 3 fall to the later
    // row, which makes the second row ".99..".
    EXPECT_EQ(v.status(DpVideo::LINE, le16s({1, 0, 0, 4, 2, 9})), 0);
    EXPECT_EQ(picture(1, 5, 3, 6), (std::vector<std::string>{"9....", ".99..", "...99"}));
    EXPECT_EQ(v.status(DpVideo::LINE, le16s({1, 0xFFFE, 1, 6, 1, 5})), 0);  // from x -2, clipped
    EXPECT_EQ(v.status(DpVideo::LINE, le16s({1, 4, 0, 4, 0, 3})), 0);     // one point
    EXPECT_EQ(picture(1, 5, 3, 6), (std::vector<std::string>{"9...3", "55555", "...99"}));

    ASSERT_EQ(v.surface(2, 12, 3, 3).status, 0);  // stride 12
    ASSERT_EQ(v.create(3, 4096), 0);
    // Glyphs lie 16 bytes apart whatever height is drawn, so 'A' starts at 65 * 16 = 1,040. Three
    // rows are filled in.
    v.fill(3, 'A' * 16, {0x81, 0x42, 0xFF});
    // The number of characters sent and the length byte are separate, so a case can claim more
    // text than it carries. Colours are fixed at 7 on 1; a negative x is sent as a 16-bit two's
    // complement value.
    auto text = [](u16 surface, int x, u16 font, u8 height, u8 flags, u8 count, u8 length_byte) {
        std::vector<u8> p = le16s({surface, static_cast<u16>(x), 0, font});
        p.push_back(height);
        p.push_back(flags);
        put(p, 7, 2);
        put(p, 1, 2);
        p.push_back(length_byte);
        for (u8 i = 0; i < count; ++i) p.push_back('A');
        return p;
    };
    // In turn: a height of 17, above the 16 rows of a glyph; a font id with no object; and a
    // length byte of 20 with 19 characters behind it.
    EXPECT_EQ(v.status(DpVideo::TEXT, text(2, 1, 3, 17, 0, 1, 1)), DpCard::BAD_ARGUMENT);
    EXPECT_EQ(v.status(DpVideo::TEXT, text(2, 1, 9, 2, 0, 1, 1)), DpCard::BAD_OBJECT);
    EXPECT_EQ(v.status(DpVideo::TEXT, text(2, 1, 3, 2, 0, 19, 20)), DpCard::TOO_LONG);
    // Opaque text writes the background too. Row 0 is 0x81, so from x 1 it reads 7, six 1s, 7; row
    // 1 is 0x42 and reads 1, 7, four 1s, 7, 1.
    EXPECT_EQ(v.status(DpVideo::TEXT, text(2, 1, 3, 2, 0, 1, 1)), 0);
    EXPECT_EQ(picture(2, 12, 3, 12), (std::vector<std::string>{".71111117...", ".17111171...", "............"}));
    // Transparent, from x -4: only the set bits land, and only inside.
    EXPECT_EQ(v.status(DpVideo::TEXT, text(2, -4, 3, 3, 1, 2, 2)), 0);
    // The two glyphs cover x -4 to 3 and 4 to 11. In row 0 the bits of 0x81 fall at -4, 3, 4 and
    // 11; the first is clipped and the others are laid over the earlier text.
    EXPECT_EQ(picture(2, 12, 3, 12), (std::vector<std::string>{".71771117..7", ".17117171.7.", "777777777777"}));
}

// The limits equal the payloads the commands use: 8 bytes for a surface, 10 for a rectangle, 24
// for a blit. Text is not in the table, since its payload grows with its characters.
TEST(DpVideoCommands, PayloadsPastACommandsLargestAreRefused) {
    struct Case {
        u8 type;
        u32 largest;
    } cases[] = {
        {DpVideo::CREATE_SURFACE, 8}, {DpVideo::DESCRIBE, 2}, {DpVideo::WRITE_RECT, 10}, {DpVideo::READ_RECT, 10},
        {DpVideo::FILL_RECT, 12},     {DpVideo::COPY_RECT, 16}, {DpVideo::BLIT, 24},       {DpVideo::LINE, 12},
        {DpVideo::WAIT_FRAME, 0},     {DpVideo::LOAD_CHAR_ROM, 4},
    };
    for (const Case& c : cases) {
        Video v;
        EXPECT_EQ(v.status(c.type, std::vector<u8>(c.largest + 1, 0)), DpCard::TOO_LONG) << c.type;
        // At the largest the command runs: here it finds no object, a zero size
        // or a bad length ('P' waits for the frame).
        if (c.type != DpVideo::WAIT_FRAME) {
            EXPECT_NE(v.status(c.type, std::vector<u8>(c.largest, 0)), DpCard::TOO_LONG) << c.type;
        }
    }
    // A read of a rectangle is refused at 11 bytes even when the rectangle is good.
    Video v;
    ASSERT_EQ(v.surface(1, 8, 2, 3).status, 0);
    std::vector<u8> read = le16s({1, 0, 0, 8, 2});
    // One byte too many on an otherwise good request. The length has to be checked before the
    // transfer is armed, or the DMA length would be left set.
    read.push_back(0);
    EXPECT_EQ(v.status(DpVideo::READ_RECT, read), DpCard::TOO_LONG);
    EXPECT_EQ(v.reg(DpCard::DMA_LENGTH0), 0) << "no transfer set up";
}

// Each creator makes 256 bytes, one allocation unit: the surface is 16 by 16 at 8 bits. A new
// object of that size therefore takes the place the deleted one left.
TEST(DpVideoCommands, TheZeroFlagClearsMemoryAnObjectLeft) {
    struct Case {
        const char* what;
        std::function<u8(Video&, u16, u8)> create;
    } cases[] = {
        {"an object", [](Video& v, u16 id, u8 flags) { return v.create(id, 256, flags); }},
        {"a surface", [](Video& v, u16 id, u8 flags) { return v.surface(id, 16, 16, 3, flags).status; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Video v;
        ASSERT_EQ(c.create(v, 1, 0), 0);
        v.fill(1, 0, std::vector<u8>(256, 0xA5));
        const u32 offset = v.card.find_object(1)->offset;
        ASSERT_EQ(v.status(DpCard::DELETE, le16s({1})), 0);
        ASSERT_EQ(c.create(v, 2, 0), 0);
        // Without the same offset the comparison after it would look at other memory and prove
        // nothing about clearing.
        ASSERT_EQ(v.card.find_object(2)->offset, offset);
        EXPECT_EQ(v.bytes(2, 0, 256), std::vector<u8>(256, 0xA5)) << "without the flag the old bytes stay";
        ASSERT_EQ(v.status(DpCard::DELETE, le16s({2})), 0);
        ASSERT_EQ(c.create(v, 3, DpCard::CREATE_ZERO), 0);
        ASSERT_EQ(v.card.find_object(3)->offset, offset);
        EXPECT_EQ(v.bytes(3, 0, 256), std::vector<u8>(256, 0));
    }
}

// Commands finish in order, so a waiting command holds back those behind it, here even a NOP. They
// are queued with command() since a wait gives no reply until the frame comes.
TEST(DpVideoCommands, WaitForFrameCompletesOncePerFrame) {
    Video v;
    ASSERT_TRUE(v.command(DpVideo::WAIT_FRAME, {}, 1));
    ASSERT_TRUE(v.command(DpVideo::WAIT_FRAME, {}, 2));
    ASSERT_TRUE(v.command(DpCard::NOP, {}, 3));
    EXPECT_TRUE(v.drain().empty());
    v.frames(1);
    auto r = v.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tag, 1);
    // The second wait started only when the first ended, so the same frame cannot satisfy both. It
    // takes the next frame, and the NOP then follows at once.
    EXPECT_TRUE(v.drain().empty());
    v.frames(1);
    r = v.drain();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tag, 2);
    EXPECT_EQ(r[1].tag, 3);
}

// The upload is announced with its length and then fed byte by byte through DMA. Lengths of 0x07FF
// and 0x2001 are refused; 0x0800, 2,048 bytes, is taken.
TEST(DpVideoCommands, CharacterRomUploadFeedsTheAppleScreen) {
    Video v;
    FakeApple apple;
    v.card.set_apple_screen(&apple);
    EXPECT_EQ(v.status(DpVideo::LOAD_CHAR_ROM, {0xFF, 0x07, 0, 0}), DpCard::BAD_ARGUMENT);
    EXPECT_EQ(v.status(DpVideo::LOAD_CHAR_ROM, {0x01, 0x20, 0, 0}), DpCard::BAD_ARGUMENT);
    ASSERT_EQ(v.status(DpVideo::LOAD_CHAR_ROM, {0x00, 0x08, 0, 0}), 0);
    // The bytes count up from 0xF0 and wrap at 256, so byte 5 is 0xF5 and the first byte is the
    // colour the fake screen paints.
    for (u32 i = 0; i < 2048; ++i) v.set(DpCard::DMA_DATA, static_cast<u8>(0x0F0 + i));
    ASSERT_EQ(v.drain().size(), 1u);
    ASSERT_EQ(v.card.char_rom().size(), 2048u);
    EXPECT_EQ(v.card.char_rom()[5], 0xF5);
    // Apple IIe mode comes before everything else; the IIe screen gets the ROM.
    apple.on = true;
    v.set(0, MODE_DISPLAY);
    // Two frames: the first ends the frame already under way, the second is drawn entirely in the
    // new mode. The other picture tests wait two frames for the same reason.
    v.frames(2);
    EXPECT_EQ(v.pixel(0, 0), COLOUR12[0xF0]);
    EXPECT_EQ(v.pixel(639, 479), COLOUR12[0xF0]);
    // A soft reset forgets it.
    v.set(DpCard::CONTROL, 0x40);
    EXPECT_TRUE(v.card.char_rom().empty());
}

// A 1-bit bitmap on layer A, drawn by command, scrolled, with one sprite on
// top: the whole frame against a picture the test computes from the bitmap.
TEST(DpVideoFrame, LayerAndSpriteMakeTheWholeFrame) {
    // The registers name objects by id: 10 the palette, 12 the sprite table, 64 the sprite
    // patterns and 17 the bitmap of layer A. Objects can be created and filled in any order before
    // the display is turned on.
    Video v;
    ASSERT_EQ(v.create(10, 512), 0);  // palette
    v.fill(10, 0, {0x0F, 0x00, 0x00, 0x0F, 0xF0, 0x00});  // blue, red, green
    ASSERT_EQ(v.surface(20, 640, 480, 1).status, 0);
    // The rectangle gives straight edges and the line a point in each column, so an error in
    // scrolling or bit order shows across the frame.
    ASSERT_EQ(v.status(DpVideo::FILL_RECT, le16s({20, 100, 50, 200, 100, 1})), 0);
    ASSERT_EQ(v.status(DpVideo::LINE, le16s({20, 0, 479, 639, 0, 1})), 0);
    ASSERT_EQ(v.create(30, 512), 0);  // sprite table
    ASSERT_EQ(v.create(31, 64), 0);   // one 8 x 8 pattern of colour 2
    v.fill(31, 0, std::vector<u8>(64, 2));
    // Byte 2 is the sprite's x and byte 4 its y: 16 and 8, as the expected picture has them. The
    // rest of the table is left untouched.
    v.fill(30, 0, {0x00, 0x80, 16, 0x80, 8, 0, 3 << 2, 0x00});
    v.reg16(10, 10);
    v.reg16(12, 30);
    v.reg16(64, 31);
    v.set(14, 1);
    v.set(16, 5);
    v.reg16(17, 20);
    v.reg16(21, 8);  // scroll x
    v.set(0, MODE_DISPLAY | MODE_LAYER_A | MODE_SPRITES);
    v.frames(2);
    EXPECT_EQ(v.reg(8) & 0x40, 0);

    // The bitmap is read back after drawing, so this test checks how it is displayed and not how
    // the drawing commands filled it.
    const std::vector<u8> bitmap = v.bytes(20, 0, 80 * 480);
    const Pixel blue = COLOUR12[0x00F], red = COLOUR12[0xF00], green = COLOUR12[0x0F0];
    std::vector<Pixel> want(FRAME_PIXELS);
    for (u32 y = 0; y < FRAME_HEIGHT; ++y)
        for (u32 x = 0; x < FRAME_WIDTH; ++x) {
            // Scrolling wraps at the width: with scroll 8, screen column 632 shows bitmap column
            // 0. The leftmost pixel is the highest bit of its byte.
            const u32 lx = (x + 8) % 640;
            const bool set = bitmap[y * 80 + lx / 8] >> (7 - lx % 8) & 1;
            // The sprite lies over the layer. Elsewhere a set bit takes palette entry 1, red, and
            // a clear bit entry 0, blue.
            want[y * FRAME_WIDTH + x] = x >= 16 && x < 24 && y >= 8 && y < 16 ? green : set ? red : blue;
        }
    // Counting the differences gives one failure for the whole frame instead of one for each wrong
    // pixel.
    u32 wrong = 0;
    for (u32 i = 0; i < FRAME_PIXELS; ++i) wrong += v.card.frame()[i] != want[i];
    EXPECT_EQ(wrong, 0u);
    // The rectangle's left edge, column 100, moves to 92 with the scroll, and column 91 is still
    // outside it.
    EXPECT_EQ(v.pixel(100 - 8, 50), red);
    EXPECT_EQ(v.pixel(100 - 9, 50), blue);
}

// Text and tile layers drawn from their objects, against a frame worked out
// here from the rules of the layer modes: text cells of 8 x 16 from a
// character and attribute map and a 16-byte-per-glyph font (modes 0 and 1),
// and tile maps of 2-byte entries over 8 x 8 or 16 x 16 tiles (mode 2).
struct LayerCase {
    const char* what;
    // The low three bits choose the kind of layer; the bits above are options such as blinking
    // cells, 16-pixel tiles and map size.
    u8 mode;
    u16 scroll_x, scroll_y;
    // Chooses the group of 16 palette entries; tiles of 8 bits ignore it.
    u8 bank;
    // Sizes in bytes: 80 by 30 cells of 2 bytes are 4,800, 40 by 30 are 2,400, and 256 glyphs of
    // 16 bytes are 4,096. For tile layers the second object holds the tiles.
    u32 map_size, font_size;
    u32 frames;  // frames run after set-up; the last is shown
};

// Repeatable test bytes. The linear part alone repeats after 256 bytes; mixing in i >> 7 makes
// later blocks differ, so reading from a wrong block is noticed.
std::vector<u8> pattern(u32 n, u32 a, u32 b) {
    std::vector<u8> out(n);
    for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>((i * a + b) ^ (i >> 7));
    return out;
}

// The palette index a layer gives at (x, line): -1 where it draws nothing.
int layer_index(const LayerCase& c, const std::vector<u8>& map, const std::vector<u8>& font, u32 x, u32 line,
                u64 counter) {
    // Works out one pixel on its own from the map and font bytes, sharing no drawing code with the
    // module. The counter matters only for blinking text.
    const u8 mode = c.mode & 7;
    if (mode <= 1) {
        // 40-column text uses pixels twice as wide, so two screen columns share one logical x.
        // Scroll is added after that halving and counts logical pixels.
        const u32 width = mode == 0 ? 640 : 320, cells = width / 8;
        const u32 lx = ((mode == 0 ? x : x / 2) + c.scroll_x) % width;
        const u32 r = (line + c.scroll_y) % 480;
        const u32 cell = (r / 16 * cells + lx / 8) * 2;
        const u8 character = map[cell], attribute = map[cell + 1];
        const bool set = font[character * 16 + r % 16] >> (7 - lx % 8) & 1;
        // The attribute holds the text colour in its low half and the background in its high half.
        // With blinking on, the top bit marks a blinking cell and leaves three bits of background:
        // 0xB4 is colour 4 on background 3, blinking.
        u32 background = attribute >> 4;
        bool shown = set;
        if (c.mode & LAYER_BLINK) {
            background &= 7;
            // Bit 4 of the counter gives 16 frames shown and 16 hidden. A hidden cell shows its
            // background, not a hole.
            if ((attribute & 0x80) && (counter & 16)) shown = false;
        }
        const u32 colour = shown ? attribute & 0x0F : background;
        // Colour 0 stays 0 in every bank; other colours move into it, so colour 5 in bank 3 is
        // entry 53.
        return colour ? static_cast<int>((colour | c.bank * 16) & 0xFF) : 0;
    }
    const u32 size = c.mode & LAYER_TILE16 ? 16 : 8;
    const bool wide = c.mode & LAYER_TILE8BPP;
    const u32 w = c.mode & LAYER_MAP_WIDE ? 64 : 32, h = c.mode & LAYER_MAP_TALL ? 64 : 32;
    // Tile layers have 320 by 240 logical pixels, each drawn 2 by 2 on the screen.
    const u32 ly = line / 2 + c.scroll_y, lx = x / 2 + c.scroll_x;
    // The map wraps in both directions: 64 tiles of 16 pixels span 1,024, so a scroll of 1,000
    // wraps 24 logical pixels in. Entries are 2 bytes, low byte first.
    const u32 at = ((ly / size % h) * w + lx / size % w) * 2;
    const u32 entry = map[at] | map[at + 1] << 8;
    u32 px = lx % size, py = ly % size;
    // Bits 10 and 11 of an entry mirror the tile left to right and top to bottom, within its own
    // size.
    if (entry & 0x400) px = size - 1 - px;
    if (entry & 0x800) py = size - 1 - py;
    // Bytes before the tile: its 10-bit number times the size of one tile, which is 32 bytes at 8
    // x 8 with 4 bits and 256 at 16 x 16 with 8 bits.
    const u32 tile = (entry & 0x3FF) * size * size / (wide ? 1 : 2);
    // An 8-bit pixel is the palette index as it stands, without any bank.
    if (wide) return font[tile + py * size + px];
    const u8 byte = font[tile + (py * size + px) / 2];
    // The left pixel of each pair is the high half of its byte.
    const u32 nibble = px % 2 ? byte & 0x0F : byte >> 4;
    // The layer's bank and the entry's bank are added and wrap at 16: bank 2 with entry bank 15
    // gives bank 1, so colour 3 becomes 0x13. Colour 0 again stays 0.
    return nibble ? static_cast<int>(nibble | ((c.bank * 16 + (entry >> 12) * 16) & 0xF0)) : 0;
}

// Each case is set up on layer A and every pixel compared with layer_index(). The two blinking
// cases differ only in how many frames are run, 2 or 17, so that each shows another half of the
// blink.
TEST(DpVideoFrame, TextAndTileLayersDrawTheirObjects) {
    const LayerCase cases[] = {
        {"text, 80 columns, scrolled, bank 3", 0, 13, 37, 3, 4800, 4096, 2},
        {"text, 40 columns, scrolled past the bottom", 1, 5, 470, 0, 2400, 4096, 2},
        {"text with blinking cells, blink phase off", LAYER_BLINK, 0, 0, 1, 4800, 4096, 2},
        {"text with blinking cells, blink phase on", LAYER_BLINK, 0, 0, 1, 4800, 4096, 17},
        {"8 x 8 tiles of 4 bits, 32 x 32 map, bank 2", 2, 100, 7, 2, 2048, 256 * 32, 2},
        {"16 x 16 tiles of 8 bits, 64 x 64 map", 2 | LAYER_TILE16 | LAYER_TILE8BPP | LAYER_MAP_WIDE | LAYER_MAP_TALL,
         1000, 900, 0, 8192, 64 * 256, 2},
        {"8 x 8 tiles of 8 bits, 64 x 32 map", 2 | LAYER_TILE8BPP | LAYER_MAP_WIDE, 3, 1023, 5, 4096, 256 * 64, 2},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.what);
        Video v;
        const std::vector<u8> palette = pattern(512, 37, 5);
        std::vector<u8> map = pattern(c.map_size, 7, 32);
        const std::vector<u8> font = pattern(c.font_size, 29, 3);
        if ((c.mode & 7) == 2) {
            // Tile numbers within the tile object, mirror bits and banks on.
            const u32 tiles = c.font_size / ((c.mode & LAYER_TILE16 ? 256 : 64) / (c.mode & LAYER_TILE8BPP ? 1 : 2));
            // The numbers step by 7 and are kept below the tile count, so neither the module nor
            // layer_index() reads past the tile object. The mirror bits repeat every 4 entries and
            // the banks every 16, which mixes their combinations.
            for (u32 i = 0; i < c.map_size; i += 2) {
                const u32 entry = (i / 2 * 7 % tiles) | (i / 2 % 4) << 10 | (i / 2 % 16) << 12;
                map[i] = static_cast<u8>(entry);
                map[i + 1] = static_cast<u8>(entry >> 8);
            }
        }
        ASSERT_EQ(v.create(10, 512), 0);
        ASSERT_EQ(v.create(1, c.map_size), 0);
        ASSERT_EQ(v.create(2, c.font_size), 0);
        v.fill(10, 0, palette);
        v.fill(1, 0, map);
        v.fill(2, 0, font);
        // Layer A's registers: 16 mode, 17 map, 19 font or tiles, 21 and 23 the scroll, 25 the
        // bank. Layer B has the same set 16 higher.
        v.reg16(10, 10);
        v.set(16, c.mode);
        v.reg16(17, 1);
        v.reg16(19, 2);
        v.reg16(21, c.scroll_x);
        v.reg16(23, c.scroll_y);
        v.set(25, c.bank);
        v.set(0, MODE_DISPLAY | MODE_LAYER_A);
        v.frames(c.frames);
        EXPECT_EQ(v.reg(8) & 0x40, 0) << "no set-up error";

        const u64 counter = v.card.frame_counter() - 1;  // the frame shown was drawn under this count
        u32 wrong = 0, first = FRAME_PIXELS;
        for (u32 y = 0; y < FRAME_HEIGHT; ++y)
            for (u32 x = 0; x < FRAME_WIDTH; ++x) {
                const int index = layer_index(c, map, font, x, y, counter);
                // A palette entry is 2 bytes, low byte first, of which the lower 12 bits are the
                // colour; the test palette has the upper bits set in places, so ignoring them is
                // checked too.
                const Pixel want = COLOUR12[(palette[2 * index] | palette[2 * index + 1] << 8) & 0xFFF];
                // The count is raised only on a mismatch, and the first one is remembered for the
                // failure message.
                if (v.pixel(x, y) != want && wrong++ == 0) first = y * FRAME_WIDTH + x;
            }
        EXPECT_EQ(wrong, 0u) << "first at x " << first % FRAME_WIDTH << ", line " << first / FRAME_WIDTH;
    }
}

// Each layer mode's smallest objects: one allocation unit (256 bytes) less
// sets register 8 bit 6 and the layer is not drawn.
TEST(DpVideoFrame, LayerObjectsBelowTheirSizeAreSetUpErrors) {
    // Memory is handed out in units of 256 bytes. An 80-column map of 4,800 bytes gets 19 units,
    // 4,864, so 4,608 is the largest that is too small. Size 0 creates no object although the
    // register still names it.
    struct Case {
        const char* what;
        u8 mode;
        u32 map, font;
        bool error;
    } cases[] = {
        {"80-column text", 0, 4864, 4096, false},
        {"80-column text, a short map", 0, 4608, 4096, true},
        {"80-column text, a short font", 0, 4864, 3840, true},
        {"40-column text", 1, 2560, 4096, false},
        {"40-column text, a short map", 1, 2304, 4096, true},
        {"40-column text, a short font", 1, 2560, 3840, true},
        {"a 32 x 32 tile map", 2, 2048, 256, false},
        {"a 32 x 32 tile map, short", 2, 1792, 256, true},
        {"a 64 x 32 tile map", 2 | LAYER_MAP_WIDE, 4096, 256, false},
        {"a 64 x 32 tile map, short", 2 | LAYER_MAP_WIDE, 3840, 256, true},
        {"a 32 x 64 tile map, short", 2 | LAYER_MAP_TALL, 3840, 256, true},
        {"a 64 x 64 tile map", 2 | LAYER_MAP_WIDE | LAYER_MAP_TALL, 8192, 256, false},
        {"a 64 x 64 tile map, short", 2 | LAYER_MAP_WIDE | LAYER_MAP_TALL, 7936, 256, true},
        {"a missing map", 0, 0, 4096, true},
        {"a missing font", 0, 4864, 0, true},
    };
    for (const Case& c : cases) {
        // Both layers run through the same table. The value is the layer's first register, with
        // the map at + 1 and the font at + 3.
        for (u32 layer : {16u, 32u}) {
            SCOPED_TRACE(std::string(c.what) + (layer == 16 ? ", layer A" : ", layer B"));
            Video v;
            ASSERT_EQ(v.create(10, 512), 0);
            v.fill(10, 0, {0x00, 0x00, 0xF0, 0x00});  // entry 0 black, entry 1 green
            v.reg16(10, 10);
            // Green for the background and black for entry 0 let one pixel tell a layer that is
            // skipped from one that is drawn with empty cells.
            v.set(1, 1);  // the background colour
            if (c.map) {
                ASSERT_EQ(v.create(1, c.map), 0);
            }
            if (c.font) {
                ASSERT_EQ(v.create(2, c.font), 0);
            }
            v.set(layer, c.mode);
            v.reg16(layer + 1, 1);
            v.reg16(layer + 3, 2);
            v.set(0, MODE_DISPLAY | (layer == 16 ? MODE_LAYER_A : MODE_LAYER_B));
            v.frames(2);
            EXPECT_EQ(v.reg(8) & 0x40, c.error ? 0x40 : 0);
            // Drawn, the layer's zero cells show palette entry 0; not drawn, the background.
            EXPECT_EQ(v.pixel(320, 240), c.error ? COLOUR12[0x0F0] : BLACK);
        }
    }
}

TEST(DpVideoFrame, SetupErrorsAndLatchedObjects) {
    Video v;
    ASSERT_EQ(v.create(10, 512), 0);
    v.fill(10, 0, {0, 0, 0x0F, 0, 0x22, 0x02});  // entry 2: 0x222
    // 320 by 200 at 4 bits is 32,000 bytes, well short of the 122,880 that 512 by 480 needs.
    ASSERT_EQ(v.surface(20, 320, 200, 2).status, 0);
    v.reg16(10, 10);
    v.set(1, 2);
    v.set(16, 4);  // 512 x 480 at 4 bits wanted
    v.reg16(17, 20);
    v.set(0, MODE_DISPLAY | MODE_LAYER_A);
    v.frames(2);
    EXPECT_EQ(v.reg(8) & 0x40, 0x40);
    EXPECT_EQ(v.pixel(320, 240), COLOUR12[0x222]);  // not drawn: the background shows
    // An unset layer is no error; a palette object too small is.
    v.reg16(17, 0);
    v.frames(1);
    EXPECT_EQ(v.reg(8) & 0x40, 0);
    // A palette has 256 entries of 2 bytes, so an object of 256 bytes holds half of one.
    ASSERT_EQ(v.create(11, 256), 0);
    v.reg16(10, 11);
    v.frames(1);
    EXPECT_EQ(v.reg(8) & 0x40, 0x40);
    // The error was reported at the end of the last frame; this further frame is the first drawn
    // without a usable palette, and it is black.
    v.frames(1);
    EXPECT_EQ(v.pixel(0, 0), BLACK);
    // With the display off the check is clear.
    v.set(0, 0);
    v.frames(1);
    EXPECT_EQ(v.reg(8) & 0x40, 0);
    // A soft reset clears it at once, not only at the next frame.
    v.set(0, MODE_DISPLAY);
    v.frames(1);
    ASSERT_EQ(v.reg(8) & 0x40, 0x40);
    v.set(DpCard::CONTROL, 0x40);
    EXPECT_EQ(v.reg(8) & 0x40, 0);
}

// picture_now() joins two frames: lines the beam has passed come from the frame being drawn, the
// rest from the completed one. Changing the background between the frames makes the join visible.
TEST(DpVideoFrame, NowShowsTheLinesDrawnOverTheFrameBefore) {
    Video v;
    ASSERT_EQ(v.create(10, 512), 0);
    v.fill(10, 0, {0, 0, 0x0F, 0, 0x22, 0x02});  // entry 1: 0x00F, entry 2: 0x222
    v.reg16(10, 10);
    v.set(1, 2);
    v.set(0, MODE_DISPLAY);
    v.frames(2);
    v.set(1, 1);  // in the blank: the next frame is drawn blue
    // 45 blank lines and 200 of the picture. Bus cycles do not end exactly on a line, so the test
    // asks the module for its line and checks just that it is near 200.
    v.lines(45 + 200);
    const u32 drawn = v.card.line();
    ASSERT_GT(drawn, 190u);
    ASSERT_LT(drawn, 210u);
    std::vector<Pixel> now(FRAME_PIXELS);
    // The caller supplies room for a full frame; the completed frame is left unchanged, as the
    // last check confirms.
    v.card.picture_now(now.data());
    u32 wrong = 0;
    for (u32 y = 0; y < FRAME_HEIGHT; ++y)
        wrong += now[y * FRAME_WIDTH + 320] != (y < drawn ? COLOUR12[0x00F] : COLOUR12[0x222]);
    EXPECT_EQ(wrong, 0u) << "the lines above the beam drawn, the rest from the frame before";
    EXPECT_EQ(v.pixel(320, 0), COLOUR12[0x222]) << "the last completed frame is unchanged";
}

// The module's own lines are drawn when it is next reached; a byte written
// through the aperture catches it up first, so it shows only from the line
// the beam has reached.
TEST(DpVideoFrame, AnApertureWriteShowsFromTheLineTheBeamHasReached) {
    Video v;
    DpAperture aperture;
    aperture.set_target(&v.card);
    // The aperture reaches only the window, so the palette has to be created there.
    ASSERT_EQ(v.create(10, 512, DpCard::CREATE_IN_WINDOW), 0);
    v.fill(10, 0, {0, 0, 0x0F, 0});  // entry 1: 0x00F
    v.reg16(10, 10);
    v.set(1, 1);
    v.set(0, MODE_DISPLAY);
    v.frames(2);
    // Past line 200 with the module untouched, then entry 1 becomes 0xF0F.
    const u64 until = v.bus.tick_of(v.bus.counter()) + DpVideo::DOT.to_master(245 * 800);
    while (v.bus.tick_of(v.bus.counter()) < until) v.bus.idle();
    aperture.write(v.card.find_object(10)->offset + 3, 0x0F);
    v.frames(1);
    u32 wrong = 0;
    for (u32 y = 0; y < FRAME_HEIGHT; ++y)
        wrong += v.pixel(320, y) != (y < 200 ? COLOUR12[0x00F] : COLOUR12[0xF0F]);
    EXPECT_EQ(wrong, 0u);
}

// Left alone, the module still raises a line interrupt at its line, and
// the Apple IIe screen is drawn line by line as the beam passes.
TEST(DpVideoFrame, WakesTheMachineWhereSomethingMustHappenThen) {
    // Unlike lines(), this never catches the module up itself. It only services the bus, so the
    // module moves on where it asked to be woken. The stop condition is tested before every step.
    auto idle_lines = [](Video& v, u32 n, auto&& stop) {
        const u64 until = v.bus.tick_of(v.bus.counter()) + DpVideo::DOT.to_master(u64{n} * 800);
        while (v.bus.tick_of(v.bus.counter()) < until && !stop()) {
            v.bus.idle();
            v.bus.service();
        }
    };
    {
        Video v;
        v.frames(1);
        v.reg16(6, 300);
        v.set(4, DpVideo::IRQ_LINE);
        v.set(5, 0xFF);  // line 0's flag, raised before
        bool irq = false;
        idle_lines(v, 525, [&] { return irq = v.card.irq(); });
        ASSERT_TRUE(irq);
        EXPECT_EQ(v.card.line(), 300u) << "raised as line 300 begins, not when next reached";
    }
    {
        Video v;
        FakeApple apple;
        v.card.set_apple_screen(&apple);
        apple.on = true;
        v.frames(1);
        // Brings the module level with the bus first, so any progress measured afterwards comes
        // from its own wakes.
        v.bus.catch_up(v.card);
        idle_lines(v, 100, [] { return false; });
        EXPECT_NEAR(v.card.line(), 480 + 100 - 525, 1) << "the Apple IIe screen is drawn as the beam passes";
    }
}

// Deleting removes the id at once, but the memory is held while the frame may still read it. The
// next frame latches its objects without the deleted one and gives the memory back: 4,800 bytes
// rounded up to 4,864.
TEST(DpVideoFrame, ObjectsShownStayAllocatedUntilTheNextFrame) {
    Video v;
    ASSERT_EQ(v.create(1, 4800), 0);
    ASSERT_EQ(v.create(2, 4096), 0);
    v.reg16(17, 1);
    v.reg16(19, 2);
    v.set(0, MODE_DISPLAY | MODE_LAYER_A);
    v.frames(1);
    const u32 before = v.card.free_bytes();
    ASSERT_EQ(v.status(DpCard::DELETE, le16s({1})), 0);
    EXPECT_EQ(v.card.free_bytes(), before);
    EXPECT_EQ(v.card.find_object(1), nullptr);
    v.frames(1);
    EXPECT_EQ(v.card.free_bytes(), before + 4864);
}

// A palette whose entry 1 is red and 2 green, an 8 x 8 sprite of colour 2
// at (16, 8) in 640-pixel space, and the sprite table and pattern sizes given.
struct SpriteScene {
    // The set-up is in a constructor, where gtest's ASSERT macros cannot be used, hence EXPECT. A
    // size of 0 skips the object, while the registers go on naming ids 30 and 31.
    Video v;
    SpriteScene(u32 table, u32 patterns) {
        EXPECT_EQ(v.create(10, 512), 0);
        v.fill(10, 0, {0x00, 0x00, 0x00, 0x0F, 0xF0, 0x00});
        v.reg16(10, 10);
        if (table) {
            // Cleared on creation, so the entries after the first hold zeros and add no sprites of
            // their own.
            EXPECT_EQ(v.create(30, table, DpCard::CREATE_ZERO), 0);
            v.fill(30, 0, {0x00, 0x80, 16, 0x80, 8, 0, 3 << 2, 0x00});
        }
        if (patterns) {
            EXPECT_EQ(v.create(31, patterns), 0);
            v.fill(31, 0, std::vector<u8>(64, 2));
        }
        v.reg16(12, 30);
        v.reg16(64, 31);
        v.set(14, 1);
        v.set(0, MODE_DISPLAY | MODE_SPRITES);
    }
};

// A table is 64 entries of 8 bytes. With a shorter one, or without table or patterns, no sprite is
// drawn and bit 6 of register 8 is set.
TEST(DpVideoFrame, SpritesNeedATableOf512Bytes) {
    struct Case {
        const char* what;
        u32 table, patterns;
        bool drawn;
    } cases[] = {
        {"a table of 512 bytes", 512, 64, true},
        {"a table of 256 bytes", 256, 64, false},
        {"no table object", 0, 64, false},
        {"no pattern object", 512, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteScene s(c.table, c.patterns);
        s.v.frames(2);
        // The two pixels are opposite corners of the 8 by 8 sprite, from (16, 8) to (23, 15).
        EXPECT_EQ(s.v.pixel(16, 8), c.drawn ? COLOUR12[0x0F0] : BLACK);
        EXPECT_EQ(s.v.pixel(23, 15), c.drawn ? COLOUR12[0x0F0] : BLACK);
        EXPECT_EQ(s.v.reg(8) & 0x40, c.drawn ? 0 : 0x40);
    }
}

// The low four bits of register 8 hold the groups two touching sprites share and keep them until
// another collision. Flag bit 2 of register 5 tells whether this frame had one.
TEST(DpVideoFrame, Register8KeepsTheLastCollisionGroups) {
    SpriteScene s(512, 64);
    Video& v = s.v;
    // A second sprite over the first; the groups each frame, and what register 8 shows after it.
    struct Step {
        // The result is the bits both sprites have: 0xC and 0x6 share 0x4, while 0x1 and 0x2 share
        // none and leave the earlier value. The first sprite covers x 16 to 23, so the second at
        // 20 overlaps it by four columns and at 23 by one.
        u8 first, second;  // collision groups
        u8 x;              // of the second sprite
        u8 shown;
        bool raised;  // interrupt flag bit 2
    } steps[] = {
        {0x1, 0x3, 20, 0x1, true},
        {0x1, 0x3, 100, 0x1, false},  // apart: the groups stay
        {0x1, 0x2, 20, 0x1, false},   // no shared group: nothing
        {0xC, 0x6, 20, 0x4, true},
        {0xF, 0xF, 23, 0xF, true},
    };
    v.fill(30, 8, {0x00, 0x80, 20, 0x80, 8, 0, 3 << 2, 0x00});
    for (const Step& step : steps) {
        SCOPED_TRACE(int(step.first) * 16 + step.second);
        // Byte 6 carries the collision groups in its high half. Only the bytes that differ between
        // steps are rewritten.
        v.fill(30, 6, {static_cast<u8>(3 << 2 | step.first << 4)});
        v.fill(30, 8 + 2, {step.x});
        v.fill(30, 8 + 6, {static_cast<u8>(2 << 2 | step.second << 4)});
        v.frames(1);  // the change is drawn in this frame
        // Clears what earlier frames raised, so the flag read below belongs to the one frame that
        // follows.
        v.set(5, 0xFF);
        v.frames(1);
        EXPECT_EQ(v.reg(8) & 0x0F, step.shown);
        EXPECT_EQ(v.reg(5) & DpVideo::IRQ_COLLISION, step.raised ? DpVideo::IRQ_COLLISION : 0);
    }
}

TEST(DpVideoFrame, ObjectsInUseAreFreedWhenTheFrameLetsThemGo) {
    // Each object the next frame would still read: deleted, its memory stays
    // taken (no new object may land on it) until a frame latches without it.
    struct Case {
        const char* what;
        u16 id;
    } cases[] = {{"the palette", 10}, {"the sprite table", 30}, {"the sprite patterns", 31},
                 {"layer B's text map", 1}, {"layer B's font", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpriteScene s(512, 256);
        Video& v = s.v;
        ASSERT_EQ(v.create(1, 4864), 0);
        ASSERT_EQ(v.create(2, 4096), 0);
        v.reg16(33, 1);
        v.reg16(35, 2);
        v.set(0, MODE_DISPLAY | MODE_LAYER_B | MODE_SPRITES);
        v.frames(1);
        // Taken before the delete, since find_object() no longer knows the id afterwards.
        const u32 size = v.card.find_object(c.id)->size;
        const u32 offset = v.card.find_object(c.id)->offset;
        const u32 before = v.card.free_bytes();
        ASSERT_EQ(v.status(DpCard::DELETE, le16s({c.id})), 0);
        EXPECT_EQ(v.card.free_bytes(), before);
        // An object of the same size would fit the old place exactly, so it would land there if
        // the memory had been freed too early.
        ASSERT_EQ(v.create(99, size), 0);
        EXPECT_NE(v.card.find_object(99)->offset, offset) << "the place is still taken";
        // No register names object 99, so its memory is back at once and the final count differs
        // by the first object alone.
        ASSERT_EQ(v.status(DpCard::DELETE, le16s({99})), 0);
        v.frames(1);
        EXPECT_EQ(v.card.free_bytes(), before + size);
    }
}

// A splash image: no sprites, a colour table whose entry 0 is green.
std::vector<u8> splash_image(u16 duration) {
    // The rest of the header stays 0. Byte 5 is the number of sprites, bytes 8-9 the duration in
    // frames, low byte first (1,000 is 0xE8, 0x03), and the colour table starts at byte 32. The
    // tests spoil an image by changing its first byte or the sprite count.
    std::vector<u8> img(SPLASH_HEADER, 0);
    img[0] = 'Q', img[1] = 'Z', img[2] = 'E', img[3] = 'S';
    img[8] = static_cast<u8>(duration);
    img[9] = static_cast<u8>(duration >> 8);
    img[10] = img[11] = 0xFF;
    img[16] = 0xFF;
    img[32] = 0xF0;
    return img;
}

// Writing 1 to register 9 starts the splash object named by register 66. A refused start reads
// back 0 and sets bit 6 of register 8.
TEST(DpVideoSplash, PlaysForItsDurationThenStops) {
    Video v;
    v.set(9, 1);  // no object
    EXPECT_EQ(v.reg(9), 0);
    EXPECT_EQ(v.reg(8) & 0x40, 0x40);
    ASSERT_EQ(v.create(5, SPLASH_HEADER), 0);
    v.fill(5, 0, splash_image(3));
    v.reg16(66, 5);
    v.set(9, 1);
    EXPECT_EQ(v.reg(9), 1);
    // The frame in which the splash was started is not counted. With a duration of 3 it still
    // plays after the third frame from here and ends with the fourth.
    v.frames(2);
    EXPECT_EQ(v.pixel(320, 240), COLOUR12[0x0F0]);
    v.frames(1);
    EXPECT_EQ(v.reg(9), 1);
    v.frames(1);  // the third counted frame ends it
    EXPECT_EQ(v.reg(9), 0);
    // The register clears as the last frame ends; one more frame is needed before the picture is
    // without the splash.
    v.frames(1);
    EXPECT_EQ(v.pixel(320, 240), BLACK);
}

TEST(DpVideoSplash, AnImageSpoiledWhilePlayingStopsIt) {
    Video v;
    ASSERT_EQ(v.create(5, SPLASH_HEADER), 0);
    v.fill(5, 0, splash_image(1000));
    v.reg16(66, 5);
    v.set(9, 1);
    v.frames(2);
    EXPECT_EQ(v.reg(9), 1);
    // The image is checked again for every frame, not just at the start, so a count of nine stops
    // a splash that is already playing.
    v.fill(5, 5, {9});  // nine sprites
    v.frames(1);
    EXPECT_EQ(v.reg(9), 0);
    EXPECT_EQ(v.reg(8) & 0x40, 0x40);
    // A splash object deleted while shown stays allocated until it stops.
    v.fill(5, 5, {0});
    v.set(9, 1);
    v.frames(2);
    const u32 before = v.card.free_bytes();
    // The splash holds its object like any other shown one. Stopping it is not enough to free the
    // memory; the next frame has to begin without it, which returns one unit of 256 bytes.
    ASSERT_EQ(v.status(DpCard::DELETE, le16s({5})), 0);
    EXPECT_EQ(v.card.free_bytes(), before);
    v.set(9, 0);
    v.frames(1);
    EXPECT_EQ(v.card.free_bytes(), before + 256);
}

// A start that is refused must also end the splash that is playing. If it merely returned an
// error, the old one would go on showing and holding its memory.
TEST(DpVideoSplash, ARefusedRestartStopsTheSplashAndFreesItsObject) {
    struct Case {
        const char* what;
        std::function<void(Video&)> spoil;
    } cases[] = {
        {"its object deleted", [](Video& v) { ASSERT_EQ(v.status(DpCard::DELETE, le16s({5})), 0); }},
        {"its image spoiled", [](Video& v) { v.fill(5, 0, {'X'}); }},
        {"no object named", [](Video& v) { v.reg16(66, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Video v;
        // Measured before the splash object exists, as the amount that must be free again in the
        // end.
        const u32 free = v.card.free_bytes();
        ASSERT_EQ(v.create(5, SPLASH_HEADER), 0);
        v.fill(5, 0, splash_image(1000));
        v.reg16(66, 5);
        v.set(9, 1);
        v.frames(2);
        ASSERT_EQ(v.pixel(320, 240), COLOUR12[0x0F0]);
        c.spoil(v);
        v.set(9, 1);
        EXPECT_EQ(v.reg(9), 0);
        EXPECT_EQ(v.reg(8) & 0x40, 0x40);
        v.frames(1);
        EXPECT_EQ(v.pixel(320, 240), BLACK) << "the splash is gone";
        EXPECT_EQ(v.reg(9), 0);
        // Only the first case deletes the object; in the other two it still exists and rightly
        // keeps its memory.
        if (!v.card.find_object(5)) {
            EXPECT_EQ(v.card.free_bytes(), free) << "its object's memory is free again";
        }
    }
}

// Lines kept from an earlier frame against every line composed afresh,
// frame by frame, through changes of every kind landing anywhere in a frame.
// A module with the Apple IIe screen behind it, its lines kept or each composed afresh.
struct KeptSide {
    // One of two machines that get identical treatment; they differ only in whether finished lines
    // may be reused. A difference in their output therefore means a line was reused after
    // something it depends on had changed.
    Video v;
    DpAperture aperture;
    FakeApple apple;
    explicit KeptSide(bool cache) {
        v.card.set_line_cache(cache);
        aperture.set_target(&v.card);
        v.card.set_apple_screen(&apple);
    }
    // Objects in the window are written through the aperture at their offset.
    void poke(u16 id, u32 offset, std::initializer_list<u8> bytes) {
        // The aperture takes offsets in the window, so this works only for objects created there.
        // It tests another write path than DMA or commands, and each path has to mark the affected
        // lines as changed.
        u32 at = v.card.find_object(id)->offset + offset;
        for (u8 b : bytes) aperture.write(at++, b);
    }
};

// The steps build on each other in one long session, so their order matters: later ones use the
// objects and registers set earlier. After each step both sides run the same frames and must agree
// in pixels, interrupt flags and status.
TEST(DpVideoFrame, KeptLinesMatchFreshComposition) {
    using Side = KeptSide;
    Side kept(true), fresh(false);
    constexpr u8 WINDOW = DpCard::CREATE_IN_WINDOW;
    constexpr u8 SHOW_ALL = MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B | MODE_SPRITES;
    auto bytes = [](u32 n, auto value) {
        std::vector<u8> out(n);
        for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(value(i));
        return out;
    };
    auto fill = [](u16 id, u32 offset, u32 count, u8 a, u8 b) {
        std::vector<u8> p = le16s({id});
        put(p, offset, 4);
        put(p, count, 4);  // 24 bits and a spare byte
        p.insert(p.end(), {2, a, b});
        return p;
    };
    // The same layout as the text command above: height 16, flags 0, colours 0x2A on 0x05, then
    // the length and the characters.
    auto text = [](u16 surface, u16 x, u16 y, u16 font, const char* chars) {
        std::vector<u8> p = le16s({surface, x, y, font});
        p.insert(p.end(), {16, 0, 0x2A, 0, 0x05, 0, static_cast<u8>(std::strlen(chars))});
        p.insert(p.end(), chars, chars + std::strlen(chars));
        return p;
    };
    // act runs once on each side and may let time pass itself, as the raster split does. frames is
    // how many frames are compared afterwards.
    struct Step {
        const char* what;
        std::function<void(Side&)> act;
        u32 frames;
    } steps[] = {
        {"objects made and filled",
         [&](Side& s) {
             Video& v = s.v;
             ASSERT_EQ(v.create(10, 512, WINDOW), 0);  // palettes
             ASSERT_EQ(v.create(11, 512), 0);
             ASSERT_TRUE(v.write_bytes(10, 0, bytes(512, [](u32 i) { return i * 37 + 5; })));
             ASSERT_TRUE(v.write_bytes(11, 0, bytes(512, [](u32 i) { return i * 11 + 1; })));
             ASSERT_EQ(v.create(1, 4800, WINDOW), 0);  // text map with blinking cells
             ASSERT_TRUE(v.write_bytes(1, 0, bytes(4800, [](u32 i) {
                 const u32 cell = i / 2;  // two blinking cells, on rows 1 and 21
                 return i & 1 ? (cell == 85 || cell == 1700 ? 0xB4 : 0x1F + cell % 5 * 0x10) : cell * 7 + 32;
             })));
             ASSERT_EQ(v.create(2, 4096), 0);  // font
             ASSERT_TRUE(v.write_bytes(2, 0, bytes(4096, [](u32 i) { return (i * 29) ^ (i >> 4); })));
             ASSERT_EQ(v.surface(20, 640, 480, 3).status, 0);  // 8-bit bitmap
             ASSERT_EQ(v.create(3, 2048), 0);                   // tile map and tiles
             // 1,024 tiles of 32 bytes, one for every value of the 10-bit tile number, so no map
             // entry can point outside.
             ASSERT_EQ(v.create(4, 32 * 1024), 0);
             ASSERT_EQ(v.status(DpCard::FILL, fill(3, 0, 2048, 0x05, 0x10)), 0);
             ASSERT_EQ(v.status(DpCard::FILL, fill(4, 0, 32 * 1024, 0x1F, 0xE2)), 0);
             ASSERT_EQ(v.create(30, 512, WINDOW | DpCard::CREATE_ZERO), 0);  // sprites
             ASSERT_EQ(v.create(31, 4096), 0);
             ASSERT_EQ(v.status(DpCard::FILL, fill(31, 0, 4096, 0x3C, 0x0F)), 0);
         },
         1},
        {"blinking text on layer A",
         [](Side& s) {
             Video& v = s.v;
             // This step runs 36 frames, more than the 32 of a full blink, so the cells change
             // both ways while everything else stays still.
             v.reg16(10, 10);
             v.reg16(17, 1);
             v.reg16(19, 2);
             v.set(16, LAYER_BLINK);
             v.set(0, MODE_DISPLAY | MODE_LAYER_A);
         },
         36},
        {"characters typed through the aperture", [](Side& s) { s.poke(1, 2 * 85, {'Q', 0x9E, 'Z', 0x2C}); }, 2},
        {"a palette entry by DMA", [](Side& s) { ASSERT_TRUE(s.v.write_bytes(10, 2 * 0x0F, {0x34, 0x02})); }, 2},
        {"a palette entry through the aperture", [](Side& s) { s.poke(10, 2 * 0x04, {0x00, 0x0F}); }, 2},
        {"scrolled", [](Side& s) { s.v.reg16(21, 3); s.v.reg16(23, 21); }, 2},
        {"a bitmap on layer B, filled by command",
         [](Side& s) {
             Video& v = s.v;
             v.set(32, 6);
             v.reg16(33, 20);
             ASSERT_EQ(v.status(DpVideo::FILL_RECT, le16s({20, 100, 40, 300, 200, 0x77})), 0);
             v.set(0, MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B);
         },
         2},
        {"a line, text and a blit drawn into the bitmap",
         [&](Side& s) {
             Video& v = s.v;
             // The three drawing commands change the bitmap's memory without touching a register,
             // so the lines they cover must still be composed again. The blit uses flag 3, xor.
             ASSERT_EQ(v.status(DpVideo::LINE, le16s({20, 0, 479, 639, 3, 0x42})), 0);
             ASSERT_EQ(v.status(DpVideo::TEXT, text(20, 120, 60, 2, "kept")), 0);
             ASSERT_EQ(v.status(DpVideo::BLIT, le16s({20, 100, 40, 20, 400, 300, 64, 64, 3, 0, 0, 0})), 0);
         },
         2},
        {"sprites that collide",
         [](Side& s) {
             // Groups 1 and 3 share bit 0, so an overlap is reported. A kept line must report its
             // collisions just as a composed one does.
             s.poke(30, 0, {0x00, 0x00, 100, 0x80, 40, 0, 3 << 2 | 0x10, 0x50});
             s.poke(30, 8, {0x00, 0x80, 50, 0x00, 20, 0, 2 << 2 | 0x30, 0x13});
             Video& v = s.v;
             v.reg16(12, 30);
             v.reg16(64, 31);
             v.set(14, 1);
             v.set(0, SHOW_ALL);
         },
         3},
        {"a sprite moved", [](Side& s) { s.poke(30, 2, {90}); }, 2},
        {"a sprite pattern rewritten", [](Side& s) { ASSERT_TRUE(s.v.write_bytes(31, 64, {0, 0, 0x99, 0x99})); }, 2},
        {"layer A turned to tiles",
         [](Side& s) {
             Video& v = s.v;
             v.set(16, 2);
             v.reg16(17, 3);
             v.reg16(19, 4);
         },
         2},
        {"the tile map copied over by command",
         [](Side& s) {
             // Copies 600 bytes from offset 100 of the text map to offset 10 of the tile map. The
             // change reaches layer A through its map object, with no register written.
             std::vector<u8> p = le16s({1});
             put(p, 100, 4);
             p.insert(p.end(), {3, 0});
             put(p, 10, 4);
             put(p, 600, 4);
             ASSERT_EQ(s.v.status(DpCard::COPY, p), 0);
         },
         2},
        {"background, bank and resolution", [](Side& s) { s.v.set(1, 0x33); s.v.set(25, 5); s.v.set(14, 0); }, 2},
        {"another palette object", [](Side& s) { s.v.reg16(10, 11); }, 2},
        {"the palette object removed", [](Side& s) { ASSERT_EQ(s.v.status(DpCard::DELETE, le16s({11})), 0); }, 2},
        {"back to text",
         [](Side& s) {
             Video& v = s.v;
             v.reg16(10, 10);
             v.set(16, LAYER_BLINK);
             v.reg16(17, 1);
             v.reg16(19, 2);
         },
         2},
        {"the splash",
         [](Side& s) {
             Video& v = s.v;
             // The splash lasts 3 frames and the step 6, so its start, its end and the return of
             // the layers are all compared.
             ASSERT_EQ(v.create(5, SPLASH_HEADER), 0);
             v.fill(5, 0, splash_image(3));
             v.reg16(66, 5);
             v.set(9, 1);
         },
         6},
        {"Apple IIe mode", [](Side& s) { s.apple.on = true; }, 2},
        {"back from Apple IIe mode", [](Side& s) { s.apple.on = false; }, 2},
        {"display off", [](Side& s) { s.v.set(0, 0); }, 2},
        {"display on", [](Side& s) { s.v.set(0, SHOW_ALL); }, 2},
        {"a raster split",
         [](Side& s) {
             // Layer A and the sprites are off for 100 lines and then on again within the same
             // stretch, so one frame mixes lines made under different settings.
             s.v.set(0, MODE_DISPLAY | MODE_LAYER_B);
             s.v.lines(100);
             s.v.set(0, SHOW_ALL);
         },
         2},
        // The firmware's margin mask: layer B's text, opaque on its first and
        // last rows and clear elsewhere, over the text.
        {"a mask over the text's margins",
         [&](Side& s) {
             Video& v = s.v;
             ASSERT_EQ(v.create(6, 4800, WINDOW), 0);
             // 160 bytes are one row of 80 cells. Rows 0 and 29 get 0x11 for both character and
             // attribute, colour 1 on background 1, which is solid; the others are zero and let
             // layer A through.
             ASSERT_TRUE(v.write_bytes(6, 0, bytes(4800, [](u32 i) { return i / 160 % 29 == 0 ? 0x11 : 0; })));
             v.set(32, 0);
             v.reg16(33, 6);
             v.reg16(35, 2);
             v.reg16(37, 0);
             v.reg16(39, 0);
             v.set(41, 1);
             v.set(0, MODE_DISPLAY | MODE_LAYER_A | MODE_LAYER_B);
         },
         2},
        {"cells written into the mask while shown",
         [](Side& s) {
             // Writes the cell at row 12, column 30. After 200 more lines the last cell of row 29
             // is cleared, so both changes may fall inside a frame that has already been partly
             // drawn.
             s.poke(6, 160 * 12 + 2 * 30, {'M', 0x2E});  // a clear row no longer clear
             s.v.lines(200);
             s.poke(6, 160 * 29 + 2 * 79, {0, 0});  // the bottom row no longer opaque
         },
         2},
        {"the mask scrolled", [](Side& s) { s.v.reg16(39, 8); }, 2},
        {"the mask's bank", [](Side& s) { s.v.set(41, 2); }, 2},
        {"the mask's map moved", [](Side& s) { s.v.reg16(33, 1); }, 2},
        {"soft reset", [](Side& s) { s.v.set(DpCard::CONTROL, 0x40); }, 2},
    };
    // Each side's stamp is checked against its own frames. The watchers live through all the
    // steps, so a change between two steps is covered as well.
    test::StampWatch kept_stamps, fresh_stamps;
    // Lines to run before a step. Adding 173 modulo 520 gives 173, 346, 519, 172 and so on, and
    // does not repeat within this table.
    u32 landing = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each change lands at another line of the frame.
        landing = (landing + 173) % 520;
        // Both sides run the same lines before the same change, so their beams stand at the same
        // place. Otherwise a difference could come from timing alone.
        for (Side* s : {&kept, &fresh}) {
            s->v.lines(landing);
            step.act(*s);
        }
        for (u32 f = 0; f < step.frames; ++f) {
            kept.v.frames(1);
            fresh.v.frames(1);
            ASSERT_EQ(kept.v.card.frame_counter(), fresh.v.card.frame_counter());
            u32 wrong = 0, first = FRAME_PIXELS;
            for (u32 i = 0; i < FRAME_PIXELS; ++i)
                if (kept.v.card.frame()[i] != fresh.v.card.frame()[i] && wrong++ == 0) first = i;
            EXPECT_EQ(wrong, 0u) << "frame " << f << ", first at line " << first / FRAME_WIDTH;
            EXPECT_TRUE(kept_stamps.agrees(kept.v.card.frame(), kept.v.card.picture_stamp())) << "frame " << f;
            EXPECT_TRUE(fresh_stamps.agrees(fresh.v.card.frame(), fresh.v.card.picture_stamp())) << "frame " << f;
            // Pixels alone are not enough: a reused line must also raise the flags and collision
            // groups that composing it would have raised.
            EXPECT_EQ(kept.v.reg(5), fresh.v.reg(5)) << "frame " << f;
            EXPECT_EQ(kept.v.reg(8), fresh.v.reg(8)) << "frame " << f;
            // Cleared, so that each frame shows its own collisions.
            kept.v.set(5, 0xFF);
            fresh.v.set(5, 0xFF);
        }
    }
}

// At rest the module wakes the machine once a frame, and a frame still as
// composed passes in one go. Whatever lands between two such wakes must show
// as it would line by line: each frame's pixels, collisions and line
// interrupt against a module that composes every line.
TEST(DpVideoFrame, AFrameKeptWholeShowsWhatLandsInIt) {
    using Side = KeptSide;
    constexpr u8 WINDOW = DpCard::CREATE_IN_WINDOW;
    constexpr u8 SHOW = MODE_DISPLAY | MODE_LAYER_A | MODE_SPRITES;
    auto bytes = [](u32 n, auto value) {
        std::vector<u8> out(n);
        for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(value(i));
        return out;
    };
    auto set_up = [&](Side& s) {
        Video& v = s.v;
        ASSERT_EQ(v.create(10, 512, WINDOW), 0);  // palette
        ASSERT_TRUE(v.write_bytes(10, 0, bytes(512, [](u32 i) { return i * 37 + 5; })));
        ASSERT_EQ(v.create(1, 4800, WINDOW), 0);  // text with a blinking cell on row 3
        ASSERT_TRUE(v.write_bytes(1, 0, bytes(4800, [](u32 i) { return i & 1 ? (i / 2 == 250 ? 0xB4 : 0x1F) : i / 2 * 7 + 32; })));
        ASSERT_EQ(v.create(2, 4096), 0);  // font
        ASSERT_TRUE(v.write_bytes(2, 0, bytes(4096, [](u32 i) { return (i * 29) ^ (i >> 4); })));
        // Two sprites that overlap, on lines 300-315.
        ASSERT_EQ(v.create(30, 512, WINDOW | DpCard::CREATE_ZERO), 0);
        // The sprites start at x 100 and 104, so four of their eight columns overlap. Groups 1 and
        // 3 share bit 0.
        ASSERT_TRUE(v.write_bytes(30, 0, {0x00, 0x00, 100, 0, 150, 0, 0x14, 0x00, 0x00, 0x00, 104, 0, 150, 0, 0x3C, 0x00}));
        ASSERT_EQ(v.create(31, 4096), 0);
        ASSERT_TRUE(v.write_bytes(31, 0, bytes(4096, [](u32 i) { return i % 3 ? 0x3C : 0x0F; })));
        v.reg16(10, 10);
        v.reg16(17, 1);
        v.reg16(19, 2);
        v.reg16(12, 30);
        v.reg16(64, 31);
        v.set(16, LAYER_BLINK);
        v.set(6, 200);  // the line interrupt's line
        v.set(7, 0);
        v.set(0, SHOW);
    };
    struct Case {
        const char* what;
        u32 line;  // where the beam is when it lands
        std::function<void(Side&)> act;
        // Six frames unless the case says otherwise. The first case asks for 14 so that the run
        // passes frame 16, where the blink turns.
        u32 frames = 6;  // run after it
    } cases[] = {
        {"nothing, through a turn of the blink", 100, [](Side&) {}, 14},
        {"a cell below the beam", 10, [](Side& s) { s.poke(1, 20 * 160 + 40, {'X'}); }},
        {"a cell above the beam", 300, [](Side& s) { s.poke(1, 5 * 160 + 40, {'X'}); }},
        {"a palette entry by DMA", 100, [](Side& s) { ASSERT_TRUE(s.v.write_bytes(10, 2 * 0x1F, {0x44, 0x02})); }},
        {"scrolled", 100, [](Side& s) { s.v.reg16(21, 3); }},
        {"a sprite moved off the other", 100, [](Side& s) { s.poke(30, 2, {200}); }},
        {"the line interrupt moved", 100, [](Side& s) { s.v.set(6, 20); s.v.set(7, 0); }},
        {"the palette object removed", 100, [](Side& s) { ASSERT_EQ(s.v.status(DpCard::DELETE, le16s({10})), 0); }},
        {"Apple IIe mode", 100, [](Side& s) { s.apple.on = !s.apple.on; }},
        {"display off", 100, [](Side& s) { s.v.set(0, 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // New machines for each case, because every change has to land in a scene that has been at
        // rest.
        Side kept(true), fresh(false);
        for (Side* s : {&kept, &fresh}) {
            set_up(*s);
            // At rest, both back frames once kept whole, then into the next.
            s->v.frames(4);
            s->v.lines(525 - 480 + k.line);
            k.act(*s);
        }
        // Back from Apple IIe mode after a frame.
        for (u32 f = 0; f < k.frames; ++f) {
            // Apple mode stays on for two compared frames and is then left, so the return to
            // frames kept from before is compared too. Both sides switch together.
            if (f == 2 && kept.apple.on) kept.apple.on = fresh.apple.on = false;
            kept.v.frames(1);
            fresh.v.frames(1);
            ASSERT_EQ(kept.v.card.frame_counter(), fresh.v.card.frame_counter());
            const test::FrameDifference d = test::frame_difference(kept.v.card.frame(), fresh.v.card.frame());
            EXPECT_EQ(d.pixels, 0u) << "frame " << f << ", first at line " << d.first_line;
            // The line interrupt and the collision of a frame passed in one go have to be there as
            // well, not just its pixels.
            EXPECT_EQ(kept.v.reg(5), fresh.v.reg(5)) << "frame " << f;
            EXPECT_EQ(kept.v.reg(8), fresh.v.reg(8)) << "frame " << f;
            kept.v.set(5, 0xFF);
            fresh.v.set(5, 0xFF);
        }
    }
}

// A test that keeps one module through many short runs restarts its beam:
// the frame under way is dropped, text blinks as in the first frames after
// power-on, and no line kept from before shows in the back frame, whichever
// of the two it now is.
TEST(DpVideoFrame, ARestartedBeamBlinksAsAfterPowerOnAndKeepsNoLine) {
    // One module keeps lines and the other composes each afresh. Both are held against the same
    // first picture, so the restart is checked apart from the reuse of lines.
    Video kept, fresh;
    fresh.card.set_line_cache(false);
    constexpr u8 TEXT = MODE_DISPLAY | MODE_LAYER_A;
    std::vector<Pixel> first(FRAME_PIXELS);
    for (Video* v : {&kept, &fresh}) {
        std::vector<u8> map(4800), font(4096), palette(512);
        // Cells blink on text row 25 alone, below where frame 21 is black.
        for (u32 i = 0; i < 4800; ++i) map[i] = static_cast<u8>(i & 1 ? (i / 2 / 80 == 25 ? 0xB4 : 0x1F) : i / 2 + 32);
        for (u32 i = 0; i < 4096; ++i) font[i] = static_cast<u8>((i * 29) ^ (i >> 4));
        for (u32 i = 0; i < 512; ++i) palette[i] = static_cast<u8>(i * 37 + 5);
        ASSERT_EQ(v->create(1, 4800), 0);
        ASSERT_EQ(v->create(2, 4096), 0);
        ASSERT_EQ(v->create(3, 512), 0);
        ASSERT_TRUE(v->write_bytes(1, 0, map));
        ASSERT_TRUE(v->write_bytes(2, 0, font));
        ASSERT_TRUE(v->write_bytes(3, 0, palette));
        v->reg16(10, 3);
        v->reg16(17, 1);
        v->reg16(19, 2);
        v->set(16, LAYER_BLINK);
        v->set(0, TEXT);
        // The first frame drawn whole, in the blink's first phase.
        v->frames(3 - v->card.frame_counter());
        if (v == &kept) std::copy_n(v->card.frame(), FRAME_PIXELS, first.begin());
        // Frame 20 shows the text in the other phase; frame 21, in the other
        // back frame, is black down to line 300 when the beam restarts.
        v->frames(21 - v->card.frame_counter());
        if (v == &kept) {
            // If the two pictures were equal, no blink phase would separate them and the
            // comparison at the end could not detect a wrong one.
            EXPECT_NE(std::memcmp(first.data(), v->card.frame(), FRAME_PIXELS * sizeof(Pixel)), 0) << "no blink seen";
        }
        v->set(0, 0);
        v->lines(45 + 300);
        v->set(0, TEXT);
        v->card.restart_beam();
        EXPECT_EQ(v->card.line(), 0u);
        // Counted in lines, because frames() assumes a beam that has run unbroken since dot 0.
        // Just over 480 lines after the restart the first new frame is complete.
        v->lines(481);
        // 33 means the new frame was drawn under count 32. That is a multiple of the 32-frame
        // blink, so bit 4 is clear as in the first frames.
        EXPECT_EQ(v->card.frame_counter(), 33u);
    }
    for (Video* v : {&kept, &fresh}) {
        u32 wrong = 0, at = FRAME_PIXELS;
        for (u32 i = 0; i < FRAME_PIXELS; ++i)
            if (v->card.frame()[i] != first[i] && wrong++ == 0) at = i;
        EXPECT_EQ(wrong, 0u) << (v == &kept ? "kept" : "fresh") << ", first at line " << at / FRAME_WIDTH;
    }
}

// The aperture is a 512 KB view of the start of the module's memory. Without a target it reads
// 0xFF and ignores writes.
TEST(DpVideoAperture, ShowsTheWindow) {
    Video v;
    DpAperture aperture;
    EXPECT_EQ(aperture.size(), 0x80000u);
    EXPECT_EQ(aperture.read(0), 0xFF);
    aperture.write(0, 1);
    aperture.set_target(&v.card);
    ASSERT_EQ(v.surface(1, 16, 1, 3, DpCard::CREATE_IN_WINDOW).status, 0);
    // 0x80003 wraps to 3. The surface is the first object in the window and lies at offset 0, so
    // its bytes have the same numbers as the aperture's.
    aperture.write(0x80003, 0x5A);  // offsets wrap at 512 KB
    EXPECT_EQ(v.bytes(1, 3, 1), std::vector<u8>{0x5A});
    v.fill(1, 4, {0xC3});
    EXPECT_EQ(aperture.peek(4), 0xC3);
}

// Bit 7 of the control register clears the video registers and the interrupt but leaves the
// objects in memory and the beam running.
TEST(DpVideoResets, CardResetClearsRegistersAndKeepsObjects) {
    Video v;
    ASSERT_EQ(v.surface(1, 8, 8, 3).status, 0);
    v.set(0, 0x0F);
    v.reg16(10, 1);
    v.set(4, 1);
    v.frames(1);
    EXPECT_TRUE(v.card.irq());
    const u64 frames = v.card.frame_counter();
    v.set(DpCard::CONTROL, 0x80);
    // Covers the mode, the interrupt enable and its flags, and both halves of the palette id.
    for (u32 r : {0, 4, 5, 10, 11}) EXPECT_EQ(v.reg(r), 0) << r;
    EXPECT_FALSE(v.card.irq());
    EXPECT_NE(v.card.find_object(1), nullptr);
    v.frames(1);
    EXPECT_EQ(v.card.frame_counter(), frames + 1);  // the beam runs on
}

}  // namespace
}  // namespace qze::emu
