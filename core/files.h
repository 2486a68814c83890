// Reading whole files from outside without trusting them: the size and kind
// are checked before anything is read.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu {

// Reads a regular file of at most max_bytes. On failure the bytes are left
// empty and the error says why in a short sentence naming the path.
bool read_small_file(const std::string& path, u64 max_bytes, std::vector<u8>& bytes,
                     std::string& error);

}  // namespace qze::emu
