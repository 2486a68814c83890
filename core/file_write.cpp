/*
 * Replaces a file by writing a temporary file in the same folder and renaming it over the old one.
 * stage() checks the path, resolves a link, fills the temporary through the caller's callback and
 * syncs it; commit() renames it and then syncs the folder. The two are joined by temporary_, which
 * is non-empty just while a staged file waits; discard(), also run by the destructor and by a new
 * stage(), removes that file. write_file_atomically() does both steps for a single file.
 */
#include "core/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/text_scan.h"

namespace qze::emu {

namespace fs = std::filesystem;

namespace {

std::string refusal(const std::string& path, const std::string& why) {
    return path + ": cannot write it (" + why + "); the file is as it was";
}

// Writes, syncs and closes; false on any short write or failed flush.
bool write_all(std::FILE* file, const std::function<bool(std::FILE*)>& write) {
    // Every step runs even after a failure, because each call stands to the left of "&& ok"; the
    // file is thus closed on all paths. The flush precedes fsync, which does not see bytes still
    // in the stdio buffer.
    bool ok = write(file);
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(::fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

// The rename only lasts a crash once the folder's entry is on disk too;
// false with errno when the folder cannot be synced.
bool sync_folder(const fs::path& file) {
    fs::path folder = file.parent_path();
    // A bare name such as disk.img has no parent path, and opening an empty path fails.
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder at all; their renames are as safe as they get.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// The file a write to path replaces, or empty with the reason in error.
fs::path write_target(const std::string& path, LinkRule links, std::string& error) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    // rename() replaces a link itself, not what it points to, so the target must be the resolved
    // path.
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) {
        error = refusal(path, ec.message());
        return {};
    }
    if (links == LinkRule::WITHIN_FOLDER && leads_out_of_folder(path)) {
        error = refusal(path, "it is a link to a file in another folder");
        return {};
    }
    return target;
}

// A new file beside the target that nobody else holds.
std::FILE* create_beside(const fs::path& target, std::string& temporary) {
    std::random_device random;
    for (int attempt = 0; attempt < 32; ++attempt) {
        fs::path candidate = target;
        candidate += ".tmp" + std::to_string(random() & 0xFFFFFF);
        // O_EXCL fails on a name already taken, so no existing file is overwritten and another
        // random suffix is tried. Staying in the target's folder matters because rename() cannot
        // cross file systems.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return nullptr;
        temporary = candidate.string();
        if (std::FILE* file = ::fdopen(fd, "wb")) return file;
        ::close(fd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

}  // namespace

bool leads_out_of_folder(const std::string& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return false;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return true;
    fs::path parent = fs::path(path).parent_path();
    fs::path folder = fs::weakly_canonical(parent.empty() ? fs::path(".") : parent, ec);
    return ec || target.parent_path() != folder;
}

StagedFile::~StagedFile() { discard(); }

// A moved-from string has no guaranteed value; the exchange surely empties the source's, whose
// destructor would otherwise unlink the file now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // Without this, the file staged here would stay on disk with nothing left to name it.
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, std::string());
    }
    return *this;
}

void StagedFile::discard() {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool StagedFile::stage(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error,
                       LinkRule links) {
    discard();
    if (path_too_long(path)) {
        error = refusal(printable_path(path), path_too_long_reason());
        return false;
    }
    // A NUL would cut the name short in c_str(), and a path ending in a slash has no file name.
    if (path.empty() || path.find('\0') != std::string::npos || fs::path(path).filename().empty()) {
        error = refusal(path, "not a file name");
        return false;
    }
    fs::path target = write_target(path, links, error);
    if (target.empty()) return false;
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // A missing file is fine and gets created, but renaming over a FIFO or device would put a
    // plain file in its place.
    if (existed && !S_ISREG(old.st_mode)) {
        error = refusal(path, "not a regular file");
        return false;
    }
    std::string temporary;
    std::FILE* file = create_beside(target, temporary);
    if (!file) {
        error = refusal(path, std::strerror(errno));
        return false;
    }
    int why = 0;
    // The old file's permission bits carry over to its replacement. A failure is only noted here,
    // since write_all() must still run to close the file.
    if (existed && ::fchmod(::fileno(file), old.st_mode & 07777) != 0) why = errno;
    // Lets a callback that fails without setting errno be reported as EIO instead of some older
    // error.
    errno = 0;
    if (!write_all(file, write) && !why) why = errno ? errno : EIO;
    if (why) {
        ::unlink(temporary.c_str());
        error = refusal(path, std::strerror(why));
        return false;
    }
    path_ = path;
    target_ = target.string();
    temporary_ = std::move(temporary);
    return true;
}

bool StagedFile::commit(std::string& error) {
    if (temporary_.empty()) {
        error = refusal(path_, "nothing was written");
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        // The text is taken before discard(), whose unlink may change errno.
        error = refusal(path_, std::strerror(errno));
        discard();
        return false;
    }
    // The temporary name is gone after the rename, so the destructor has nothing to remove.
    temporary_.clear();
    // The replacement has already happened, so the message avoids refusal(), whose text says the
    // file is unchanged.
    if (!sync_folder(target_)) {
        error = path_ + ": written, but syncing its folder failed (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool write_bytes_to(std::FILE* file, std::span<const u8> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool write_file_atomically(const std::string& path, std::span<const u8> bytes, std::string& error,
                           LinkRule links) {
    // The lambda holds a view, not a copy; that is enough because the write finishes before this
    // call returns.
    return write_file_atomically(
        path, [bytes](std::FILE* f) { return write_bytes_to(f, bytes); }, error, links);
}

bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                           std::string& error, LinkRule links) {
    StagedFile staged;
    return staged.stage(path, write, error, links) && staged.commit(error);
}

}  // namespace qze::emu
