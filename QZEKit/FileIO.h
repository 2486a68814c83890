// Reading and writing the library's files: whole files read with a size cap
// checked before any byte is read, writability as the media files judge it,
// and atomic, synced replacement that never follows a link out of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace qze::kit {

// A file that could not be read or written; the text names the file.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file, or FileError: unreadable, or larger than cap (then not read at all).
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::uint64_t cap);

// The file can be written and so can its folder; a missing file cannot.
bool isWritable(const std::filesystem::path& path);

// Replaces the file with the bytes through a synced temporary file beside it,
// keeping its mode; throws FileError and then leaves the file as it was.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The folder with any missing parents; throws FileError.
void makeFolder(const std::filesystem::path& folder);

// The file's last path component, as messages name it.
std::string fileName(const std::filesystem::path& path);

}  // namespace qze::kit
