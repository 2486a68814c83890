// Writes the seed corpus of the FAT reader's fuzz target into the folder named
// on its command line. Built with the tests:
//   build/release/tests/fat_seeds fuzz/fat_volume_corpus
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"

using namespace qze::emu;
using namespace qze::emu::test;

namespace {

// Appends the low 32 bits of v, lowest byte first, whatever the host's byte order: 0x0102 becomes
// 02 01 00 00.
void put32(std::vector<u8>& out, u64 v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}

// Only the sectors that hold something, in the fuzz target's sparse form.
std::vector<u8> sparse(const std::vector<u8>& image) {
    std::vector<u8> out = {'Q', 'Z', 'S', 'P'};
    // The full sector count goes in first, since skipped sectors leave no other trace of the
    // image's size.
    put32(out, image.size() / 512);
    for (u64 s = 0; s < image.size() / 512; ++s) {
        auto first = image.begin() + static_cast<std::ptrdiff_t>(s * 512);
        if (std::all_of(first, first + 512, [](u8 b) { return b == 0; })) continue;
        // Each record is the sector's index, then its 512 bytes, in ascending order.
        put32(out, s);
        out.insert(out.end(), first, first + 512);
    }
    return out;
}

void fill(FatImage& img) {
    img.add_file(FatImage::ROOT, "README  TXT", u"Read Me.txt", file_data(700, 1));
    img.add_file(FatImage::ROOT, "LOWER   TXT", {}, file_data(10, 2), 0x21, 0x18);
    u32 dir = img.add_dir(FatImage::ROOT, "DOCS       ", u"Documents");
    img.add_file(dir, "NOTE    TXT", u"A note with a long name.text", file_data(300, 3));
    img.add_file(FatImage::ROOT, "GONE    TXT", u"Gone", {});
    // 0xE5 in the first byte marks a FAT entry deleted. The last used slot is GONE's short entry
    // only while GONE is the root's last addition, so add new root entries above it.
    img.entry(FatImage::ROOT, img.slots_used(FatImage::ROOT) - 1)[0] = 0xE5;
}

// The temporary stream closes as the statement ends, which flushes the file. The folder must
// already exist.
void write(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fat_seeds FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];

    FatImage tiny(FatLayout{.total_sectors = 12, .fats = 1, .fat_sectors = 1, .root_entries = 16});
    tiny.add_file(FatImage::ROOT, "README  TXT", u"Read Me.txt", file_data(700, 1));
    u32 sub = tiny.add_dir(FatImage::ROOT, "DOCS       ");
    tiny.add_file(sub, "NOTE    TXT", {}, file_data(300, 3));
    // Written whole, without the sparse header.
    write(dir + "/fat12_plain", tiny.bytes);

    FatImage fat12(FatLayout{.total_sectors = 2048});
    fill(fat12);
    // The table is added before packing, so sector indices count from the start of the disk.
    write(dir + "/fat12_partition", sparse(with_partition_table(fat12.bytes, 1, {0x83, 0x01, 0, 0})));

    FatImage fat16(FatLayout{.total_sectors = 8192, .fats = 1});
    fill(fat16);
    write(dir + "/fat16", sparse(fat16.bytes));

    // FAT32 needs at least 65,525 clusters, hence the size; its root is a cluster chain, hence no
    // fixed root entries.
    FatImage fat32(FatLayout{.total_sectors = 67'000, .reserved = 8, .fats = 1, .root_entries = 0, .fat32 = true});
    fill(fat32);
    write(dir + "/fat32", sparse(fat32.bytes));

    FatImage loops(FatLayout{.total_sectors = 8192, .fats = 1});
    u32 file = loops.add_file(FatImage::ROOT, "LOOP    BIN", {}, file_data(3000, 4));
    // 3000 bytes fill six 512-byte clusters, file to file + 5; linking the last to the first
    // leaves the chain endless.
    loops.set_fat(file + 5, file);
    u32 d = loops.add_dir(FatImage::ROOT, "CIRCLE     ");
    // Here a directory's first cluster follows itself.
    loops.set_fat(d, d);
    write(dir + "/fat16_loops", sparse(loops.bytes));
    return 0;
}
