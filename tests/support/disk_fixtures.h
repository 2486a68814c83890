// Disk images made in code for the Disk II tests: sector images with chosen
// contents and the nibble stream a plain shift register reads from a track.
#pragma once

#include "tests/support/temp_folder.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/DiskImage.h"

namespace qze::emu::test {

// 143,360 bytes that differ in every sector.
std::vector<u8> patterned_sectors(u32 seed);

// A sector image that passes the DOS 3.3 catalog test when read through
// `table`, or (prodos) one that passes the ProDOS volume test.
std::vector<u8> dos_volume(const std::array<u8, 16>& table);
std::vector<u8> prodos_volume(const std::array<u8, 16>& table);

// The nibbles read from bit `start` on: bits shifted into a byte that is taken
// whenever its bit 7 is set.
std::vector<u8> track_nibbles(const DiskTrack& track, u32 start, size_t count);

// A fresh folder under the system's temporary one, removed with the object.
void write_bytes(const std::filesystem::path& path, const std::vector<u8>& bytes);
std::vector<u8> read_bytes(const std::filesystem::path& path);

}  // namespace qze::emu::test
