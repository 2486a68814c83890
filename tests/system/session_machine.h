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

// Waits in WAI for a key on the terminal PIA, whose CA1 interrupt is on, and
// reads it. mask is the first byte: SEI (on after the WAI at $F007) or CLI
// (into the handler at $F010, which reads the key and returns).
inline std::string write_key_wait_machine(const TempFolder& dir, unsigned char mask) {
    std::vector<unsigned char> rom(0x1000, 0xEA);
    const std::vector<unsigned char> program = {
        mask,              // sei or cli
        0xA9, 0x05,        // lda #$05: CRA, the key register and its interrupt
        0x8D, 0x11, 0xD0,  // sta CRA
        0xCB,              // $F006: wai
        0xAD, 0x10, 0xD0,  // $F007: lda KBD, which ends the interrupt
        0x4C, 0x06, 0xF0,  // jmp $F006
    };
    std::copy(program.begin(), program.end(), rom.begin());
    const std::vector<unsigned char> handler = {0xAD, 0x10, 0xD0, 0x40};  // $F010: lda KBD / rti
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x10);
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    rom[0xFFE] = 0x10;
    rom[0xFFF] = 0xF0;
    return dir.write("wait.machine", "cpu w65c02s\nclock cpu hz=1020484\nram 0000-7FFF\nrom F000-FFFF " +
                                         dir.write("wait.rom", rom) + "\npia6821 D010-D013 name=terminal irq\n");
}

}  // namespace qze::emu::test
