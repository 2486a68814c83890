// The video card takes register writes, data port bytes, DMA and aperture
// writes from whatever program the machine runs. A second card composes
// every line afresh; the two must show the same frames and answer the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cards/VideoCard.h"
#include "fuzz/byte_input.h"

using namespace qze::emu;

namespace {

// A stand-in for the Apple IIe screen: a flat colour from the character ROM.
class Apple final : public AppleScreen {
public:
    bool on = false;
    bool apple_mode() override { return on; }
    void draw_line(MemoryView rom, u32 glyphs, u64 frame, u32 line, Pixel* out) override {
        const Pixel p = COLOUR12[rom.colour_at(glyphs + line * 2) ^ (frame & 0xF)];
        for (u32 x = 0; x < FRAME_WIDTH; ++x) out[x] = p;
    }
};

// The card under test, which keeps lines, and its fresh twin.
struct Twins {
    VideoCard kept, fresh;
    Apple apple;

    Twins() {
        fresh.set_line_cache(false);
        kept.set_apple_screen(&apple);
        fresh.set_apple_screen(&apple);
        // Noise where the registers' zeros point (palette, map, font, sprite
        // table), so that any mode shows something at once.
        u32 seed = 12345;
        for (u32 at = 0; at < 0x4000; ++at) {
            seed = seed * 1103515245u + 12345u;
            both([&](VideoCard& c) { c.vram_poke(at, static_cast<u8>(seed >> 16)); });
        }
    }
    template <class Act>
    void both(Act&& act) {
        act(kept);
        act(fresh);
    }
    u8 read(u32 offset) {
        const u8 value = kept.read(offset);
        if (fresh.read(offset) != value) __builtin_trap();
        return value;
    }
    void sync(u64 tick) {
        const u64 frames = kept.frame_counter();
        kept.sync(tick);
        fresh.sync(tick);
        if (kept.frame_counter() != fresh.frame_counter()) __builtin_trap();
        if (kept.frame_counter() != frames &&
            std::memcmp(kept.frame(), fresh.frame(), FRAME_PIXELS * sizeof(Pixel)) != 0)
            __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x4000) return 0;
    ByteInput in{data, size};
    Twins video;
    u64 dots = 0;
    while (in.more()) {
        switch (in.next() % 8) {
        case 0: {
            const u8 reg = in.next() & 0x7F, value = in.next();
            video.both([&](VideoCard& c) { c.write(reg, value); });
            break;
        }
        case 1:
            // Bytes through the data port where the pointer stands.
            for (u32 n = in.next() * 4u; n > 0; --n) {
                const u8 value = in.next();
                video.both([&](VideoCard& c) { c.write(59, value); });
            }
            break;
        case 2: {
            const u32 offset = in.next() | u32{in.next()} << 8;
            const u8 value = in.next();
            video.both([&](VideoCard& c) { c.aperture_write(offset, value); });
            break;
        }
        case 3:
            for (u32 n = in.next(); n > 0; --n) {
                const u8 value = in.next();
                video.both([&](VideoCard& c) { c.dma_write8(value, n == 1); });
            }
            break;
        case 4:
            for (u32 n = in.next(); n > 0; --n) video.read(in.next() & 0x7F);
            break;
        case 5:
            dots += 200u * (1 + in.next() * 4u);
            video.sync(VideoCard::DOT.to_master(dots));
            break;
        case 6: video.apple.on = in.next() & 1; break;
        default:
            // A restart of the beam or a register reset, now and then.
            if (const u8 v = in.next(); v >= 0xF8)
                video.both([&](VideoCard& c) { c.restart(VideoCard::DOT.to_master(dots)); });
            else if (v >= 0xF0)
                video.both([](VideoCard& c) { c.reset(); });
            break;
        }
    }
    return 0;
}
