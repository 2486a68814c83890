/*
 * Builds sector images as byte vectors, reads a track back as nibbles, and moves bytes to and from
 * files. The two volume makers start from zeros and fill in a few catalog or directory bytes,
 * placed through the caller's sector table.
 */
#include "tests/support/disk_fixtures.h"

#include <fstream>
#include <iterator>
#include <random>

namespace qze::emu::test {

std::vector<u8> patterned_sectors(u32 seed) {
    std::vector<u8> bytes(DiskImage::SECTOR_IMAGE_BYTES);
    std::mt19937 random(seed);
    for (u8& b : bytes) b = static_cast<u8>(random());
    return bytes;
}

std::vector<u8> dos_volume(const std::array<u8, 16>& table) {
    std::vector<u8> bytes(DiskImage::SECTOR_IMAGE_BYTES, 0);
    auto sector = [&](u32 track, u32 logical) {
        // A track is 16 sectors of 256 bytes; the logical sector passes through both tables before
        // it becomes an offset.
        return bytes.data() + track * 4096 + table[DiskImage::DOS_PHYSICAL[logical]] * 256;
    };
    u8* vtoc = sector(17, 0);
    vtoc[1] = 17;
    vtoc[2] = 15;
    vtoc[3] = 3;
    vtoc[0x27] = 122;
    vtoc[0x34] = 35;
    vtoc[0x35] = 16;
    // Links the catalog from sector 15 down to sector 1, whose next track of 0 ends the chain.
    for (u32 s = 15; s >= 1; --s) {
        sector(17, s)[1] = s > 1 ? 17 : 0;
        sector(17, s)[2] = static_cast<u8>(s - 1);
    }
    return bytes;
}

std::vector<u8> prodos_volume(const std::array<u8, 16>& table) {
    std::vector<u8> bytes(DiskImage::SECTOR_IMAGE_BYTES, 0);
    bytes[table[8] * 256 + 4] = 0xF5;  // storage type F, a five-letter name
    bytes[table[12] * 256] = 2;        // the next directory block points back at block 2
    return bytes;
}

std::vector<u8> track_nibbles(const DiskTrack& track, u32 start, size_t count) {
    std::vector<u8> nibbles;
    u8 shift = 0;
    for (u32 p = start; nibbles.size() < count; p = (p + 1) % track.bit_count) {
        // Zeros ahead of a nibble vanish because shift stays 0: the bits 0011010101 give the one
        // nibble D5. The track needs a set bit somewhere, or the loop would not end.
        shift = static_cast<u8>(shift << 1 | track.bit(p));
        if (shift & 0x80) {
            nibbles.push_back(shift);
            shift = 0;
        }
    }
    return nibbles;
}

void write_bytes(const std::filesystem::path& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<u8> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qze::emu::test
