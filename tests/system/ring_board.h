// A board of the most common home-built shape and what users paste into it
// (tests/system/asm/ring_board.s): a W65C02S, RAM at 0000-3FFF, an ACIA at
// 5000 on the IRQ line whose interrupt fills a ring of 256 bytes, a VIA at
// 6000 named ports whose PB0 is the RTS the program drives, 32 KB of ROM at
// 8000. It echoes each byte 1.3 ms after it took it, at any clock; its
// BASIC lines are stored from 2000 on, each ended by 0, and its deposits
// land where they say.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace qze::emu::test {

// At this many MHz; rts the description's rts= for its terminal, or none.
inline std::string write_ring_board(const TempFolder& dir, int mhz, const std::string& rts = "") {
    std::ifstream in(QZE_ASM_DIR "/tests/system/asm/ring_board.bin", std::ios::binary);
    std::vector<unsigned char> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.size() == 0x8000) rom[0x7FF0] = static_cast<unsigned char>(mhz);  // CLOCK, at FFF0
    const std::string name = "ring" + std::to_string(mhz);
    return dir.write(name + ".machine", "cpu w65c02s\n"
                                        "clock cpu hz=" + std::to_string(mhz * 1'000'000) + "\n"
                                        "ram 0000-3FFF\n"
                                        "acia6551 5000-5003 name=terminal irq" + (rts.empty() ? "" : " rts=" + rts) + "\n"
                                        "via6522 6000-600F name=ports\n"
                                        "rom 8000-FFFF " + dir.write(name + ".rom", rom) + "\n");
}

// Line n of a BASIC program, 54 characters, numbered 10 n.
inline std::string basic_line(int n) {
    std::string line = std::to_string(10 * n) + " PRINT \"LINE " + std::to_string(n) + " OF THE PASTE, ALL OF IT";
    while (line.size() < 53) line += static_cast<char>('A' + line.size() % 26);
    return line + "\"";
}

// The first n lines, each ended by CR, as a paste gives them.
inline std::string basic_program(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += basic_line(i) + "\r";
    return text;
}

inline uint8_t deposited_byte(int i) { return static_cast<uint8_t>(i * 7 + 3); }

// n hex monitor deposit lines of 8 bytes from 1000 on ("1000: 03 0A ..."),
// each ended by CR.
inline std::string deposit_lines(int n) {
    std::string text;
    char hex[16];
    for (int line = 0; line < n; ++line) {
        std::snprintf(hex, sizeof hex, "%04X:", 0x1000 + 8 * line);
        text += hex;
        for (int i = 8 * line; i < 8 * line + 8; ++i) {
            std::snprintf(hex, sizeof hex, " %02X", deposited_byte(i));
            text += hex;
        }
        text += "\r";
    }
    return text;
}

// The BASIC lines the board stored, as peek reads its memory.
inline std::vector<std::string> stored_lines(const std::function<uint8_t(uint16_t)>& peek) {
    std::vector<std::string> lines;
    for (uint16_t at = 0x2000; at < 0x4000 && peek(at);) {
        std::string line;
        while (at < 0x4000 && peek(at)) line += static_cast<char>(peek(at++));
        lines.push_back(line);
        ++at;
    }
    return lines;
}

// How many of the first n deposited bytes stand where their lines put them.
inline int bytes_deposited(const std::function<uint8_t(uint16_t)>& peek, int n) {
    int right = 0;
    for (int i = 0; i < n; ++i) right += peek(static_cast<uint16_t>(0x1000 + i)) == deposited_byte(i);
    return right;
}

}  // namespace qze::emu::test
