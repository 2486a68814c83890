// One-instruction disassemblers for the 6502 family and the W65C816S. They
// read memory only through the bus's side-effect-free peeks.
#pragma once

#include <string>

#include "core/device.h"
#include "core/labels.h"
#include "core/types.h"

namespace qze::emu {

struct OpcodeEntry {
    const char* mnemonic = nullptr;  // static text, never owned
    u8 mode = 0;                     // 0: no instruction
};

struct Disassembly {
    int length = 0;
    std::string text;
};

// labels may be null.
Disassembly disassemble_6502(bool w65c02s, Bus& bus, u16 address, const LabelTable* labels);
Disassembly disassemble_65816(Bus& bus, u32 address, bool m8, bool x8, const LabelTable* labels);

int instruction_length_6502(bool w65c02s, u8 opcode);
int instruction_length_65816(u8 opcode, bool m8, bool x8);
bool is_defined_6502(bool w65c02s, u8 opcode);

}  // namespace qze::emu
