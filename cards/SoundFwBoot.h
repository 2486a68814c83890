// Boot sound images ("QZBS"): 8-bit wave samples and a small script for the
// wavetable chip (six voices stepping through a shared table of pitches and
// volumes at 60 frames a second, two one-shot accents and a closing chord).
#pragma once

#include <array>

#include "core/types.h"

namespace qze::emu {

// An image as checked and parsed; byte order as in the image.
struct BootSound {
    static constexpr u32 VOICES = 6;
    static constexpr u32 TABLE = 255;

    u16 frames = 0;
    u8 table_length = 0;
    u8 chord_frame = 0;
    u8 accent2_frame = 0;
    u8 accent1_index = 0;
    // Oscillators 20-21 low, high; oscillators 22-23 low, high.
    std::array<u8, 4> accent_frequency{};
    std::array<u8, 2> chord_frequency{};
    std::array<u8, 2> accent1_volume{};
    // Table size then table pointer registers, each for oscillators 0-17,
    // 18-19, 20-21, 22-23, and the chord's even and odd oscillators.
    std::array<u8, 2> size_main{};
    std::array<u8, 2> size_accent{};
    std::array<u8, 2> size_chord{};
    std::array<u8, 2> pointer_main{};
    std::array<u8, 2> pointer_accent{};
    std::array<u8, 2> pointer_chord{};
    std::array<u8, VOICES> start_frame{};
    std::array<u8, VOICES> first_index{};
    std::array<u8, VOICES> flags{};
    std::array<u8, VOICES> base_low{};
    std::array<u8, VOICES> base_high{};
    std::array<u8, TABLE> offset_low{};
    std::array<u8, TABLE> offset_high{};
    std::array<u8, TABLE> volume_left{};
    std::array<u8, TABLE> volume_right{};
    u32 data_offset = 0;
    u32 data_length = 0;
};
static_assert(sizeof(BootSound) == 1084);

namespace bootsound {

inline constexpr u32 HEADER = 16;
inline constexpr u32 MAX_DATA = 81'920;

// Voice flags.
inline constexpr u8 SWAP = 0x01;
inline constexpr u8 HALVE = 0x02;
inline constexpr u8 QUIET = 0x04;  // halves frequency and volume
inline constexpr u8 ACCENT = 0x08;

// Leaves the record as it was when the image fails a check.
bool parse(const u8* bytes, u64 size, BootSound& record, bool check_crc);
// The built-in image, parsed once.
const BootSound& builtin();

// The built-in image, written by machines/bootsound/make_bootsound.py at build time.
extern const u8 IMAGE[];
extern const u32 IMAGE_SIZE;

}  // namespace bootsound

}  // namespace qze::emu
