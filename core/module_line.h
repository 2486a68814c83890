// What every backplane module line shares: one whole 4 KB block of the
// QZ-2's I/O page, under a "northbridge qz2" line.
#pragma once

#include <string>

#include "core/registry.h"

namespace qze::emu {

// Empty when the line is such a block, else the message naming its keyword.
std::string module_block_error(const BuildContext& ctx, const DeviceLine& line);

}  // namespace qze::emu
