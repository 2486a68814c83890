// What the link steps of several device types share.
#pragma once

#include <string>

#include "core/decoder.h"
#include "core/memory.h"

namespace qze::emu {

// The machine's main RAM, as the video card and the video module look for it:
// going back from the last mapped range, the first range that starts below
// 0x20000 must start at 0, be a Ram and reach 0x1FFFF (128 KB or more);
// otherwise there is none.
Ram* main_ram(const Decoder& decoder);

class Machine;
// Which lines of `keyword` above a line may name, for its refusal: "want
// 'a' or 'b'", or why there is none to name.
std::string names_above(const Machine& machine, const std::string& keyword);

}  // namespace qze::emu
