// What the debugger shows: runs of disassembled instructions and rows of
// memory, read from the machine without side effects (Machine::listing,
// listing816, memoryRows, memoryRows816). Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QZEKit/HexText.h"

namespace qze::kit {

// One instruction of a 6502-family machine; its identity in a list is addr.
struct DisassemblyLine {
    uint16_t addr = 0;
    std::vector<uint8_t> bytes;
    std::string text;  // as the core writes it, with the machine's labels
    std::optional<std::string> label;
    friend bool operator==(const DisassemblyLine&, const DisassemblyLine&) = default;
};

// The same on the W65C816S: addr holds the bank in bits 16-23.
struct DisassemblyLine816 {
    uint32_t addr = 0;
    std::vector<uint8_t> bytes;
    std::string text;
    std::optional<std::string> label;
    friend bool operator==(const DisassemblyLine816&, const DisassemblyLine816&) = default;
};

struct MemoryRow {
    uint16_t addr = 0;
    std::array<uint8_t, 16> bytes{};
    friend bool operator==(const MemoryRow&, const MemoryRow&) = default;
};

struct MemoryRow816 {
    uint32_t addr = 0;  // 24 bits
    std::array<uint8_t, 16> bytes{};
    friend bool operator==(const MemoryRow816&, const MemoryRow816&) = default;
};

}  // namespace qze::kit
