// Reading whole files from outside without trusting them: a file that never
// ends (a device, a huge file) stops the read at a limit instead of filling
// memory.
#pragma once

#include <string>

#include "core/types.h"

namespace qze::emu {

enum class FileRead { OK, CANNOT_OPEN, TOO_LARGE };

// Reads at most max_bytes of the file into out; out is empty unless OK.
FileRead read_bounded(const std::string& path, u64 max_bytes, std::string& out);

}  // namespace qze::emu
