// The line a board holds its terminal back with, as its description wires
// it: the ACIA's own RTS, high while its transmitter control is 00, or an
// output pin of a VIA or PIA, with the level that says stop. A pin the
// program has not made an output floats high, as the chips' pull-ups leave
// it. The terminal chip keeps it for the machine console, which hands the
// chip no byte while it says stop.
#pragma once

#include <string>

#include "core/types.h"

namespace qze::emu {

class Acia6551;
class Pia6821;
class Via6522;

struct RtsLine {
    enum class Source : u8 { NONE, OWN, PIN };

    // As the line gives it; the pin's chip by name until the build finds it.
    Source source = Source::NONE;
    std::string chip;
    u8 port = 0;  // 0 A, 1 B
    u8 bit = 0;
    bool stop_level = true;

    // Found once the whole machine stands.
    const Acia6551* acia = nullptr;
    const Via6522* via = nullptr;
    Pia6821* pia = nullptr;

    bool wired() const { return acia || via || pia; }
    bool says_stop() const;
};

}  // namespace qze::emu
