// Small programs that change a machine's media, for the tests of keeping
// media files in step: the SD card at $C100, the Disk II card at $C080.
#pragma once

#include <vector>

namespace qze::emu::test {

// Waits for the card, writes bytes 0-255 twice into sector 0, then polls the
// card with a command that does nothing, for ever.
inline const std::vector<unsigned char> WRITE_THEN_POLL = {
    0xAD, 0x01, 0xC1,  // wait: LDA $C101  status
    0x29, 0x40,        // AND #$40  ready
    0xF0, 0xF9,        // BEQ wait
    0xA9, 0x01,        // LDA #1
    0x8D, 0x0A, 0xC1,  // STA $C10A  count
    0xA9, 0x30,        // LDA #$30  write
    0x8D, 0x03, 0xC1,  // STA $C103  command
    0xA0, 0x00,        // LDY #0
    0xA2, 0x02,        // LDX #2
    0xAD, 0x01, 0xC1,  // drq: LDA $C101
    0x29, 0x08,        // AND #$08  data request
    0xF0, 0xF9,        // BEQ drq
    0x8C, 0x0C, 0xC1,  // STY $C10C  data
    0xC8,              // INY
    0xD0, 0xF3,        // BNE drq
    0xCA,              // DEX
    0xD0, 0xF0,        // BNE drq
    0xA9, 0x00,        // poll: LDA #0  no such command
    0x8D, 0x03, 0xC1,  // STA $C103
    0x4C, 0x25, 0xF0,  // JMP poll
};

// Turns the motor on, writes for some 330,000 processor cycles (more than a
// turn of the disk at the controller's pace), then stops and idles.
inline const std::vector<unsigned char> WRITE_A_TURN = {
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
