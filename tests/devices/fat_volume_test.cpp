/*
 * Builds small FAT12, FAT16 and FAT32 images in memory, mounts them through FatVolume::mount and
 * compares what the volume reports with what was put in. Most tests lay out files with FatImage,
 * often overwrite a few bytes of the boot sector, the FAT or a directory entry, and only then hand
 * the image over as media. Checks then go from lookup or list to a FatEntry, and from that through
 * sector_runs to card sectors, which read_file turns back into bytes. Damage must come back as
 * DAMAGED, NOT_FOUND or a mount message, not as wrong data or an endless walk.
 */
#include "devices/FatVolume.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fat_image.h"

namespace qze::emu {
namespace {

using test::FatImage;
using test::FatLayout;
using test::file_data;

// A failed mount is recorded with its message but still returns null, so callers follow with
// ASSERT_TRUE(v) before they use the pointer.
std::unique_ptr<FatVolume> mount(std::shared_ptr<SdMedia> media) {
    std::string error;
    auto v = FatVolume::mount(std::move(media), error);
    EXPECT_TRUE(v) << error;
    return v;
}

// Success gives the word "mounted", so one string comparison covers both the cards that must mount
// and those that must be refused.
std::string mount_error(std::shared_ptr<SdMedia> media) {
    std::string error;
    return FatVolume::mount(std::move(media), error) ? "mounted" : error;
}

// The file's bytes read back through its sector runs.
std::vector<u8> read_file(SdMedia& media, FatVolume& v, const FatEntry& e) {
    std::vector<SectorRun> runs;
    EXPECT_EQ(v.sector_runs(e, runs), FatVolume::FOUND);
    std::vector<u8> data;
    u64 next = 0;
    for (const SectorRun& r : runs) {
        // Runs have to follow each other in the file from sector 0 without a gap or overlap; next
        // carries the end of the previous run.
        EXPECT_EQ(r.first_file_sector, next);
        for (u64 i = 0; i < r.length; ++i) {
            u8 s[512];
            EXPECT_TRUE(media.read_sector(r.first_card_sector + i, s));
            data.insert(data.end(), s, s + 512);
        }
        next += r.length;
    }
    // Runs count whole sectors, so a 700-byte file arrives as 1024 bytes and loses the last 324
    // here. The min keeps a read that came up short from being padded with zeros to the expected
    // size.
    data.resize(std::min<std::size_t>(data.size(), e.size));
    return data;
}

// The number of clusters decides the FAT type, so the sizes are chosen for that. With one-sector
// clusters, 8192 sectors leave more than the 4084 clusters FAT12 can have, and 67,100 leave at
// least the 65,525 that FAT32 needs after the reserved sectors and FATs.
FatLayout layout_of(int type) {
    if (type == 12) return FatLayout{};
    if (type == 16) return FatLayout{.total_sectors = 8192, .sectors_per_cluster = 1};
    return FatLayout{.total_sectors = 66'000 + 1100, .sectors_per_cluster = 1, .reserved = 32, .root_entries = 0,
                     .fat32 = true};
}

TEST(FatVolume, LongNamesPathsAndContentsOnEachType) {
    for (int type : {12, 16, 32}) {
        SCOPED_TRACE(type);
        FatImage img(layout_of(type));
        // Without this check a changed layout could quietly run the same FAT type twice.
        ASSERT_EQ(img.type, type);
        std::vector<u8> hello = file_data(3000, 1), deep = file_data(700, 2);
        img.add_file(FatImage::ROOT, "HELLO   TXT", {}, hello);
        u32 sub = img.add_dir(FatImage::ROOT, "SUBFOL~1   ", u"Sub Folder");
        // 14 characters: two pieces, the second ending early.
        img.add_file(sub, "LONGFI~1TEX", u"Long File Name", deep);
        auto media = img.media();
        auto v = mount(media);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type(), type);

        std::vector<FatEntry> root;
        ASSERT_EQ(v->list(0, root), FatVolume::FOUND);
        ASSERT_EQ(root.size(), 2u);
        EXPECT_EQ(root[0].name, "HELLO.TXT");
        EXPECT_EQ(root[1].name, "Sub Folder");
        EXPECT_EQ(root[1].short_name, "SUBFOL~1");
        EXPECT_TRUE(root[1].directory());

        FatEntry e;
        // Each path must reach the same entry: names match in any case, doubled and trailing
        // slashes are skipped, and a component may be given by its short name.
        for (const char* path : {"Sub Folder/Long File Name", "/SUB FOLDER//long file name/", "subfol~1/LONGFI~1.TEX"}) {
            SCOPED_TRACE(path);
            ASSERT_EQ(v->lookup(path, e), FatVolume::FOUND);
            EXPECT_EQ(e.name, "Long File Name");
            EXPECT_EQ(e.size, 700u);
        }
        // The entry left by the last path of the loop is used here, so the contents are read
        // through the short-name lookup.
        EXPECT_EQ(read_file(*media, *v, e), deep);
        ASSERT_EQ(v->lookup("hello.txt", e), FatVolume::FOUND);
        EXPECT_EQ(read_file(*media, *v, e), hello);

        // The dot entries are not listed, and the root is the empty path.
        std::vector<FatEntry> entries;
        ASSERT_EQ(v->list_path("Sub Folder", entries), FatVolume::FOUND);
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_EQ(v->list_path("", entries), FatVolume::FOUND);
        EXPECT_EQ(entries.size(), 2u);
        EXPECT_EQ(v->list_path("hello.txt", entries), FatVolume::NOT_FOUND);
        EXPECT_EQ(v->list_path("nothing", entries), FatVolume::NOT_FOUND);
        EXPECT_EQ(v->lookup("hello.txt/x", e), FatVolume::NOT_FOUND);
        // Only the forward slash separates components; a backslash is part of the name, and no
        // such name exists.
        EXPECT_EQ(v->lookup("Sub Folder\\Long File Name", e), FatVolume::NOT_FOUND);
        // The root has no directory entry of its own, so lookup makes one up: a directory with
        // first cluster 0, the same value list takes for the root.
        ASSERT_EQ(v->lookup("", e), FatVolume::FOUND);
        EXPECT_TRUE(e.directory());
        EXPECT_EQ(e.first_cluster, 0u);
    }
}

TEST(FatVolume, HighClusterWordOnlyOnFat32) {
    for (int type : {16, 32}) {
        SCOPED_TRACE(type);
        FatImage img(layout_of(type));
        if (type == 32) img.allocate(0x10000 - 3);  // the next file starts above cluster 65535
        std::vector<u8> data = file_data(600, 5);
        u32 first = img.add_file(FatImage::ROOT, "DATA    BIN", {}, data);
        // Bytes 20 and 21 are the high half of the first cluster on FAT32. If they were used on
        // FAT16, this file would seem to start at 0xAB0000 plus its real cluster.
        if (type == 16) img.entry(FatImage::ROOT, 0)[20] = 0xAB;  // ignored below FAT32
        auto media = img.media();
        auto v = mount(media);
        ASSERT_TRUE(v);
        FatEntry e;
        ASSERT_EQ(v->lookup("data.bin", e), FatVolume::FOUND);
        EXPECT_EQ(e.first_cluster, first);
        // Confirms that the FAT32 file really needs more than 16 bits for its first cluster;
        // otherwise the high word would go untested.
        EXPECT_EQ(first > 0xFFFF, type == 32);
        EXPECT_EQ(read_file(*media, *v, e), data);
    }
}

TEST(FatVolume, FindsTheVolume) {
    FatImage img(FatLayout{.total_sectors = 8192});
    ASSERT_EQ(img.type, 16);
    std::vector<u8> bare = img.bytes;
    // Puts the bare volume behind a partition table at sector 63, with the given type bytes in the
    // four entries.
    auto mbr = [&](std::array<u8, 4> types) {
        return std::make_shared<MemoryMedia>("c", test::with_partition_table(bare, 63, types));
    };
    EXPECT_EQ(mount_error(std::make_shared<MemoryMedia>("c", bare)), "mounted");
    // The Linux entry is skipped and the 0x0C one taken. That type byte names FAT32 while the
    // volume is FAT16, so it only selects the partition and the boot sector settles the type.
    EXPECT_EQ(mount_error(mbr({0x83, 0x0C, 0, 0})), "mounted");
    EXPECT_EQ(mount_error(mbr({0, 0x83, 0x05, 0})), "no FAT partition");

    // Only the first FAT partition counts, even when it is damaged.
    std::vector<u8> two = test::with_partition_table(bare, 63, {0x06, 0x0B, 0, 0});
    // Table entries start at byte 446, and bytes 8 to 11 of an entry are its start sector, low
    // byte first. This turns 63 into 1, where no boot sector lies, and the 0x0B entry must not be
    // tried instead.
    two[446 + 8] = 1;
    EXPECT_EQ(mount_error(std::make_shared<MemoryMedia>("c", two)), "the partition holds no FAT volume");
    two[446 + 8] = 0xFF;
    two[446 + 11] = 0xFF;  // a start far past the card
    EXPECT_EQ(mount_error(std::make_shared<MemoryMedia>("c", two)), "the partition holds no FAT volume");

    std::vector<u8> blank(4096, 0);
    EXPECT_EQ(mount_error(std::make_shared<MemoryMedia>("c", blank)), "no FAT volume or partition table");
    EXPECT_EQ(mount_error(std::make_shared<MemoryMedia>("c", std::vector<u8>{})), "the card can't be read");

    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<u8> bytes;
        const char* error;
    };
    // Bytes overwrite the boot sector at the offset. The 18 zeros from 22 clear both the 16-bit
    // FAT size and the 32-bit one at 36. A total of 0x2001 is 8193 sectors on a card of 8192, and
    // 0x0010 is 16, too few for the overhead alone. Without the jump or the FAT text the sector
    // still ends in 55 AA, so it is read as a partition table with no FAT entry; without that
    // signature it is neither.
    const Case cases[] = {
        {"1024-byte sectors", 11, {0x00, 0x04}, "sectors of 1024 bytes, not 512"},
        {"3 sectors a cluster", 13, {3}, "a damaged boot sector"},
        {"no sectors a cluster", 13, {0}, "a damaged boot sector"},
        {"no reserved sectors", 14, {0, 0}, "a damaged boot sector"},
        {"no FATs", 16, {0}, "a damaged boot sector"},
        {"no FAT size", 22, std::vector<u8>(18, 0), "a damaged boot sector"},
        {"more sectors than the card", 19, {0x01, 0x20}, "a volume bigger than the card"},
        {"all overhead", 19, {0x10, 0x00}, "a volume bigger than the card"},
        {"no jump", 0, {0x00}, "no FAT partition"},
        {"no FAT text", 54, {'X'}, "no FAT partition"},
        {"no signature", 510, {0x55, 0x55}, "no FAT volume or partition table"},
        {"FAT text at 82", 54, {'X', 'X', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 'F', 'A', 'T'}, "mounted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the damage from adding up.
        std::vector<u8> b = bare;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(mount_error(std::make_shared<MemoryMedia>("c", b)), c.error);
    }
}

TEST(FatVolume, TypeByClusterCount) {
    // Boot sector only: 1 reserved, 2 FATs of 256 sectors, 32 root sectors.
    FatImage img(FatLayout{.total_sectors = 1024, .fat_sectors = 256});
    // 545 sectors come before the data. Clusters are one sector each, so adding the wanted cluster
    // count gives the volume's exact size.
    const u64 overhead = 1 + 2 * 256 + 32;
    for (auto [clusters, type] : {std::pair{4084u, 12}, {4085u, 16}, {65524u, 16}, {65525u, 32}}) {
        SCOPED_TRACE(clusters);
        std::vector<u8> boot(img.bytes.begin(), img.bytes.begin() + 512);
        u64 total = overhead + clusters;
        // The 16-bit total at 19 holds up to 65,535 sectors. 4085 clusters make 4630 and fit;
        // 65,524 make 66,069, which goes in the 32-bit field at 32, with the short field zero to
        // say so.
        if (total < 0x10000) {
            boot[19] = static_cast<u8>(total);
            boot[20] = static_cast<u8>(total >> 8);
        } else {
            boot[19] = boot[20] = 0;
            for (int i = 0; i < 4; ++i) boot[32 + static_cast<std::size_t>(i)] = static_cast<u8>(total >> (8 * i));
        }
        // Only the boot sector is given as bytes and the card's length as a sector count, so no
        // image of 66,070 sectors has to be built.
        auto v = mount(std::make_shared<test::SparseMedia>(boot, total));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type(), type);
        EXPECT_EQ(v->cluster_count(), clusters);
        // One sector short of the volume.
        std::string error;
        EXPECT_FALSE(FatVolume::mount(std::make_shared<test::SparseMedia>(boot, total - 1), error));
    }
}

TEST(FatVolume, Labels) {
    for (auto [label, fat32, want] : {std::tuple{"NO NAME", false, ""}, {"MY CARD", false, "MY CARD"},
                                      {"NO NAME", true, ""}, {"QZDOS", true, "QZDOS"}}) {
        SCOPED_TRACE(label);
        // FAT32 has its own, longer boot sector layout with the label further on, so both places
        // are tried.
        FatLayout l = fat32 ? layout_of(32) : FatLayout{};
        l.label = label;
        FatImage img(l);
        auto v = mount(img.media());
        ASSERT_TRUE(v);
        EXPECT_EQ(v->label(), want);
    }
}

TEST(FatVolume, ShortAndLongNameRules) {
    FatImage img(FatLayout{});
    // The case byte 0x18 shows both base and extension in lower case. The next file has 0x08,
    // which lowers the base alone and gives mixed.TXT.
    img.add_file(FatImage::ROOT, "README  TXT", {}, file_data(10, 0), 0x21, 0x18);
    img.add_file(FatImage::ROOT, "MIXED   TXT", {}, {}, 0x20, 0x08);
    img.add_file(FatImage::ROOT, "NOEXT      ", {}, {});
    img.add_file(FatImage::ROOT, "CAFE    TXT", u"Caf\u00e9.txt", {});
    img.add_file(FatImage::ROOT, "BADSUM  TXT", u"Bad Checksum.txt", {});
    // Attribute 0x08 marks a volume label, which is neither listed nor found by lookup.
    img.add_file(FatImage::ROOT, "MYLABEL    ", {}, {}, 0x08);
    img.add_file(FatImage::ROOT, "GONE    TXT", u"Gone.txt", {});
    // A stored first byte of 0x05 stands for the character 0xE5, since a real E5 there would mark
    // the entry as deleted.
    img.add_file(FatImage::ROOT, "\x05" "SIGMA  TXT", {}, {});
    img.add_file(FatImage::ROOT, "ORPHAN  TXT", u"Orphan Long Name", {});
    img.add_file(FatImage::ROOT, "EMPTYQ  TXT", {}, {});
    // Slots: README 0, MIXED 1, NOEXT 2, CAFE 3-4, BADSUM 5-7, MYLABEL 8, GONE 9-10, SIGMA 11,
    // ORPHAN 12-14, EMPTYQ 15.
    // Bad Checksum's pieces carry the checksum of another name.
    img.entry(FatImage::ROOT, 5)[13] ^= 1;
    // A piece holds 13 characters, so this 16-character name takes two, and byte 13 of both has to
    // be spoiled. The file is then listed under its short name.
    img.entry(FatImage::ROOT, 6)[13] ^= 1;
    // Gone.txt is deleted: its short entry starts with E5.
    img.entry(FatImage::ROOT, 10)[0] = 0xE5;
    // Orphan Long Name loses its second piece to deletion.
    img.entry(FatImage::ROOT, 13)[0] = 0xE5;
    // A start piece of no characters, with EMPTYQ.TXT's own checksum, just before it.
    u8* piece = img.entry(FatImage::ROOT, 15);
    // EMPTYQ's short entry is saved first because the new piece takes its slot; it goes back one
    // slot later, in 16.
    u8 short_entry[32];
    std::memcpy(short_entry, piece, 32);
    u8 sum = 0;
    // The usual long-name checksum: rotate right by one bit, then add the next character. For
    // "EM", 0x45 rotates to 0xA2, and adding 0x4D gives 0xEF.
    for (int i = 0; i < 11; ++i) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + short_entry[i]);
    std::memset(piece, 0, 32);
    // 0x40 flags the first piece on disk, here with sequence number 0, and attribute 0x0F marks a
    // long-name piece. As the checksum matches, only the missing characters can make the reader
    // fall back to EMPTYQ.TXT.
    piece[0] = 0x40;
    piece[11] = 0x0F;
    piece[13] = sum;
    std::memcpy(img.entry(FatImage::ROOT, 16), short_entry, 32);

    auto v = mount(img.media());
    ASSERT_TRUE(v);
    std::vector<FatEntry> e;
    ASSERT_EQ(v->list(0, e), FatVolume::FOUND);
    std::vector<std::string> names;
    for (const FatEntry& x : e) names.push_back(x.name);
    // Names come in directory order, without the label and the deleted file. The accented letter
    // turns into a single question mark.
    EXPECT_EQ(names, (std::vector<std::string>{"readme.txt", "mixed.TXT", "NOEXT", "Caf?.txt", "BADSUM.TXT",
                                               "\xE5SIGMA.TXT", "ORPHAN.TXT", "EMPTYQ.TXT"}));
    // The case byte affects the shown name only; short_name keeps the stored upper case.
    EXPECT_EQ(e[0].short_name, "README.TXT");
    EXPECT_EQ(e[0].attributes, 0x21);
    EXPECT_EQ(e[0].size, 10u);
    FatEntry f;
    // The question mark in the last path is no wildcard; it matches the one in the listed name
    // Caf?.txt.
    for (const char* path : {"readme.txt", "README.TXT", "/Readme.Txt/", "CAFE.TXT", "caf?.TXT"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(v->lookup(path, f), FatVolume::FOUND);
    }
    EXPECT_EQ(v->lookup("Gone.txt", f), FatVolume::NOT_FOUND);
    EXPECT_EQ(v->lookup("MYLABEL", f), FatVolume::NOT_FOUND);
}

TEST(FatVolume, SectorRuns) {
    FatImage img(FatLayout{.total_sectors = 4096, .sectors_per_cluster = 4});
    // Clusters are 2048 bytes here. 1000 bytes fill two of the four sectors, so the expected run
    // is 2 long and not a whole cluster.
    u32 one = img.add_file(FatImage::ROOT, "ONE     BIN", {}, file_data(1000, 1));
    // A file in three clusters, the middle one elsewhere.
    std::vector<u8> frag = file_data(5000, 2);
    u32 a = img.add_file(FatImage::ROOT, "FRAG    BIN", {}, frag);
    u32 moved = img.allocate(1);
    std::memcpy(img.cluster_bytes(moved), img.cluster_bytes(a + 1), 2048);
    // The chain becomes a, moved, a + 2, and a + 1 is freed. No link leads to the next cluster on
    // the card, so the runs can't be joined.
    img.set_fat(a, moved);
    img.set_fat(moved, a + 2);
    img.set_fat(a + 1, 0);
    u32 longer = img.add_file(FatImage::ROOT, "LONG    BIN", {}, file_data(1000, 3));
    img.add_file(FatImage::ROOT, "EMPTY   BIN", {}, {});
    u32 loop = img.add_file(FatImage::ROOT, "LOOP    BIN", {}, file_data(2048, 4));
    u32 shortc = img.add_file(FatImage::ROOT, "SHORT   BIN", {}, file_data(4096, 5));
    u32 wild = img.add_file(FatImage::ROOT, "WILD    BIN", {}, file_data(4096, 6));
    img.set_fat(longer, img.allocate(1));  // the chain goes on past the file's end
    // The file is exactly one cluster long, so its chain should end here but leads back to itself.
    img.set_fat(loop, loop);
    img.set_fat(shortc, img.end_mark());  // ends a cluster early
    // 0xFF0 is 4080, while 4096 sectors in clusters of four make fewer than 1024 clusters.
    img.set_fat(wild, 0xFF0);             // beyond the volume's clusters
    auto media = img.media();
    auto v = mount(media);
    ASSERT_TRUE(v);

    FatEntry e;
    std::vector<SectorRun> runs;
    // Cluster numbers start at 2, so cluster n begins (n - 2) * 4 sectors after this one.
    const u64 data0 = img.cluster_sector(2);
    ASSERT_EQ(v->lookup("one.bin", e), FatVolume::FOUND);
    ASSERT_EQ(v->sector_runs(e, runs), FatVolume::FOUND);
    EXPECT_EQ(runs, (std::vector<SectorRun>{{0, data0 + (one - 2) * 4, 2}}));

    ASSERT_EQ(v->lookup("frag.bin", e), FatVolume::FOUND);
    ASSERT_EQ(v->sector_runs(e, runs), FatVolume::FOUND);
    // 5000 bytes need 10 sectors: two full clusters of 4, then 2 from the last.
    EXPECT_EQ(runs, (std::vector<SectorRun>{{0, img.cluster_sector(a), 4},
                                            {4, img.cluster_sector(moved), 4},
                                            {8, img.cluster_sector(a + 2), 2}}));
    EXPECT_EQ(read_file(*media, *v, e), frag);

    ASSERT_EQ(v->lookup("empty.bin", e), FatVolume::FOUND);
    // An empty file is no error. runs still holds the three from frag.bin, so the call also has to
    // clear them.
    EXPECT_EQ(v->sector_runs(e, runs), FatVolume::FOUND);
    EXPECT_TRUE(runs.empty());

    for (const char* name : {"long.bin", "loop.bin", "short.bin", "wild.bin"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(v->lookup(name, e), FatVolume::FOUND);
        EXPECT_EQ(v->sector_runs(e, runs), FatVolume::DAMAGED);
    }
    // Sizes a volume can't hold, and clusters outside it.
    ASSERT_EQ(v->lookup("loop.bin", e), FatVolume::FOUND);
    // This size would take 2,097,152 clusters, and rounding it up to whole sectors overflows 32
    // bits.
    e.size = 0xFFFFFFFF;
    EXPECT_EQ(v->sector_runs(e, runs), FatVolume::DAMAGED);
    // Valid clusters run from 2 to cluster_count() + 1, so the last value is the first one past
    // the end. The size is not zero, or no cluster would be needed.
    for (u32 c : {0u, 1u, v->cluster_count() + 2}) {
        e.size = 10;
        e.first_cluster = c;
        EXPECT_EQ(v->sector_runs(e, runs), FatVolume::DAMAGED);
    }
}

TEST(FatVolume, Fat12EntriesAcrossSectorsAndFatBounds) {
    FatImage img(FatLayout{.total_sectors = 4096, .fat_sectors = 12});
    // Cluster 341's entry is bytes 511 and 512 of the FAT.
    std::vector<u8> big = file_data(400 * 512, 9);
    u32 first = img.add_file(FatImage::ROOT, "BIG     BIN", {}, big);
    // The file has 400 one-sector clusters, so starting below 341 its chain runs through the entry
    // that straddles two FAT sectors.
    ASSERT_LT(first, 341u);
    auto media = img.media();
    auto v = mount(media);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->next_cluster(341), 342u);
    EXPECT_EQ(v->next_cluster(342), 343u);
    FatEntry e;
    ASSERT_EQ(v->lookup("big.bin", e), FatVolume::FOUND);
    EXPECT_EQ(read_file(*media, *v, e), big);
    // Entries past the FAT's 12 sectors are not read from what follows it.
    EXPECT_EQ(v->next_cluster(12 * 512 * 2 / 3 + 5), 0u);
    // Twelve sectors hold 4096 entries of 12 bits, so the cluster tried above, 4101, lies just
    // past them. This one also overflows 32 bits when multiplied to find its byte offset.
    EXPECT_EQ(v->next_cluster(0xFFFFFFFF), 0u);
}

TEST(FatVolume, DamagedDirectories) {
    for (int type : {16, 32}) {
        SCOPED_TRACE(type);
        FatImage img(layout_of(type));
        u32 sub = img.add_dir(FatImage::ROOT, "LOOP       ");
        // A directory that never ends: full of deleted entries, its chain back on itself.
        for (u32 i = 2; i < 16; ++i) img.entry(sub, i)[0] = 0xE5;
        img.set_fat(sub, sub);
        u32 wild = img.add_dir(FatImage::ROOT, "WILD       ");
        // A one-sector cluster has 16 slots, the first two being the dot entries. Marking the rest
        // deleted leaves no zero entry to end the scan, so the reader has to follow the chain,
        // which leads to the invalid cluster 1.
        for (u32 i = 2; i < 16; ++i) img.entry(wild, i)[0] = 0xE5;
        img.set_fat(wild, 1);
        u32 far = img.add_dir(FatImage::ROOT, "FAR        ");
        (void)far;
        u8* far_entry = img.entry(FatImage::ROOT, img.slots_used(FatImage::ROOT) - 1);
        // Sets both halves of the first cluster: 0xFFFF on FAT16 and all ones on FAT32, outside
        // the volume either way.
        for (int i : {20, 21, 26, 27}) far_entry[i] = 0xFF;
        auto media = std::make_shared<test::SparseMedia>(img.bytes, img.bytes.size() / 512);
        auto v = mount(media);
        ASSERT_TRUE(v);
        std::vector<FatEntry> e;
        FatEntry f;
        // Taken after the mount, so the limit below covers only the one listing, including the
        // search for the directory in the root.
        int reads = media->reads;
        EXPECT_EQ(v->list_path("loop", e), FatVolume::DAMAGED);
        EXPECT_LE(media->reads - reads, 8200);
        EXPECT_EQ(v->list_path("wild", e), FatVolume::DAMAGED);
        EXPECT_EQ(v->list_path("far", e), FatVolume::DAMAGED);
        // A name missing from a directory that can't be read to its end is DAMAGED, not NOT_FOUND,
        // since the rest is unknown.
        EXPECT_EQ(v->lookup("loop/x", f), FatVolume::DAMAGED);
        EXPECT_EQ(v->lookup("nothing/x", f), FatVolume::NOT_FOUND);
    }
}

}  // namespace
}  // namespace qze::emu
