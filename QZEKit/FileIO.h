// Reading the library's files and judging whether they can be written back:
// whole files read with a size cap checked before any byte is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "QZEKit/FileWrite.h"

namespace qze::kit {

// The whole file, or FileError naming it: unreadable, no regular file, or
// larger than cap (then not read at all); what names the kind of file.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::uint64_t cap, const std::string& what);

// The file can be written and so can its folder; a missing file cannot,
// nor can a link to a file in another folder.
bool isWritable(const std::filesystem::path& path);

// The folder with any missing parents; throws FileError.
void makeFolder(const std::filesystem::path& folder);

// The file's last path component, as messages name it.
std::string fileName(const std::filesystem::path& path);

}  // namespace qze::kit
