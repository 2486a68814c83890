// A 6502 program at $F000 for an SD card at $C100: it waits for a card,
// writes bytes 0-255 twice into sector 0, then polls the card with a command
// that does nothing, for ever; a reset writes again.
#pragma once

#include <vector>

namespace qze::emu::test {

inline const std::vector<unsigned char> sd_write_then_poll = {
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

}  // namespace qze::emu::test
