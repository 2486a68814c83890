/*
 * Builds a FAT12, FAT16 or FAT32 volume in one byte vector of 512-byte sectors. The constructor
 * writes the boot sector and the reserved FAT entries; after that, files and directories take
 * clusters in ascending order and directory slots by a count kept per directory. Clusters are not
 * given back, so a new one still holds the zeros it started with. The rest wraps a volume in a
 * partitioned disk, makes test data, and serves a large disk of which just the head is stored.
 */
#include "tests/support/fat_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qze::emu::test {

namespace {

void put16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Rotates the sum right by one bit, then adds the next character: "AB" gives 41, then 80 + 20 + 42
// = E2 (hex). It covers all 11 characters, padding included, and ties the long-name pieces to
// their short entry.
u8 checksum(std::string_view name83) {
    u8 sum = 0;
    for (char c : name83) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + static_cast<u8>(c));
    return sum;
}

}  // namespace

FatImage::FatImage(const FatLayout& l) : spc_(l.sectors_per_cluster), fat32_(l.fat32), fats_(l.fats) {
    u32 root_sectors = (u32{l.root_entries} * 32 + 511) / 512;
    fat_sectors_ = l.fat_sectors;
    if (fat_sectors_ == 0) {
        // Counts every sector as data, since the real cluster count depends on the FAT size being
        // worked out. The guess errs high, so the table has room: 2880 sectors at one per cluster
        // give 2882 entries, 4323 bytes, 9 sectors.
        u64 estimate = l.total_sectors / spc_ + 2;
        u64 bits = l.fat32 ? 32 : estimate < 4085 ? 12 : 16;
        fat_sectors_ = (estimate * bits / 8 + 512) / 512;
    }
    fat_start_ = l.reserved;
    root_start_ = fat_start_ + u64{l.fats} * fat_sectors_;
    root_slots_ = l.root_entries;
    data_start_ = root_start_ + root_sectors;
    clusters = static_cast<u32>((l.total_sectors - data_start_) / spc_);
    // The cluster count decides the entry width, so a fat32 layout must have at least 65525
    // clusters for type to agree with fat32_.
    type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    bytes.assign(u64{l.total_sectors} * 512, 0);

    u8* b = bytes.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "QZEMKFS ", 8);
    put16(b + 11, 512);
    b[13] = l.sectors_per_cluster;
    put16(b + 14, l.reserved);
    b[16] = l.fats;
    put16(b + 17, l.root_entries);
    // The count goes in the 16-bit field or the 32-bit one, and the unused field stays zero.
    if (l.total_sectors < 0x10000 && !l.fat32)
        put16(b + 19, l.total_sectors);
    else
        put32(b + 32, l.total_sectors);
    b[21] = 0xF8;
    std::string label = (l.label + "           ").substr(0, 11);
    if (l.fat32) {
        put32(b + 36, static_cast<u32>(fat_sectors_));
        b[66] = 0x29;
        std::memcpy(b + 71, label.data(), 11);
        std::memcpy(b + 82, "FAT32   ", 8);
    } else {
        put16(b + 22, static_cast<u32>(fat_sectors_));
        b[38] = 0x29;
        std::memcpy(b + 43, label.data(), 11);
        std::memcpy(b + 54, type == 12 ? "FAT12   " : "FAT16   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    // Entries 0 and 1 stand for no cluster. set_fat cuts the value to the entry width, so FAT12
    // stores FF8 here and FAT16 FFF8.
    set_fat(0, 0x0FFFFFF8);
    set_fat(1, end_mark());
    if (l.fat32) {
        root_cluster_ = allocate(1);
        put32(b + 44, root_cluster_);
    }
}

u32 FatImage::end_mark() const { return type == 12 ? 0xFFF : type == 16 ? 0xFFFF : 0x0FFFFFFF; }

void FatImage::set_fat(u32 n, u32 value) {
    for (u32 f = 0; f < fats_; ++f) {
        u8* fat = bytes.data() + (fat_start_ + u64{f} * fat_sectors_) * 512;
        if (type == 12) {
            // Two 12-bit entries share three bytes: entry 2 uses byte 3 and the low half of byte
            // 4, entry 3 the rest of byte 4 and byte 5. The neighbour's four bits must be kept.
            u8* p = fat + n + n / 2;
            u32 v = p[0] | p[1] << 8;
            v = (n & 1) ? (v & 0x000F) | (value & 0xFFF) << 4 : (v & 0xF000) | (value & 0xFFF);
            put16(p, v);
        } else if (type == 16) {
            put16(fat + 2 * n, value);
        } else {
            put32(fat + 4 * n, value);
        }
    }
}

// Hands out n neighbouring clusters already chained: three from 5 on become 5 to 6, 6 to 7, and 7
// to the end mark. It throws before changing anything when they don't fit.
u32 FatImage::allocate(u32 n) {
    if (next_free_ + n > clusters + 2) throw std::runtime_error("test volume full");
    u32 first = next_free_;
    for (u32 i = 0; i < n; ++i) set_fat(first + i, i + 1 < n ? first + i + 1 : end_mark());
    next_free_ += n;
    return first;
}

u8* FatImage::cluster_bytes(u32 cluster) { return bytes.data() + cluster_sector(cluster) * 512; }

u8* FatImage::entry(u32 dir, u32 slot) {
    if (dir == ROOT && !fat32_) {
        if (slot >= root_slots_) throw std::runtime_error("test root directory full");
        return bytes.data() + root_start_ * 512 + u64{slot} * 32;
    }
    u32 c = dir == ROOT ? root_cluster_ : dir;
    u32 per_cluster = spc_ * 16;
    // Follows the chain one cluster at a time: with 16 slots per cluster, slot 35 becomes 19, then
    // 3, in the third cluster.
    for (; slot >= per_cluster; slot -= per_cluster) {
        u32 next = 0;
        const u8* fat = bytes.data() + fat_start_ * 512;
        next = type == 12 ? ((c & 1) ? (fat[c + c / 2] | fat[c + c / 2 + 1] << 8) >> 4
                                     : (fat[c + c / 2] | fat[c + c / 2 + 1] << 8) & 0xFFF)
             : type == 16 ? fat[2 * c] | fat[2 * c + 1] << 8
                          : (fat[4 * c] | fat[4 * c + 1] << 8 | fat[4 * c + 2] << 16) | u32{fat[4 * c + 3]} << 24;
        // At the end of the chain the directory grows by a cluster, so asking for a slot can use
        // up space.
        if (next >= (end_mark() & 0x0FFFFFF7)) {
            next = allocate(1);
            set_fat(c, next);
        }
        c = next;
    }
    return cluster_bytes(c) + u64{slot} * 32;
}

u32 FatImage::slots_used(u32 dir) const {
    auto it = used_.find(dir);
    return it == used_.end() ? 0 : it->second;
}

u8* FatImage::next_slot(u32 dir) { return entry(dir, used_[dir]++); }

u32 FatImage::add_file(u32 dir, std::string_view name83, std::u16string_view long_name, const std::vector<u8>& data,
                       u8 attributes, u8 case_flags) {
    if (!long_name.empty()) {
        u32 pieces = static_cast<u32>((long_name.size() + 12) / 13);
        // Pieces are stored last first, so piece 1 sits right before the short entry. A
        // 20-character name takes two, numbered 42 and 01 in hex.
        for (u32 q = pieces; q >= 1; --q) {
            u8* e = next_slot(dir);
            e[0] = static_cast<u8>(q | (q == pieces ? 0x40 : 0));
            e[11] = 0x0F;
            e[13] = checksum(name83);
            static constexpr int AT[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (u32 i = 0; i < 13; ++i) {
                std::size_t k = (q - 1) * 13 + i;
                // One zero ends the name and FFFF fills the rest; a name that exactly fills its
                // pieces gets neither.
                u32 c = k < long_name.size() ? long_name[k] : k == long_name.size() ? 0 : 0xFFFF;
                put16(e + AT[i], c);
            }
        }
    }
    u32 bytes_per_cluster = spc_ * 512;
    u32 n = static_cast<u32>((data.size() + bytes_per_cluster - 1) / bytes_per_cluster);
    // An empty file owns no cluster and records 0 as its first.
    u32 first = n ? allocate(n) : 0;
    // One copy is enough because allocate returns neighbouring clusters.
    if (n) std::memcpy(cluster_bytes(first), data.data(), data.size());
    u8* e = next_slot(dir);
    std::memcpy(e, name83.data(), 11);
    e[11] = attributes;
    e[12] = case_flags;
    put16(e + 20, first >> 16);
    put16(e + 26, first);
    put32(e + 28, static_cast<u32>(data.size()));
    return first;
}

u32 FatImage::add_dir(u32 dir, std::string_view name83, std::u16string_view long_name) {
    u32 c = allocate(1);
    // Its own entry first, so the dot entries can name it and its parent.
    u8* e = nullptr;
    // With no data the entry gets cluster 0 and size 0; the real cluster is patched in below, and
    // the size stays 0 as FAT expects of a directory.
    add_file(dir, name83, long_name, {}, 0x10);
    e = entry(dir, used_[dir] - 1);
    put16(e + 20, c >> 16);
    put16(e + 26, c);
    // Twelve bytes cover the 11-character name and the directory attribute after it.
    std::memcpy(next_slot(c), ".          \x10", 12);
    std::memcpy(next_slot(c), "..         \x10", 12);
    u8* dot = entry(c, 0);
    put16(dot + 26, c);
    put16(dot + 20, c >> 16);
    u8* dotdot = entry(c, 1);
    put16(dotdot + 26, dir);
    put16(dotdot + 20, dir >> 16);
    return c;
}

std::shared_ptr<MemoryMedia> FatImage::media(const std::string& name) const {
    return std::make_shared<MemoryMedia>(name, bytes);
}

std::vector<u8> with_partition_table(const std::vector<u8>& volume, u32 start, std::array<u8, 4> types) {
    std::vector<u8> image(u64{start} * 512 + volume.size(), 0);
    for (int i = 0; i < 4; ++i) {
        // All four entries describe the same volume and differ only in type. start must be at
        // least 1, or the copy below would overwrite this table.
        u8* p = image.data() + 446 + 16 * i;
        p[4] = types[static_cast<std::size_t>(i)];
        put32(p + 8, start);
        put32(p + 12, static_cast<u32>(volume.size() / 512));
    }
    image[510] = 0x55;
    image[511] = 0xAA;
    std::copy(volume.begin(), volume.end(), image.begin() + u64{start} * 512);
    return image;
}

std::vector<u8> file_data(std::size_t size, u8 seed) {
    std::vector<u8> v(size);
    // i * 7 alone repeats every 256 bytes; adding the sector number makes neighbouring sectors
    // differ.
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<u8>(seed + i * 7 + (i >> 9));
    return v;
}

bool SparseMedia::read_sector(u64 sector, u8* out) {
    if (sector >= sectors_) return false;
    ++reads;
    std::memset(out, 0, 512);
    // Sectors not wholly inside the head read as zeros, and write_sector refuses them.
    if ((sector + 1) * 512 <= head_.size()) std::memcpy(out, head_.data() + sector * 512, 512);
    return true;
}

bool SparseMedia::write_sector(u64 sector, const u8* in) {
    if ((sector + 1) * 512 > head_.size()) return false;
    std::memcpy(head_.data() + sector * 512, in, 512);
    return true;
}

}  // namespace qze::emu::test
