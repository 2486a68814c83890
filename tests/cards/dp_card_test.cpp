/*
 * Drives a small test module through its registers and its command and reply rings, checking
 * identity, booting, statuses, interrupts, ring wrap and resets. A Bench puts the module on a
 * simulated bus; the tests post commands with command() or one() and collect the answers with
 * drain(). A new Bench is still booting, so a test that needs real answers calls boot() first. A
 * command runs only while the reply ring has room for its answer, which is why some tests leave
 * replies undrained on purpose.
 */
#include "cards/DpCard.h"

#include <gtest/gtest.h>

#include <vector>

#include "dp_host.h"
#include "dp_test_card.h"

using namespace qze::emu;

namespace {

using test::HostReply;
using test::TestCard;
using Bench = test::ModuleHost<TestCard>;

TEST(DpCard, CommonRegistersAndClockLatch) {
    Bench b;
    EXPECT_EQ(b.reg(0x80), 'D');
    EXPECT_EQ(b.reg(0x81), 'P');
    struct Case {
        u32 offset;
        u8 value;
    } cases[] = {{0x82, 1},    {0x83, 0x09}, {0x84, 0x51}, {0x85, 0x5A}, {0x86, 0x34}, {0x87, 0x12},
                 {0x88, 3},    {0x89, 1},    {0x8A, 2},    {0x8B, 1},    {0x8C, 4},    {0x8D, 3},
                 {0x8E, 0},    {0x90, 2},    {0x91, 0},    {0x98, 0x06}, {0x9F, 7},    {0xC0, 0},
                 {0x3FF, 0},   {0x07F, 0x42}, {0x000, 0}};
    // A bus read and a peek must agree at these offsets. The clock byte 0x94 is not in the table,
    // because reading it changes what 0x95 shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(b.reg(c.offset), c.value);
        EXPECT_EQ(b.bus.peek_long(Bench::BASE + c.offset), c.value);
    }
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 0);  // still booting
    b.wait_ms(300);
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 1);
    b.bus.peek_long(Bench::BASE + 0x94);
    // 300 ms is 0x012C, so had the peek latched the clock, 0x95 would read at least 1 here.
    EXPECT_EQ(b.reg(0x95), 0);  // a peek latches nothing
    // This read freezes the upper byte, so it needs its own statement: the operands of | have no
    // fixed order.
    u8 low = b.reg(0x94);
    u32 latched = low | u32{b.reg(0x95)} << 8;
    EXPECT_EQ(latched, b.card.milliseconds());
    EXPECT_GE(latched, 300u);
    b.wait_ms(300);
    // The clock is now past 600 ms (0x0258), yet 0x95 keeps the old byte until 0x94 is read again.
    EXPECT_EQ(low | u32{b.reg(0x95)} << 8, latched);
    EXPECT_NE(b.card.milliseconds(), latched);
}

TEST(DpCard, CommandsBeforeBootAnswerNotReadyThenBootLatchesItsBit) {
    Bench b;
    // A booting module still consumes the command and echoes its tag, so the sender is not left
    // waiting.
    auto r = b.one(1, {}, 0x33);
    EXPECT_EQ(r.type, DpCard::COMMAND_REPLY);
    EXPECT_EQ(r.tag, 0x33);
    EXPECT_EQ(r.status, DpCard::NOT_READY);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_BOOTED, 0);
    b.boot();
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_BOOTED, DpCard::IRQ_BOOTED);
    b.set(DpCard::IRQ_MASK, 0xFF);
    // Bits 5 and 6 of the mask are not kept: 0xFF comes back as 0x9F.
    EXPECT_EQ(b.reg(DpCard::IRQ_MASK), 0x9F);
    EXPECT_TRUE(b.card.irq());
    // Writing ones clears the pending bits; the line then drops although the mask is still set.
    b.set(DpCard::IRQ_STATUS, 0xFF);
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS), 0);
    EXPECT_FALSE(b.card.irq());
}

TEST(DpCard, CommonCommandsAndStatuses) {
    Bench b;
    b.boot();
    auto id = b.one(1, {}, 9);
    ASSERT_EQ(id.status, 0);
    ASSERT_EQ(id.payload.size(), 64u);
    std::vector<u8> head(id.payload.begin(), id.payload.begin() + 21);
    EXPECT_EQ(head, (std::vector<u8>{0x51, 0x5A, 0x34, 0x12, 0x09, 3, 1, 1, 2, 1, 4, 3, 0, 0, 0, 0, 2, 0,
                                     0, 0, 0x06}));
    EXPECT_EQ(id.payload[28] | id.payload[29] << 8 | id.payload[30] << 16, 0x20000);
    // The string runs up to the first zero byte, so the name must end with one inside the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id.payload[32])), "test module");

    struct Case {
        const char* what;
        u8 type;
        std::vector<u8> payload;
        int length;
        u8 status;
        std::vector<u8> reply;
    } cases[] = {
        {"no operation", 0, {}, -1, 0, {}},
        {"identify too long", 1, {0, 0, 0, 0}, -1, DpCard::TOO_LONG, {}},
        {"short event mask", 4, {0xFF}, -1, 0, {}},
        {"query bits", 5, {0xFF, 0, 0xFF, 0x0F}, -1, 0, {0xF0, 0, 0xF0, 0, 0, 0, 0, 0}},
        {"unknown common", 7, {}, -1, DpCard::UNKNOWN, {}},
        {"invalid type", 240, {}, -1, DpCard::UNKNOWN, {}},
        {"crc without object", 6, {1, 0}, -1, DpCard::BAD_OBJECT, {}},
        {"module echo", 32, {1, 2, 3, 4, 5}, -1, 0, {1, 2, 3, 4, 5}},
        {"module too long", 32, std::vector<u8>(20, 1), -1, DpCard::TOO_LONG, {}},
        {"unknown module command", 99, {}, -1, DpCard::UNKNOWN, {}},
    };
    // The cases share one module and their effects add up: the checks after the loop rely on the
    // short event mask set by the third row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = b.one(c.type, c.payload, 0x5C);
        EXPECT_EQ(r.tag, 0x5C);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.payload, c.reply);
    }
    // The short event mask left bits 8-15 clear: a type-0x80 event never shows.
    b.set(0, 0x80);
    EXPECT_TRUE(b.drain().empty());
    b.one(4, {0xFF, 0xFF});
    b.set(0, 0x80);
    auto e = b.drain();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, 0x80);
    EXPECT_EQ(e[0].tag, 7);
    // 0xFB clears bit 2 alone and hides type 40, which fits one mask bit per sixteen types: 40 /
    // 16 = 2, and 0x80 / 16 = 8.
    b.one(4, {0xFB, 0xFF});
    b.set(0, 40);
    b.set(0, 5);  // below 32 always passes
    e = b.drain();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, 5);
}

TEST(DpCard, QuietSuccessAndDeferredEvents) {
    Bench b;
    b.boot();
    // With bit 0 alone enabled, the booted bit that boot() left pending cannot raise the line.
    b.set(DpCard::IRQ_MASK, 0x01);
    ASSERT_TRUE(b.command(0, {}, 1, DpCard::NO_REPLY_ON_SUCCESS));
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & 1, 0);
    EXPECT_FALSE(b.card.irq());
    // The flag silences success, not failure: type 7 is unknown, so its reply is still posted.
    ASSERT_TRUE(b.command(7, {}, 2, DpCard::NO_REPLY_ON_SUCCESS));
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & 1, 1);
    EXPECT_TRUE(b.card.irq());
    ASSERT_TRUE(b.command(34, {}, 3));
    auto r = b.drain();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, DpCard::UNKNOWN);
    EXPECT_EQ(r[1].type, DpCard::COMMAND_REPLY);  // the reply comes before the event it posted
    EXPECT_EQ(r[2].type, 40);
    EXPECT_EQ(r[2].tag, 3);
    EXPECT_EQ(r[2].payload, std::vector<u8>{0x5A});
    // Draining the ring is enough to drop the line; IRQ_STATUS is not written.
    EXPECT_FALSE(b.card.irq());
}

TEST(DpCard, RingProtocolErrors) {
    struct Case {
        const char* what;
        std::vector<u8> record;  // raw bytes at offset 0
        u8 low, high;
    } cases[] = {
        {"misaligned pointer", {}, 2, 0},
        {"pointer past the ring", {}, 0, 4},
        {"length 253", {32, 253, 0, 0}, 4, 0},
        {"record longer than written", {32, 8, 0, 0, 0, 0, 0, 0}, 8, 0},
        {"wrap marker at the start", {0xFF, 0, 0, 0}, 4, 0},
    };
    // Each case needs a fresh module because the error persists. A high byte of 4 makes the
    // pointer 1,024, just past the last offset; the fourth record claims 4 + 8 = 12 bytes while
    // the pointer stands at 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.boot();
        for (u32 i = 0; i < c.record.size(); ++i) b.set(DpCard::COMMAND_BASE + i, c.record[i]);
        b.set(DpCard::COMMAND_WRITE_LOW, c.low);
        b.set(DpCard::COMMAND_WRITE_HIGH, c.high);
        EXPECT_EQ(b.reg(DpCard::ERROR_CODE), 0x0F);
        EXPECT_EQ(b.reg(DpCard::STATUS) & 0x20, 0x20);
        EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_RING_ERROR, DpCard::IRQ_RING_ERROR);
        EXPECT_EQ(b.pair(DpCard::COMMAND_READ_LOW), 0);
        // Ignored until a card reset.
        b.set(DpCard::COMMAND_BASE, 0);
        b.set(DpCard::COMMAND_BASE + 1, 0);
        // Offset 0 now holds a valid no-operation, so the silence comes from the error state, not
        // from the record.
        b.set_command_write(4);
        EXPECT_TRUE(b.drain().empty());
        // Bit 0x80 clears the error without a reboot, so the next command is answered at once.
        b.set(DpCard::CONTROL, 0x80);
        EXPECT_EQ(b.reg(DpCard::ERROR_CODE), 0);
        EXPECT_EQ(b.reg(DpCard::STATUS) & 0x21, 0x01);  // still ready
        EXPECT_EQ(b.one(0).status, 0);
    }
}

TEST(DpCard, RecordsWrapInBothRings) {
    Bench b;
    b.boot();
    // 40 echoes of 16 bytes: 20-byte commands, 24-byte replies, both rings wrap.
    u32 wraps = 0;
    // 51 commands fill 1,020 bytes, so the 52nd starts again at 0. 85 replies reach offset 2,040,
    // where 24 more bytes would pass 2,048, so the 86th does the same.
    for (u8 i = 0; i < 100; ++i) {
        std::vector<u8> p(16, i);
        u16 before = b.pair(DpCard::REPLY_WRITE_LOW);
        auto r = b.one(32, p, i);
        EXPECT_EQ(r.payload, p);
        EXPECT_EQ(r.tag, i);
        if (b.pair(DpCard::REPLY_WRITE_LOW) < before) {
            ++wraps;
            // The marker is there only when the record did not fit; one ending exactly at 2,048
            // would wrap without it.
            if (before + 24 > 2048) {
                EXPECT_EQ(b.reg(DpCard::REPLY_BASE + before), 0xFF);
            }
        }
    }
    EXPECT_GE(wraps, 1u);
    EXPECT_EQ(b.pair(DpCard::COMMAND_READ_LOW), b.pair(DpCard::COMMAND_WRITE_LOW));
}

TEST(DpCard, FullReplyRingHoldsCommandsAndCountsLostEvents) {
    Bench b;
    b.boot();
    // 24-byte replies: 85 fill 2,040 of the 2,044 usable bytes.
    for (u32 i = 0; i < 85; ++i) ASSERT_TRUE(b.command(32, std::vector<u8>(16, 1)));
    // The commands themselves have wrapped once by now: 51 records, then 34 more, put the pointer
    // at 34 * 20 = 680.
    u16 held = b.pair(DpCard::COMMAND_READ_LOW);
    ASSERT_TRUE(b.command(32, std::vector<u8>(16, 2), 0xEE));
    EXPECT_EQ(b.pair(DpCard::COMMAND_READ_LOW), held);  // the 86th waits
    EXPECT_NE(held, b.pair(DpCard::COMMAND_WRITE_LOW));
    // Module events of every type are counted, not queued, while the ring is full.
    b.set(0, 41);
    b.set(0, 5);
    b.set(0, 41);
    EXPECT_EQ(b.reg(DpCard::STATUS) & 0x10, 0x10);
    // drain() samples the write pointer before it frees any room, so what the freed room lets
    // through appears in the next drain.
    auto r = b.drain();
    EXPECT_EQ(r.size(), 85u);
    // The lost record went out first; the held command then ran.
    r = b.drain();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, DpCard::EVENTS_LOST);
    EXPECT_EQ(r[0].payload, (std::vector<u8>{3, 0}));
    EXPECT_EQ(r[1].tag, 0xEE);
    EXPECT_EQ(b.pair(DpCard::COMMAND_READ_LOW), b.pair(DpCard::COMMAND_WRITE_LOW));
}

TEST(DpCard, RetriedCommandStaysInTheRing) {
    Bench b;
    b.boot();
    b.card.hold = true;
    ASSERT_TRUE(b.command(33, {}, 4));
    EXPECT_EQ(b.pair(DpCard::COMMAND_READ_LOW), 0);
    EXPECT_TRUE(b.drain().empty());
    b.card.hold = false;
    auto r = b.drain();  // writing 0xB7 processes commands again
    // The first drain returns nothing, since it looked before its own pointer write made the
    // command run.
    r = b.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tag, 4);
}

TEST(DpCard, SoftResetReboots) {
    Bench b;
    b.boot();
    // Bit 0x40 restarts the module, so unlike the 0x80 reset it drops the ready bit and needs the
    // boot time again.
    b.set(DpCard::CONTROL, 0x41);
    EXPECT_EQ(b.reg(DpCard::CONTROL), 0);  // the reset clears it again
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 0);
    EXPECT_EQ(b.one(0).status, DpCard::NOT_READY);
    b.wait_ms(21);
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 1);
    EXPECT_EQ(b.one(0).status, 0);
}

TEST(DpCard, ReplyLongerThanDeclaredWaitsInsteadOfOverwriting) {
    Bench b;
    b.boot();
    // 84 echoes leave 28 bytes: room for the declared 8-byte reply, not the 48 it sends.
    for (u32 i = 0; i < 84; ++i) ASSERT_TRUE(b.command(32, std::vector<u8>(16, static_cast<u8>(i))));
    b.card.long_reply = 40;
    ASSERT_TRUE(b.command(37, {}, 0x37));
    // This short command would fit, but it must wait behind the held one, so the order of replies
    // is kept.
    ASSERT_TRUE(b.command(0, {}, 0xEE));
    auto r = b.drain();
    ASSERT_EQ(r.size(), 84u);
    // Distinct fill bytes show that no undrained reply was overwritten.
    for (u32 i = 0; i < 84; ++i) EXPECT_EQ(r[i].payload, std::vector<u8>(16, static_cast<u8>(i))) << i;
    r = b.drain();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tag, 0x37);
    EXPECT_EQ(r[0].payload.size(), 40u);
    EXPECT_EQ(r[1].tag, 0xEE);
}

TEST(DpCard, ReplySizeAbove248IsClamped) {
    Bench b;
    b.boot();
    auto r = b.one(38);
    ASSERT_EQ(r.payload.size(), 248u);
    // The reply's bytes count up from 0, so the last one kept is 247.
    EXPECT_EQ(r.payload[247], 247);
}

TEST(DpCard, RingRoomBitLatchesWhenAFullRingDrains) {
    Bench b;
    b.boot();
    b.card.hold = true;
    ASSERT_TRUE(b.command(33));
    for (u32 i = 0; i < 100; ++i) ASSERT_TRUE(b.command(0));
    b.drain();
    // The held command and 100 others take 101 * 4 = 404 bytes, too few for a later drain to count
    // as making room.
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_RING_ROOM, 0);  // 404 bytes in use
    for (u32 i = 0; i < 100; ++i) ASSERT_TRUE(b.command(0));
    b.card.hold = false;
    EXPECT_TRUE(b.drain().empty());  // writing 0xB7 runs the held commands
    // The 201 replies of 8 bytes take 1,608 bytes, so they fit in the ring together.
    EXPECT_EQ(b.drain().size(), 201u);
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_RING_ROOM, DpCard::IRQ_RING_ROOM);
    b.set(DpCard::IRQ_STATUS, DpCard::IRQ_RING_ROOM);
    // The bit stays clear although the ring is still empty: it marks the change, not the state.
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_RING_ROOM, 0);
}

}  // namespace
