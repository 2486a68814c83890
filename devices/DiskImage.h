// A 5.25-inch disk as the Disk II head sees it: up to 160 quarter tracks
// mapped onto bit-stream tracks. Read from WOZ 1 and 2 files and from
// 143,360-byte sector images; written out as WOZ 2 or decoded back to sectors.
// A WOZ file written back keeps what it held beyond the tracks: its INFO
// fields and its other chunks (META and the like).
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crc32.h"
#include "core/types.h"

namespace qze::emu {

struct DiskTrack {
    std::vector<u8> bits;  // the first bit in bit 7 of byte 0
    u32 bit_count = 0;

    // position must be below bit_count.
    u8 bit(u32 position) const { return (bits[position >> 3] >> (7 - (position & 7))) & 1; }
};

class DiskImage {
public:
    static constexpr u8 NO_TRACK = 0xFF;
    static constexpr u32 QUARTER_TRACKS = 160;
    static constexpr u32 SECTOR_IMAGE_BYTES = 143'360;
    static constexpr u32 BLANK_TRACK_BITS = 51'200;
    static constexpr u32 SECTOR_TRACK_BITS = 50'304;
    static constexpr u8 FORMAT_WOZ = 0;
    static constexpr u8 ORDER_DOS = 1;
    static constexpr u8 ORDER_PRODOS = 2;

    // Physical sector -> sector position in the image file.
    static constexpr std::array<u8, 16> DOS_ORDER{0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
    static constexpr std::array<u8, 16> PRODOS_ORDER{0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
    // DOS logical sector -> physical sector.
    static constexpr std::array<u8, 16> DOS_PHYSICAL{0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15};
    // The 6-and-2 disk nibbles of the values 0-63.
    static constexpr std::array<u8, 64> NIBBLES{
        0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
        0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
        0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
        0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

    DiskImage() { tmap.fill(NO_TRACK); }

    u8 format = FORMAT_WOZ;  // what it was read from: WOZ, DOS 3.3 or ProDOS order
    std::array<u8, QUARTER_TRACKS> tmap;
    std::vector<DiskTrack> tracks;
    bool write_protected = false;
    bool changed = false;
    u32 write_count = 0;
    u8 bit_timing = 32;  // 125 ns units
    u8 boot_sector_format = 0;
    // From a WOZ file: its INFO chunk's bytes, and its chunks other than INFO,
    // TMAP, TRKS and FLUX, whole (id, size and data), in file order.
    std::vector<u8> woz_info;
    std::vector<u8> woz_chunks;
    // The file maps quarter tracks to flux streams, which are not modelled and
    // so cannot be written back faithfully.
    bool has_flux = false;

    // A WOZ file, or a sector image whose order is found from its contents
    // or else its name. None, with the reason in error, for anything else.
    static std::shared_ptr<DiskImage> parse(std::span<const u8> bytes, std::string_view name,
                                            std::string& error);
    static std::shared_ptr<DiskImage> read_woz(std::span<const u8> bytes, std::string& error);
    // None unless bytes hold a whole sector image; order is ORDER_DOS or ORDER_PRODOS.
    static std::shared_ptr<DiskImage> from_sectors(std::span<const u8> bytes, u8 order, u8 volume = 254);

    // False, with the reason, for a disk that no WOZ 2 file can hold as it is.
    bool to_woz2(std::vector<u8>& out, std::string& error) const;
    bool to_sectors(u8 order, std::vector<u8>& out, std::string& error) const;

    // None above quarter track 159 or where nothing is mapped.
    const DiskTrack* track_at(u32 quarter_track) const {
        if (quarter_track >= QUARTER_TRACKS) return nullptr;
        u8 index = tmap[quarter_track];
        return index < tracks.size() ? &tracks[index] : nullptr;
    }
    // The mapped track, or a new blank one mapped to this quarter track alone.
    DiskTrack& track_for_write(u32 quarter_track);
    // Drops tracks that nothing maps or that hold no bits, renumbering the rest.
    void compact_map();

private:
    // The map after compaction, and the old index of each kept track in order.
    std::array<u8, QUARTER_TRACKS> compacted(std::vector<u32>& kept) const;
};

}  // namespace qze::emu
