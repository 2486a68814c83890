// Writing media back to their files so that a failed write loses nothing:
// the bytes go to a new file beside the old one, synced, which replaces it
// only once every byte has been written; the folder is synced after.
#pragma once

#include <span>
#include <string>

#include "core/types.h"

namespace qze::emu {

// False with the reason in error when the file could not be replaced; the
// old file is then as it was and no temporary file is left behind.
bool write_file_atomically(const std::string& path, std::span<const u8> bytes, std::string& error);

}  // namespace qze::emu
