// The storage behind an SD card: numbered 512-byte sectors with a name and a
// write-protect flag, held in memory or read from an image file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/types.h"

namespace qze::emu {

class SdMedia {
public:
    static constexpr u64 SECTOR_BYTES = 512;

    std::string name;
    // Only the card heeds it; the media accepts writes either way.
    u8 write_protected = 0;
    // Why the media stopped taking writes; empty while all is well.
    std::string failure;

    virtual ~SdMedia() = default;
    virtual u64 sectors() const = 0;
    virtual bool read_sector(u64 sector, u8* out) = 0;
    virtual bool write_sector(u64 sector, const u8* in) = 0;
    virtual bool flush() { return true; }
};

// A whole image in memory, as the host hands it over; `changed` tells the host
// there is something to save.
class MemoryMedia final : public SdMedia {
public:
    MemoryMedia(std::string media_name, std::vector<u8> bytes);

    u64 sectors() const override { return bytes_.size() / SECTOR_BYTES; }
    bool read_sector(u64 sector, u8* out) override;
    bool write_sector(u64 sector, const u8* in) override;

    const std::vector<u8>& bytes() const { return bytes_; }
    // The host's copy for saving: every byte, and nothing left to save.
    std::vector<u8> copy_out();

    bool changed = false;

private:
    std::vector<u8> bytes_;
};

// An image file, read and written in place sector by sector; a flush and
// closing sync the writes to the disk. A write or sync that fails leaves the
// media write-protected with the reason in `failure`, so that the card refuses
// what follows instead of losing it.
class FileMedia final : public SdMedia {
public:
    static std::unique_ptr<FileMedia> open(const std::string& path, std::string& error);
    ~FileMedia() override;
    FileMedia(const FileMedia&) = delete;
    FileMedia& operator=(const FileMedia&) = delete;

    u64 sectors() const override { return sectors_; }
    bool read_sector(u64 sector, u8* out) override;
    bool write_sector(u64 sector, const u8* in) override;
    bool flush() override;

private:
    FileMedia() = default;
    bool fail(const std::string& what);

    std::string path_;
    int fd_ = -1;
    u64 sectors_ = 0;
    bool unsynced_ = false;
};

}  // namespace qze::emu
