// What the lines of the QZ-2's backplane modules (dpvideo, dpsound, qzap)
// share: each takes one whole 4 KB block of the QZ-2 bridge's I/O page.
#pragma once

#include <string>

#include "core/machine.h"
#include "core/registry.h"
#include "devices/Qz2Bridge.h"

namespace qze::emu {

// False, with the line's message, unless a QZ-2 bridge is built above and the
// line is space=io n000-nFFF as written.
inline bool module_block_line(const Machine& machine, const DeviceLine& line, std::string& error) {
    const u32 first = line.range.first;
    const bool ok = machine.first_device<Qz2Bridge>() && line.space == LINE_IO && first % Qz2Bridge::IO_BLOCK == 0 &&
                    line.range.last == first + Qz2Bridge::IO_BLOCK - 1;
    if (!ok) error = line.keyword + ": want a module's 4 KB block under northbridge qz2 (space=io n000-nFFF)";
    return ok;
}

}  // namespace qze::emu
