// The video module takes its commands from whatever program the machine
// runs: records, data port bytes and register writes in any order and with
// any arguments must stay inside module memory and the rings. A second
// module composes every line afresh; the two must show the same frames and
// answer the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cards/DpVideo.h"
#include "fuzz/byte_input.h"

using namespace qze::emu;

namespace {

// The module under test, which keeps lines, and its fresh twin.
struct Twins {
    DpVideo kept, fresh;

    Twins() { fresh.set_line_cache(false); }
    void write(u32 offset, u8 value) {
        kept.write(offset, value);
        fresh.write(offset, value);
    }
    u8 read(u32 offset) {
        const u8 value = kept.read(offset);
        if (fresh.read(offset) != value) __builtin_trap();
        return value;
    }
    u8 peek(u32 offset) { return kept.peek(offset); }
    void sync(u64 tick) {
        kept.sync(tick);
        fresh.sync(tick);
        if (std::memcmp(kept.frame(), fresh.frame(), FRAME_PIXELS * sizeof(Pixel)) != 0) __builtin_trap();
    }
};

// Command types worth sending: the common ones and the module's own.
constexpr u8 TYPES[] = {0,   1,   2,   3,   4,   5,   6,   8,   9,   16,  17,  18,  19,  20,  21,
                        22,  23,  24,  ' ', '!', '0', '1', '@', 'A', 'B', 'C', 'D', 'P', 'p', 0xF0};

void command(Twins& video, ByteInput& in, u16& write) {
    const u8 type = TYPES[in.next() % sizeof TYPES];
    const u8 length = static_cast<u8>(in.next() % 253);
    const u32 size = 4 + ((length + 3u) & ~3u);
    if (write + size > DpCard::COMMAND_RING) {
        video.write(DpCard::COMMAND_BASE + write, DpCard::WRAP);
        write = 0;
    }
    const u8 head[4] = {type, length, in.next(), static_cast<u8>(in.next() & 3)};
    for (u32 i = 0; i < size; ++i)
        video.write(DpCard::COMMAND_BASE + write + i, i < 4 ? head[i] : i - 4 < length ? in.next() : 0);
    write = static_cast<u16>((write + size) & (DpCard::COMMAND_RING - 1));
    video.write(DpCard::COMMAND_WRITE_LOW, static_cast<u8>(write));
    video.write(DpCard::COMMAND_WRITE_HIGH, static_cast<u8>(write >> 8));
}

void drain(Twins& video) {
    const u8 low = video.read(DpCard::REPLY_WRITE_LOW);
    video.write(DpCard::REPLY_READ_LOW, low);
    video.write(DpCard::REPLY_READ_HIGH, video.read(DpCard::REPLY_WRITE_HIGH));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x4000) return 0;
    ByteInput in{data, size};
    Twins video;
    u64 tick = DpCard::MS.to_master(21);
    video.sync(tick);
    u16 write = 0;
    while (in.more()) {
        switch (in.next() % 7) {
        case 0: command(video, in, write); break;
        case 1:
            for (u32 n = in.next() * 8u; n > 0; --n) video.write(DpCard::DMA_DATA, in.next());
            break;
        case 2:
            for (u32 n = in.next() * 8u; n > 0; --n) video.read(DpCard::DMA_DATA);
            break;
        case 3: video.write(in.next() & 0x7F, in.next()); break;
        case 4:
            tick += DpVideo::DOT.to_master(800u * (1 + in.next() * 4u));
            video.sync(tick);
            break;
        case 5: drain(video); break;
        default:
            // A reset of some kind, now and then.
            if (u8 v = in.next(); v >= 0xF0) {
                video.write(DpCard::CONTROL, static_cast<u8>(v & 0xC2));
                write = 0;
            }
            break;
        }
        // A ring error stops everything: start over from a card reset.
        if (video.peek(DpCard::STATUS) & 0x20) {
            video.write(DpCard::CONTROL, 0x80);
            write = 0;
        }
    }
    return 0;
}
