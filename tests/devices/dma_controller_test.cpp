#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/decoder.h"
#include "devices/DmaController.h"
#include "devices/MirrorSource.h"

namespace qze::emu {
namespace {

// Memory that is also a DMA-capable card: hands out counting bytes and
// records what fly-bys gave it, with the last flag.
class Card : public Device {
public:
    explicit Card(u32 size) : bytes(size, 0) {}
    std::vector<u8> bytes;
    bool request = false;
    u8 next = 0x10;
    std::vector<std::pair<u16, bool>> given;
    std::vector<bool> lasts;

    u64 size() const override { return bytes.size(); }
    u8 read(u32 offset) override { return bytes.at(offset); }
    u8 peek(u32 offset) override { return bytes.at(offset); }
    void write(u32 offset, u8 value) override { bytes.at(offset) = value; }
    bool dma_request() override { return request; }
    u8 dma_read8(bool last) override {
        lasts.push_back(last);
        return next++;
    }
    u16 dma_read16(bool last) override {
        lasts.push_back(last);
        u16 w = static_cast<u16>(next | (next + 1) << 8);
        next = static_cast<u8>(next + 2);
        return w;
    }
    void dma_write8(u8 value, bool last) override { given.emplace_back(value, last); }
    void dma_write16(u16 value, bool last) override { given.emplace_back(value, last); }
};

class Mirror : public Card, public MirrorSource {
public:
    Mirror() : Card(16) {}
    bool asks = false;
    bool mirror_request() override { return asks; }
};

// Registers by channel.
constexpr u32 SRC = 0, SRC_SPACE = 3, COUNT = 4, MODE = 6, CONTROL = 7, DST = 8, REQUEST = 12;
constexpr u32 STATUS = 13, ABORT = 14, SNAPSHOT = 15, ENABLE = 29, ACTIVE = 30, GLOBAL = 126, ID = 127;

class Dma : public ::testing::Test {
protected:
    Decoder dec;
    Card ram{0x100000};
    Card module7{0x100};
    Card module9{0x100};
    Mirror mirror;
    DmaController dma{false};

    Dma() {
        dec.map({0x000000, 0x0FFFFF, &ram, 255, 0});
        dec.map({tagged(SPACE_IO, 0x7000), tagged(SPACE_IO, 0x70FF), &module7, 7, 0, false, true});
        dec.map({tagged(SPACE_IO, 0x9000), tagged(SPACE_IO, 0x90FF), &module9, 9, 0, false, true});
        dec.map({tagged(SPACE_IO, 0xD000), tagged(SPACE_IO, 0xD00F), &mirror, 13, 0, false, true});
    }

    void put(DmaController& d, u32 channel, u32 reg, u32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) d.write(16 * channel + reg + i, static_cast<u8>(value >> (8 * i)));
    }
    void setup(DmaController& d, u32 c, u32 src, u32 dst, u32 count, u8 mode, u8 request) {
        put(d, c, SRC, src, 3);
        put(d, c, DST, dst, 3);
        put(d, c, COUNT, count, 2);
        d.write(16 * c + MODE, mode);
        d.write(16 * c + REQUEST, request);
    }
    u32 count(DmaController& d, u32 c) { return d.peek(16 * c + COUNT) | d.peek(16 * c + COUNT + 1) << 8; }
    u32 source(DmaController& d, u32 c) {
        return d.peek(16 * c) | d.peek(16 * c + 1) << 8 | d.peek(16 * c + 2) << 16;
    }
    // Grabs until the channel stops, at most `limit`; returns how many took cycles.
    int grabs(DmaController& d, int limit = 100) {
        int n = 0;
        while (n < limit && d.take_bus(dec)) ++n;
        return n;
    }
};

TEST_F(Dma, RegistersAndReset) {
    DmaController rev4{true};
    EXPECT_EQ(rev4.peek(ID), 0x84);
    EXPECT_EQ(dma.peek(ID), 0x83);
    rev4.write(SRC_SPACE, 0xFE);
    EXPECT_EQ(rev4.peek(SRC_SPACE), 2);
    dma.write(SRC_SPACE, 2);
    EXPECT_EQ(dma.peek(SRC_SPACE), 0xFF);
    EXPECT_EQ(dma.peek(11), 0xFF);
    // Channels 0-2 listen to modules 7, 9 and 10 after reset; the rest to none.
    const u8 requests[8] = {7, 9, 10, 8, 8, 8, 8, 8};
    for (u32 c = 0; c < 8; ++c) EXPECT_EQ(dma.peek(16 * c + REQUEST), requests[c]) << c;
    EXPECT_EQ(dma.peek(GLOBAL), 0x70);
    dma.write(GLOBAL, 0xFF);
    EXPECT_EQ(dma.peek(GLOBAL), 0x71);
    dma.write(6, 0xFF);
    EXPECT_EQ(dma.peek(6), 0x7F);
    // Unlisted offsets read 0xFF and ignore writes.
    for (u32 off : {16u + 15u, 45u, 125u}) {
        dma.write(off, 0);
        EXPECT_EQ(dma.peek(off), 0xFF) << off;
    }
    put(dma, 3, COUNT, 0, 2);
    EXPECT_EQ(count(dma, 3), 0u);
    put(dma, 3, COUNT, 0x1234, 2);
    dma.write(16 * 3 + COUNT, 0x00);  // only the low byte changes
    EXPECT_EQ(count(dma, 3), 0x1200u);
    dma.reset();
    EXPECT_EQ(dma.peek(GLOBAL), 0x70);
    EXPECT_EQ(count(dma, 3), 0u);
}

TEST_F(Dma, MasterDisabledTakesNothing) {
    setup(dma, 0, 0x100, 0x200, 4, 0x08, 8);
    dma.write(CONTROL, 3);
    EXPECT_EQ(dma.take_bus(dec), 0u);
}

TEST_F(Dma, MemoryToMemoryBursts) {
    struct Case {
        u8 global;
        int grabs;
    };
    for (const Case& c : {Case{0x01, 4}, Case{0x11, 2}, Case{0x71, 1}}) {
        SCOPED_TRACE(c.global);
        DmaController d{false};
        for (u32 i = 0; i < 4; ++i) ram.bytes[0x100 + i] = static_cast<u8>(0xA0 + i);
        std::fill(ram.bytes.begin() + 0x200, ram.bytes.begin() + 0x204, 0);
        setup(d, 3, 0x100, 0x200, 4, 0x08, 8);
        d.write(GLOBAL, c.global);
        d.write(ENABLE, 0x08);
        d.write(16 * 3 + CONTROL, 3);
        EXPECT_EQ(grabs(d), c.grabs);
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(ram.bytes[0x200 + i], 0xA0 + i);
        EXPECT_EQ(d.peek(16 * 3 + CONTROL), 0);  // no auto-reload: disabled
        EXPECT_EQ(d.peek(STATUS), 0x08);
        EXPECT_TRUE(d.irq());
        d.write(STATUS, 0x08);
        EXPECT_FALSE(d.irq());
    }
}

TEST_F(Dma, CountZeroMovesSixtyFourKilobytes) {
    ram.bytes[0x1FFFF] = 0x5A;
    setup(dma, 3, 0x10000, 0x30000, 0, 0x08, 8);
    dma.write(GLOBAL, 0x71);
    dma.write(16 * 3 + CONTROL, 3);
    EXPECT_EQ(grabs(dma), 1);
    EXPECT_EQ(ram.bytes[0x3FFFF], 0x5A);
    EXPECT_EQ(source(dma, 3), 0x20000u);
}

TEST_F(Dma, WordsOnlyFromEvenAddressesWithTwoLeft) {
    struct Case {
        u32 src, dst, count;
        u8 mode;
        u64 cycles;  // one cycle per access: a word counts as one
    };
    // Even, 5 bytes: word, word, byte. Odd start: byte, word, word.
    // Mixed parity or decrement: bytes only.
    const Case cases[] = {{0x100, 0x200, 5, 0x08, 6}, {0x101, 0x201, 5, 0x08, 6},
                          {0x100, 0x201, 4, 0x08, 8}, {0x104, 0x204, 4, 0x18, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        DmaController d{false};
        setup(d, 3, c.src, c.dst, c.count, c.mode, 0x18);
        d.write(GLOBAL, 0x71);
        d.write(16 * 3 + CONTROL, 3);
        EXPECT_EQ(d.take_bus(dec), c.cycles + 1);  // plus the idle cycle before the grab
    }
}

TEST_F(Dma, AutoReloadRestartsAndStaysEnabled) {
    for (u32 i = 0; i < 2; ++i) ram.bytes[0x100 + i] = static_cast<u8>(1 + i);
    setup(dma, 4, 0x100, 0x200, 2, 0x48, 8);
    dma.write(GLOBAL, 0x71);
    dma.write(16 * 4 + CONTROL, 3);
    EXPECT_EQ(grabs(dma), 1);  // software request cleared at terminal count
    EXPECT_EQ(dma.peek(16 * 4 + CONTROL), 1);
    EXPECT_EQ(source(dma, 4), 0x100u);
    EXPECT_EQ(count(dma, 4), 2u);
    ram.bytes[0x100] = 9;
    dma.write(16 * 4 + CONTROL, 3);
    EXPECT_EQ(grabs(dma), 1);
    EXPECT_EQ(ram.bytes[0x200], 9);
}

TEST_F(Dma, AbortStopsWithoutInterrupt) {
    setup(dma, 0, 0x100, 0x200, 8, 0x08, 8);
    dma.write(GLOBAL, 0x01);  // one byte per grab
    dma.write(ENABLE, 0xFF);
    dma.write(CONTROL, 3);
    EXPECT_GT(dma.take_bus(dec), 0u);
    EXPECT_EQ(dma.peek(ACTIVE), 0x01);
    dma.write(ABORT, 0x01);
    EXPECT_EQ(dma.peek(CONTROL), 0);
    EXPECT_EQ(dma.peek(ACTIVE), 0);
    EXPECT_EQ(dma.take_bus(dec), 0u);
    EXPECT_EQ(dma.peek(STATUS), 0);
    EXPECT_FALSE(dma.irq());
}

TEST_F(Dma, FlyByFromAModuleOnRequest) {
    // Channel 0 listens to module 7: single mode, device to memory, words allowed.
    setup(dma, 0, 0x400, 0, 3, 0x00, 0x17);
    dma.write(GLOBAL, 0x71);
    dma.write(CONTROL, 1);
    EXPECT_EQ(dma.take_bus(dec), 0u);  // nobody asks
    module7.request = true;
    EXPECT_EQ(dma.take_bus(dec), 3u);  // two polling cycles and one word
    EXPECT_EQ(dma.peek(SNAPSHOT), 0x01);
    EXPECT_EQ(ram.bytes[0x400], 0x10);
    EXPECT_EQ(ram.bytes[0x401], 0x11);
    EXPECT_EQ(dma.take_bus(dec), 3u);  // the odd count ends with a byte
    EXPECT_EQ(ram.bytes[0x402], 0x12);
    EXPECT_EQ(module7.lasts, (std::vector<bool>{false, true}));
    EXPECT_EQ(dma.peek(STATUS), 0x01);
    EXPECT_EQ(dma.take_bus(dec), 0u);
}

TEST_F(Dma, DemandModeRunsWhileTheDeviceAsks) {
    // Memory to device, demand mode, bytes; the card stops asking at once.
    for (u32 i = 0; i < 4; ++i) ram.bytes[0x500 + i] = static_cast<u8>(0x70 + i);
    setup(dma, 1, 0x500, 0, 4, 0x05, 9);
    dma.write(GLOBAL, 0x71);
    dma.write(16 + CONTROL, 1);
    module9.request = true;
    dma.take_bus(dec);
    EXPECT_EQ(module9.given.size(), 4u);
    EXPECT_EQ(module9.given.back(), (std::pair<u16, bool>{0x73, true}));
}

TEST_F(Dma, BlockWithoutADeviceFillsWithOnes) {
    setup(dma, 5, 0x900, 0, 3, 0x02, 0x18);
    dma.write(GLOBAL, 0x71);
    dma.write(16 * 5 + CONTROL, 3);
    EXPECT_EQ(dma.take_bus(dec), 3u);  // idle, a word, a byte
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(ram.bytes[0x900 + i], 0xFF);
    EXPECT_EQ(ram.bytes[0x903], 0);
}

TEST_F(Dma, PollThrottle) {
    // Channel 1 listens to module 9 which is quiet; module 7 asks but no enabled channel serves it.
    dma.write(GLOBAL, 0x71);
    dma.write(16 + CONTROL, 1);
    module7.request = true;
    EXPECT_EQ(dma.take_bus(dec), 2u);
    EXPECT_EQ(dma.peek(SNAPSHOT), 0x01);
    u64 start = dec.counter();
    // Waiting: nothing is polled until 64 bus cycles have passed.
    while (dec.counter() < start + 63) {
        EXPECT_EQ(dma.take_bus(dec), 0u);
        dec.dma_idle();
    }
    dec.dma_idle();
    EXPECT_EQ(dma.take_bus(dec), 2u);
    // A request after a quiet moment ends the wait early.
    module7.request = false;
    EXPECT_EQ(dma.take_bus(dec), 0u);
    module7.request = true;
    EXPECT_EQ(dma.take_bus(dec), 2u);
    // Writing a control register ends it too.
    dma.write(16 + CONTROL, 1);
    EXPECT_EQ(dma.take_bus(dec), 2u);
}

TEST_F(Dma, ChannelSevenServesTheMirror) {
    setup(dma, 7, 0x600, 0, 2, 0x00, 13);
    dma.write(GLOBAL, 0x71);
    dma.write(16 * 7 + CONTROL, 1);
    EXPECT_EQ(dma.take_bus(dec), 0u);
    mirror.asks = true;
    EXPECT_EQ(dma.take_bus(dec), 2u);  // one idle cycle and one byte, never a poll
    EXPECT_EQ(dma.take_bus(dec), 2u);
    EXPECT_EQ(ram.bytes[0x600], 0x10);
    EXPECT_EQ(ram.bytes[0x601], 0x11);
    EXPECT_EQ(dma.peek(STATUS), 0x80);
}

TEST_F(Dma, Revision4RomSpaceWrapsWithinTwoMegabytes) {
    DmaController d{true};
    // Block mode from an absent module: memory to device only reads.
    setup(d, 3, 0x3FFFFF, 0, 2, 0x06, 8);
    d.write(16 * 3 + SRC_SPACE, 2);
    d.write(GLOBAL, 0x71);
    d.write(16 * 3 + CONTROL, 3);
    EXPECT_EQ(grabs(d), 1);
    EXPECT_EQ(source(d, 3), 0x200001u);
    // The normal space carries into the next 2 MB.
    setup(d, 3, 0x3FFFFF, 0, 2, 0x06, 8);
    d.write(16 * 3 + SRC_SPACE, 0);
    d.write(16 * 3 + CONTROL, 3);
    EXPECT_EQ(grabs(d), 1);
    EXPECT_EQ(source(d, 3), 0x400001u);
}

TEST_F(Dma, Revision4CopiesThroughTheBridge) {
    DmaController d{true};
    ram.bytes[0x700] = 0x3C;
    ram.bytes[0x701] = 0x4D;
    setup(d, 2, 0x700, 0x800, 2, 0x08, 0x18);
    d.write(GLOBAL, 0x71);
    d.write(16 * 2 + CONTROL, 3);
    EXPECT_EQ(d.take_bus(dec), 3u);  // idle, word read, word write
    EXPECT_EQ(ram.bytes[0x800], 0x3C);
    EXPECT_EQ(ram.bytes[0x801], 0x4D);
}

}  // namespace
}  // namespace qze::emu
