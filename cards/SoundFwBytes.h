// Little-endian fields of the sound firmware's frames, records and files.
#pragma once

#include <array>
#include <vector>

#include "core/types.h"

namespace qze::emu::soundfw {

// Bytes 0x34 0x12 give 0x1234. The caller makes sure two bytes are readable.
inline u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 le24(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16; }
// Each byte widens to u32 before its shift; as an int, a top byte of 0x80 or more would reach the
// sign bit.
inline u32 le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

inline std::array<u8, 2> bytes16(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
inline std::array<u8, 4> bytes32(u32 v) {
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}

inline void append16(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
// Bits 24-31 of v are dropped, so a larger value must be capped first, as abort_upload() does.
inline void append24(std::vector<u8>& out, u32 v) {
    append16(out, v);
    out.push_back(static_cast<u8>(v >> 16));
}
inline void append32(std::vector<u8>& out, u32 v) {
    append16(out, v);
    append16(out, v >> 16);
}

}  // namespace qze::emu::soundfw
