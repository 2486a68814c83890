/*
 * Models the register side of a two-port adapter, where bit 1 of the offset picks the port and bit
 * 0 its control register. The even offset reaches the output or the direction register, as control
 * bit 2 selects.
 */
#include "devices/Pia6821.h"

namespace qze::emu {

namespace {

constexpr u8 CR_IRQ_ENABLE = 0x01;
constexpr u8 CR_SELECT_OR = 0x04;
constexpr u8 CR_FLAGS = 0xC0;

}  // namespace

u8 Pia6821::peek(u32 offset) {
    Side& s = side(offset);
    if (offset & 1) return s.control;
    if (!(s.control & CR_SELECT_OR)) return s.direction;
    // Output bits come from the latch and input bits from the pins: direction 0xF0, output 0xA5
    // and pins 0x3C read as 0xAC.
    return static_cast<u8>((s.output & s.direction) | (s.pins & ~s.direction));
}

u8 Pia6821::read(u32 offset) {
    Side& s = side(offset);
    if (offset & 1) {
        ++s.control_reads;
        return s.control;
    }
    if (!(s.control & CR_SELECT_OR)) return s.direction;
    const u8 v = static_cast<u8>((s.output & s.direction) | (s.pins & ~s.direction));
    // Reading the data register clears both flags and so drops the interrupt; peek() leaves them.
    s.control &= static_cast<u8>(~CR_FLAGS);
    return v;
}

void Pia6821::write(u32 offset, u8 value) {
    Side& s = side(offset);
    if (offset & 1) {
        // The program cannot change the flag bits by writing.
        s.control = static_cast<u8>((s.control & CR_FLAGS) | (value & ~CR_FLAGS));
    } else if (s.control & CR_SELECT_OR) {
        s.output = value;
        if (s.on_output) s.on_output(static_cast<u8>(value & s.direction));
    } else {
        s.direction = value;
    }
}

bool Pia6821::irq() {
    auto asserted = [](const Side& s) { return (s.control & 0x80) && (s.control & CR_IRQ_ENABLE); };
    return asserted(a_) || asserted(b_);
}

}  // namespace qze::emu
