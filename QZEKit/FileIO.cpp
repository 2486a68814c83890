/*
 * Wraps the core's bounded read and the file system's checks, turning failed reads and folder
 * creation into FileError. The answer from isWritable holds only for the moment of the call, so a
 * later write can still fail.
 */
#include "QZEKit/FileIO.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file_write.h"
#include "core/files.h"

namespace qze::kit {

namespace fs = std::filesystem;

std::string fileName(const fs::path& path) { return path.filename().string(); }

std::vector<std::uint8_t> readWholeFile(const fs::path& path, std::uint64_t cap, const std::string& what) {
    std::vector<std::uint8_t> bytes;
    // Cleared first because a failed open appends errno's text, and a value left by an earlier
    // call would give a false reason.
    errno = 0;
    const emu::FileRead result = emu::read_bounded(path.string(), cap, bytes);
    if (result == emu::FileRead::OK) return bytes;
    std::string message = emu::file_read_error(result, fileName(path), what, cap);
    if (result == emu::FileRead::CANNOT_OPEN && errno) message += std::string(" (") + std::strerror(errno) + ")";
    throw FileError(message);
}

bool isWritable(const fs::path& path) {
    fs::path folder = path.parent_path();
    // A bare name such as disk.dsk has an empty parent path, which access() would reject, so the
    // current folder is tested instead.
    if (folder.empty()) folder = ".";
    // A link out of its folder is never written through, so it counts as read-only.
    return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0 &&
           !emu::leads_out_of_folder(path.string());
}

void makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError(folder.string() + ": cannot make the folder (" + ec.message() + ")");
}

}  // namespace qze::kit
