// How an attachment names the pins of a 6522 it hangs on.
#pragma once

#include "core/types.h"
#include "devices/Via6522.h"

namespace qze::emu {

struct ViaPin {
    Via6522::Port port = Via6522::Port::A;
    u8 bit = 0;

    u8 mask() const { return static_cast<u8>(1u << bit); }
    bool level(u8 pins) const { return (pins >> bit) & 1; }
};

// A run of width pins from first upward on one port.
struct ViaPins {
    Via6522::Port port = Via6522::Port::A;
    u8 first = 0;
    u8 width = 8;

    u8 low_mask() const { return static_cast<u8>((1u << width) - 1); }
    u8 mask() const { return static_cast<u8>(low_mask() << first); }
    u8 value(u8 pins) const { return static_cast<u8>((pins >> first) & low_mask()); }
    // The port bits that put value on these pins.
    u8 place(u8 value) const { return static_cast<u8>((value & low_mask()) << first); }
};

}  // namespace qze::emu
