// What the lines of the QZ-2's backplane modules (dpvideo, dpsound, qzap)
// share: each takes one whole 4 KB block of the QZ-2 bridge's I/O page.
#pragma once

#include <string>

#include "core/registry.h"

namespace qze::emu {

// Empty when the line is such a block, else the message naming its keyword.
std::string module_block_error(const BuildContext& ctx, const DeviceLine& line);

}  // namespace qze::emu
