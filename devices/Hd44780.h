// The HD44780 character display controller: DDRAM, CGRAM, the address
// counter, display shift and its 8- or 4-bit bus. It is never busy.
#pragma once

#include <array>

#include "core/types.h"

namespace qze::emu {

class Hd44780 {
public:
    // One bus update with the levels on RS, RW, E and the data lines (a
    // 4-bit bus uses the high nibble).
    void bus(bool rs, bool rw, bool e, u8 data);
    void instruction(u8 value);
    void write_data(u8 value);
    u8 read(bool rs);

    bool driving() const { return driving_; }
    // On a 4-bit bus the nibble sits in the high half.
    u8 driven() const { return driven_; }
    u64 writes() const { return writes_; }
    bool display_on() const { return display_; }
    bool two_lines() const { return two_lines_; }
    // 0 to 79, counted modulo the DDRAM's size.
    int shift() const { return shift_; }
    u8 address() const { return ac_; }
    u8 ddram(u32 cell) const { return ddram_[cell % DDRAM_SIZE]; }
    u8 cgram(u32 at) const { return cgram_[at % CGRAM_SIZE]; }

    static constexpr u32 DDRAM_SIZE = 80, CGRAM_SIZE = 64;

private:
    u32 cell(u8 address) const;
    void advance(bool increment);
    void move_display(int step);

    std::array<u8, DDRAM_SIZE> ddram_ = filled_with_spaces();
    std::array<u8, CGRAM_SIZE> cgram_{};
    u8 ac_ = 0;
    bool cgram_target_ = false;
    bool eight_bit_ = true, two_lines_ = false, display_ = false, increment_ = true, shift_writes_ = false;
    int shift_ = 0;
    bool last_e_ = false;
    bool second_nibble_ = false;
    u8 high_nibble_ = 0;
    u8 read_latch_ = 0;
    bool driving_ = false;
    u8 driven_ = 0;
    u64 writes_ = 0;

    static constexpr std::array<u8, DDRAM_SIZE> filled_with_spaces() {
        std::array<u8, DDRAM_SIZE> a{};
        a.fill(' ');
        return a;
    }
};

}  // namespace qze::emu
