/*
 * Takes write access away from a path in the constructor, checks that it is really gone, and gives
 * it back in the destructor. Which member is set, immutable_ or mode_, tells the destructor what
 * to undo.
 */
#include "tests/support/unwritable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qze::emu::test {

namespace {

// Sets or clears the immutable flag; false with errno when the file system refuses.
bool setImmutable(const std::filesystem::path& path, bool on) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // close may change errno, and the constructor still reads it for its message.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

Unwritable::Unwritable(std::filesystem::path path) : path_(std::move(path)) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
        why_ = path_.string() + ": " + std::strerror(errno);
        return;
    }
    if (::geteuid() != 0) {
        // The old bits are kept for the destructor; 0644, for example, becomes 0444.
        mode_ = st.st_mode & 07777;
        if (::chmod(path_.c_str(), mode_ & ~0222u) != 0) why_ = std::strerror(errno);
    } else if (setImmutable(path_, true)) {
        immutable_ = true;
    } else {
        why_ = std::string("the superuser writes through permissions, and this file system keeps no immutable flag (") +
               std::strerror(errno) + ")";
    }
    // A successful call is not taken as proof: access must also refuse writing.
    made_ = why_.empty() && ::access(path_.c_str(), W_OK) != 0;
    if (why_.empty() && !made_) why_ = "the path can still be written";
}

Unwritable::~Unwritable() {
    if (immutable_)
        setImmutable(path_, false);
    else if (mode_)
        ::chmod(path_.c_str(), mode_);
}

}  // namespace qze::emu::test
