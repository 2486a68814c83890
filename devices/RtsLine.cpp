/*
 * Reads the wired chip's live state to decide whether the terminal must wait.
 */
#include "devices/RtsLine.h"

#include "devices/Acia6551.h"
#include "devices/Pia6821.h"
#include "devices/Via6522.h"

namespace qze::emu {

bool RtsLine::says_stop() const {
    if (acia) return acia->rts_high();
    u8 output = 0, direction = 0;
    if (via) {
        const auto p = port ? Via6522::Port::B : Via6522::Port::A;
        output = via->port_output(p);
        direction = via->direction(p);
    } else if (pia) {
        const Pia6821::Side& side = port ? pia->port_b() : pia->port_a();
        output = side.output;
        direction = side.direction;
    } else {
        return false;
    }
    // An input pin counts as high whatever its output latch holds: with bit 3, direction 0x08 and
    // output 0x00 give low, direction 0x00 gives high.
    const bool high = !((direction >> bit) & 1) || ((output >> bit) & 1);
    return high == stop_level;
}

}  // namespace qze::emu
