/*
 * Checks how disk images are read, edited and written: plain sector files in two sector orders,
 * WOZ 1 and WOZ 2 files, and the refusal of damaged ones. A DiskImage holds tracks as bit streams,
 * and its tmap names a track for each of 160 quarter tracks; parse and from_sectors fill them,
 * to_sectors and to_woz2 turn them back into bytes. Several tests patch a file made by woz2() at
 * fixed offsets and parse it again, so they depend on the layout to_woz2 writes. The header CRC
 * covers the bytes from 12 on, so a patched file needs a new CRC or a zero one.
 */
#include "devices/DiskImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/file_write.h"
#include "tests/support/disk_fixtures.h"

namespace qze::emu {
namespace {

using test::dos_volume;
using test::patterned_sectors;
using test::prodos_volume;

u32 le16(const std::vector<u8>& b, size_t at) { return b[at] | b[at + 1] << 8; }
u32 le32(const std::vector<u8>& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
void set32(std::vector<u8>& b, size_t at, u32 v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<u8>(v >> (8 * k));
}
void set16(std::vector<u8>& b, size_t at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

std::shared_ptr<DiskImage> parse(const std::vector<u8>& bytes, const std::string& name, std::string& error) {
    return DiskImage::parse(bytes, name, error);
}

std::vector<u8> woz2(const DiskImage& disk) {
    std::vector<u8> out;
    std::string error;
    EXPECT_TRUE(disk.to_woz2(out, error)) << error;
    return out;
}

// Two short tracks: quarter tracks 0 and 1 on the first, 4 on the second.
DiskImage small_disk() {
    DiskImage d;
    // 800 bits fill 100 bytes and 1000 fill 125, so in a WOZ 2 file each track takes one 512-byte
    // block: blocks 3 and 4, after 1536 bytes of header and tables. Tests below patch these
    // numbers.
    for (u32 bits : {800u, 1000u}) {
        DiskTrack t{std::vector<u8>((bits + 7) / 8), bits};
        for (size_t i = 0; i < t.bits.size(); ++i) t.bits[i] = static_cast<u8>(i * 7 + bits);
        d.tracks.push_back(t);
    }
    d.tmap[0] = d.tmap[1] = 0;
    d.tmap[4] = 1;
    d.boot_sector_format = 2;
    d.bit_timing = 28;
    d.write_protected = true;
    return d;
}

TEST(DiskImage, Crc32OfTheCheckString) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32({reinterpret_cast<const u8*>(check.data()), check.size()}), 0xCBF43926u);
}

TEST(DiskImage, SectorOrderFromContentsThenName) {
    const std::vector<u8> zeros(DiskImage::SECTOR_IMAGE_BYTES, 0);
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* name;
        u8 format;
    };
    // A file of zeros shows no file system, so its name decides, whatever its case; a bare .po has
    // no extension and falls back to DOS order. The last four carry names that point to the other
    // order, so the contents must win.
    const Case cases[] = {
        {"zeros, capital .PO", zeros, "GAME.PO", DiskImage::ORDER_PRODOS},
        {"zeros, .dsk", zeros, "disk.dsk", DiskImage::ORDER_DOS},
        {"zeros, only .po", zeros, ".po", DiskImage::ORDER_DOS},
        {"zeros, a.po", zeros, "a.po", DiskImage::ORDER_PRODOS},
        {"DOS catalog in DOS order, named .po", dos_volume(DiskImage::DOS_ORDER), "x.po", DiskImage::ORDER_DOS},
        {"DOS catalog in ProDOS order, named .dsk", dos_volume(DiskImage::PRODOS_ORDER), "x.dsk",
         DiskImage::ORDER_PRODOS},
        {"ProDOS volume in DOS order, named .po", prodos_volume(DiskImage::DOS_ORDER), "x.po",
         DiskImage::ORDER_DOS},
        {"ProDOS volume in ProDOS order, named .do", prodos_volume(DiskImage::PRODOS_ORDER), "x.do",
         DiskImage::ORDER_PRODOS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto disk = parse(c.bytes, c.name, error);
        ASSERT_TRUE(disk) << error;
        EXPECT_EQ(disk->format, c.format);
    }
}

TEST(DiskImage, SectorImageBuildsThirtyFiveTracksOnThreeQuarterTracksEach) {
    auto disk = DiskImage::from_sectors(patterned_sectors(1), DiskImage::ORDER_DOS);
    ASSERT_EQ(disk->tracks.size(), 35u);
    for (const DiskTrack& t : disk->tracks) EXPECT_EQ(t.bit_count, DiskImage::SECTOR_TRACK_BITS);
    EXPECT_EQ(disk->boot_sector_format, 1);
    EXPECT_EQ(disk->bit_timing, 32);
    EXPECT_FALSE(disk->write_protected);
    for (u32 q = 0; q < DiskImage::QUARTER_TRACKS; ++q) {
        SCOPED_TRACE(q);
        // Adding 1 before dividing puts quarter tracks 3, 4 and 5 on track 1 and leaves 2 and 6
        // unmapped between tracks. Track 0 has just 0 and 1, as nothing lies below.
        u32 t = (q + 1) / 4;
        bool mapped = q % 4 != 2 && t < 35;
        EXPECT_EQ(disk->tmap[q], mapped ? t : DiskImage::NO_TRACK);
        EXPECT_EQ(disk->track_at(q), mapped ? &disk->tracks[t] : nullptr);
    }
    EXPECT_EQ(disk->track_at(160), nullptr);
    EXPECT_FALSE(DiskImage::from_sectors(std::vector<u8>(4096), DiskImage::ORDER_DOS)) << "too few sectors";
}

// Walks a nibblised track bit by bit: sync nibbles of ten bits, then every
// sector's address field, gap and data field in the order written.
TEST(DiskImage, NibblisedTrackReadsBitByBit) {
    auto disk = DiskImage::from_sectors(patterned_sectors(2), DiskImage::ORDER_DOS);
    const u32 t = 17;
    const DiskTrack& track = disk->tracks[t];
    u32 at = 0;
    // The helpers share and advance the position. A failed ASSERT inside one leaves that helper
    // alone, and the test goes on from there.
    auto byte = [&] {
        u8 v = 0;
        for (int k = 0; k < 8; ++k) v = static_cast<u8>(v << 1 | track.bit(at++));
        return v;
    };
    auto syncs = [&](int n) {
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(byte(), 0xFF);
            // Two zero bits follow each FF. A reader drops them while it waits for the next 1,
            // which brings it into step with the nibbles.
            ASSERT_EQ(track.bit(at++), 0);
            ASSERT_EQ(track.bit(at++), 0);
        }
    };
    auto four_and_four = [&] {
        // The first nibble is read in its own statement because C++ does not fix the order in
        // which the operands of & are evaluated.
        u8 a = byte();
        return static_cast<u8>(((a << 1) | 1) & byte());
    };
    auto mark = [&](u8 a, u8 b, u8 c) {
        ASSERT_EQ(byte(), a);
        ASSERT_EQ(byte(), b);
        ASSERT_EQ(byte(), c);
    };
    syncs(16);
    for (u32 s = 0; s < 16; ++s) {
        SCOPED_TRACE(s);
        mark(0xD5, 0xAA, 0x96);
        EXPECT_EQ(four_and_four(), 254);
        EXPECT_EQ(four_and_four(), t);
        EXPECT_EQ(four_and_four(), s);
        // The fourth value is the XOR of the other three: for track 17 and sector 0 it is 254 ^ 17
        // = 239.
        EXPECT_EQ(four_and_four(), 254 ^ t ^ s);
        mark(0xDE, 0xAA, 0xEB);
        syncs(7);
        mark(0xD5, 0xAA, 0xAD);
        // 256 bytes at six bits a nibble need 342 nibbles, 86 of them for the low two bits of the
        // bytes, and a checksum makes 343.
        for (int k = 0; k < 343; ++k) {
            u8 n = byte();
            ASSERT_NE(std::find(DiskImage::NIBBLES.begin(), DiskImage::NIBBLES.end(), n), DiskImage::NIBBLES.end());
        }
        mark(0xDE, 0xAA, 0xEB);
        syncs(16);
    }
    // 160 lead-in bits and 16 sectors of 3134 bits give 50304, with no bit left over.
    EXPECT_EQ(at, track.bit_count);
}

TEST(DiskImage, SectorsComeBackInEitherOrder) {
    const std::vector<u8> sectors = patterned_sectors(3);
    auto disk = DiskImage::from_sectors(sectors, DiskImage::ORDER_DOS);
    std::string error;
    std::vector<u8> dos, prodos;
    ASSERT_TRUE(disk->to_sectors(DiskImage::ORDER_DOS, dos, error)) << error;
    EXPECT_EQ(dos, sectors);
    ASSERT_TRUE(disk->to_sectors(DiskImage::ORDER_PRODOS, prodos, error)) << error;
    for (u32 t = 0; t < 35; ++t)
        for (u32 s = 0; s < 16; ++s) {
            SCOPED_TRACE(t * 16 + s);
            // Both tables give, for sector s as numbered on the track, its place in a file of that
            // order, so the same s links the two copies.
            const u8* want = sectors.data() + t * 4096 + DiskImage::DOS_ORDER[s] * 256;
            ASSERT_EQ(std::memcmp(prodos.data() + t * 4096 + DiskImage::PRODOS_ORDER[s] * 256, want, 256), 0);
        }
    auto again = DiskImage::from_sectors(prodos, DiskImage::ORDER_PRODOS);
    EXPECT_EQ(again->tracks[34].bits, disk->tracks[34].bits) << "the same disk in the other order";
}

TEST(DiskImage, SectorDecodingNamesWhatDoesNotRead) {
    auto broken_data = DiskImage::from_sectors(patterned_sectors(4), DiskImage::ORDER_DOS);
    // The first data nibble of sector 5 on track 0 becomes zero bits.
    const u32 first = 160 + 5 * 3134 + 112 + 70 + 24;
    for (u32 p = first; p < first + 8; ++p) broken_data->tracks[0].bits[p >> 3] &= static_cast<u8>(~(0x80 >> (p & 7)));
    // Sector 5 all zeros: every data nibble is 96. Two nibbles outside the
    // table in a row would cancel out in the running checksum.
    std::vector<u8> zero5 = patterned_sectors(4);
    std::fill_n(zero5.begin() + DiskImage::DOS_ORDER[5] * 256, 256, u8{0});
    auto cancelling = DiskImage::from_sectors(zero5, DiskImage::ORDER_DOS);
    // Data nibbles 10 and 11, counted from 0, both become AA, most significant bit first. The same
    // wrong value twice is zero under XOR, so the checksum alone would let them through.
    for (u32 p = first + 80; p < first + 96; ++p) {
        const u8 mask = static_cast<u8>(0x80 >> (p & 7));
        u8& byte = cancelling->tracks[0].bits[p >> 3];
        byte = (0xAA >> (7 - (p - first) % 8)) & 1 ? byte | mask : byte & static_cast<u8>(~mask);
    }
    auto no_track = DiskImage::from_sectors(patterned_sectors(4), DiskImage::ORDER_DOS);
    // Quarter tracks 7 and 9 still name track 2, so the refusal shows that to_sectors goes by the
    // middle one, 8.
    no_track->tmap[8] = DiskImage::NO_TRACK;
    DiskImage empty;
    struct Case {
        const char* what;
        const DiskImage& disk;
        const char* error;
    };
    const Case cases[] = {
        {"bad nibble", *broken_data, "track 0, sector 5 does not read as a plain sector: save it as .woz"},
        {"bad nibbles whose checksum matches", *cancelling,
         "track 0, sector 5 does not read as a plain sector: save it as .woz"},
        {"unmapped track", *no_track, "track 2 is empty: save it as .woz"},
        {"no tracks", empty, "track 0 is empty: save it as .woz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed to_sectors leaves the caller's buffer as it was, whereas a failed to_woz2
        // empties it, as later tests check.
        std::vector<u8> out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(c.disk.to_sectors(DiskImage::ORDER_DOS, out, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, (std::vector<u8>{1, 2, 3})) << "nothing partly written";
    }
}

TEST(DiskImage, Woz2FromSectorImageHasTheExpectedLayout) {
    auto disk = DiskImage::from_sectors(patterned_sectors(5), DiskImage::ORDER_DOS);
    const std::vector<u8> woz = woz2(*disk);
    // The header and tables take three 512-byte blocks. A track of 50304 bits is 6288 bytes,
    // rounded up to 13 blocks or 6656 bytes.
    ASSERT_EQ(woz.size(), 1536u + 35 * 6656);
    EXPECT_EQ(std::string(woz.begin(), woz.begin() + 4), "WOZ2");
    EXPECT_EQ(le32(woz, 4), 0x0A0D0AFFu);
    EXPECT_EQ(le32(woz, 8), crc32(std::span<const u8>(woz).subspan(12)));
    EXPECT_EQ(std::string(woz.begin() + 12, woz.begin() + 16), "INFO");
    EXPECT_EQ(le32(woz, 16), 60u);
    EXPECT_EQ(woz[20], 2);
    EXPECT_EQ(woz[21], 1);
    EXPECT_EQ(woz[22], 0);
    EXPECT_EQ(woz[24], 1) << "cleaned";
    EXPECT_EQ(std::string(woz.begin() + 25, woz.begin() + 57), "QZ-1 emulator                   ");
    EXPECT_EQ(woz[57], 1);
    EXPECT_EQ(woz[58], 1) << "boot sector format";
    EXPECT_EQ(woz[59], 32) << "bit timing";
    EXPECT_EQ(le16(woz, 64), 13u) << "largest track";
    EXPECT_EQ(std::string(woz.begin() + 80, woz.begin() + 84), "TMAP");
    EXPECT_TRUE(std::equal(disk->tmap.begin(), disk->tmap.end(), woz.begin() + 88));
    EXPECT_EQ(std::string(woz.begin() + 248, woz.begin() + 252), "TRKS");
    EXPECT_EQ(le32(woz, 252), woz.size() - 256);
    for (u32 k = 0; k < 160; ++k) {
        SCOPED_TRACE(k);
        // Track entries start at byte 256 and hold start block, block count and bit count in 8
        // bytes. Track 2 begins at block 3 + 26 = 29, and the 160 entries end at 256 + 1280 =
        // 1536, where block 3 begins.
        const size_t e = 256 + 8 * k;
        EXPECT_EQ(le16(woz, e), k < 35 ? 3 + 13 * k : 0);
        EXPECT_EQ(le16(woz, e + 2), k < 35 ? 13u : 0u);
        EXPECT_EQ(le32(woz, e + 4), k < 35 ? DiskImage::SECTOR_TRACK_BITS : 0u);
    }

    std::string error;
    auto again = parse(woz, "copy.woz", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->format, DiskImage::FORMAT_WOZ);
    EXPECT_EQ(again->tmap, disk->tmap);
    ASSERT_EQ(again->tracks.size(), 35u);
    for (u32 t = 0; t < 35; ++t) {
        EXPECT_EQ(again->tracks[t].bit_count, disk->tracks[t].bit_count);
        EXPECT_EQ(again->tracks[t].bits, disk->tracks[t].bits);
    }
    std::vector<u8> sectors;
    ASSERT_TRUE(again->to_sectors(DiskImage::ORDER_DOS, sectors, error)) << error;
    EXPECT_EQ(sectors, patterned_sectors(5));
}

TEST(DiskImage, Woz2KeepsItsFlagsAndDropsWhatNothingMaps) {
    DiskImage d = small_disk();
    d.tracks.push_back(DiskTrack{std::vector<u8>(8, 0xFF), 64});  // mapped nowhere
    d.tracks.insert(d.tracks.begin(), DiskTrack{});                // an empty track first
    // The empty track now in front shifts the others by one, so the map must follow. Tracks 1 and
    // 2 should come back as 0 and 1.
    for (u8& m : d.tmap)
        if (m != DiskImage::NO_TRACK) ++m;
    d.tmap[9] = 0;   // names the empty track
    d.tmap[10] = 77; // names no track at all
    std::string error;
    auto back = parse(woz2(d), "s.woz", error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->tracks.size(), 2u);
    EXPECT_EQ(back->tracks[0].bit_count, 800u);
    EXPECT_EQ(back->tracks[1].bit_count, 1000u);
    EXPECT_EQ(back->tracks[1].bits, small_disk().tracks[1].bits);
    // Writing renumbers the kept tracks, and quarter tracks 9 and 10 become unmapped, so the map
    // equals the one before the additions.
    EXPECT_EQ(back->tmap, small_disk().tmap);
    EXPECT_TRUE(back->write_protected);
    EXPECT_EQ(back->boot_sector_format, 2);
    EXPECT_EQ(back->bit_timing, 28);
}

// A WOZ 2.1 file as another tool writes it: INFO version 3 with its own
// creator, flags, hardware and RAM fields, and a META chunk after the tracks.
std::vector<u8> foreign_woz() {
    std::vector<u8> w = woz2(small_disk());
    w[20] = 3;
    w[23] = 1;  // synchronised
    w[24] = 1;  // cleaned
    const std::string creator = "Another Tool v2.1               ";
    std::copy(creator.begin(), creator.end(), w.begin() + 25);
    set16(w, 60, 0x01FF);  // compatible hardware
    set16(w, 62, 128);     // required RAM
    // The length is given because the text contains zero bytes: 4 for the name, 4 for the size and
    // 15 (0F) of data.
    const std::string meta("META\x0F\0\0\0title\tThe Game\n", 23);
    w.insert(w.end(), meta.begin(), meta.end());
    set32(w, 8, crc32(std::span<const u8>(w).subspan(12)));
    return w;
}

// Appends a chunk as name, little-endian size and data, then renews the CRC, without which parse
// would refuse the file before the chunk matters. Taking w by value leaves the caller's file
// unchanged.
std::vector<u8> with_chunk(std::vector<u8> w, const char* id, const std::vector<u8>& data) {
    w.insert(w.end(), id, id + 4);
    for (int k = 0; k < 4; ++k) w.push_back(static_cast<u8>(data.size() >> (8 * k)));
    w.insert(w.end(), data.begin(), data.end());
    set32(w, 8, crc32(std::span<const u8>(w).subspan(12)));
    return w;
}

TEST(DiskImage, Woz2WrittenBackKeepsWhatTheFileHeld) {
    const std::vector<u8> file = foreign_woz();
    std::string error;
    auto disk = parse(file, "game.woz", error);
    ASSERT_TRUE(disk) << error;
    EXPECT_EQ(woz2(*disk), file) << "an unchanged disk is written back byte for byte";

    // Quarter track 8 is unmapped in small_disk, so this adds a third track, a blank one of 6400
    // bytes. It takes 13 blocks and becomes the largest.
    disk->track_for_write(8).bits[0] = 0xAA;
    disk->write_protected = false;
    const std::vector<u8> saved = woz2(*disk);
    ASSERT_GT(saved.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin() + 20, file.begin() + 22, saved.begin() + 20)) << "version 3, 5.25\"";
    EXPECT_EQ(saved[22], 0) << "write protection as the drive has it";
    EXPECT_TRUE(std::equal(file.begin() + 23, file.begin() + 64, saved.begin() + 23)) << "the file's own fields";
    EXPECT_EQ(le16(saved, 64), 13u) << "largest track: the new blank one";
    EXPECT_TRUE(std::equal(file.end() - 23, file.end(), saved.end() - 23)) << "META follows the tracks";
    auto again = parse(saved, "game.woz", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->tracks.size(), 3u);
    EXPECT_EQ(again->track_at(8)->bits[0], 0xAA);
}

TEST(DiskImage, FluxTracksAreNeverWrittenBackHalfway) {
    std::vector<u8> flux_map(160, DiskImage::NO_TRACK);
    std::string error;
    auto unused = parse(with_chunk(foreign_woz(), "FLUX", flux_map), "a.woz", error);
    ASSERT_TRUE(unused) << error;
    EXPECT_EQ(woz2(*unused), foreign_woz()) << "a FLUX chunk that maps nothing loses nothing";

    // One mapped entry is enough to make the disk unwritable as WOZ, though it still parses.
    flux_map[0] = 1;
    auto disk = parse(with_chunk(foreign_woz(), "FLUX", flux_map), "a.woz", error);
    ASSERT_TRUE(disk) << error;
    EXPECT_TRUE(disk->track_at(0)) << "the bit stream still reads";
    std::vector<u8> out{1};
    EXPECT_FALSE(disk->to_woz2(out, error));
    EXPECT_EQ(error, "its flux tracks cannot be written back");
    EXPECT_TRUE(out.empty());
}

TEST(DiskImage, TrackBlocksBeyondSixteenBitsAreRefused) {
    DiskImage d = small_disk();
    // Block numbers only are checked, so the bits need not be there.
    d.tracks[0].bit_count = (0xFFFF - 3) * 4096;
    std::vector<u8> out;
    std::string error;
    EXPECT_TRUE(d.to_woz2(out, error)) << "the last track starts at block FFFF";
    d.tracks[0].bit_count += 1;
    EXPECT_FALSE(d.to_woz2(out, error));
    EXPECT_EQ(error, "its tracks are too long for a WOZ file");
    EXPECT_TRUE(out.empty());
}

TEST(DiskImage, CrcOfZeroIsNotChecked) {
    std::vector<u8> woz = woz2(small_disk());
    // Byte 300 lies in track entry 5, which no quarter track names, so the flipped bit harms no
    // track in use and the CRC is what catches it.
    woz[300] ^= 1;
    std::string error;
    EXPECT_FALSE(parse(woz, "a.woz", error));
    EXPECT_EQ(error, "WOZ file damaged: its CRC does not match");
    set32(woz, 8, 0);
    EXPECT_TRUE(parse(woz, "a.woz", error)) << error;
}

TEST(DiskImage, Woz2TrackWithoutBitsLeavesItsQuarterTrackUnmapped) {
    std::vector<u8> woz = woz2(small_disk());
    set32(woz, 8, 0);
    // The entry keeps its block but has no bits. Quarter track 4, its one user, must then lose its
    // track rather than name an empty one.
    set32(woz, 256 + 8 + 4, 0);  // the second track's bit count
    std::string error;
    auto disk = parse(woz, "a.woz", error);
    ASSERT_TRUE(disk) << error;
    EXPECT_EQ(disk->tracks.size(), 1u);
    EXPECT_EQ(disk->tmap[4], DiskImage::NO_TRACK);
    EXPECT_EQ(disk->tmap[1], 0);
}

TEST(DiskImage, Woz1RecordsAreReadAndTheirBitsLimited) {
    std::vector<u8> woz(12, 0);
    std::memcpy(woz.data(), "WOZ1\xFF\x0A\x0D\x0A", 8);
    // Appends a chunk of zeros and returns the offset of its data. An offset stays valid when the
    // next chunk makes the vector reallocate, where a pointer would not.
    auto chunk = [&](const char* id, u32 size) {
        woz.insert(woz.end(), id, id + 4);
        for (int k = 0; k < 4; ++k) woz.push_back(static_cast<u8>(size >> (8 * k)));
        woz.resize(woz.size() + size, 0);
        return woz.size() - size;
    };
    size_t info = chunk("INFO", 60);
    woz[info] = 1;
    woz[info + 1] = 1;
    woz[info + 2] = 1;
    woz[info + 38] = 9;   // WOZ 2 fields that a WOZ 1 file does not have
    woz[info + 39] = 40;
    size_t map = chunk("TMAP", 160);
    std::fill(woz.begin() + map, woz.begin() + map + 160, DiskImage::NO_TRACK);
    woz[map] = 0;
    woz[map + 1] = 1;
    woz[map + 2] = 2;  // a record the chunk does not hold
    // Five bytes put TRKS at an odd offset, so the reader has to step from chunk to chunk by their
    // sizes.
    chunk("META", 5);
    size_t trks = chunk("TRKS", 2 * 6656);
    for (size_t i = 0; i < 2 * 6656; ++i) woz[trks + i] = static_cast<u8>(i * 13);
    // A record is 6656 bytes, 6646 of them for bits, with the bit count at byte 6648. The claimed
    // 60000 bits are cut to 6646 * 8 = 53168. The counts go in after the fill above, which would
    // overwrite them.
    set16(woz, trks + 6648, 60000);
    set16(woz, trks + 6656 + 6648, 12);
    set32(woz, 8, crc32(std::span<const u8>(woz).subspan(12)));

    std::string error;
    auto disk = parse(woz, "old.woz", error);
    ASSERT_TRUE(disk) << error;
    ASSERT_EQ(disk->tracks.size(), 2u);
    EXPECT_EQ(disk->tracks[0].bit_count, 53168u);
    EXPECT_TRUE(std::equal(disk->tracks[0].bits.begin(), disk->tracks[0].bits.end(), woz.begin() + trks));
    EXPECT_EQ(disk->tracks[0].bits.size(), 6646u);
    EXPECT_EQ(disk->tracks[1].bit_count, 12u);
    EXPECT_EQ(disk->tracks[1].bits.size(), 2u);
    EXPECT_EQ(disk->tmap[2], DiskImage::NO_TRACK);
    EXPECT_TRUE(disk->write_protected);
    EXPECT_EQ(disk->bit_timing, 32);
    EXPECT_EQ(disk->boot_sector_format, 0);
}

TEST(DiskImage, DamagedFilesAreRefusedWithTheirReason) {
    const std::vector<u8> good = [] {
        std::vector<u8> w = woz2(small_disk());
        // A zero CRC turns that check off, so each damaged file reaches the check it is meant for
        // instead of failing on the CRC.
        set32(w, 8, 0);
        return w;
    }();
    const std::string past_end = "WOZ file damaged: a chunk runs past its end";
    struct Case {
        const char* what;
        std::function<void(std::vector<u8>&)> damage;
        std::string error;
    };
    // Sizes near 32 bits would wrap if rounded up in 32-bit arithmetic: FFFFFFFF + 7 becomes 6.
    // The base file ends with block 4, which holds track 1, so two blocks for that track run past
    // the end, and 4097 bits are one more than a block holds. The inserted 0D stands before a line
    // feed, as a text transfer would put it.
    const Case cases[] = {
        {"sent as text", [](std::vector<u8>& w) { w.insert(w.begin() + 5, 0x0D); },
         "not a WOZ file: its header is damaged (sent as text?)"},
        {"header only", [](std::vector<u8>& w) { w.resize(10); },
         "not a WOZ file: its header is damaged (sent as text?)"},
        {"cut short", [](std::vector<u8>& w) { w.resize(w.size() - 1); }, past_end},
        {"chunk size near 4 GB", [](std::vector<u8>& w) { set32(w, 16, 0xFFFFFFFF); }, past_end},
        {"TRKS one byte longer", [](std::vector<u8>& w) { set32(w, 252, le32(w, 252) + 1); }, past_end},
        {"3.5-inch disk", [](std::vector<u8>& w) { w[21] = 2; }, "a 3.5\" WOZ disk: the Disk II takes 5.25\" disks"},
        {"no TMAP", [](std::vector<u8>& w) { w[83] = 'Q'; }, "WOZ file damaged: it lacks its INFO, TMAP or TRKS chunk"},
        {"no INFO", [](std::vector<u8>& w) { w[15] = 'X'; },
         "WOZ file damaged: it lacks its INFO, TMAP or TRKS chunk"},
        {"track past the file", [](std::vector<u8>& w) { set16(w, 256 + 8 + 2, 2); },
         "WOZ file damaged: track 1 is outside it"},
        {"start block far away", [](std::vector<u8>& w) { set16(w, 256, 0xFFFF); },
         "WOZ file damaged: track 0 is outside it"},
        {"more bits than blocks", [](std::vector<u8>& w) { set32(w, 256 + 4, 4097); },
         "WOZ file damaged: track 0 is outside it"},
        {"bits near 4 G", [](std::vector<u8>& w) { set32(w, 256 + 4, 0xFFFFFFFF); },
         "WOZ file damaged: track 0 is outside it"},
        {"every entry naming the same blocks",
         [](std::vector<u8>& w) {
             // Blocks 3 and 4 exist and hold 8192 bits, so each entry is valid by itself; the
             // overlap shows just when entries are compared with each other.
             for (u32 k = 0; k < 160; ++k) {
                 set16(w, 256 + 8 * k, 3);
                 set16(w, 256 + 8 * k + 2, 2);
                 set32(w, 256 + 8 * k + 4, 8192);
             }
         },
         "WOZ file damaged: its tracks overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> woz = good;
        c.damage(woz);
        std::string error;
        EXPECT_FALSE(parse(woz, "bad.woz", error));
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    // The undamaged base must parse, or the refusals above could come from it and not from the
    // damage.
    EXPECT_TRUE(parse(good, "good.woz", error)) << error;
}

TEST(DiskImage, OtherSizesAreNoDiskImage) {
    struct Case {
        std::vector<u8> bytes;
        const char* name;
        const char* error;
    };
    const std::string tail = " bytes is no disk image (want a .woz, or a 143,360-byte .dsk, .do or .po)";
    // 35 tracks of 16 sectors of 256 bytes make 143360, and one byte either way is refused. Seven
    // bytes of a WOZ header, or one with the digit 3, do not count as WOZ, so they get the size
    // message too.
    const Case cases[] = {
        {std::vector<u8>(143'359, 0), "game.dsk", "game.dsk: 143359"},
        {std::vector<u8>(143'361, 0), "game.po", "game.po: 143361"},
        {{}, "empty", "empty: 0"},
        {{'W', 'O', 'Z', '2', 0xFF, 0x0A, 0x0D}, "w.woz", "w.woz: 7"},
        {{'W', 'O', 'Z', '3', 0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0}, "w.woz", "w.woz: 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_FALSE(parse(c.bytes, c.name, error));
        EXPECT_EQ(error, c.error + tail);
    }
}

TEST(DiskImage, WritingAnUnmappedQuarterTrackMapsANewBlankTrackThereAlone) {
    auto disk = DiskImage::from_sectors(patterned_sectors(6), DiskImage::ORDER_DOS);
    DiskTrack& mapped = disk->track_for_write(5);
    // Compared before the next track_for_write, which may add to tracks and leave earlier
    // references dangling.
    EXPECT_EQ(&mapped, &disk->tracks[1]);
    DiskTrack& fresh = disk->track_for_write(2);
    EXPECT_EQ(fresh.bit_count, DiskImage::BLANK_TRACK_BITS);
    EXPECT_EQ(fresh.bits, std::vector<u8>(6400, 0));
    EXPECT_EQ(disk->tracks.size(), 36u);
    EXPECT_EQ(disk->tmap[2], 35);
    EXPECT_EQ(disk->tmap[1], 0);
    EXPECT_EQ(disk->tmap[3], 1);
    // 1000 is taken as 159, which a 35-track disk leaves unmapped, so it gets the next new track,
    // 36.
    disk->track_for_write(1000);
    EXPECT_EQ(disk->tmap[159], 36) << "quarter tracks past the last are the last";
}

TEST(DiskImage, WrittenBackAtomically) {
    test::TempFolder folder;
    const std::string path = (folder / "disk.woz").string();
    std::string error;
    const std::vector<u8> first = woz2(small_disk());
    ASSERT_TRUE(write_file_atomically(path, first, error)) << error;
    // The second file is far larger than the first, so a partial overwrite would show in the
    // comparison.
    const std::vector<u8> second = woz2(*DiskImage::from_sectors(patterned_sectors(7), DiskImage::ORDER_DOS));
    ASSERT_TRUE(write_file_atomically(path, second, error)) << error;
    EXPECT_EQ(test::read_bytes(path), second);
    EXPECT_TRUE(parse(test::read_bytes(path), path, error)) << error;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "no temporary left";

    std::filesystem::create_directory(folder / "sub");
    const std::string bad[] = {(folder / "missing" / "disk.woz").string(), (folder / "sub").string()};
    for (const std::string& p : bad) {
        SCOPED_TRACE(p);
        error.clear();
        EXPECT_FALSE(write_file_atomically(p, first, error));
        EXPECT_FALSE(error.empty());
    }
    std::string deep = folder.path();
    // Four million characters, far over the limit; the message must keep just the first 64 and the
    // file's name.
    for (int i = 0; i < 2'000'000; ++i) deep += "/a";
    EXPECT_FALSE(write_file_atomically(deep + "/disk.woz", first, error));
    EXPECT_EQ(error, deep.substr(0, 64) + ".../disk.woz: cannot write it (path longer than the system takes (4095 bytes)); "
                                          "the file is as it was");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "sub"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << "no temporary left";
    EXPECT_EQ(test::read_bytes(path), second);
}

}  // namespace
}  // namespace qze::emu
