/*
 * Turns the raw sectors of a card into directory entries and file runs. mount() finds the start
 * sector and load() derives from the boot sector the layout that the later calls compute with.
 * lookup() lists one directory per path component, while list() and sector_runs() follow cluster
 * chains through next_cluster(). All reads share a single cached sector, so a pointer from
 * read_sector() holds only until another sector is read.
 */
#include "devices/FatVolume.h"

#include <algorithm>
#include <cstring>

namespace qze::emu {

namespace {

u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
// The top byte is widened before its shift, since as an int a value of 0x80 or more would reach
// the sign bit.
u32 le32(const u8* p) { return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<u32>(p[3]) << 24; }

constexpr u8 LONG_NAME = 0x0F;
constexpr u8 DELETED = 0xE5;
constexpr int LONG_PIECE_CHARS = 13;
// A piece number has five bits, so at most 31 pieces of 13 characters, 403 in all, can arrive.
constexpr int LONG_NAME_CHARS = 31 * LONG_PIECE_CHARS;
constexpr int LONG_CHAR_OFFSETS[LONG_PIECE_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr u8 FAT_PARTITION_TYPES[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E};

bool has_signature(const u8* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// Rotates the sum right by one bit before adding each of the 11 name bytes. Every long-name piece
// carries the result, which ties it to its short entry.
u8 short_name_checksum(const u8* entry) {
    u8 sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

std::string trimmed(const u8* bytes, std::size_t n, bool lower) {
    std::string s(reinterpret_cast<const char*>(bytes), n);
    // For a field of spaces the search returns npos, and npos + 1 is 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    if (lower)
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The 8.3 name, with the lower-case flags of byte 12 applied or not.
std::string short_name(const u8* entry, bool cased) {
    u8 name[11];
    std::memcpy(name, entry, 11);
    // A name that really begins with 0xE5 is stored with 0x05, because 0xE5 there marks a deleted
    // entry.
    if (name[0] == 0x05) name[0] = DELETED;
    std::string base = trimmed(name, 8, cased && (entry[12] & 0x08));
    std::string ext = trimmed(name + 8, 3, cased && (entry[12] & 0x10));
    return ext.empty() ? base : base + "." + ext;
}

// A VFAT long name as it is gathered piece by piece, last piece first.
class LongName {
public:
    void drop() { started_ = false; }
    void piece(const u8* entry) {
        // The low five bits number the piece and 0x40 marks the name's last piece, which is stored
        // first. A 20-character name arrives as 0x42, then 0x01.
        int q = entry[0] & 0x1F;
        if (entry[0] & 0x40) {
            // A name of no pieces would fill from before its start.
            if (q == 0) return drop();
            started_ = true;
            expect_ = q;
            checksum_ = entry[13];
            length_ = q * LONG_PIECE_CHARS;
            std::fill(chars_.begin(), chars_.end(), u16{0});
        }
        // Pieces must count down without a gap and share one checksum. The test for 0 matters
        // after piece 1, when expect_ is 0 too and the index below would go negative.
        if (!started_ || q == 0 || q != expect_ || entry[13] != checksum_) return drop();
        for (int i = 0; i < LONG_PIECE_CHARS; ++i)
            chars_[static_cast<std::size_t>((q - 1) * LONG_PIECE_CHARS + i)] = le16(entry + LONG_CHAR_OFFSETS[i]);
        --expect_;
    }
    // The name, when every piece arrived and it belongs to this short entry.
    bool take(const u8* entry, std::string& name) {
        bool valid = started_ && expect_ == 0 && checksum_ == short_name_checksum(entry);
        // Cleared whether or not the name fits, so gathered pieces can't attach to a later entry.
        started_ = false;
        if (!valid) return false;
        name.clear();
        for (int i = 0; i < length_; ++i) {
            u16 c = chars_[static_cast<std::size_t>(i)];
            // A name that exactly fills its pieces has no terminator, and then length_ ends the
            // loop.
            if (c == 0 || c == 0xFFFF) break;
            // Characters outside ASCII are lost, so such a file is best reached by its short name.
            name.push_back(c > 127 ? '?' : static_cast<char>(c));
        }
        return true;
    }

private:
    bool started_ = false;
    int expect_ = 0;
    int length_ = 0;
    u8 checksum_ = 0;
    std::array<u16, LONG_NAME_CHARS> chars_{};
};

}  // namespace

// A partition table ends in the same signature, so the jump opcode and the "FAT" text must tell a
// volume apart. The text sits at byte 54 on FAT12 and FAT16 and at 82 on FAT32.
bool FatVolume::is_boot_sector(const u8* s) {
    return has_signature(s) && (s[0] == 0xE8 || s[0] == 0xE9 || s[0] == 0xEB) &&
           (std::memcmp(s + 54, "FAT", 3) == 0 || std::memcmp(s + 82, "FAT", 3) == 0);
}

bool FatVolume::same_name(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return fold(x) == fold(y);
           });
}

const u8* FatVolume::read_sector(u64 sector) {
    if (sector != cached_) {
        // Forgotten before the read, so a failed one can't leave a half-filled buffer passing for
        // the old sector.
        cached_ = NO_SECTOR;
        if (!media_->read_sector(sector, cache_.data())) return nullptr;
        cached_ = sector;
    }
    return cache_.data();
}

std::unique_ptr<FatVolume> FatVolume::mount(std::shared_ptr<SdMedia> media, std::string& error) {
    std::unique_ptr<FatVolume> volume(new FatVolume(std::move(media)));
    const u8* s = volume->read_sector(0);
    if (!s) {
        error = "the card can't be read";
        return nullptr;
    }
    // A card without a partition table has its volume at sector 0.
    u64 start = 0;
    if (!is_boot_sector(s)) {
        if (!has_signature(s)) {
            error = "no FAT volume or partition table";
            return nullptr;
        }
        bool found = false;
        for (int i = 0; i < 4 && !found; ++i) {
            // The table's four entries of 16 bytes start at byte 446, with the type at byte 4 and
            // the first sector at byte 8.
            const u8* entry = s + 446 + 16 * i;
            found = std::find(std::begin(FAT_PARTITION_TYPES), std::end(FAT_PARTITION_TYPES), entry[4]) !=
                    std::end(FAT_PARTITION_TYPES);
            if (found) start = le32(entry + 8);
        }
        if (!found) {
            error = "no FAT partition";
            return nullptr;
        }
    }
    if (!volume->load(start, error)) return nullptr;
    return volume;
}

bool FatVolume::load(u64 start, std::string& error) {
    const u8* b = read_sector(start);
    if (!b || !is_boot_sector(b)) {
        error = "the partition holds no FAT volume";
        return false;
    }
    if (u16 bytes = le16(b + 11); bytes != SdMedia::SECTOR_BYTES) {
        error = "sectors of " + std::to_string(bytes) + " bytes, not 512";
        return false;
    }
    u8 per_cluster = b[13];
    u16 reserved = le16(b + 14);
    u8 fats = b[16];
    // FAT32 leaves the 16-bit size at 0 and uses the 32-bit field; the total below is chosen the
    // same way.
    u64 fat_size = le16(b + 22) ? le16(b + 22) : le32(b + 36);
    // The mask test accepts only powers of two: 8 & 7 is 0, but 6 & 5 is 4.
    if (per_cluster == 0 || (per_cluster & (per_cluster - 1)) || reserved == 0 || fats == 0 || fat_size == 0) {
        error = "a damaged boot sector";
        return false;
    }
    u64 total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
    u64 root_entries = le16(b + 17);

    start_sector_ = start;
    sectors_per_cluster_ = per_cluster;
    first_fat_sector_ = start + reserved;
    fat_sectors_ = fat_size;
    first_root_sector_ = first_fat_sector_ + fats * fat_size;
    // Entries take 32 bytes, so 512 of them fill 32 sectors. FAT32 has a count of 0 and thus no
    // fixed root area.
    root_sectors_ = static_cast<u32>((root_entries * 32 + 511) / 512);
    first_data_sector_ = first_root_sector_ + root_sectors_;
    u64 overhead = reserved + fats * fat_size + root_sectors_;
    // The overhead must be below the total before the subtraction further down, which is unsigned
    // and would wrap.
    if (overhead >= total || media_->sectors() < start + total) {
        error = "a volume bigger than the card";
        return false;
    }
    cluster_count_ = static_cast<u32>((total - overhead) / per_cluster);
    // The cluster count alone decides the type, whatever the text in the boot sector says.
    type_ = cluster_count_ < 4085 ? 12 : cluster_count_ < 65525 ? 16 : 32;
    if (type_ == 32) root_cluster_ = le32(b + 44);
    label_ = trimmed(b + (type_ == 32 ? 71 : 43), 11, false);
    if (label_ == "NO NAME") label_.clear();
    return true;
}

bool FatVolume::fat_byte(u64 offset, u8& value) {
    // An entry past the table would be read from whatever follows it.
    if (offset / SdMedia::SECTOR_BYTES >= fat_sectors_) return false;
    const u8* s = read_sector(first_fat_sector_ + offset / SdMedia::SECTOR_BYTES);
    if (!s) return false;
    value = s[offset % SdMedia::SECTOR_BYTES];
    return true;
}

// Returns 0 for the end of a chain, and also for a bad-cluster mark, a free entry or an entry that
// can't be read. No data cluster is numbered below 2, so 0 is free for this.
u32 FatVolume::next_cluster(u32 cluster) {
    u64 n = cluster;
    int width = type_ == 12 ? 2 : type_ == 16 ? 2 : 4;
    u64 offset = type_ == 12 ? n + n / 2 : type_ == 16 ? 2 * n : 4 * n;
    u8 bytes[4] = {};
    // Read byte by byte because a FAT12 entry can straddle two sectors: cluster 341 starts at byte
    // 511.
    for (int i = 0; i < width; ++i)
        if (!fat_byte(offset + static_cast<u64>(i), bytes[i])) return 0;
    u32 v = le32(bytes);
    if (type_ == 12) {
        // Two FAT12 entries share three bytes. Cluster 3 starts at byte 4 and takes the upper 12
        // bits, cluster 2 at byte 3 the lower 12.
        v = (n & 1) ? (v >> 4) & 0xFFF : v & 0xFFF;
        return v >= 0xFF7 ? 0 : v;
    }
    if (type_ == 16) return v >= 0xFFF7 ? 0 : v;
    // The top four bits of a FAT32 entry are not part of the cluster number.
    v &= 0x0FFFFFFF;
    return v >= 0x0FFFFFF7 ? 0 : v;
}

int FatVolume::list(u32 first_cluster, std::vector<FatEntry>& entries) {
    entries.clear();
    // The whole chain is gathered before any entry is parsed, as following it loads FAT sectors
    // into the same cache.
    std::vector<u64> sectors;
    // Cluster 0 means the root: a fixed area on FAT12 and FAT16, an ordinary chain on FAT32.
    if (first_cluster == 0 && type_ != 32) {
        for (u32 i = 0; i < root_sectors_; ++i) sectors.push_back(first_root_sector_ + i);
    } else {
        u32 c = first_cluster == 0 ? root_cluster_ : first_cluster;
        while (c != 0) {
            if (!valid_cluster(c) || sectors.size() >= MAX_DIRECTORY_SECTORS) return DAMAGED;
            for (u32 i = 0; i < sectors_per_cluster_; ++i) sectors.push_back(cluster_sector(c) + i);
            c = next_cluster(c);
        }
    }

    // Kept across sectors, since the pieces of one name may begin in one sector and end in the
    // next.
    LongName long_name;
    for (u64 sector : sectors) {
        const u8* s = read_sector(sector);
        if (!s) return DAMAGED;
        for (int i = 0; i < 16; ++i) {
            const u8* e = s + 32 * i;
            // A first byte of 0 ends the directory, so the sectors after it are not read.
            if (e[0] == 0x00) return FOUND;
            if (e[0] == DELETED) {
                long_name.drop();
                continue;
            }
            // Must come before the label test, because 0x0F contains the volume label bit.
            if (e[11] == LONG_NAME) {
                long_name.piece(e);
                continue;
            }
            FatEntry entry;
            // Called for labels too, so that pieces gathered before one are used up.
            bool has_long = long_name.take(e, entry.name);
            if (e[11] & FatEntry::VOLUME_LABEL) continue;
            entry.short_name = short_name(e, false);
            if (entry.short_name == "." || entry.short_name == "..") continue;
            if (!has_long) entry.name = short_name(e, true);
            entry.attributes = e[11];
            entry.size = le32(e + 28);
            entry.first_cluster = le16(e + 26) | (type_ == 32 ? static_cast<u32>(le16(e + 20)) << 16 : 0);
            entries.push_back(std::move(entry));
        }
    }
    return FOUND;
}

int FatVolume::lookup(std::string_view path, FatEntry& entry) {
    FatEntry current;
    // The search starts at the root, so an empty path or "/" yields a nameless directory with
    // cluster 0, which list() takes as the root.
    current.attributes = FatEntry::DIRECTORY;
    std::vector<FatEntry> entries;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        // Doubled, leading and trailing slashes are skipped: "/a//b/" finds the same entry as
        // "a/b".
        if (part.empty()) continue;
        if (!current.directory()) return NOT_FOUND;
        if (list(current.first_cluster, entries) == DAMAGED) return DAMAGED;
        auto hit = std::find_if(entries.begin(), entries.end(), [&](const FatEntry& e) {
            return same_name(e.name, part) || same_name(e.short_name, part);
        });
        if (hit == entries.end()) return NOT_FOUND;
        // The match is moved out because the next list() call clears the vector.
        current = std::move(*hit);
    }
    entry = std::move(current);
    return FOUND;
}

int FatVolume::list_path(std::string_view path, std::vector<FatEntry>& entries) {
    entries.clear();
    FatEntry dir;
    int found = lookup(path, dir);
    if (found != FOUND) return found;
    if (!dir.directory()) return NOT_FOUND;
    return list(dir.first_cluster, entries);
}

// Follows the chain for as many clusters as the size needs and joins neighbours. With 4 sectors
// per cluster, 5,000 bytes need 10 sectors; clusters 5, 6 and 9 give a run of 8 from file sector 0
// and one of 2 from file sector 8.
int FatVolume::sector_runs(const FatEntry& entry, std::vector<SectorRun>& runs) {
    runs.clear();
    if (entry.size == 0) return FOUND;
    u64 file_sectors = (static_cast<u64>(entry.size) + 511) / 512;
    u64 clusters = (file_sectors + sectors_per_cluster_ - 1) / sectors_per_cluster_;
    // A file can't hold more clusters than the volume has; a chain that
    // claims to is a loop, and would make a run list as long as the file.
    if (clusters > cluster_count_) return DAMAGED;
    u32 c = entry.first_cluster;
    u64 done = 0;
    for (u64 k = 0; k < clusters; ++k) {
        if (!valid_cluster(c)) return DAMAGED;
        // The last cluster may be only partly used, so just the file's remaining sectors count.
        u64 n = std::min<u64>(file_sectors - done, sectors_per_cluster_);
        u64 card = cluster_sector(c);
        if (!runs.empty() && runs.back().first_card_sector + runs.back().length == card)
            runs.back().length += n;
        else
            runs.push_back({done, card, n});
        done += n;
        c = next_cluster(c);
    }
    // The chain has to end where the size says; one that goes on contradicts the directory entry.
    if (c != 0) {
        runs.clear();
        return DAMAGED;
    }
    return FOUND;
}

}  // namespace qze::emu
