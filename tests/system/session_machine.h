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

// A 4 KB ROM for $F000: the program at its start, where reset goes, and the
// interrupt handler at $F040.
inline std::vector<unsigned char> rom_with_handler(const std::vector<unsigned char>& program,
                                                   const std::vector<unsigned char>& handler) {
    std::vector<unsigned char> rom(0x1000, 0xEA);
    std::copy(program.begin(), program.end(), rom.begin());
    std::copy(handler.begin(), handler.end(), rom.begin() + 0x40);
    rom[0xFFC] = 0x00;
    rom[0xFFD] = 0xF0;
    rom[0xFFE] = 0x40;
    rom[0xFFF] = 0xF0;
    return rom;
}

// A W65C02S at the default clock resting in WAI while a VIA timer
// interrupts every 3,000 cycles; each interrupt is counted at $0200-$0201
// and hands the terminal PIA a '*' when its display is not busy.
inline std::string write_wai_terminal_machine(const TempFolder& dir) {
    const std::vector<unsigned char> program = {
        0xA2, 0xFF, 0x9A,              // ldx #$FF / txs
        0xA9, 0x7F, 0x8D, 0x12, 0xD0,  // DDRB: the display's seven bits out
        0xA9, 0x04, 0x8D, 0x13, 0xD0,  // CRB: the output register
        0xA9, 0x40, 0x8D, 0x0B, 0x80,  // ACR: timer 1 free-running
        0xA9, 0xB6, 0x8D, 0x04, 0x80,  // a period of 2,998 + 2 cycles
        0xA9, 0x0B, 0x8D, 0x05, 0x80,  //
        0xA9, 0xC0, 0x8D, 0x0E, 0x80,  // IER: timer 1
        0x58,                          // cli
        0xCB, 0x80, 0xFD,              // wai / bra
    };
    const std::vector<unsigned char> handler = {
        0x48,              // $F040: pha
        0xAD, 0x04, 0x80,  // lda T1CL: the flag goes down
        0xEE, 0x00, 0x02,  // inc count
        0xD0, 0x03,        // bne
        0xEE, 0x01, 0x02,  // inc count+1
        0x2C, 0x12, 0xD0,  // bit DSP
        0x30, 0x05,        // bmi done: the display is busy
        0xA9, 0x2A,        // lda #'*'
        0x8D, 0x12, 0xD0,  // sta DSP
        0x68, 0x40,        // done: pla / rti
    };
    return dir.write("wai_terminal.machine", "cpu w65c02s\nram 0000-7FFF\nrom F000-FFFF " +
                                                 dir.write("wai_terminal.rom", rom_with_handler(program, handler)) +
                                                 "\nvia6522 8000-800F irq\npia6821 D010-D013 name=terminal\n");
}

// A W65C02S at 1,020,484 Hz (32 cycles a line) with the video card at C000
// showing the background in palette entry 1, resting in WAI. A line
// interrupt gives the entry a new colour from its line on and moves the
// compare line 37 lines down (within the first 256); the frame's end gives
// the blue back. The colour counter is at $0200.
inline std::string write_palette_machine(const TempFolder& dir) {
    const std::vector<unsigned char> program = {
        0xA2, 0xFF, 0x9A,              // ldx #$FF / txs
        0xA9, 0x01, 0x8D, 0x01, 0xC0,  // background: entry 1
        0x8D, 0x00, 0xC0,              // display on
        0xA9, 0x64, 0x8D, 0x06, 0xC0,  // compare line 100
        0x8D, 0x01, 0x02,              //   kept at $0201
        0x9C, 0x07, 0xC0,              //
        0xA9, 0x03, 0x8D, 0x04, 0xC0,  // frame and line interrupts
        0x58,                          // cli
        0xCB, 0x80, 0xFD,              // wai / bra
    };
    const std::vector<unsigned char> handler = {
        0x48,                          // $F040: pha
        0xA9, 0x02, 0x8D, 0x38, 0xC0,  // the data port at entry 1
        0x9C, 0x39, 0xC0,              //
        0x9C, 0x3A, 0xC0,              //
        0xAD, 0x05, 0xC0,              // the flags, cleared
        0x8D, 0x05, 0xC0,              //
        0x29, 0x02,                    // and #LINE
        0xF0, 0x1C,                    // beq frame
        0xAD, 0x00, 0x02,              // the next colour
        0x8D, 0x3B, 0xC0,              //
        0xA9, 0x0F, 0x8D, 0x3B, 0xC0,  //
        0xEE, 0x00, 0x02,              //
        0xAD, 0x01, 0x02,              // the compare line 37 on
        0x18, 0x69, 0x25,              //
        0x8D, 0x01, 0x02,              //
        0x8D, 0x06, 0xC0,              //
        0x68, 0x40,                    // pla / rti
        0xA9, 0x0F, 0x8D, 0x3B, 0xC0,  // frame: blue
        0x9C, 0x3B, 0xC0,              //
        0x68, 0x40,                    // pla / rti
    };
    return dir.write("palette.machine", "cpu w65c02s\nclock cpu hz=1020484\nram 0000-7FFF\nrom F000-FFFF " +
                                            dir.write("palette.rom", rom_with_handler(program, handler)) +
                                            "\nvideo C000-C07F irq\npia6821 D010-D013 name=terminal\n");
}

}  // namespace qze::emu::test
