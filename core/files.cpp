/*
 * Opens and reads whole files under a size limit and words the messages for reads that fail. Both
 * read_bounded() overloads share one template, which gets its descriptor from open_regular() and
 * returns a FileRead code. file_read_error() turns such a code, given the path and limit, into
 * text.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text_scan.h"

namespace qze::emu {

std::string path_too_long_reason() {
    return "path longer than the system takes (" + std::to_string(MAX_PATH_BYTES) + " bytes)";
}

int open_regular(const std::string& path, int flags, FileRead& failure) {
    // Holds for the early returns below unless a more exact reason replaces it.
    failure = FileRead::CANNOT_OPEN;
    if (path_too_long(path)) {
        failure = FileRead::PATH_TOO_LONG;
        return -1;
    }
    if (path.empty() || path.find('\0') != std::string::npos) return -1;
    // Non-blocking so that opening a FIFO with no writer returns at once.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A folder opened for writing gives EISDIR; a socket, or a FIFO opened write-only with no
        // reader, gives ENXIO.
        if (errno == EISDIR || errno == ENXIO) failure = FileRead::NOT_A_FILE;
        return -1;
    }
    struct stat st {};
    // Asking the descriptor rather than the path checks the very file that was opened, even if the
    // path has since been changed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = FileRead::NOT_A_FILE;
        ::close(fd);
        return -1;
    }
    // Only the open needed non-blocking mode; the flag is dropped so that callers get ordinary
    // blocking reads.
    failure = FileRead::OK;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string not_a_file_reason(const std::string& path) {
    struct stat st {};
    const char* kind = "not a regular file";
    // If the path cannot be looked up, the general wording stays.
    if (!path_too_long(path) && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) kind = "a folder, not a file";
        else if (S_ISFIFO(st.st_mode)) kind = "a FIFO, not a file";
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) kind = "a device, not a file";
        else if (S_ISSOCK(st.st_mode)) kind = "a socket, not a file";
    }
    return kind;
}

namespace {

template <typename Bytes>
FileRead read_into(const std::string& path, u64 max_bytes, Bytes& out) {
    out.clear();
    FileRead failure;
    int fd = open_regular(path, O_RDONLY, failure);
    if (fd < 0) return failure;
    Bytes bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (static_cast<u64>(st.st_size) > max_bytes) {
            ::close(fd);
            return FileRead::TOO_LARGE;
        }
        bytes.reserve(static_cast<size_t>(st.st_size));
    }
    char buffer[16384];
    FileRead result = FileRead::OK;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = FileRead::CANNOT_OPEN;
            break;
        }
        if (n == 0) break;
        // The limit is checked again on the bytes really read, since a file can grow after fstat
        // or, as many in /proc do, report size 0.
        if (bytes.size() + static_cast<u64>(n) > max_bytes) {
            result = FileRead::TOO_LARGE;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (result == FileRead::OK) out = std::move(bytes);
    return result;
}

}  // namespace

FileRead read_bounded(const std::string& path, u64 max_bytes, std::string& out) {
    return read_into(path, max_bytes, out);
}

FileRead read_bounded(const std::string& path, u64 max_bytes, std::vector<u8>& out) {
    return read_into(path, max_bytes, out);
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 4194304 gives "4
// MB", but 1536 gives "1536 bytes". Zero divides by everything and is kept out of both unit cases,
// giving "0 bytes".
std::string size_text(u64 bytes) {
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string file_read_error(FileRead result, const std::string& path, const std::string& what, u64 max_bytes) {
    switch (result) {
    case FileRead::OK: return {};
    case FileRead::TOO_LARGE:
        return printable_path(path) + ": too large for " + what + " (at most " + size_text(max_bytes) + ")";
    case FileRead::PATH_TOO_LONG: return printable_path(path) + ": " + path_too_long_reason();
    case FileRead::NOT_A_FILE:
    case FileRead::CANNOT_OPEN: break;
    }
    return printable_path(path) + ": cannot open";
}

}  // namespace qze::emu
