#include "cards/DpCard.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/decoder.h"
#include "core/north_bridge.h"
#include "devices/Qz2Bridge.h"

using namespace qze::emu;

namespace {

// A small module: 32 echoes its payload, 33 asks to be retried while `hold`
// is set, 34 posts an event from inside the command, and writing module
// register 0 posts event type v with tag 7.
class TestCard final : public DpCard {
public:
    static Identity make() {
        Identity id;
        id.module_id = 0x42;
        id.class_byte = 0x09;
        id.product = 0x1234;
        id.revision = 3;
        id.banks = 2;
        id.capabilities = {0x06, 1, 2, 3, 4, 5, 6, 7};
        id.name = "test module";
        id.version_a = 0x0102;
        id.version_b = 0x0304;
        return id;
    }
    TestCard() : DpCard(make()) {}

    void module_write(u32 offset, u8 value) override {
        if (offset == 0) post_event(value, 7, 0, {});
    }
    bool module_command(const Command& c, Reply& reply) override {
        switch (c.type) {
        case 32:
            for (u32 i = 0; i < c.length; ++i) reply.put8(c.payload[i]);
            return false;
        case 33: return hold;
        case 34: {
            u8 b = 0x5A;
            post_event(40, c.tag, 1, {&b, 1});
            return false;
        }
        default: reply.status = UNKNOWN; return false;
        }
    }
    int command_size(u8 type) override { return type == 32 ? 16 : type <= 34 ? 0 : -1; }
    int reply_size(u8 type) override { return type == 32 ? 16 : 0; }
    u32 status_bits(u32) override { return 0xF0F0F0F0; }

    bool hold = false;
};

struct HostReply {
    u8 type, tag, status;
    u32 time;
    std::vector<u8> payload;
};

// The module in block 4 of the QZ-2's I/O window, driven as a guest would.
struct Bench {
    static constexpr u32 BASE = Qz2Bridge::IO_BASE + 4 * Qz2Bridge::IO_BLOCK;

    Bench() {
        bridge.set_decoder(&bus);
        bus.set_bridge(&bridge);
        bus.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x4000), .last = tagged(SPACE_IO, 0x4FFF),
                                 .device = &card, .module = 4, .irq = true});
        bus.power_on();
    }
    u8 reg(u32 r) { return bus.read_long(BASE + r); }
    void set(u32 r, u8 v) { bus.write_long(BASE + r, v); }
    u16 pair(u32 low) {
        u8 l = reg(low);
        return static_cast<u16>(l | reg(low + 1) << 8);
    }
    void wait_ms(u32 ms) {
        u64 until = bus.tick_of(bus.counter()) + DpCard::MS.to_master(ms);
        while (bus.tick_of(bus.counter()) < until) bus.idle();
    }
    void boot() { wait_ms(21); }
    void set_command_write(u16 p) {
        set(DpCard::COMMAND_WRITE_LOW, static_cast<u8>(p));
        set(DpCard::COMMAND_WRITE_HIGH, static_cast<u8>(p >> 8));
    }
    // Writes one record with a raw length byte; returns false when the ring lacks room.
    bool command(u8 type, std::vector<u8> payload = {}, u8 tag = 0, u8 flags = 0, int length = -1) {
        u16 w = pair(DpCard::COMMAND_WRITE_LOW), r = pair(DpCard::COMMAND_READ_LOW);
        u32 size = 4 + ((payload.size() + 3) & ~3u);
        u32 used = (w - r) & 0x3FF;
        u32 need = size + (w + size > 1024 ? 1024 - w : 0);
        if (1020 - used < need) return false;
        if (w + size > 1024) {
            set(DpCard::COMMAND_BASE + w, 0xFF);
            w = 0;
        }
        u8 head[4] = {type, static_cast<u8>(length < 0 ? payload.size() : length), tag, flags};
        for (u32 i = 0; i < size; ++i)
            set(DpCard::COMMAND_BASE + w + i, i < 4 ? head[i] : i - 4 < payload.size() ? payload[i - 4] : 0);
        set_command_write(static_cast<u16>((w + size) & 0x3FF));
        return true;
    }
    std::vector<HostReply> drain() {
        std::vector<HostReply> out;
        u16 w = pair(DpCard::REPLY_WRITE_LOW);
        u16 r = pair(DpCard::REPLY_READ_LOW);
        while (r != w) {
            if (reg(DpCard::REPLY_BASE + r) == 0xFF) {
                r = 0;
                continue;
            }
            u32 at = DpCard::REPLY_BASE + r;
            HostReply h{reg(at), reg(at + 2), reg(at + 3), 0, {}};
            for (u32 i = 0; i < 4; ++i) h.time |= u32{reg(at + 4 + i)} << (8 * i);
            u8 n = reg(at + 1);
            for (u32 i = 0; i < n; ++i) h.payload.push_back(reg(at + 8 + i));
            out.push_back(h);
            r = static_cast<u16>((r + 8 + ((n + 3u) & ~3u)) & 0x7FF);
        }
        set(DpCard::REPLY_READ_LOW, static_cast<u8>(r));
        set(DpCard::REPLY_READ_HIGH, static_cast<u8>(r >> 8));
        return out;
    }
    HostReply one(u8 type, std::vector<u8> payload = {}, u8 tag = 0) {
        EXPECT_TRUE(command(type, payload, tag));
        auto replies = drain();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? HostReply{} : replies[0];
    }

    Decoder bus;
    Qz2Bridge bridge{false, nullptr};
    TestCard card;
};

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(b.reg(c.offset), c.value);
        EXPECT_EQ(b.bus.peek_long(Bench::BASE + c.offset), c.value);
    }
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 0);  // still booting
    b.wait_ms(300);
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 1);
    b.bus.peek_long(Bench::BASE + 0x94);
    EXPECT_EQ(b.reg(0x95), 0);  // a peek latches nothing
    u8 low = b.reg(0x94);
    u32 latched = low | u32{b.reg(0x95)} << 8;
    EXPECT_EQ(latched, b.card.milliseconds());
    EXPECT_GE(latched, 300u);
    b.wait_ms(300);
    EXPECT_EQ(low | u32{b.reg(0x95)} << 8, latched);
    EXPECT_NE(b.card.milliseconds(), latched);
}

TEST(DpCard, CommandsBeforeBootAnswerNotReadyThenBootLatchesItsBit) {
    Bench b;
    auto r = b.one(1, {}, 0x33);
    EXPECT_EQ(r.type, DpCard::COMMAND_REPLY);
    EXPECT_EQ(r.tag, 0x33);
    EXPECT_EQ(r.status, DpCard::NOT_READY);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_BOOTED, 0);
    b.boot();
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & DpCard::IRQ_BOOTED, DpCard::IRQ_BOOTED);
    b.set(DpCard::IRQ_MASK, 0xFF);
    EXPECT_EQ(b.reg(DpCard::IRQ_MASK), 0x9F);
    EXPECT_TRUE(b.card.irq());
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
    b.set(DpCard::IRQ_MASK, 0x01);
    ASSERT_TRUE(b.command(0, {}, 1, DpCard::NO_REPLY_ON_SUCCESS));
    EXPECT_EQ(b.reg(DpCard::IRQ_STATUS) & 1, 0);
    EXPECT_FALSE(b.card.irq());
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
        b.set_command_write(4);
        EXPECT_TRUE(b.drain().empty());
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
    for (u8 i = 0; i < 100; ++i) {
        std::vector<u8> p(16, i);
        u16 before = b.pair(DpCard::REPLY_WRITE_LOW);
        auto r = b.one(32, p, i);
        EXPECT_EQ(r.payload, p);
        EXPECT_EQ(r.tag, i);
        if (b.pair(DpCard::REPLY_WRITE_LOW) < before) {
            ++wraps;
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
    u16 held = b.pair(DpCard::COMMAND_READ_LOW);
    ASSERT_TRUE(b.command(32, std::vector<u8>(16, 2), 0xEE));
    EXPECT_EQ(b.pair(DpCard::COMMAND_READ_LOW), held);  // the 86th waits
    EXPECT_NE(held, b.pair(DpCard::COMMAND_WRITE_LOW));
    b.set(0, 41);
    b.set(0, 41);
    b.set(0, 41);
    EXPECT_EQ(b.reg(DpCard::STATUS) & 0x10, 0x10);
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
    r = b.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tag, 4);
}

TEST(DpCard, SoftResetReboots) {
    Bench b;
    b.boot();
    b.set(DpCard::CONTROL, 0x41);
    EXPECT_EQ(b.reg(DpCard::CONTROL), 0);  // the reset clears it again
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 0);
    EXPECT_EQ(b.one(0).status, DpCard::NOT_READY);
    b.wait_ms(21);
    EXPECT_EQ(b.reg(DpCard::STATUS) & 1, 1);
    EXPECT_EQ(b.one(0).status, 0);
}

}  // namespace
