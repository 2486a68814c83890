#include "core/files.h"

#include <cstdio>
#include <memory>

namespace qze::emu {

FileRead read_bounded(const std::string& path, u64 max_bytes, std::string& out) {
    out.clear();
    if (path.find('\0') != std::string::npos) return FileRead::CANNOT_OPEN;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return FileRead::CANNOT_OPEN;
    std::string text;
    char buffer[16384];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (text.size() + n > max_bytes) return FileRead::TOO_LARGE;
        text.append(buffer, n);
    }
    // A folder opens but fails to read: that is no empty file.
    if (std::ferror(file.get())) return FileRead::CANNOT_OPEN;
    out = std::move(text);
    return FileRead::OK;
}

}  // namespace qze::emu
