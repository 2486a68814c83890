// Builds small FAT12/16/32 volumes in memory for the SD media, FAT reader and
// SD card tests, with 8.3 and long names, subdirectories and files laid out
// in consecutive clusters; the raw bytes stay open for breaking on purpose.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "devices/SdMedia.h"

namespace qze::emu::test {

struct FatLayout {
    u32 total_sectors = 4096;
    u8 sectors_per_cluster = 1;
    u16 reserved = 1;
    u8 fats = 2;
    u32 fat_sectors = 0;  // 0: as many as the clusters need
    u16 root_entries = 512;
    bool fat32 = false;  // the FAT32 boot sector layout, root directory in a cluster
    std::string label = "NO NAME";
};

class FatImage {
public:
    static constexpr u32 ROOT = 0;

    explicit FatImage(const FatLayout& layout);

    // name83 is the 11 stored bytes ("README  TXT"); an empty long name adds none.
    u32 add_file(u32 dir, std::string_view name83, std::u16string_view long_name, const std::vector<u8>& data,
                 u8 attributes = 0x20, u8 case_flags = 0);
    u32 add_dir(u32 dir, std::string_view name83, std::u16string_view long_name = {});
    // n clusters in a row, chained and ended; returns the first.
    u32 allocate(u32 n);
    void set_fat(u32 cluster, u32 value);
    u32 end_mark() const;
    u8* cluster_bytes(u32 cluster);
    u64 cluster_sector(u32 cluster) const { return data_start_ + u64{cluster - 2} * spc_; }
    // Directory entry `slot` of a directory (ROOT or its first cluster); slots fill in order.
    u8* entry(u32 dir, u32 slot);
    u32 slots_used(u32 dir) const;

    std::shared_ptr<MemoryMedia> media(const std::string& name = "card.img") const;

    std::vector<u8> bytes;
    int type = 0;
    u32 clusters = 0;

private:
    u8* next_slot(u32 dir);

    u32 spc_;
    bool fat32_;
    u8 fats_;
    u64 fat_start_ = 0, fat_sectors_ = 0, root_start_ = 0, root_slots_ = 0, data_start_ = 0;
    u32 root_cluster_ = 0;
    u32 next_free_ = 2;
    std::map<u32, u32> used_;
};

// The same volume behind a master boot record: partition i gets types[i],
// all starting at `start`, and the volume is placed there.
std::vector<u8> with_partition_table(const std::vector<u8>& volume, u32 start, std::array<u8, 4> types);

// Recognisable file contents, no two sectors alike.
std::vector<u8> file_data(std::size_t size, u8 seed);

// Sectors that exist only as a count: reads past the stored bytes give zeros.
class SparseMedia final : public SdMedia {
public:
    SparseMedia(std::vector<u8> head, u64 sectors) : head_(std::move(head)), sectors_(sectors) {}
    u64 sectors() const override { return sectors_; }
    bool read_sector(u64 sector, u8* out) override;
    bool write_sector(u64 sector, const u8* in) override;
    int reads = 0;

private:
    std::vector<u8> head_;
    u64 sectors_;
};

}  // namespace qze::emu::test
