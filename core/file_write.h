// Writing media back to their files so that a failed write loses nothing:
// the bytes go to a new file beside the old one, which replaces it only once
// every byte has been written.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "core/types.h"

namespace qze::emu {

// False with the reason in error when the file could not be replaced; the
// old file is then as it was and no temporary file is left behind.
bool write_file_atomically(const std::string& path, std::span<const u8> bytes, std::string& error);

// The same for contents too large to hold at once: write puts every byte into
// the new file and returns false on any failure.
bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                           std::string& error);

}  // namespace qze::emu
