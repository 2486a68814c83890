// A host program's view of a backplane module: the module sits in block 4 of
// the QZ-2's I/O window behind a real decoder and north bridge, and the
// driver writes command records, drains replies and moves data through the
// data port exactly as a guest program would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "cards/DpCard.h"
#include "core/decoder.h"
#include "core/memory.h"
#include "devices/Qz2Bridge.h"

namespace qze::emu::test {

// One decoded reply-ring record. A default one has status 0, the success code, so a missing answer
// shows through the EXPECT in one(), not through this value.
struct HostReply {
    u8 type = 0, tag = 0, status = 0;
    u32 time = 0;
    std::vector<u8> payload;
};

// Keeps the low 16 bits of each value, low byte first: 0x0A01 becomes 01 0A.
inline std::vector<u8> le16s(std::initializer_list<u32> values) {
    std::vector<u8> out;
    for (u32 v : values) {
        out.push_back(static_cast<u8>(v));
        out.push_back(static_cast<u8>(v >> 8));
    }
    return out;
}

// Appends the low bytes of value, lowest first: 8000 in 2 bytes is 40 1F. bytes must not exceed 8,
// the width of the shifted value.
inline void put(std::vector<u8>& out, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}

// The reverse of put() for up to 4 bytes. at() throws when the payload is too short, so a short
// reply fails the test.
inline u32 get(const std::vector<u8>& in, u32 at, int bytes) {
    u32 v = 0;
    for (int i = 0; i < bytes; ++i) v |= u32{in.at(at + i)} << (8 * i);
    return v;
}

template <class Card>
struct ModuleHost {
    static constexpr u8 MODULE = 4;
    static constexpr u32 BASE = Qz2Bridge::IO_BASE + MODULE * Qz2Bridge::IO_BLOCK;

    // Joins bus and bridge both ways and maps the devices before power-on. It does not wait for
    // the boot, so a test can still watch the module start.
    template <class... Args>
    explicit ModuleHost(Args&&... args) : card_owner(std::make_unique<Card>(std::forward<Args>(args)...)) {
        bridge.set_decoder(&bus);
        bus.set_bridge(&bridge);
        bus.map(Decoder::MapLine{.first = 0, .last = 0xFFFF, .device = &ram});
        bus.map(Decoder::MapLine{.first = tagged(SPACE_IO, 0x4000), .last = tagged(SPACE_IO, 0x4FFF),
                                 .device = &card, .module = MODULE, .irq = true, .drq = true});
        bus.power_on();
    }

    // A real bus read with its side effects: it can latch the clock or advance the data port.
    u8 reg(u32 r) { return bus.read_long(BASE + r); }
    void set(u32 r, u8 v) { bus.write_long(BASE + r, v); }
    u16 pair(u32 low) {
        // The low byte is read first, in its own statement, since operands of | may be evaluated
        // in either order.
        u8 l = reg(low);
        return static_cast<u16>(l | reg(low + 1) << 8);
    }
    u32 dma_length() {
        u32 v = reg(DpCard::DMA_LENGTH0);
        for (u32 i = 1; i < 4; ++i) v |= u32{reg(DpCard::DMA_LENGTH0 + i)} << (8 * i);
        return v;
    }
    void wait_ms(u32 ms) {
        u64 until = bus.tick_of(bus.counter()) + DpCard::MS.to_master(ms);
        while (bus.tick_of(bus.counter()) < until) bus.idle();
        // Brings the module up to the bus time, so tests may look at the card's state directly
        // afterwards.
        bus.catch_up(card);
    }
    void boot() { wait_ms(21); }
    void set_command_write(u16 p) {
        set(DpCard::COMMAND_WRITE_LOW, static_cast<u8>(p));
        set(DpCard::COMMAND_WRITE_HIGH, static_cast<u8>(p >> 8));
    }
    // Writes one record with a raw length byte; false when the ring lacks room.
    bool command(u8 type, std::vector<u8> payload = {}, u8 tag = 0, u8 flags = 0, int length = -1) {
        u16 w = pair(DpCard::COMMAND_WRITE_LOW), r = pair(DpCard::COMMAND_READ_LOW);
        // The payload is padded to 4 bytes: 5 bytes of payload give a record of 4 + 8 = 12.
        u32 size = 4 + ((payload.size() + 3) & ~3u);
        u32 used = (w - r) & 0x3FF;
        // A record is not split at the end, so the skipped tail counts too: at w = 1,020 a 20-byte
        // record needs 4 + 20 = 24.
        u32 need = size + (w + size > 1024 ? 1024 - w : 0);
        // 4 of the 1,024 bytes stay unused, because a full ring with w equal to r would look
        // empty.
        if (1020 - used < need) return false;
        if (w + size > 1024) {
            set(DpCard::COMMAND_BASE + w, 0xFF);
            w = 0;
        }
        u8 head[4] = {type, static_cast<u8>(length < 0 ? payload.size() : length), tag, flags};
        for (u32 i = 0; i < size; ++i)
            set(DpCard::COMMAND_BASE + w + i, i < 4 ? head[i] : i - 4 < payload.size() ? payload[i - 4] : 0);
        // The pointer moves last, when the whole record is in place. The mask turns an end at
        // exactly 1,024 into 0.
        set_command_write(static_cast<u16>((w + size) & 0x3FF));
        return true;
    }
    // Takes the records present at the start. The read pointer is written back even if nothing was
    // found, which also makes the module retry held commands.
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
            // Steps over the 8-byte head and the padded payload; a record ending at 2,048
            // continues at 0.
            r = static_cast<u16>((r + 8 + ((n + 3u) & ~3u)) & 0x7FF);
        }
        set(DpCard::REPLY_READ_LOW, static_cast<u8>(r));
        set(DpCard::REPLY_READ_HIGH, static_cast<u8>(r >> 8));
        return out;
    }
    // One command and the one record it answers with.
    HostReply one(u8 type, std::vector<u8> payload = {}, u8 tag = 0) {
        EXPECT_TRUE(command(type, payload, tag));
        auto replies = drain();
        // A pending event would count as a second record, so events must be drained before calling
        // this.
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? HostReply{} : replies[0];
    }
    u8 status(u8 type, std::vector<u8> payload = {}) { return one(type, std::move(payload)).status; }

    // Common command 16; returns the status.
    u8 create(u16 id, u32 size, u8 flags = 0) {
        std::vector<u8> p;
        put(p, id, 2);
        put(p, size, 4);
        p.push_back(flags);
        return status(DpCard::CREATE, p);
    }
    // Moves bytes in through command 19 and the data port; false on a refusal.
    bool write_bytes(u16 id, u32 offset, const std::vector<u8>& bytes) {
        std::vector<u8> p;
        put(p, id, 2);
        put(p, offset, 4);
        put(p, bytes.size(), 4);
        // status() has already drained the reply, which leaves the completion record alone for the
        // drain below.
        if (status(DpCard::WRITE_OBJECT, p) != 0) return false;
        for (u8 b : bytes) set(DpCard::DMA_DATA, b);
        auto done = drain();
        return done.size() == 1 && done[0].type == DpCard::DMA_DONE && done[0].status == 0;
    }
    std::vector<u8> read_bytes(u16 id, u32 offset, u32 length) {
        std::vector<u8> p;
        put(p, id, 2);
        put(p, offset, 4);
        put(p, length, 4);
        std::vector<u8> out;
        if (status(DpCard::READ_OBJECT, p) != 0) return out;
        for (u32 i = 0; i < length; ++i) out.push_back(reg(DpCard::DMA_DATA));
        // Removes the completion record, so that the next one() finds just its own reply.
        drain();
        return out;
    }

    Decoder bus;
    Qz2Bridge bridge{false, nullptr};
    Ram ram{0x10000};
    // Declared before the reference below, because members are initialised in this order and card
    // binds to the object it owns.
    std::unique_ptr<Card> card_owner;
    Card& card = *card_owner;
};

}  // namespace qze::emu::test
