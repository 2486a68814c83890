// A 6502 program at $F000 for a Disk II card at $C080, for the tests of
// keeping disk files in step.
#pragma once

#include <vector>

namespace qze::emu::test {

// Turns the motor on, writes for some 330,000 processor cycles (more than a
// turn of the disk at the controller's pace), then stops and idles.
inline const std::vector<unsigned char> disk_write_a_turn = {
    0xAD, 0x89, 0xC0,  // LDA $C089  motor on
    0xAD, 0x8A, 0xC0,  // LDA $C08A  first drive
    0xAD, 0x8D, 0xC0,  // LDA $C08D  Q6 high
    0xAD, 0x8F, 0xC0,  // LDA $C08F  Q7 high: write
    0xA2, 0x00,        // LDX #0
    0xA0, 0x00,        // LDY #0
    0x88,              // DEY
    0xD0, 0xFD,        // BNE *-1
    0xCA,              // DEX
    0xD0, 0xF8,        // BNE back to LDY
    0xAD, 0x8E, 0xC0,  // LDA $C08E  Q7 low: read
    0xAD, 0x88, 0xC0,  // LDA $C088  motor off
    0x4C, 0x1C, 0xF0,  // JMP *
};

}  // namespace qze::emu::test
