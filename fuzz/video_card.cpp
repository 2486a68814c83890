// The video card takes register writes, data port bytes, DMA and aperture
// writes from whatever program the machine runs. A second card composes
// every line afresh; the two must show the same frames and answer the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cards/VideoCard.h"
#include "fuzz/byte_input.h"

using namespace qze::emu;

namespace {

// Lines the cards draw for an input: a band of the frame, which spares
// composing the rest, where kept lines could go wrong the same way.
constexpr u32 WINDOW = 48;

// What the stand-ins for the Apple IIe screen do, the same for both cards.
struct AppleState {
    bool on = false;
    // Every line outside the window left undrawn.
    bool windowed = false;
    u32 first = 0;
};

// A stand-in for the Apple IIe screen: a flat colour from the character ROM.
// A line it leaves undrawn costs the least a card can do for a line.
class Apple final : public AppleScreen {
public:
    Apple(const AppleState& state, const VideoCard& card) : state_(state), card_(card) {}
    bool apple_mode() override { return state_.on || undrawn(card_.line()); }
    void draw_line(MemoryView rom, u32 glyphs, u64 frame, u32 line, Pixel* out) override {
        if (undrawn(line)) return;
        const Pixel p = COLOUR12[rom.colour_at(glyphs + line * 2) ^ (frame & 0xF)];
        for (u32 x = 0; x < FRAME_WIDTH; ++x) out[x] = p;
    }

private:
    bool undrawn(u32 line) const {
        return state_.windowed && (line < state_.first || line >= state_.first + WINDOW);
    }
    const AppleState& state_;
    const VideoCard& card_;
};

// The card under test, which keeps lines, and its fresh twin. They live as
// long as the fuzzer: two new cards cost far more than most inputs (every
// frame buffer and page of memory fresh from the system). Each input finds
// them as a new pair would be, as far as anything they show goes.
struct Twins {
    static constexpr u32 PAGE_BITS = 8;
    static constexpr u64 FRAME_DOTS = u64{VideoCard::DOTS_PER_LINE} * VideoCard::LINES;

    VideoCard kept, fresh;
    AppleState screen;
    Apple kept_apple{screen, kept}, fresh_apple{screen, fresh};
    // Video memory as each input finds it, and the pages this input wrote.
    std::vector<u8> image = std::vector<u8>(VideoCard::MEMORY_SIZE);
    std::vector<bool> dirty = std::vector<bool>(VideoCard::MEMORY_SIZE >> PAGE_BITS);
    std::vector<u32> written;
    // On one dot clock for the fuzzer's life: where this input began and
    // how far the cards have run.
    u64 origin = 0, now = 0;

    Twins() {
        fresh.set_line_cache(false);
        kept.set_apple_screen(&kept_apple);
        fresh.set_apple_screen(&fresh_apple);
        // Noise where the registers' zeros point (palette, map, font, sprite
        // table), so that any mode shows something at once.
        u32 seed = 12345;
        for (u32 at = 0; at < 0x4000; ++at) {
            seed = seed * 1103515245u + 12345u;
            image[at] = static_cast<u8>(seed >> 16);
            both([&](VideoCard& c) { c.vram_poke(at, image[at]); });
        }
    }
    // Registers as new and the memory put back; the beam starts over at
    // the blink phase of a new card's first frame with no line kept. The
    // lines outside the window stay as they were, never compared.
    void start() {
        for (const u32 page : written) {
            dirty[page] = false;
            for (u32 at = page << PAGE_BITS; at < (page + 1) << PAGE_BITS; ++at)
                both([&](VideoCard& c) { c.vram_poke(at, image[at]); });
        }
        written.clear();
        screen = AppleState{};
        both([&](VideoCard& c) {
            c.reset();
            c.restart_beam(VideoCard::DOT.to_master(now));
            c.write(5, 0xFF);
        });
        origin = now;
    }
    void wrote(u64 address) {
        if (address >= VideoCard::MEMORY_SIZE) return;
        const u32 page = static_cast<u32>(address >> PAGE_BITS);
        if (dirty[page]) return;
        dirty[page] = true;
        written.push_back(page);
    }
    // Where the data port stands: its next write lands there.
    u32 pointer() { return kept.peek(56) | u32{kept.peek(57)} << 8 | u32{kept.peek(58)} << 16; }
    u32 aperture_address(u32 offset) {
        const u32 reg = 48 + ((offset >> 14) & 3) * 2;
        return (u32{kept.peek(reg)} | u32{kept.peek(reg + 1)} << 8) << 14 | (offset & 0x3FFF);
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
        // The window's lines only: the rest are left from earlier inputs.
        const u32 at = screen.first * FRAME_WIDTH;
        if (kept.frame_counter() != frames &&
            std::memcmp(kept.frame() + at, fresh.frame() + at, WINDOW * FRAME_WIDTH * sizeof(Pixel)) != 0)
            __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x4000) return 0;
    // Kept lines show after two frames; six try them through changes of
    // every kind without spending the fuzzer's time on long inputs.
    constexpr u64 MOST_DOTS = 6 * Twins::FRAME_DOTS;
    ByteInput in{data, size};
    static Twins video;
    video.start();
    video.screen.first = in.next() * (FRAME_HEIGHT - WINDOW) / 255;
    video.screen.windowed = true;
    u64 dots = 0;
    bool restarted = false;
    while (in.more() && dots < MOST_DOTS) {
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
                video.wrote(video.pointer());
                video.both([&](VideoCard& c) { c.write(59, value); });
            }
            break;
        case 2: {
            const u32 offset = in.next() | u32{in.next()} << 8;
            const u8 value = in.next();
            video.wrote(video.aperture_address(offset));
            // Apple IIe mode closes the aperture; the window must not.
            video.screen.windowed = false;
            video.both([&](VideoCard& c) { c.aperture_write(offset, value); });
            video.screen.windowed = true;
            break;
        }
        case 3:
            for (u32 n = in.next(); n > 0; --n) {
                const u8 value = in.next();
                video.wrote(video.pointer());
                video.both([&](VideoCard& c) { c.dma_write8(value, n == 1); });
            }
            break;
        case 4:
            for (u32 n = in.next(); n > 0; --n) video.read(in.next() & 0x7F);
            break;
        case 5:
            dots = std::min(MOST_DOTS, dots + 200u * (1 + in.next() * 4u));
            video.sync(VideoCard::DOT.to_master(video.origin + dots));
            break;
        case 6: video.screen.on = in.next() & 1; break;
        default:
            // A restart of the beam or a register reset, now and then. One
            // restart an input: each blackens both frames, which costs more
            // than the rest of most inputs.
            if (const u8 v = in.next(); v >= 0xF8 && !restarted) {
                restarted = true;
                video.both([&](VideoCard& c) { c.restart(VideoCard::DOT.to_master(video.origin + dots)); });
            } else if (v >= 0xF0) {
                video.both([](VideoCard& c) { c.reset(); });
            }
            break;
        }
    }
    video.now = video.origin + dots;
    return 0;
}
