/*
 * Turns levels on the controller's bus into register and memory changes. bus() keeps the last E
 * level, acts on its edges and, on a 4-bit bus, joins two nibbles before calling instruction(),
 * write_data() or read(). These share one address counter, which advance() steps and cell() maps
 * to a DDRAM index. The target flag, set by the last address instruction, decides whether data
 * goes to CGRAM or DDRAM.
 */
#include "devices/Hd44780.h"

namespace qze::emu {

// With two lines, 0x00-0x27 map to cells 0-39 and 0x40-0x67 to 40-79: 0x45 gives 5 + 40 = 45.
// Addresses in the gaps keep their low six bits, at most 63, so the index stays inside the array.
u32 Hd44780::cell(u8 address) const {
    if (!two_lines_) return address % DDRAM_SIZE;
    u32 low = address & 0x3F;
    return (address & 0x40) && low < 40 ? low + 40 : low;
}

// Both line widths (40 and 80) divide 80, so the shift is kept modulo 80
// and endless shifting cannot overflow it.
void Hd44780::move_display(int step) { shift_ = (shift_ + step + 80) % 80; }

void Hd44780::advance(bool increment) {
    if (cgram_target_) {
        // Adding 63 modulo 64 steps back by one, so 0 wraps to 63 without going negative.
        ac_ = static_cast<u8>((ac_ + (increment ? 1 : 63)) % CGRAM_SIZE);
        return;
    }
    if (two_lines_) {
        if (increment)
            ac_ = ac_ == 0x27 ? 0x40 : ac_ == 0x67 ? 0x00 : static_cast<u8>(ac_ + 1);
        else
            ac_ = ac_ == 0x00 ? 0x67 : ac_ == 0x40 ? 0x27 : static_cast<u8>(ac_ - 1);
    } else {
        if (increment)
            ac_ = ac_ == 0x4F ? 0x00 : static_cast<u8>(ac_ + 1);
        else
            ac_ = ac_ == 0x00 ? 0x4F : static_cast<u8>(ac_ - 1);
    }
    ac_ &= 0x7F;
}

void Hd44780::instruction(u8 value) {
    // Zero has no command bit and would otherwise fall through to the last branch and clear the
    // display.
    if (value == 0) return;
    ++writes_;
    // The highest set bit selects the command, so the tests must run from bit 7 down; 0x38 stops
    // at 0x20 and sets an 8-bit bus with two lines.
    if (value & 0x80) {
        ac_ = value & 0x7F;
        cgram_target_ = false;
    } else if (value & 0x40) {
        ac_ = value & 0x3F;
        cgram_target_ = true;
    } else if (value & 0x20) {
        eight_bit_ = value & 0x10;
        two_lines_ = value & 0x08;
        second_nibble_ = false;
    } else if (value & 0x10) {
        if (value & 0x08) {
            move_display((value & 0x04) ? -1 : 1);
        } else {
            // A cursor move steps by the DDRAM rules even while CGRAM is the target, so the flag
            // is lowered just for advance().
            bool target = cgram_target_;
            cgram_target_ = false;
            advance(value & 0x04);
            cgram_target_ = target;
        }
    } else if (value & 0x08) {
        display_ = value & 0x04;
    } else if (value & 0x04) {
        increment_ = value & 0x02;
        shift_writes_ = value & 0x01;
    } else {
        if (!(value & 0x02)) {  // clear display; return home keeps the text
            ddram_.fill(' ');
            increment_ = true;
        }
        ac_ = 0;
        cgram_target_ = false;
        shift_ = 0;
    }
}

void Hd44780::write_data(u8 value) {
    ++writes_;
    if (cgram_target_)
        cgram_[ac_ & 0x3F] = value;
    else
        ddram_[cell(ac_)] = value;
    advance(increment_);
    if (shift_writes_ && !cgram_target_) move_display(increment_ ? 1 : -1);
}

u8 Hd44780::read(bool rs) {
    if (!rs) return ac_ & 0x7F;
    u8 v = cgram_target_ ? cgram_[ac_ & 0x3F] : ddram_[cell(ac_)];
    advance(increment_);
    return v;
}

void Hd44780::bus(bool rs, bool rw, bool e, u8 data) {
    bool falling = last_e_ && !e;
    bool rising = !last_e_ && e;
    last_e_ = e;
    if (!e) driving_ = false;
    if (falling && !rw) {
        u8 byte = data;
        if (!eight_bit_) {
            if (!second_nibble_) {
                // The high nibble waits here until the next falling edge: 0x40 and then 0x10 make
                // 0x41.
                high_nibble_ = data & 0xF0;
                second_nibble_ = true;
                return;
            }
            second_nibble_ = false;
            byte = static_cast<u8>(high_nibble_ | (data >> 4));
        }
        if (rs)
            write_data(byte);
        else
            instruction(byte);
    } else if (rising && rw) {
        driving_ = true;
        if (eight_bit_) {
            driven_ = read(rs);
        } else if (!second_nibble_) {
            // The byte is fetched once per nibble pair, so the counter advances once; 0xA5 drives
            // 0xA5 first and then 0x50.
            read_latch_ = read(rs);
            driven_ = read_latch_;
            second_nibble_ = true;
        } else {
            driven_ = static_cast<u8>(read_latch_ << 4);
            second_nibble_ = false;
        }
    }
}

}  // namespace qze::emu
