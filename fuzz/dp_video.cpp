// The video module takes its commands from whatever program the machine
// runs: records, data port bytes and register writes in any order and with
// any arguments must stay inside module memory and the rings. A second
// module composes every line afresh; the two must show the same frames and
// answer the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cards/DpVideo.h"
#include "fuzz/byte_input.h"

using namespace qze::emu;

namespace {

// Lines the modules draw for an input: a band of the frame, which spares
// composing the rest, where kept lines could go wrong the same way.
constexpr u32 WINDOW = 48;

// A stand-in for the Apple IIe screen that leaves every line outside the
// window undrawn: the least a module can do for a line.
class Quiet final : public AppleScreen {
public:
    Quiet(const u32& first, const DpVideo& module) : first_(first), module_(module) {}
    bool apple_mode() override {
        const u32 line = module_.line();
        return line < first_ || line >= first_ + WINDOW;
    }
    void draw_line(MemoryView, u32, u64, u32, Pixel*) override {}

private:
    const u32& first_;
    const DpVideo& module_;
};

// The module under test, which keeps lines, and its fresh twin. They live
// as long as the fuzzer: two new modules cost far more than most inputs
// (every frame buffer and page of memory fresh from the system). Each
// input finds them as a new pair would be 21 ms after power-on, as far as
// anything they show in the window goes.
struct Twins {
    static constexpr u64 FRAME_DOTS = u64{VideoBeam::DOTS_PER_LINE} * VideoBeam::LINES;

    DpVideo kept, fresh;
    // The first line of the window.
    u32 first = 0;
    Quiet kept_quiet{first, kept}, fresh_quiet{first, fresh};
    const DpCard::FirmwareState firmware = kept.firmware_state();
    // The master tick both have run to.
    u64 tick = 0;

    Twins() {
        fresh.set_line_cache(false);
        kept.set_apple_screen(&kept_quiet);
        fresh.set_apple_screen(&fresh_quiet);
    }
    // The last input's soft reset has cleared memory and objects and booted
    // as at power-on; the beam starts over at the blink phase of power-on
    // with no line kept, and both run on from there as new ones do, drawing
    // only the window.
    void start(u32 window) {
        first = window;
        kept.restart_beam();
        fresh.restart_beam();
        sync(tick + DpCard::MS.to_master(21));
    }
    // What the input made (objects, records, uploads) goes with it, so that
    // the fuzzer sees no memory held over and looks for no leak.
    void finish() {
        kept.set_firmware_state(firmware);
        fresh.set_firmware_state(firmware);
        write(DpCard::CONTROL, 0x40);
    }
    void run_to(u64 to) {
        tick = to;
        kept.sync(tick);
        fresh.sync(tick);
    }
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
    void sync(u64 to) {
        const u64 frames = kept.frame_counter();
        run_to(to);
        if (kept.frame_counter() != fresh.frame_counter()) __builtin_trap();
        // The window's lines only; the others are left undrawn.
        const u32 at = first * FRAME_WIDTH;
        if (kept.frame_counter() != frames &&
            std::memcmp(kept.frame() + at, fresh.frame() + at, WINDOW * FRAME_WIDTH * sizeof(Pixel)) != 0)
            __builtin_trap();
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
    // Kept lines show after two frames; six try them through changes of
    // every kind without spending the fuzzer's time on long inputs.
    constexpr u64 MOST_DOTS = 6 * Twins::FRAME_DOTS;
    ByteInput in{data, size};
    static Twins video;
    video.start(in.next() * (FRAME_HEIGHT - WINDOW) / 255);
    const u64 origin = video.tick;
    u64 dots = 0;
    u16 write = 0;
    while (in.more() && dots < MOST_DOTS) {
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
            dots = std::min(MOST_DOTS, dots + 800u * (1 + in.next() * 4u));
            video.sync(origin + DpVideo::DOT.to_master(dots));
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
    video.finish();
    return 0;
}
