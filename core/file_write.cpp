#include "core/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace qze::emu {

namespace fs = std::filesystem;

namespace {

// Writes, syncs and closes; false on any short write or failed flush.
bool write_all(std::FILE* file, const std::function<bool(std::FILE*)>& write) {
    bool ok = write(file);
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

// The rename only lasts a crash once the folder's entry is on disk too.
void sync_folder(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file a write to path replaces, or empty with the reason in error.
fs::path write_target(const std::string& path, LinkRule links, std::string& error) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::canonical(path, ec);
    if (ec) {
        error = path + ": cannot write it (" + ec.message() + ")";
        return {};
    }
    if (links == LinkRule::WITHIN_FOLDER) {
        fs::path parent = fs::path(path).parent_path();
        fs::path folder = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
        if (ec || target.parent_path() != folder) {
            error = path + ": a link out of its folder, so it is not written";
            return {};
        }
    }
    return target;
}

}  // namespace

StagedFile::~StagedFile() { discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, std::string());
    }
    return *this;
}

void StagedFile::discard() {
    if (temporary_.empty()) return;
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    temporary_.clear();
}

bool StagedFile::stage(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error,
                       LinkRule links) {
    discard();
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = path + ": cannot write it";
        return false;
    }
    fs::path target = write_target(path, links, error);
    if (target.empty()) return false;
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
    std::error_code ec;
    if (!write_all(file, write)) {
        fs::remove(temporary, ec);
        error = path + ": writing it failed; the file is as it was";
        return false;
    }
    fs::file_status old = fs::status(target, ec);
    if (!ec && fs::exists(old)) fs::permissions(temporary, old.permissions(), ec);
    path_ = path;
    target_ = target.string();
    temporary_ = temporary.string();
    return true;
}

bool StagedFile::commit(std::string& error) {
    if (temporary_.empty()) {
        error = path_ + ": nothing was written";
        return false;
    }
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) {
        error = path_ + ": cannot replace it (" + ec.message() + ")";
        discard();
        return false;
    }
    temporary_.clear();
    sync_folder(target_);
    return true;
}

bool write_bytes_to(std::FILE* file, std::span<const u8> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool write_file_atomically(const std::string& path, std::span<const u8> bytes, std::string& error,
                           LinkRule links) {
    return write_file_atomically(
        path, [bytes](std::FILE* f) { return write_bytes_to(f, bytes); }, error, links);
}

bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                           std::string& error, LinkRule links) {
    StagedFile staged;
    return staged.stage(path, write, error, links) && staged.commit(error);
}

}  // namespace qze::emu
