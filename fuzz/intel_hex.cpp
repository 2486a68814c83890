// Intel HEX files come from any assembler or download: read any text as
// one, then load it the way the front end does, into a 64 KB memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qze::emu;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<HexByte> bytes;
    std::string error;
    bool ok = parse_intel_hex(text, "fuzz.hex", bytes, error);
    if (!ok && (error.rfind("fuzz.hex:", 0) != 0 || !bytes.empty())) std::abort();
    // Every data character pair is at most one byte.
    if (bytes.size() > size / 2) std::abort();
    std::array<u8, 0x10000> memory{};
    for (const HexByte& b : bytes) memory[b.address] = b.value;
    return 0;
}
