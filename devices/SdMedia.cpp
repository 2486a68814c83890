/*
 * Reads and writes card sectors in a memory image or an image file. Both kinds check the sector
 * number first and return false past the end, and a partial sector at the end of an image isn't
 * counted. For files, open() sets the size and the descriptor the other methods use; failures of
 * writing and syncing go through fail(), which write-protects the media.
 */
#include "devices/SdMedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"

namespace qze::emu {

MemoryMedia::MemoryMedia(std::string media_name, std::vector<u8> bytes) : bytes_(std::move(bytes)) {
    name = std::move(media_name);
}

bool MemoryMedia::read_sector(u64 sector, u8* out) {
    if (sector >= sectors()) return false;
    std::memcpy(out, bytes_.data() + sector * SECTOR_BYTES, SECTOR_BYTES);
    return true;
}

bool MemoryMedia::write_sector(u64 sector, const u8* in) {
    if (sector >= sectors()) return false;
    std::memcpy(bytes_.data() + sector * SECTOR_BYTES, in, SECTOR_BYTES);
    changed = true;
    return true;
}

std::vector<u8> MemoryMedia::copy_out() {
    changed = false;
    return bytes_;
}

std::unique_ptr<FileMedia> FileMedia::open(const std::string& path, std::string& error) {
    std::unique_ptr<FileMedia> media(new FileMedia);
    FileRead failure;
    media->fd_ = open_regular(path, O_RDWR, failure);
    // Only CANNOT_OPEN is tried again read-only; the card is then write-protected.
    if (media->fd_ < 0 && failure == FileRead::CANNOT_OPEN) {
        media->fd_ = open_regular(path, O_RDONLY, failure);
        media->write_protected = 1;
    }
    struct stat st {};
    if (failure == FileRead::PATH_TOO_LONG) {
        error = file_read_error(failure, path, "an SD card image", 0);
        return nullptr;
    }
    if (media->fd_ < 0 || ::fstat(media->fd_, &st) != 0) {
        error = path + ": cannot open it";
        return nullptr;
    }
    if (st.st_size < static_cast<off_t>(SECTOR_BYTES)) {
        error = path + ": not an SD card image (less than one 512-byte sector)";
        return nullptr;
    }
    // Rounds down: 1,300 bytes give 2 sectors.
    media->sectors_ = static_cast<u64>(st.st_size) / SECTOR_BYTES;
    std::size_t cut = path.find_last_of("/\\");
    media->name = cut == std::string::npos ? path : path.substr(cut + 1);
    media->path_ = path;
    return media;
}

FileMedia::~FileMedia() {
    if (fd_ < 0) return;
    // Nobody is left to tell of a failure here; an eject flushes first.
    if (unsynced_) ::fdatasync(fd_);
    ::close(fd_);
}

bool FileMedia::read_sector(u64 sector, u8* out) {
    if (sector >= sectors_) return false;
    u64 done = 0;
    while (done < SECTOR_BYTES) {
        // Positioned reads leave no shared file offset to keep right. A short read goes round
        // again for the rest; end of file, should the file have shrunk, fails.
        ssize_t n = ::pread(fd_, out + done, SECTOR_BYTES - done, static_cast<off_t>(sector * SECTOR_BYTES + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<u64>(n);
    }
    return true;
}

bool FileMedia::write_sector(u64 sector, const u8* in) {
    if (sector >= sectors_) return false;
    u64 done = 0;
    while (done < SECTOR_BYTES) {
        ssize_t n = ::pwrite(fd_, in + done, SECTOR_BYTES - done, static_cast<off_t>(sector * SECTOR_BYTES + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("writing sector " + std::to_string(sector) + " failed");
        done += static_cast<u64>(n);
    }
    unsynced_ = true;
    return true;
}

bool FileMedia::flush() {
    if (unsynced_ && ::fdatasync(fd_) != 0) return fail("syncing it failed");
    unsynced_ = false;
    // An earlier failure keeps this false even when the sync itself succeeds.
    return failure.empty();
}

bool FileMedia::fail(const std::string& what) {
    // Saved first, as the string work below may change errno.
    const int why = errno;
    // The first reason is kept, since later failures may only follow from it.
    if (failure.empty())
        failure = path_ + ": " + what + " (" + std::strerror(why) + "); the card is write-protected now";
    write_protected = 1;
    return false;
}

}  // namespace qze::emu
