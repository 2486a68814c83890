// Reading whole files from outside without trusting them: only a regular
// file is read (a FIFO would block for good, a device never end), and a file
// that is too large stops the read at a limit instead of filling memory.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu {

enum class FileRead { OK, CANNOT_OPEN, TOO_LARGE, NOT_A_FILE };

// Reads at most max_bytes of the file into out; out is empty unless OK. A
// file whose size is already over the limit is refused before any read.
FileRead read_bounded(const std::string& path, u64 max_bytes, std::string& out);
FileRead read_bounded(const std::string& path, u64 max_bytes, std::vector<u8>& out);

// A descriptor opened with flags (O_RDONLY, O_RDWR ...) when path names a
// regular file; -1 otherwise, with not_a_file telling a folder, FIFO or
// device apart from a file that could not be opened. Opening never blocks.
int open_regular(const std::string& path, int flags, bool& not_a_file);

// The text for a failed read: path + ": too large for " + what, else
// path + ": cannot open" (also for what is no regular file).
std::string file_read_error(FileRead result, const std::string& path, const std::string& what);

}  // namespace qze::emu
