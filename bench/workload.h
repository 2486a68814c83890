// The processor benchmarks' program: workload.s, assembled by the build into
// a flat 64 KB image.
#pragma once

#include <fstream>
#include <span>
#include <string>

#include "core/types.h"

namespace qze::emu::bench {

inline bool load_workload(std::span<u8> memory) {
    std::ifstream in(std::string(QZE_ASM_DIR) + "/tests/core/asm/workload.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(memory.data()), 0x10000);
    return in.gcount() == 0x10000;
}

}  // namespace qze::emu::bench
