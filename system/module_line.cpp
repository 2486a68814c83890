/*
 * Checks that a module's line takes exactly one aligned block of I/O space on a machine that
 * already holds the QZ-2 bridge, and words the error if not.
 */
#include "system/module_line.h"

#include "core/machine.h"
#include "devices/Qz2Bridge.h"

namespace qze::emu {

std::string module_block_error(const BuildContext& ctx, const DeviceLine& line) {
    const u32 first = line.range.first, last = line.range.last;
    // With a 4 KB block, 3000-3FFF passes; 3800-47FF fails the alignment and 3000-4FFF the length.
    bool block = line.space == LINE_IO && first % Qz2Bridge::IO_BLOCK == 0 && last == first + Qz2Bridge::IO_BLOCK - 1;
    if (ctx.machine.first_device<Qz2Bridge>() && block) return {};
    return line.keyword + ": want a module's 4 KB block under northbridge qz2 (space=io n000-nFFF)";
}

}  // namespace qze::emu
