// The Apple IIe screen: text, low-res, hi-res and their double forms, read
// from the machine's first 128 KB of RAM and drawn as a 560 x 384 picture at
// x 40-599, lines 48-431 of a 640-pixel frame row.
#pragma once

#include <span>

#include "cards/ScanlineRenderer.h"
#include "cards/VideoCard.h"
#include "core/types.h"
#include "devices/AppleIo.h"

namespace qze::emu {

inline constexpr u32 APPLE_RAM_SIZE = 0x20000;
inline constexpr u32 APPLE_AUX = 0x10000;
inline constexpr u32 APPLE_LEFT = 40;
inline constexpr u32 APPLE_TOP = 48;
inline constexpr u32 APPLE_WIDTH = 560;
inline constexpr u32 APPLE_HEIGHT = 384;

// The IIe's sixteen colours as 12-bit colours.
inline constexpr u16 APPLE_COLOURS[16] = {0x000, 0xE26, 0x65B, 0xF4F, 0x0A6, 0x999, 0x1CF, 0xDCF,
                                          0x670, 0xF64, 0x999, 0xFAD, 0x1F4, 0xDD9, 0x7FD, 0xFFF};

// `ram` holds main memory at 0 and auxiliary memory at 0x10000; bytes it does
// not cover (all of them when it is empty) read 0.
void draw_apple_line(MemoryView char_rom, u32 glyph_offset, std::span<const u8> ram,
                     const AppleIo::Switches& switches, u64 frame, u32 line, Pixel* out);

// Hands the video card the IIe screen of a north bridge (anything with
// `apple_mode()` and `apple_io()`) over the machine's RAM.
template <class Bridge>
class BridgeAppleScreen final : public AppleScreen {
public:
    BridgeAppleScreen(Bridge& bridge, std::span<const u8> ram) : bridge_(bridge), ram_(ram) {}

    bool apple_mode() override { return bridge_.apple_mode(); }
    void draw_line(MemoryView char_rom, u32 glyph_offset, u64 frame, u32 line, Pixel* out) override {
        draw_apple_line(char_rom, glyph_offset, ram_, bridge_.apple_io().switches(), frame, line,
                        out);
    }

private:
    Bridge& bridge_;
    std::span<const u8> ram_;
};

}  // namespace qze::emu
