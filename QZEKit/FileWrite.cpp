#include "QZEKit/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace qze::kit {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw FileError(path.string() + ": cannot write it (" + why + "); the file is as it was");
}

std::string reason(int error) { return std::strerror(error); }

// The file the bytes replace: the path itself, or the file a link in the
// same folder names.
fs::path targetOf(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) refuse(path, ec.message());
    fs::path folder = fs::weakly_canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec) refuse(path, ec.message());
    if (resolved.parent_path() != folder) refuse(path, "it is a link to a file in another folder");
    return resolved;
}

void writeAll(int fd, std::span<const uint8_t> bytes, const fs::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) refuse(path, reason(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) refuse(path, reason(errno));
}

// A new file beside the target that nobody else holds; the umask applies.
int createBeside(const fs::path& folder, const std::string& name, std::string& temporary) {
    std::random_device random;
    for (int attempt = 0; attempt < 32; ++attempt) {
        temporary = (folder / ("." + name + "." + std::to_string(random()) + ".tmp")).string();
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename is done; a folder we cannot open cannot be synced either
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::span<const uint8_t> bytes) {
    if (path.empty() || path.filename().empty()) refuse(path, "not a file name");
    fs::path target = targetOf(path);
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();

    struct stat old {};
    bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) refuse(path, "not a regular file");

    std::string temporary;
    int fd = createBeside(folder, target.filename().string(), temporary);
    if (fd < 0) refuse(path, reason(errno));
    try {
        if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) refuse(path, reason(errno));
        writeAll(fd, bytes, path);
        if (::close(fd) != 0) {
            fd = -1;
            refuse(path, reason(errno));
        }
        fd = -1;
        if (::rename(temporary.c_str(), target.c_str()) != 0) refuse(path, reason(errno));
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

}  // namespace qze::kit
