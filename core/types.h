// Fixed-width names used throughout the core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qze::emu {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
__extension__ typedef unsigned __int128 u128;

// All-ones master tick: no event, never.
inline constexpr u64 NEVER = ~u64{0};

}  // namespace qze::emu
