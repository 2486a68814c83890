#include "core/files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace qze::emu {

bool read_small_file(const std::string& path, u64 max_bytes, std::vector<u8>& bytes,
                     std::string& error) {
    namespace fs = std::filesystem;
    bytes.clear();
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st) || path.find('\0') != std::string::npos) {
        error = "could not open " + path;
        return false;
    }
    if (!fs::is_regular_file(st)) {
        error = path + " is not a regular file";
        return false;
    }
    u64 size = fs::file_size(path, ec);
    if (ec || size > max_bytes) {
        error = path + " is larger than " + std::to_string(max_bytes) + " bytes";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "could not open " + path;
        return false;
    }
    // One byte more than measured tells a file that grew while it was read.
    std::vector<u8> data(static_cast<size_t>(size) + 1);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    size_t count = static_cast<size_t>(in.gcount());
    if (in.bad() || count > size) {
        error = in.bad() ? "could not read " + path : path + " changed while it was read";
        return false;
    }
    data.resize(count);
    bytes = std::move(data);
    return true;
}

}  // namespace qze::emu
