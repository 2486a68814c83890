#include "core/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace qze::emu {

namespace fs = std::filesystem;

namespace {

// Writes, syncs and closes; false on any short write or failed flush or sync.
bool write_all(std::FILE* file, std::span<const u8> bytes) {
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

// Makes the rename itself last; false with errno when the folder cannot be synced.
bool sync_folder(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder at all; their renames are as safe as they get.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

}  // namespace

bool write_file_atomically(const std::string& path, std::span<const u8> bytes, std::string& error) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = path + ": cannot write it";
        return false;
    }
    std::error_code ec;
    fs::path target = path;
    // A link stays a link: the file it names is the one replaced.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::canonical(path, ec);
        if (ec) {
            error = path + ": cannot write it (" + ec.message() + ")";
            return false;
        }
    }
    std::random_device random;
    std::FILE* file = nullptr;
    fs::path temporary;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = target;
        temporary += ".tmp" + std::to_string(random() & 0xFFFFFF);
        file = std::fopen(temporary.c_str(), "wbx");  // never one that already exists
    }
    if (!file) {
        error = path + ": cannot write it";
        return false;
    }
    if (!write_all(file, bytes)) {
        fs::remove(temporary, ec);
        error = path + ": writing it failed; the file is as it was";
        return false;
    }
    fs::file_status old = fs::status(target, ec);
    if (!ec && fs::exists(old)) fs::permissions(temporary, old.permissions(), ec);
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = path + ": cannot replace it (" + ec.message() + ")";
        return false;
    }
    if (!sync_folder(target)) {
        error = path + ": written, but syncing its folder failed (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

}  // namespace qze::emu
