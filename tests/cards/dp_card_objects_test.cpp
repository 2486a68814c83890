// Module memory, objects and the allocator, transfers by data port and by
// fly-by DMA, firmware uploads, and what resets and rebuilds keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cards/DpCard.h"
#include "devices/DiskImage.h"
#include "devices/DmaController.h"
#include "dp_host.h"
#include "dp_test_card.h"

namespace qze::emu {
namespace {

using test::get;
using test::HostReply;
using test::put;
using test::TestCard;
using Host = test::ModuleHost<TestCard>;

std::vector<u8> id_only(u16 id) { return test::le16s({id}); }

// The ten-byte payload that CRC, READ_OBJECT and WRITE_OBJECT take here: id, offset, length.
// Nothing is clipped, so the tests can pass ranges that run past an object or wrap around.
std::vector<u8> range(u16 id, u32 offset, u32 length) {
    std::vector<u8> p;
    put(p, id, 2);
    put(p, offset, 4);
    put(p, length, 4);
    return p;
}

struct Windowed : Host {
    Windowed() : Host(TestCard::windowed()) { boot(); }
    // Gives ~0u for an id the card does not know, so one comparison checks both where an object
    // lies and that it is gone.
    u32 offset(u16 id) { return card.find_object(id) ? card.find_object(id)->offset : ~0u; }
};

// The steps run on one card and build on each other, so moving or removing one changes the offsets
// expected after it. Flag 2 asks for the window; objects created without it land at 0x4000 or
// above. Space is taken in units of 0x100: the one-byte object 1 fills 0x4000 to 0x40FF, so object
// 3 starts at 0x4100.
TEST(DpCardObjects, AllocatorSteps) {
    // 64 KB, window [0, 0x4000), 4 KB reserved at the top: 0xF000 usable.
    Windowed h;
    // Two sizes sit just past a limit. 0xB000 fails because only 0xF000 - 0x4100 = 0xAF00 is left
    // above object 1; it would fit if the reserve counted. 0x3F01 rounds up to 0x4000, while the
    // window has only 0x3F00 left beside object 2, so object 5 goes above it.
    struct Step {
        const char* what;
        char op;  // c create, d delete, m map, u unmap
        u16 id;
        u32 size;
        u8 flags;
        u8 status;
        u32 offset;  // where the object is afterwards; ~0 none
    } steps[] = {
        {"one byte lands above the window", 'c', 1, 1, 0, 0, 0x4000},
        {"in the window", 'c', 2, 0x100, 2, 0, 0},
        {"id in use", 'c', 1, 0x100, 0, DpCard::BAD_OBJECT, 0x4000},
        {"id 0", 'c', 0, 0x100, 0, DpCard::BAD_OBJECT, ~0u},
        {"size 0", 'c', 3, 0, 0, DpCard::BAD_ARGUMENT, ~0u},
        {"larger than memory", 'c', 3, 0x10001, 0, DpCard::BAD_ARGUMENT, ~0u},
        {"no room outside the reserve", 'c', 3, 0xB000, 0, DpCard::NO_MEMORY, ~0u},
        {"first fit after 1", 'c', 3, 0x1000, 0, 0, 0x4100},
        {"delete 1", 'd', 1, 0, 0, 0, ~0u},
        {"reuses the freed gap", 'c', 4, 0x80, 0, 0, 0x4000},
        {"delete a missing id", 'd', 9, 0, 0, DpCard::BAD_OBJECT, ~0u},
        {"window full falls back to anywhere", 'c', 5, 0x3F01, 2, 0, 0x5100},
        {"map moves it into the window: no room", 'm', 5, 0, 0, DpCard::NO_WINDOW_ROOM, 0x5100},
        {"unmap moves a window object out", 'u', 2, 0, 0, 0, 0x9100},
        {"map moves it back in", 'm', 3, 0, 0, 0, 0},
        {"map of a missing id", 'm', 9, 0, 0, DpCard::BAD_OBJECT, ~0u},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        u8 status = 0;
        switch (s.op) {
        case 'c': status = h.create(s.id, s.size, s.flags); break;
        case 'd': status = h.status(DpCard::DELETE, id_only(s.id)); break;
        case 'm': status = h.status(DpCard::MAP, id_only(s.id)); break;
        case 'u': status = h.status(DpCard::UNMAP, id_only(s.id)); break;
        }
        EXPECT_EQ(status, s.status);
        // Checked after refused steps too: a failed create or map must leave an existing object
        // where it was.
        EXPECT_EQ(h.offset(s.id), s.offset);
    }
    // Objects 3 (0x1000 at 0), 4 (0x100 at 0x4000), 5 (0x4000 at 0x5100), 2 (0x100 at 0x9100).
    auto info = h.one(DpCard::MEMORY_INFO);
    ASSERT_EQ(info.payload.size(), 16u);
    // The objects take 0x1000 + 0x100 + 0x4000 + 0x100 = 0x5200, so 0x9E00 is free, in three gaps:
    // 0x3000 at 0x1000, 0x1000 at 0x4100 and 0x5E00 at 0x9200. The third field is the largest gap,
    // not the total.
    EXPECT_EQ(get(info.payload, 0, 4), 0xF000u);
    EXPECT_EQ(get(info.payload, 4, 4), 0xF000u - 0x5200);
    EXPECT_EQ(get(info.payload, 8, 4), 0xF000u - 0x9200);
    EXPECT_EQ(get(info.payload, 12, 2), 4u);
    EXPECT_EQ(info.payload[14], 0xFF);
    EXPECT_EQ(info.payload[15], 0xFF);
    auto id = h.one(DpCard::IDENTIFY);
    EXPECT_EQ(get(id.payload, 28, 4), 0xF000u - 0x5200);
}

TEST(DpCardObjects, MapReplyAndMovedBytes) {
    Windowed h;
    ASSERT_EQ(h.create(7, 0x200), 0);
    // The last two bytes of the object, so a move that stops short of the full size loses them.
    ASSERT_TRUE(h.write_bytes(7, 0x1FE, {0xAB, 0xCD}));
    auto r = h.one(DpCard::MAP, id_only(7), 0x23);
    ASSERT_EQ(r.status, 0);
    // Three bytes holding 0xF00000, then the size 0x200 in four, both low byte first.
    EXPECT_EQ(r.payload, (std::vector<u8>{0x00, 0x00, 0xF0, 0x00, 0x02, 0x00, 0x00}));
    // This has to come before read_bytes, whose command on the object clears the mark.
    EXPECT_TRUE(h.card.find_object(7)->mapped);
    EXPECT_EQ(h.read_bytes(7, 0x1FE, 2), (std::vector<u8>{0xAB, 0xCD}));
    EXPECT_FALSE(h.card.find_object(7)->mapped);  // any command on it clears the mark
    // The move gives the old place back: 0x200 is taken, not two copies of it.
    EXPECT_EQ(h.card.free_bytes(), 0xF000u - 0x200);
}

TEST(DpCardObjects, WindowSearchKeepsObjectsInsideTheWindow) {
    // A gap that starts in the window but runs on past its end does not count.
    Windowed h;
    // Object 1 leaves only [0x3E00, 0x4000) free in the window. Objects 2, 3 and 4 then stack up
    // from 0x4000, at 0x4000, 0x4400 and 0x4500, and deleting 2 opens the gap that touches the
    // window's end.
    ASSERT_EQ(h.create(1, 0x3E00, 2), 0);
    ASSERT_EQ(h.create(2, 0x400), 0);
    ASSERT_EQ(h.create(3, 0x100), 0);
    ASSERT_EQ(h.create(4, 0x300), 0);
    ASSERT_EQ(h.offset(4), 0x4500u);
    ASSERT_EQ(h.status(DpCard::DELETE, id_only(2)), 0);
    EXPECT_EQ(h.status(DpCard::MAP, id_only(3)), 0);
    EXPECT_EQ(h.offset(3), 0x3E00u);
    // Free now: [0x3F00, 0x4000) in the window and [0x4000, 0x4500) after it.
    EXPECT_EQ(h.status(DpCard::MAP, id_only(4)), DpCard::NO_WINDOW_ROOM);
    // The joined gap is 0x600 long and would hold the 0x300 bytes, but from 0x3F00 they would end
    // at 0x4200, outside the window. The refusal leaves the object in place.
    EXPECT_EQ(h.offset(4), 0x4500u);
    // Exactly fills the window's last 0x100 bytes, so ending right at the boundary is allowed.
    EXPECT_EQ(h.create(6, 0x100, 2), 0);
    EXPECT_EQ(h.offset(6), 0x3F00u);
}

TEST(DpCardObjects, ModuleWithoutWindow) {
    Host h;
    h.boot();
    // With no window, asking for one at creation is a bad argument, while MAP and UNMAP are
    // unknown commands even for an object that exists. Ordinary objects start at offset 0, as
    // there is no window to keep free.
    EXPECT_EQ(h.create(1, 0x100, 2), DpCard::BAD_ARGUMENT);
    ASSERT_EQ(h.create(1, 0x100), 0);
    EXPECT_EQ(h.card.find_object(1)->offset, 0u);
    EXPECT_EQ(h.status(DpCard::MAP, id_only(1)), DpCard::UNKNOWN);
    EXPECT_EQ(h.status(DpCard::UNMAP, id_only(1)), DpCard::UNKNOWN);
}

TEST(DpCardObjects, CopyFillAndCrc) {
    Host h;
    h.boot();
    ASSERT_EQ(h.create(1, 0x100), 0);
    ASSERT_EQ(h.create(2, 0x100), 0);
    const std::string check = "123456789";
    ASSERT_TRUE(h.write_bytes(1, 0, std::vector<u8>(check.begin(), check.end())));
    // The count goes out as three bytes with a zero byte after it. Width 2 alternates p0 and p1;
    // width 1 repeats p0 and ignores p1.
    auto fill = [&](u16 id, u32 offset, u32 count, u8 width, u8 p0, u8 p1) {
        std::vector<u8> p;
        put(p, id, 2);
        put(p, offset, 4);
        put(p, count, 3);
        p.push_back(0);
        p.push_back(width);
        p.push_back(p0);
        p.push_back(p1);
        return h.status(DpCard::FILL, p);
    };
    auto copy = [&](u16 from, u32 from_offset, u16 to, u32 to_offset, u32 length) {
        std::vector<u8> p;
        put(p, from, 2);
        put(p, from_offset, 4);
        put(p, to, 2);
        put(p, to_offset, 4);
        put(p, length, 4);
        return h.status(DpCard::COPY, p);
    };
    auto crc = [&](u16 id, u32 offset, u32 count) { return h.one(DpCard::CRC, range(id, offset, count)); };

    auto c = crc(1, 0, 9);
    ASSERT_EQ(c.status, 0);
    // The standard CRC-32 check value for the text "123456789", so this pins the polynomial and
    // bit order without relying on the project's own crc32.
    EXPECT_EQ(get(c.payload, 0, 4), 0xCBF43926u);
    EXPECT_EQ(get(c.payload, 4, 4), 9u);
    // Count 0 runs to the object's readable end.
    h.card.short_id = 1;
    // With short_id set, object 1 reads as three bytes long although it still owns 0x100. Count 0
    // therefore covers "123". From offset 5, past the readable end but inside the object, it
    // covers nothing and still succeeds with CRC 0.
    c = crc(1, 0, 0);
    EXPECT_EQ(get(c.payload, 0, 4), crc32({reinterpret_cast<const u8*>("123"), 3}));
    EXPECT_EQ(get(c.payload, 4, 4), 3u);
    c = crc(1, 5, 0);
    EXPECT_EQ(get(c.payload, 0, 4), 0u);
    EXPECT_EQ(get(c.payload, 4, 4), 0u);
    h.card.short_id = 0;

    // The commands run while this array is being built, in row order, so short_id has to be back
    // at 0 before it. In the wrapping rows a 32-bit sum would look valid: 0xFFFFFFF0 + 0x20 gives
    // 0x10, and 0xFFFFFF00 + 0x200 gives 0x100, exactly the object's size.
    struct Case {
        const char* what;
        u8 status;
        u8 got;
    } cases[] = {
        {"crc of a missing object", DpCard::BAD_OBJECT, crc(9, 0, 1).status},
        {"crc offset past the end", DpCard::OUT_OF_OBJECT, crc(1, 0x101, 0).status},
        {"crc count past the end", DpCard::OUT_OF_OBJECT, crc(1, 0xFF, 2).status},
        {"crc range that wraps in 32 bits", DpCard::OUT_OF_OBJECT, crc(1, 0x10, 0xFFFFFFF8).status},
        {"fill width 0", DpCard::BAD_ARGUMENT, fill(2, 0, 4, 0, 1, 2)},
        {"fill width 3", DpCard::BAD_ARGUMENT, fill(2, 0, 4, 3, 1, 2)},
        {"fill width 2, odd count", DpCard::BAD_ARGUMENT, fill(2, 0, 3, 2, 1, 2)},
        {"fill past the end", DpCard::OUT_OF_OBJECT, fill(2, 0xFC, 8, 1, 1, 2)},
        {"fill with a wrapping offset", DpCard::OUT_OF_OBJECT, fill(2, 0xFFFFFFF0, 0x20, 1, 1, 2)},
        {"fill a missing object", DpCard::BAD_OBJECT, fill(9, 0, 4, 1, 1, 2)},
        {"copy from a missing object", DpCard::BAD_OBJECT, copy(9, 0, 2, 0, 1)},
        {"copy past the source", DpCard::OUT_OF_OBJECT, copy(1, 0xF0, 2, 0, 0x20)},
        {"copy with a wrapping length", DpCard::OUT_OF_OBJECT, copy(1, 0x10, 2, 0, 0xFFFFFFF8)},
        {"write with a wrapping offset", DpCard::OUT_OF_OBJECT,
         h.status(DpCard::WRITE_OBJECT, range(1, 0xFFFFFF00, 0x200))},
        {"write of length 0", DpCard::BAD_ARGUMENT, h.status(DpCard::WRITE_OBJECT, range(1, 0, 0))},
        {"read of a missing object", DpCard::BAD_OBJECT, h.status(DpCard::READ_OBJECT, range(9, 0, 1))},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.status) << k.what;

    EXPECT_EQ(fill(2, 1, 6, 2, 0x11, 0x22), 0);
    EXPECT_EQ(fill(2, 7, 1, 1, 0x33, 0x44), 0);
    // Byte 0 is still 0, so the refused fills at offset 0 wrote nothing. Byte 7 is 0x33 from the
    // width 1 fill, and 0x44 appears nowhere.
    EXPECT_EQ(h.read_bytes(2, 0, 9), (std::vector<u8>{0, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x33, 0}));
    // Overlapping copy inside one object moves as memmove does.
    EXPECT_EQ(copy(1, 0, 1, 2, 7), 0);
    // A loop copying upwards byte by byte would read what it had just written and give
    // "121212121".
    EXPECT_EQ(h.read_bytes(1, 0, 9), (std::vector<u8>{'1', '2', '1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ(copy(1, 0, 2, 0xFC, 4), 0);
    EXPECT_EQ(h.read_bytes(2, 0xFC, 4), (std::vector<u8>{'1', '2', '1', '2'}));

    // A module that still owns an object refuses writes to it with its own status.
    h.card.busy_id = 2;
    EXPECT_EQ(fill(2, 0, 2, 1, 0, 0), 0x41);
    EXPECT_EQ(copy(1, 0, 2, 0, 1), 0x41);
    EXPECT_EQ(h.status(DpCard::WRITE_OBJECT, range(2, 0, 1)), 0x41);
    // Reading stays allowed on a busy object. It also starts a transfer that nobody collects,
    // which is why the test ends with an abort and a drain.
    EXPECT_EQ(h.status(DpCard::READ_OBJECT, range(2, 0, 1)), 0);
    h.set(DpCard::CONTROL, DpCard::CONTROL_ABORT);
    h.drain();
}

TEST(DpCardObjects, DataPortTransferRegistersAndDoneRecord) {
    Host h;
    h.boot();
    ASSERT_EQ(h.create(1, 0x100), 0);
    // Only the end of a transfer may interrupt, so the line stays low with one byte left and rises
    // on the last one.
    h.set(DpCard::IRQ_MASK, DpCard::IRQ_DMA_DONE);
    EXPECT_EQ(h.one(DpCard::WRITE_OBJECT, range(1, 0x10, 3), 0x61).status, 0);
    EXPECT_EQ(h.reg(DpCard::DMA_MODE), DpCard::HOST_TO_MODULE);
    EXPECT_EQ(h.reg(DpCard::DMA_TAG), 0x61);
    EXPECT_EQ(h.reg(DpCard::STATUS) & 0x0C, 0x0C);
    EXPECT_EQ(h.dma_length(), 3u);
    EXPECT_EQ(h.reg(DpCard::DMA_DATA), 0xFF);  // the wrong direction moves nothing
    h.set(DpCard::DMA_DATA, 0xA1);
    // The odd address is a second way into the same port: the bytes keep their order and the same
    // length counts down.
    h.set(DpCard::DMA_DATA_ODD, 0xA2);
    EXPECT_EQ(h.dma_length(), 1u);
    EXPECT_FALSE(h.card.irq());
    h.set(DpCard::DMA_DATA, 0xA3);
    EXPECT_TRUE(h.card.irq());
    EXPECT_EQ(h.reg(DpCard::DMA_MODE), DpCard::DMA_IDLE);
    EXPECT_EQ(h.reg(DpCard::DMA_TAG), 0);
    EXPECT_EQ(h.reg(DpCard::STATUS) & 0x0C, 0);
    h.set(DpCard::DMA_DATA, 0xA4);  // ignored when idle
    auto r = h.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[0].tag, 0x61);
    EXPECT_EQ(r[0].status, 0);
    // The record gives the number of bytes moved, 3. The fourth write came after the end, so it is
    // neither counted nor stored, as the zero at offset 0x13 shows below.
    EXPECT_EQ(r[0].payload, (std::vector<u8>{3, 0, 0, 0}));
    std::vector<u8> back(5);
    ASSERT_TRUE(h.card.read_object(1, 0x10, back));
    EXPECT_EQ(back, (std::vector<u8>{0xA1, 0xA2, 0xA3, 0, 0}));
    // Five bytes from 0xFC would end at 0x101, one past the object, so the read is refused as a
    // whole.
    EXPECT_FALSE(h.card.read_object(1, 0xFC, back));
    EXPECT_EQ(h.bus.peek_long(Host::BASE + DpCard::DMA_DATA), 0xFF);
}

TEST(DpCardObjects, TransfersHoldCommandsThatNeedTheirObject) {
    Host h;
    h.boot();
    ASSERT_EQ(h.create(1, 0x100), 0);
    ASSERT_EQ(h.create(2, 0x100), 0);
    ASSERT_EQ(h.status(DpCard::WRITE_OBJECT, range(1, 0, 2)), 0);
    // Each waits: the transfer's object, another transfer, a flagged record.
    ASSERT_TRUE(h.command(DpCard::DELETE, id_only(1), 1));
    // The read pointer is the evidence that DELETE is held: it stays put while the transfer has
    // bytes left. Deleting the object earlier would pull the memory out from under the transfer.
    u16 held = h.pair(DpCard::COMMAND_READ_LOW);
    EXPECT_TRUE(h.drain().empty());
    h.set(DpCard::DMA_DATA, 1);
    EXPECT_EQ(h.pair(DpCard::COMMAND_READ_LOW), held);
    h.set(DpCard::DMA_DATA, 2);  // the end lets it run
    auto r = h.drain();
    // The order matters to a host: the transfer's end is reported first, then the reply of the
    // command it held up.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[1].tag, 1);
    EXPECT_EQ(r[1].status, 0);

    ASSERT_EQ(h.status(DpCard::WRITE_OBJECT, range(2, 0, 2)), 0);
    EXPECT_EQ(h.one(DpCard::NOP, {}, 7).tag, 7);  // an unrelated command goes on
    // NOP touches no object and passed a moment ago; the flag alone makes this one wait. The
    // READ_OBJECT queued behind it waits as well, and both finish in queue order.
    ASSERT_TRUE(h.command(DpCard::NOP, {}, 8, DpCard::WAIT_FOR_DMA));
    ASSERT_TRUE(h.command(DpCard::READ_OBJECT, range(2, 0, 1), 9));
    EXPECT_TRUE(h.drain().empty());
    // Abort by the control register: status 16 and the held commands go on.
    h.set(DpCard::CONTROL, DpCard::CONTROL_ABORT | DpCard::CONTROL_ENABLE);
    // The abort bit does not read back: it acts once, while the enable bit stays.
    EXPECT_EQ(h.reg(DpCard::CONTROL), 1);
    r = h.drain();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[0].status, DpCard::ABORTED);
    EXPECT_EQ(r[0].payload, (std::vector<u8>{0, 0, 0, 0}));
    EXPECT_EQ(r[1].tag, 8);
    EXPECT_EQ(r[2].tag, 9);
    // The abort let command 9 start its own transfer, so the port is busy again, now in the other
    // direction. The next step aborts that one.
    EXPECT_EQ(h.reg(DpCard::DMA_MODE), DpCard::MODULE_TO_HOST);

    // Command 2 aborts it too; its reply comes before the DMA-done record.
    ASSERT_TRUE(h.command(DpCard::ABORT, {}, 0x22));
    r = h.drain();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, DpCard::COMMAND_REPLY);
    EXPECT_EQ(r[1].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[1].status, DpCard::ABORTED);

    // A card reset drops a transfer without a record.
    ASSERT_EQ(h.status(DpCard::WRITE_OBJECT, range(2, 0, 2)), 0);
    h.set(DpCard::CONTROL, 0x80);
    EXPECT_EQ(h.reg(DpCard::DMA_MODE), 0);
    EXPECT_TRUE(h.drain().empty());
    // Bit 0x80 resets the card's side only. The soft reset through bit 0x40 is the one that
    // removes objects.
    EXPECT_NE(h.card.find_object(2), nullptr);  // objects stay
}

TEST(DpCardObjects, ModuleTransfersOverSegmentsAndBuffers) {
    Host h;
    h.boot();
    ASSERT_EQ(h.create(3, 0x100), 0);
    ASSERT_TRUE(h.write_bytes(3, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Segments {0, 2}, an empty one, {8, 3}.
    ASSERT_EQ(h.status(35, {3, 0, 0}), 0);
    std::vector<u8> got;
    for (u32 i = 0; i < 6; ++i) got.push_back(h.reg(DpCard::DMA_DATA));
    // The empty segment is skipped without ending the transfer, and the count covers all segments:
    // 2 + 0 + 3 = 5. The sixth read finds the port idle and gets 0xFF.
    EXPECT_EQ(got, (std::vector<u8>{1, 2, 9, 10, 11, 0xFF}));
    auto r = h.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload, (std::vector<u8>{5, 0, 0, 0, 0xDB}));  // the module's extra byte
    // The module hears of the end once, with the command, the object id and the status.
    EXPECT_EQ(h.card.done, (std::vector<TestCard::Done>{{35, 3, 0}}));

    // The module may turn success into its own status.
    h.card.block_status = 0x42;
    ASSERT_EQ(h.status(35, {3, 0, 1}), 0);
    for (u8 v : {0xE1, 0xE2, 0xE3, 0xE4, 0xE5}) h.set(DpCard::DMA_DATA, v);
    r = h.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 0x42);
    EXPECT_EQ(h.card.done.back(), (TestCard::Done{35, 3, 0x42}));
    // Bytes 2 to 7 lie between the segments and keep their old values. The data arrived in full;
    // block_status changes only the status reported.
    EXPECT_EQ(h.read_bytes(3, 0, 11), (std::vector<u8>{0xE1, 0xE2, 3, 4, 5, 6, 7, 8, 0xE3, 0xE4, 0xE5}));

    // A data command waits while another transfer runs; a buffer takes the bytes.
    h.card.block_status = 0;
    ASSERT_EQ(h.status(35, {3, 0, 1}), 0);
    ASSERT_TRUE(h.command(36, {}, 0x36));
    EXPECT_TRUE(h.drain().empty());
    h.set(DpCard::CONTROL, DpCard::CONTROL_ABORT);
    r = h.drain();
    // Command 36 had no reply while the other transfer ran. Once that is aborted the command is
    // accepted, and its own transfer then takes the four bytes below.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, DpCard::ABORTED);
    EXPECT_EQ(r[1].tag, 0x36);
    for (u8 v : {4, 3, 2, 1}) h.set(DpCard::DMA_DATA, v);
    EXPECT_EQ(h.card.buffer, (std::vector<u8>{4, 3, 2, 1}));
    EXPECT_EQ(h.card.done.back(), (TestCard::Done{36, 0, 0}));
    EXPECT_EQ(h.drain().size(), 1u);

    // An empty buffer ends at once, after the command's reply.
    h.card.buffer.clear();
    ASSERT_TRUE(h.command(36, {}, 0x37));
    r = h.drain();
    // With no bytes to move, no port access could ever finish the transfer, so the card has to end
    // it by itself.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, DpCard::COMMAND_REPLY);
    EXPECT_EQ(r[1].type, DpCard::DMA_DONE);
    EXPECT_EQ(r[1].payload, (std::vector<u8>{0, 0, 0, 0, 0xDB}));
}

// Fly-by DMA from the DMA controller: the module asks while enabled and bytes remain.
TEST(DpCardObjects, FlyByWordsFollowCapabilityBit2) {
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide);
        DpCard::Identity id = TestCard::make();
        // Without this bit the module gives one byte per bus access even when the controller asks
        // for words.
        if (!wide) id.capabilities[0] &= ~DpCard::CAN_DMA16;
        Host h(id);
        DmaController dma{false};
        h.bus.set_bus_master(&dma);
        h.boot();
        ASSERT_EQ(h.create(1, 0x100), 0);
        ASSERT_TRUE(h.write_bytes(1, 0, {0x10, 0x11, 0x12, 0x13}));
        ASSERT_EQ(h.status(DpCard::READ_OBJECT, range(1, 0, 4)), 0);
        EXPECT_FALSE(h.card.dma_request());  // not enabled
        h.set(DpCard::CONTROL, DpCard::CONTROL_ENABLE);
        EXPECT_TRUE(h.card.dma_request());
        // Channel 0: module 4, words allowed, single mode, device to memory, 4 bytes to 0x200.
        const u8 regs[][2] = {{0, 0x00}, {1, 0x02}, {2, 0}, {4, 4}, {5, 0}, {6, 0}, {12, 0x14}, {126, 0x71}, {7, 1}};
        for (auto [reg, value] : regs) dma.write(reg, value);
        // The bound keeps a stuck transfer from hanging the test. In the narrow case the loop runs
        // to it: the controller stops after two words, having taken two of the four bytes, so the
        // module goes on asking.
        for (u32 i = 0; i < 400 && h.card.dma_request(); ++i) h.bus.idle();
        if (wide) {
            EXPECT_FALSE(h.card.dma_request());
            for (u32 i = 0; i < 4; ++i) EXPECT_EQ(h.ram.peek(0x200 + i), 0x10 + i) << i;
        } else {
            // One byte per word, the high byte reads 0xFF; two bytes remain.
            EXPECT_EQ(h.ram.peek(0x200), 0x10);
            EXPECT_EQ(h.ram.peek(0x201), 0xFF);
            EXPECT_EQ(h.ram.peek(0x202), 0x11);
            EXPECT_EQ(h.ram.peek(0x203), 0xFF);
            EXPECT_EQ(h.dma_length(), 2u);
        }
    }
}

TEST(DpCardObjects, DeferredFreesWaitForTheModule) {
    Host h;
    h.boot();
    ASSERT_EQ(h.create(1, 0x100), 0);
    ASSERT_EQ(h.create(2, 0x100), 0);
    const u32 free_before = h.card.free_bytes();
    // One byte in use at 0x80, inside object 1's region [0, 0x100), is enough to hold back the
    // whole region.
    h.card.in_use = {0x80, 1};
    EXPECT_EQ(h.status(DpCard::DELETE, id_only(1)), 0);
    // The id disappears and the module is told at once; only the memory waits. That is why
    // free_bytes has not grown.
    EXPECT_EQ(h.card.removed, std::vector<u16>{1});
    EXPECT_EQ(h.card.find_object(1), nullptr);
    EXPECT_EQ(h.card.free_bytes(), free_before);
    ASSERT_EQ(h.create(3, 0x100), 0);
    EXPECT_EQ(h.card.find_object(3)->offset, 0x200u);  // the region is still taken
    h.card.retry_deferred_frees();
    // Object 3 accounts for the missing 0x100. The retry frees nothing while the module still uses
    // the region.
    EXPECT_EQ(h.card.free_bytes(), free_before - 0x100);
    h.card.in_use = {0, 0};
    h.card.retry_deferred_frees();
    // Object 1's 0x100 has come back and object 3 holds as much, so the figure equals the one from
    // the start.
    EXPECT_EQ(h.card.free_bytes(), free_before);
    // Command 3 removes everything, telling the module of each id.
    EXPECT_EQ(h.status(DpCard::ABORT_AND_CLEAR), 0);
    // Id 1 is listed once, from its own DELETE; clearing everything reports only the objects that
    // still existed.
    EXPECT_EQ(h.card.removed, (std::vector<u16>{1, 2, 3}));
    EXPECT_EQ(h.card.object_count(), 0u);
    EXPECT_EQ(h.card.free_bytes(), 0x20000u);
}

TEST(DpCardObjects, SoftResetClearsObjectsAndMemory) {
    Host h;
    h.boot();
    ASSERT_EQ(h.create(1, 0x100), 0);
    ASSERT_TRUE(h.write_bytes(1, 0, {0x55}));
    h.set(DpCard::CONTROL, 0x80);
    // The card reset keeps both the object and its bytes, in contrast to the soft reset that
    // follows.
    EXPECT_EQ(h.read_bytes(1, 0, 1), std::vector<u8>{0x55});
    h.set(DpCard::CONTROL, 0x40);
    EXPECT_EQ(h.card.object_count(), 0u);
    EXPECT_EQ(h.card.memory()[0], 0);
    // The soft reset also starts a new boot, and commands are refused until it is over. Later
    // tests wait 21 ms for that.
    EXPECT_EQ(h.status(DpCard::NOP), DpCard::NOT_READY);
}

// ---- firmware ----

std::vector<u8> firmware(u16 product, u16 a, u16 b, std::vector<u8> data) {
    // Builds a 32-byte header followed by the data. The rejection tests patch fixed offsets: brand
    // at 4, format at 8, header checksum at 28. A new field has to keep these in place.
    std::vector<u8> img = {'Q', 'Z', 'F', 'W', 0x51, 0x5A};
    put(img, product, 2);
    img.push_back(1);
    img.push_back(0);
    put(img, a, 2);
    put(img, b, 2);
    put(img, 0, 2);
    put(img, data.size(), 4);
    // Empty data is stored with checksum 0, and an image made of the header alone installs.
    put(img, data.empty() ? 0 : crc32(data), 4);
    put(img, 0, 4);
    // Covers the 28 bytes written so far, so it has to be added after the other header fields and
    // before the data.
    put(img, crc32(img), 4);
    img.insert(img.end(), data.begin(), data.end());
    return img;
}

struct Updatable : Host {
    static DpCard::Identity identity() {
        DpCard::Identity id = TestCard::make();
        id.capabilities[0] |= DpCard::CAN_UPDATE;
        return id;
    }
    Updatable() : Host(identity()) { boot(); }

    // Uploads and commits; returns the commit's reply status.
    u8 upload(const std::vector<u8>& image, u8 tag = 0x99) {
        std::vector<u8> p;
        put(p, image.size(), 4);
        // 0xFF marks an upload that never began. Otherwise the image goes through the data port
        // like a normal transfer, and its end record is drained here so that the commit's reply is
        // the next one. That reply does not say whether the image was good; a FIRMWARE record
        // brings the verdict.
        if (status(DpCard::BEGIN_UPLOAD, p) != 0) return 0xFF;
        for (u8 b : image) set(DpCard::DMA_DATA, b);
        auto done = drain();
        EXPECT_EQ(done.size(), 1u);
        return one(DpCard::COMMIT, {}, tag).status;
    }
    u16 version(u32 low) { return pair(low); }
};

TEST(DpCardFirmware, UploadLengthLimits) {
    Updatable h;
    auto begin = [&](u32 n) {
        std::vector<u8> p;
        put(p, n, 4);
        u8 s = h.status(DpCard::BEGIN_UPLOAD, p);
        // An accepted upload leaves a transfer open, so it is aborted before the next length is
        // tried, and the drain removes its record.
        if (s == 0) h.set(DpCard::CONTROL, DpCard::CONTROL_ABORT);
        h.drain();
        return s;
    };
    // The smallest length is the bare 32-byte header and the largest is 4 MiB, 4194304 bytes; one
    // byte either way is refused.
    EXPECT_EQ(begin(31), DpCard::BAD_ARGUMENT);
    EXPECT_EQ(begin(32), 0);
    EXPECT_EQ(begin(4u << 20), 0);
    EXPECT_EQ(begin((4u << 20) + 1), DpCard::BAD_ARGUMENT);
    // An aborted upload leaves nothing to commit.
    EXPECT_EQ(h.status(DpCard::COMMIT), DpCard::NOTHING_TO_COMMIT);
    Host plain;
    plain.boot();
    EXPECT_EQ(plain.status(DpCard::BEGIN_UPLOAD, {32, 0, 0, 0}), DpCard::UNKNOWN);
    EXPECT_EQ(plain.status(DpCard::COMMIT), DpCard::UNKNOWN);
}

TEST(DpCardFirmware, RejectedImagesPostARecord) {
    const std::vector<u8> good = firmware(0x1234, 0x200, 0x300, {1, 2, 3});
    struct Case {
        const char* what;
        std::vector<u8> image;
    } cases[] = {
        {"wrong brand", [&] { auto i = good; i[4] = 0x52; return i; }()},
        {"wrong product", firmware(0x1235, 1, 1, {1, 2, 3})},
        {"format 2", [&] { auto i = good; i[8] = 2; return i; }()},
        {"header crc", [&] { auto i = good; i[28] ^= 1; return i; }()},
        {"data crc", [&] { auto i = good; i.back() ^= 1; return i; }()},
        {"one byte too many", [&] { auto i = good; i.push_back(0); return i; }()},
        {"bad magic", [&] { auto i = good; i[0] = 'X'; return i; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Updatable h;
        ASSERT_TRUE(h.command(DpCard::BEGIN_UPLOAD, [&] { std::vector<u8> p; put(p, c.image.size(), 4); return p; }()));
        h.drain();
        for (u8 b : c.image) h.set(DpCard::DMA_DATA, b);
        h.drain();
        ASSERT_TRUE(h.command(DpCard::COMMIT, {}, 0x77));
        auto r = h.drain();
        // upload() is not used because both records matter: the commit itself succeeds with status
        // 0, then the verdict follows under the same tag.
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].status, 0);
        EXPECT_EQ(r[1].type, DpCard::FIRMWARE);
        EXPECT_EQ(r[1].tag, 0x77);
        EXPECT_EQ(r[1].status, DpCard::REJECTED);
        EXPECT_EQ(r[1].payload, std::vector<u8>(4, 0));
        // A rejected image is dropped, so a second commit cannot try it again.
        EXPECT_EQ(h.status(DpCard::COMMIT), DpCard::NOTHING_TO_COMMIT);
    }
}

TEST(DpCardFirmware, InstallThenBootTheNewSlot) {
    Updatable h;
    EXPECT_EQ(h.upload(firmware(0x1234, 0x0201, 0x0403, {})), 0);
    // Bit 0x40 is set while the install runs. Until it ends, both a second commit and a new upload
    // are turned away as busy.
    EXPECT_EQ(h.reg(DpCard::STATUS) & 0x40, 0x40);
    EXPECT_EQ(h.status(DpCard::COMMIT), DpCard::BUSY);
    EXPECT_EQ(h.status(DpCard::BEGIN_UPLOAD, {32, 0, 0, 0}), DpCard::BUSY);
    // Brackets the install time: nothing at 49 ms, finished by 51 ms.
    h.wait_ms(49);
    EXPECT_TRUE(h.drain().empty());
    h.wait_ms(2);
    auto r = h.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, DpCard::FIRMWARE);
    EXPECT_EQ(r[0].tag, 0x99);
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[0].payload, (std::vector<u8>{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(h.reg(DpCard::STATUS) & 0x40, 0);
    EXPECT_EQ(h.reg(DpCard::SLOT_STATUS), 0x40);  // the next boot differs; slot 0 runs
    // Installing does not touch the running firmware; the old version shows until the next boot.
    EXPECT_EQ(h.version(DpCard::VERSION_A_LOW), 0x0102);
    auto id = h.one(DpCard::IDENTIFY);
    EXPECT_EQ(id.payload[13], DpCard::SLOT_INSTALLED);
    EXPECT_EQ(get(id.payload, 14, 2), 0x0201u);

    h.set(DpCard::CONTROL, 0x40);
    h.wait_ms(21);
    EXPECT_EQ(h.version(DpCard::VERSION_A_LOW), 0x0201);
    EXPECT_EQ(h.version(DpCard::VERSION_B_LOW), 0x0403);
    EXPECT_EQ(h.reg(DpCard::SLOT_STATUS), 0x01);
    const DpCard::FirmwareState state = h.card.firmware_state();
    // The state keeps eight bytes per slot, so index 8 is slot 1's status, and index 16 is the
    // slot to boot. A successful boot turned INSTALLED into GOOD.
    EXPECT_EQ(state[8], DpCard::SLOT_GOOD);
    EXPECT_EQ(state[16], 1);
    // A second image goes to the slot that is not running.
    EXPECT_EQ(h.upload(firmware(0x1234, 7, 8, {9})), 0);
    h.wait_ms(51);
    // Slot 1 is running now, so the image lands in slot 0, which also becomes the next to boot.
    EXPECT_EQ(h.card.firmware_state()[0], DpCard::SLOT_INSTALLED);
    EXPECT_EQ(h.card.firmware_state()[16], 0);
}

TEST(DpCardFirmware, BootFallsBackFromABadSlot) {
    struct Case {
        const char* what;
        u8 state1, bootable1;
        u8 slot_status;
        u8 state1_after;
    } cases[] = {
        {"failed slot", DpCard::SLOT_FAILED, 1, 0x80, DpCard::SLOT_FAILED},
        {"empty slot", DpCard::SLOT_EMPTY, 0, 0x80, DpCard::SLOT_EMPTY},
        {"installed but not bootable", DpCard::SLOT_INSTALLED, 0, 0x80, DpCard::SLOT_FAILED},
        {"installed and bootable", DpCard::SLOT_INSTALLED, 1, 0x01, DpCard::SLOT_GOOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Updatable h;
        // Edits a saved state so that the next boot picks slot 1 in the condition under test,
        // without uploading an image.
        DpCard::FirmwareState s = h.card.firmware_state();
        s[8] = c.state1;
        s[9] = 0x34;
        s[14] = c.bootable1;
        s[16] = 1;
        h.card.set_firmware_state(s);
        h.set(DpCard::CONTROL, 0x40);
        h.wait_ms(21);
        EXPECT_EQ(h.reg(DpCard::SLOT_STATUS), c.slot_status);
        EXPECT_EQ(h.card.firmware_state()[8], c.state1_after);
        // 0x80 reports a fallback with slot 0 running, so 0x80 & 1 = 0: the boot choice moves back
        // to slot 0 and the bad slot is not tried again. With 0x01 the choice stays at 1.
        EXPECT_EQ(h.card.firmware_state()[16], c.slot_status & 1);
    }
}

}  // namespace
}  // namespace qze::emu
