// 6502 programs at $F000 for an SD card at $C100. Each waits for a card,
// writes bytes 0-255 twice into one sector, waits for the write to end and
// then polls the card in a loop placed at $F02F, for ever; a reset writes
// again.
#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

namespace qze::emu::test {

// Writes into `sector`, then runs `poll`.
inline std::vector<unsigned char> sd_write_then(unsigned char sector, const std::vector<unsigned char>& poll) {
    const unsigned char head[] = {
        0xAD, 0x01, 0xC1,  // wait: LDA $C101  status
        0x29, 0x40,        // AND #$40  ready
        0xF0, 0xF9,        // BEQ wait
        0xA9, sector,      // LDA #sector
        0x8D, 0x06, 0xC1,  // STA $C106  sector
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
        0xAD, 0x01, 0xC1,  // done: LDA $C101
        0x30, 0xFB,        // BMI done
    };
    std::vector<unsigned char> program(sizeof head + poll.size());
    std::copy(std::begin(head), std::end(head), program.begin());
    std::copy(poll.begin(), poll.end(), program.begin() + sizeof head);
    return program;
}

// Polls with a command that moves no sector: flush ($E7) stays busy for
// 100 us; identify ($EC) leaves the card reading its block, which this never
// takes, so the card stays busy; a command the card does not know (0) ends
// at once.
inline std::vector<unsigned char> sd_poll_with(unsigned char command) {
    return {
        0xA9, command,     // poll: LDA #command
        0x8D, 0x03, 0xC1,  // STA $C103
        0xAD, 0x01, 0xC1,  // busy: LDA $C101
        0x30, 0xFB,        // BMI busy
        0x4C, 0x2F, 0xF0,  // JMP poll
    };
}

// Sector 0, then a command that does nothing.
inline const std::vector<unsigned char> sd_write_then_poll = sd_write_then(0, sd_poll_with(0x00));

// Opens A.TXT as handle 1 and closes it again: the open's parameter sector
// comes from $F100, and each command keeps the card busy for 100 us.
inline std::vector<unsigned char> sd_poll_with_open_and_close() {
    static constexpr unsigned char code[] = {
        0xA9, 0xA0,        // open: LDA #$A0
        0x8D, 0x03, 0xC1,  // STA $C103
        0xA2, 0x00,        // LDX #0
        0xAD, 0x01, 0xC1,  // fill: LDA $C101
        0x29, 0x08,        // AND #$08
        0xF0, 0xF9,        // BEQ fill
        0xBD, 0x00, 0xF1,  // LDA $F100,X
        0x8D, 0x0C, 0xC1,  // STA $C10C
        0xE8,              // INX
        0xD0, 0xF0,        // BNE fill
        0xAD, 0x01, 0xC1,  // zeros: LDA $C101
        0x29, 0x08,        // AND #$08
        0xF0, 0xF9,        // BEQ zeros
        0x8E, 0x0C, 0xC1,  // STX $C10C  (X is 0)
        0xE8,              // INX
        0xD0, 0xF3,        // BNE zeros
        0xAD, 0x01, 0xC1,  // opening: LDA $C101
        0x30, 0xFB,        // BMI opening
        0xA9, 0x01,        // LDA #1
        0x8D, 0x04, 0xC1,  // STA $C104  handle
        0xA9, 0xA1,        // LDA #$A1  close
        0x8D, 0x03, 0xC1,  // STA $C103
        0xAD, 0x01, 0xC1,  // closing: LDA $C101
        0x30, 0xFB,        // BMI closing
        0x4C, 0x2F, 0xF0,  // JMP open
    };
    // The parameter sector's first 256 bytes at $F100: handle 1, no flags, the path.
    static constexpr unsigned char parameter[] = {0x01, 0x00, 'A', '.', 'T', 'X', 'T', 0x00};
    std::vector<unsigned char> poll(0x200 - 0x2F, 0x00);
    std::copy(std::begin(code), std::end(code), poll.begin());
    std::copy(std::begin(parameter), std::end(parameter), poll.begin() + (0x100 - 0x2F));
    return poll;
}

// Reads sector 200 again and again.
inline const std::vector<unsigned char> sd_poll_with_reads = {
    0xA9, 0xC8,        // read: LDA #200
    0x8D, 0x06, 0xC1,  // STA $C106  sector
    0xA9, 0x01,        // LDA #1
    0x8D, 0x0A, 0xC1,  // STA $C10A  count
    0xA9, 0x20,        // LDA #$20  read
    0x8D, 0x03, 0xC1,  // STA $C103
    0xA0, 0x00,        // LDY #0
    0xA2, 0x02,        // LDX #2
    0xAD, 0x01, 0xC1,  // drq: LDA $C101
    0x29, 0x08,        // AND #$08
    0xF0, 0xF9,        // BEQ drq
    0xAD, 0x0C, 0xC1,  // LDA $C10C  data
    0xC8,              // INY
    0xD0, 0xF3,        // BNE drq
    0xCA,              // DEX
    0xD0, 0xF0,        // BNE drq
    0x4C, 0x2F, 0xF0,  // JMP read
};

}  // namespace qze::emu::test
