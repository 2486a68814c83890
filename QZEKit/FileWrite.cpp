/*
 * Passes the write to the core and turns a false result into a FileError carrying the core's
 * message.
 */
#include "QZEKit/FileWrite.h"

#include <string>

#include "core/file_write.h"

namespace qze::kit {

void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::string error;
    if (!emu::write_file_atomically(path.string(), bytes, error, emu::LinkRule::WITHIN_FOLDER))
        throw FileError(error);
}

}  // namespace qze::kit
