// A machine description for session tests: RAM, a ROM at $F000 that starts
// with the given program and resets into it, the terminal PIA, and extra lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qze::emu::test {

inline std::string write_rom_machine(const TempFolder& dir, const std::string& cpu,
                                     const std::vector<unsigned char>& program, const std::string& extra) {
    std::vector<unsigned char> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    return dir.write("m.machine", "cpu " + cpu + "\nram 0000-7FFF\nrom F000-FFFF " + dir.write("prog.rom", rom) +
                                      "\npia6821 D010-D013 name=terminal\n" + extra);
}

}  // namespace qze::emu::test
