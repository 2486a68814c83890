// Putting a program into a built machine's memory before it runs: raw
// binary images and Intel HEX files. Both write through Bus::poke, so ROM
// and flash take the bytes and no cycle is charged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/device.h"
#include "core/types.h"

namespace qze::emu {

// Bytes loaded, or -1 (reported through the log) with nothing written.
i64 load_raw(Bus& bus, const std::string& path, u16 address);

struct HexByte {
    u16 address;
    u8 value;
};

// A 64 KB image at most holds some 180 KB of records; far beyond that is no program.
inline constexpr u64 MAX_INTEL_HEX_BYTES = 16u << 20;

// The data bytes of Intel HEX text in file order; source stands for the
// path in messages. On failure bytes is empty and error says where.
bool parse_intel_hex(std::string_view text, std::string_view source, std::vector<HexByte>& bytes,
                     std::string& error);
// Bytes loaded, or -1 with error set and nothing written.
i64 load_intel_hex(Bus& bus, const std::string& path, std::string& error);

}  // namespace qze::emu
