#include "devices/SdMedia.h"

#include "core/file_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qze::emu {

namespace fs = std::filesystem;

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
    std::error_code ec;
    bool usable = path.find('\0') == std::string::npos && !fs::is_directory(path, ec);
    if (usable) {
        media->stream_.open(path, std::ios::in | std::ios::out | std::ios::binary);
        media->writable_ = media->stream_.is_open();
        if (!media->writable_) {
            media->stream_.open(path, std::ios::in | std::ios::binary);
            media->write_protected = 1;
        }
    }
    if (!usable || !media->stream_.is_open()) {
        error = path + ": cannot open it";
        return nullptr;
    }
    media->stream_.seekg(0, std::ios::end);
    std::streamoff end = media->stream_.tellg();
    if (!media->stream_ || end < static_cast<std::streamoff>(SECTOR_BYTES)) {
        error = path + ": not an SD card image (less than one 512-byte sector)";
        return nullptr;
    }
    media->sectors_ = static_cast<u64>(end) / SECTOR_BYTES;
    std::size_t cut = path.find_last_of("/\\");
    media->name = cut == std::string::npos ? path : path.substr(cut + 1);
    // Saving replaces a file; through a link it must replace the file linked to.
    fs::path target = fs::canonical(path, ec);
    media->path_ = ec ? path : target.string();
    return media;
}

FileMedia::~FileMedia() {
    // Nothing else will save these; a failure here has nobody to tell.
    save();
}

bool FileMedia::read_sector(u64 sector, u8* out) {
    if (sector >= sectors_) return false;
    if (auto it = pending_.find(sector); it != pending_.end()) {
        std::memcpy(out, it->second.data(), SECTOR_BYTES);
        return true;
    }
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(sector * SECTOR_BYTES));
    stream_.read(reinterpret_cast<char*>(out), SECTOR_BYTES);
    return !stream_.fail() && !stream_.bad();
}

bool FileMedia::write_sector(u64 sector, const u8* in) {
    if (sector >= sectors_) return false;
    if (pending_.size() >= MAX_PENDING && !pending_.contains(sector) && !save()) return false;
    std::memcpy(pending_[sector].data(), in, SECTOR_BYTES);
    return true;
}

bool FileMedia::flush() { return save(); }

bool FileMedia::save() {
    if (pending_.empty()) return true;
    if (!writable_) return false;
    // The image is copied through in chunks with the waiting sectors laid over
    // it, into a new file that replaces the old one only when it is whole.
    auto copy = [&](std::FILE* out) {
        constexpr std::size_t CHUNK_SECTORS = 128;
        std::vector<char> chunk(CHUNK_SECTORS * SECTOR_BYTES);
        stream_.clear();
        stream_.seekg(0);
        for (u64 first = 0;; first += CHUNK_SECTORS) {
            stream_.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            auto got = static_cast<std::size_t>(stream_.gcount());
            if (stream_.bad()) return false;
            for (auto it = pending_.lower_bound(first); it != pending_.end() && it->first < first + CHUNK_SECTORS;
                 ++it) {
                std::size_t at = (it->first - first) * SECTOR_BYTES;
                if (at + SECTOR_BYTES <= got) std::memcpy(chunk.data() + at, it->second.data(), SECTOR_BYTES);
            }
            if (got && std::fwrite(chunk.data(), 1, got, out) != got) return false;
            if (got < chunk.size()) return true;
        }
    };
    std::string error;
    if (!write_file_atomically(path_, copy, error)) return false;
    pending_.clear();
    stream_.close();
    stream_.clear();
    stream_.open(path_, std::ios::in | std::ios::out | std::ios::binary);
    return stream_.is_open();
}

}  // namespace qze::emu
