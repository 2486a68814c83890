// CRC-32 with the reflected polynomial 0xEDB88320 (initial and final value
// all ones), as WOZ files, boot sound images and sound uploads carry it.
#pragma once

#include <array>
#include <span>

#include "core/types.h"

namespace qze::emu {

namespace crc32_detail {
constexpr std::array<u32, 256> make_table() {
    std::array<u32, 256> table{};
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
inline constexpr std::array<u32, 256> TABLE = make_table();
}  // namespace crc32_detail

// A running CRC: start at all ones, feed bytes, invert at the end.
inline u32 crc32_update(u32 crc, u8 byte) { return crc32_detail::TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

inline u32 crc32(std::span<const u8> bytes) {
    u32 c = 0xFFFFFFFFu;
    for (u8 b : bytes) c = crc32_update(c, b);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace qze::emu
