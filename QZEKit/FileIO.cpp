#include "QZEKit/FileIO.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "QZEKit/Catalog.h"
#include "core/file_write.h"
#include "core/files.h"

namespace qze::kit {

namespace fs = std::filesystem;

std::string fileName(const fs::path& path) { return path.filename().string(); }

std::vector<std::uint8_t> readWholeFile(const fs::path& path, std::uint64_t cap) {
    const std::string name = fileName(path);
    const std::string tooLarge = name + ": larger than " + CatalogItem::sizeText(static_cast<std::int64_t>(cap)) +
                                 ", so it is not read";
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec) throw FileError(name + ": " + ec.message());
    if (fs::is_directory(status)) throw FileError(name + ": " + std::strerror(EISDIR));
    if (fs::is_regular_file(status) && fs::file_size(path, ec) > cap && !ec) throw FileError(tooLarge);
    std::string bytes;
    errno = 0;
    switch (emu::read_bounded(path.string(), cap, bytes)) {
        case emu::FileRead::OK:
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        case emu::FileRead::TOO_LARGE:
            throw FileError(tooLarge);
        case emu::FileRead::CANNOT_OPEN:
            break;
    }
    throw FileError(name + ": " + (errno ? std::strerror(errno) : "cannot read it"));
}

bool isWritable(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

void writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::string error;
    if (!emu::write_file_atomically(path.string(), bytes, error, emu::LinkRule::WITHIN_FOLDER))
        throw FileError(error);
}

void makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError(folder.string() + ": cannot make the folder (" + ec.message() + ")");
}

}  // namespace qze::kit
