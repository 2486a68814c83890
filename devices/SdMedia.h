// The storage behind an SD card: numbered 512-byte sectors with a name and a
// write-protect flag, held in memory or read from an image file.
#pragma once

#include <array>
#include <fstream>
#include <map>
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

// An image file. Written sectors wait in memory until flush, which writes the
// whole image to a new file beside the old one and renames it over, so a
// failed or interrupted save leaves the old image whole.
class FileMedia final : public SdMedia {
public:
    // Pending sectors beyond this many are saved at once rather than held.
    static constexpr std::size_t MAX_PENDING = 16384;

    static std::unique_ptr<FileMedia> open(const std::string& path, std::string& error);
    ~FileMedia() override;

    u64 sectors() const override { return sectors_; }
    bool read_sector(u64 sector, u8* out) override;
    bool write_sector(u64 sector, const u8* in) override;
    bool flush() override;

    std::size_t pending() const { return pending_.size(); }

private:
    FileMedia() = default;
    bool save();

    std::string path_;  // the file written back: the link's target for a link
    std::fstream stream_;
    bool writable_ = false;
    u64 sectors_ = 0;
    std::map<u64, std::array<u8, SECTOR_BYTES>> pending_;
};

}  // namespace qze::emu
