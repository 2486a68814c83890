// A small read-only FAT12/16/32 reader: finds the volume on an SD card, lists
// directories with their long names, looks paths up and maps a file onto runs
// of card sectors. The image is outside data: every field read from it is
// checked before it is used.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "devices/SdMedia.h"

namespace qze::emu {

struct FatEntry {
    std::string name;
    std::string short_name;
    u8 attributes = 0;
    u32 size = 0;
    u32 first_cluster = 0;

    static constexpr u8 READ_ONLY = 0x01;
    static constexpr u8 VOLUME_LABEL = 0x08;
    static constexpr u8 DIRECTORY = 0x10;
    bool directory() const { return attributes & DIRECTORY; }
};

struct SectorRun {
    u64 first_file_sector = 0;
    u64 first_card_sector = 0;
    u64 length = 0;
    bool operator==(const SectorRun&) const = default;
};

class FatVolume {
public:
    // Results of lookups and listings.
    static constexpr int FOUND = 0;
    static constexpr int NOT_FOUND = 1;
    static constexpr int DAMAGED = 2;
    // A directory bigger than this is taken for a cluster loop.
    static constexpr u64 MAX_DIRECTORY_SECTORS = 4096;

    static std::unique_ptr<FatVolume> mount(std::shared_ptr<SdMedia> media, std::string& error);
    static bool is_boot_sector(const u8* sector);
    static bool same_name(std::string_view a, std::string_view b);

    int lookup(std::string_view path, FatEntry& entry);
    int list_path(std::string_view path, std::vector<FatEntry>& entries);
    int list(u32 first_cluster, std::vector<FatEntry>& entries);
    int sector_runs(const FatEntry& entry, std::vector<SectorRun>& runs);
    u32 next_cluster(u32 cluster);

    int type() const { return type_; }
    const std::string& label() const { return label_; }
    u32 cluster_count() const { return cluster_count_; }
    u8 sectors_per_cluster() const { return sectors_per_cluster_; }

private:
    explicit FatVolume(std::shared_ptr<SdMedia> media) : media_(std::move(media)) {}
    bool load(u64 start, std::string& error);
    // The cached sector, or null when it cannot be read.
    const u8* read_sector(u64 sector);
    bool fat_byte(u64 offset, u8& value);
    bool valid_cluster(u32 cluster) const { return cluster >= 2 && cluster <= u64{cluster_count_} + 1; }
    u64 cluster_sector(u32 cluster) const {
        return static_cast<u64>(cluster - 2) * sectors_per_cluster_ + first_data_sector_;
    }

    std::shared_ptr<SdMedia> media_;
    int type_ = 0;
    u64 start_sector_ = 0;
    u8 sectors_per_cluster_ = 1;
    u64 first_fat_sector_ = 0;
    u64 fat_sectors_ = 0;
    u64 first_root_sector_ = 0;
    u32 root_sectors_ = 0;
    u64 first_data_sector_ = 0;
    u32 cluster_count_ = 0;
    u32 root_cluster_ = 0;
    std::string label_;

    static constexpr u64 NO_SECTOR = ~u64{0};
    u64 cached_ = NO_SECTOR;
    std::array<u8, SdMedia::SECTOR_BYTES> cache_{};
};

}  // namespace qze::emu
