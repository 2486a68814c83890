// Writing a media file back in place so that no failure loses data: the
// bytes go to a new file beside the old one, are synced, and only then take
// its place; the folder is synced after the rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace qze::kit {

// A file that could not be written; the old file is then as it was.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keeps the old file's mode. A link is followed only to a file in the same
// folder (the link then stays a link); one that leads elsewhere is refused.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace qze::kit
