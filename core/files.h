// Reading whole files from outside without trusting them: only a regular
// file is read (a FIFO would block for good, a device never end), and a file
// that is too large stops the read at a limit instead of filling memory.
#pragma once

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace qze::emu {

enum class FileRead { OK, CANNOT_OPEN, TOO_LARGE, NOT_A_FILE, PATH_TOO_LONG };

// The longest path the system takes. A longer one from outside is refused
// before the filesystem sees it: it could name no file, and only taking its
// components apart (millions of them) would cost seconds and much memory.
constexpr std::size_t MAX_PATH_BYTES = PATH_MAX - 1;
inline bool path_too_long(std::string_view path) { return path.size() > MAX_PATH_BYTES; }
// Why such a path was refused, for the messages that give a reason.
std::string path_too_long_reason();

// Reads at most max_bytes of the file into out; out is empty unless OK. A
// file whose size is already over the limit is refused before any read.
FileRead read_bounded(const std::string& path, u64 max_bytes, std::string& out);
FileRead read_bounded(const std::string& path, u64 max_bytes, std::vector<u8>& out);

// A descriptor opened with flags (O_RDONLY, O_RDWR ...) when path names a
// regular file; -1 otherwise, with failure telling a folder, FIFO or device
// (NOT_A_FILE) and a path too long apart from a file that could not be
// opened. Opening never blocks.
int open_regular(const std::string& path, int flags, FileRead& failure);

// What a path names that is no regular file, for a message: "a folder, not
// a file", "a FIFO, not a file" and so on.
std::string not_a_file_reason(const std::string& path);

// A size as the limits' messages name it: "4 MB", "16 KB", else in bytes.
std::string size_text(u64 bytes);

// The text for a failed read: path + ": too large for " + what + " (at most "
// + the limit + ")", a path too long cut short + ": " + its reason, else
// path + ": cannot open" (also for what is no regular file).
std::string file_read_error(FileRead result, const std::string& path, const std::string& what, u64 max_bytes);

}  // namespace qze::emu
