/*
 * Converts between disk files and the bit streams the drive reads. Parse recognises a file by
 * content and size, then either copies the tracks out of a WOZ file or encodes a plain sector
 * image into sixteen-sector tracks. The map tmap leads from a quarter track to an index in tracks,
 * and several quarter tracks may share one. Saving goes the other way: to_woz2 keeps the bit
 * streams, while to_sectors decodes them and refuses a disk that does not yield every sector.
 */
#include "devices/DiskImage.h"

#include <algorithm>
#include <cstring>

namespace qze::emu {

namespace {

// Disk nibble -> 6-bit value, 0xFF for a byte that is no data nibble.
constexpr std::array<u8, 256> make_nibble_values() {
    std::array<u8, 256> values{};
    values.fill(0xFF);
    for (u32 v = 0; v < 64; ++v) values[DiskImage::NIBBLES[v]] = static_cast<u8>(v);
    return values;
}
constexpr std::array<u8, 256> NIBBLE_VALUES = make_nibble_values();

// The high-bit byte and the mixed line endings do not survive a transfer as text, which is how
// such damage is noticed.
constexpr u8 WOZ_HEADER_TAIL[4] = {0xFF, 0x0A, 0x0D, 0x0A};
constexpr u32 TRACK_BYTES = 4096;
constexpr u32 WOZ1_RECORD = 6656;
// The bits fill the first 6646 bytes of a record; the bit count is read from offset 6648.
constexpr u32 WOZ1_MAX_BITS = 53'168;
constexpr u32 WOZ_BLOCK = 512;
// Three blocks: 12 bytes of header, 68 of INFO, 168 of TMAP, then the TRKS header and its 160
// entries of 8 bytes.
constexpr u32 WOZ2_DATA_START = 1536;
constexpr u32 INFO_BYTES = 60;
constexpr u32 MAX_BLOCK = 0xFFFF;

// Neither reader checks bounds; callers make sure that the bytes are there.
u32 le16(std::span<const u8> b, u64 at) { return b[at] | b[at + 1] << 8; }
u32 le32(std::span<const u8> b, u64 at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}
void put16(std::vector<u8>& b, u64 at, u32 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}
void put32(std::vector<u8>& b, u64 at, u32 v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}
void put_text(std::vector<u8>& b, u64 at, std::string_view text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The two low bits of a 6-and-2 auxiliary pair are stored swapped.
u8 swap2(u32 v) { return static_cast<u8>(((v & 1) << 1) | ((v >> 1) & 1)); }

bool same_id(std::span<const u8> b, u64 at, const char* id) { return std::memcmp(b.data() + at, id, 4) == 0; }

// The bit count is rounded up to whole bytes, and the caller must have checked that they lie
// inside the file.
DiskTrack track_from(std::span<const u8> bytes, u64 start, u32 bit_count) {
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
    return DiskTrack{std::vector<u8>(first, first + (bit_count + 7) / 8), bit_count};
}

// Sector-order detection reads through a table S: physical sector -> file position.
using OrderTable = std::array<u8, 16>;

// Looks for a DOS 3.3 table of contents on track 17, then follows the catalog chain. Only the
// right order makes the links count down by one.
bool dos_catalog_test(std::span<const u8> b, const OrderTable& s) {
    auto sector = [&](u32 track, u32 logical) {
        return b.data() + track * TRACK_BYTES + s[DiskImage::DOS_PHYSICAL[logical & 15]] * 256u;
    };
    const u8* vtoc = sector(17, 0);
    if (vtoc[3] != 3 || vtoc[0x27] != 122 || vtoc[0x34] != 35 || vtoc[0x35] != 16) return false;
    const u32 track = vtoc[1];
    u32 next = vtoc[2];
    if (track < 1 || track > 34 || next > 15) return false;
    // Three links must hold, such as 15 to 14, 14 to 13 and 13 to 12. A chain that reaches sector
    // 0 too early fails, so it has to start at sector 3 or above.
    for (int k = 0; k < 3; ++k) {
        if (next == 0) return false;
        const u8* cat = sector(track, next);
        if (cat[1] != track || cat[2] != next - 1) return false;
        next = cat[2];
    }
    return true;
}

// Physical sectors 8 and 12 of track 0 begin ProDOS blocks 2 and 3. The volume header has no
// previous block, type 0xF and a name of at least one letter, and the block after it points back
// to block 2.
bool prodos_volume_test(std::span<const u8> b, const OrderTable& s) {
    const u8* header = b.data() + s[8] * 256u;
    const u8* next = b.data() + s[12] * 256u;
    return header[0] == 0 && header[1] == 0 && (header[4] & 0xF0) == 0xF0 && (header[4] & 0x0F) != 0 &&
           next[0] == 2;
}

bool sector_test(std::span<const u8> b, const OrderTable& s) {
    return dos_catalog_test(b, s) || prodos_volume_test(b, s);
}

// The last resort when neither catalog is found; everything but a .po name counts as DOS order.
u8 order_by_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.size() > 3 && lower.ends_with(".po") ? DiskImage::ORDER_PRODOS : DiskImage::ORDER_DOS;
}

class BitWriter {
public:
    // Writes are not checked against the capacity, so it must cover all that is written. A track
    // from from_sectors takes 160 bits of sync and 16 sectors of 3134, or 50,304 bits.
    explicit BitWriter(u32 capacity_bits) : bytes_((capacity_bits + 7) / 8, 0) {}
    void bit(u32 b) {
        if (b) bytes_[count_ >> 3] |= static_cast<u8>(0x80 >> (count_ & 7));
        ++count_;
    }
    void byte(u8 v) {
        for (int k = 7; k >= 0; --k) bit((v >> k) & 1);
    }
    // Each sync nibble is ten bits long. The two extra zeros let a shift register that started in
    // mid-byte slip until it is in step.
    void sync(u32 n) {
        for (u32 k = 0; k < n; ++k) {
            byte(0xFF);
            bit(0);
            bit(0);
        }
    }
    // Odd bits go first, then even bits, with ones filled in between so that both bytes have the
    // top bit set. 0x11 becomes 0xAA 0xBB, and the reader gets it back as 0x55 & 0xBB.
    void four_and_four(u8 v) {
        byte(static_cast<u8>((v >> 1) | 0xAA));
        byte(static_cast<u8>(v | 0xAA));
    }
    DiskTrack take() { return DiskTrack{std::move(bytes_), count_}; }

private:
    std::vector<u8> bytes_;
    u32 count_ = 0;
};

void write_data_field(BitWriter& w, const u8* data) {
    std::array<u8, 342> values{};
    // Each of the first 86 values packs the low two bits of three data bytes, 86 apart. The last
    // two values have no third byte, as 84 + 172 is already 256. For data[0] = 0x81, the low bits
    // 1 go swapped into values[0] as 2, and 0x20 goes into values[86].
    for (u32 i = 0; i < 86; ++i) {
        u32 aux = swap2(data[i] & 3) | swap2(data[i + 86] & 3) << 2;
        if (i + 172 < 256) aux |= swap2(data[i + 172] & 3) << 4;
        values[i] = static_cast<u8>(aux);
    }
    for (u32 j = 0; j < 256; ++j) values[86 + j] = data[j] >> 2;
    u8 previous = 0;
    // Each nibble carries the XOR with the value before it, and the last value follows alone as
    // the checksum: 343 nibbles in all.
    for (u8 v : values) {
        w.byte(DiskImage::NIBBLES[previous ^ v]);
        previous = v;
    }
    w.byte(DiskImage::NIBBLES[previous]);
}

// The nibbles a free-running shift register sees going twice round the track.
void read_nibbles(const DiskTrack& track, std::vector<u8>& nibbles) {
    nibbles.clear();
    u8 shift = 0;
    // The second round picks up a sector that crosses the end of the track. The shift register is
    // not cleared between rounds, and zeros shifted into an empty one vanish, which is how sync
    // nibbles bring it into step.
    for (int round = 0; round < 2; ++round)
        for (u32 p = 0; p < track.bit_count; ++p) {
            shift = static_cast<u8>(shift << 1 | track.bit(p));
            if (shift & 0x80) {
                nibbles.push_back(shift);
                shift = 0;
            }
        }
}

u8 four_and_four(const std::vector<u8>& n, size_t at) { return static_cast<u8>(((n[at] << 1) | 1) & n[at + 1]); }

// The 256 bytes of the data field whose prologue is at `at`, or false.
bool decode_data_field(const std::vector<u8>& n, size_t at, u8* out) {
    // The caller guarantees 3 + 343 nibbles from `at`. The running XOR undoes the encoder's chain
    // and must end equal to the checksum nibble; nothing is written to `out` before that holds, so
    // a bad copy cannot spoil a sector.
    std::array<u8, 342> values{};
    u8 running = 0;
    for (u32 k = 0; k < 342; ++k) {
        u8 v = NIBBLE_VALUES[n[at + 3 + k]];
        if (v == 0xFF) return false;
        running ^= v;
        values[k] = running;
    }
    if (NIBBLE_VALUES[n[at + 3 + 342]] != running) return false;
    for (u32 j = 0; j < 256; ++j) {
        // Byte 100, for example, takes its low bits from bits 2 and 3 of values[14].
        u32 aux = j < 86 ? values[j] : j < 172 ? values[j - 86] >> 2 : values[j - 172] >> 4;
        out[j] = static_cast<u8>(values[86 + j] << 2 | swap2(aux & 3));
    }
    return true;
}

bool at_mark(const std::vector<u8>& n, size_t at, u8 a, u8 b, u8 c) {
    return n[at] == a && n[at + 1] == b && n[at + 2] == c;
}

}  // namespace

std::shared_ptr<DiskImage> DiskImage::parse(std::span<const u8> bytes, std::string_view name,
                                            std::string& error) {
    // The signature decides before size or name does, so a WOZ file with a misleading extension
    // still loads.
    if (bytes.size() >= 8 && (same_id(bytes, 0, "WOZ1") || same_id(bytes, 0, "WOZ2")))
        return read_woz(bytes, error);
    if (bytes.size() == SECTOR_IMAGE_BYTES) {
        // The contents outrank the name, which is asked only when neither order shows a known
        // catalog.
        u8 order = sector_test(bytes, DOS_ORDER)      ? ORDER_DOS
                   : sector_test(bytes, PRODOS_ORDER) ? ORDER_PRODOS
                                                      : order_by_name(name);
        return from_sectors(bytes, order);
    }
    error = std::string(name) + ": " + std::to_string(bytes.size()) +
            " bytes is no disk image (want a .woz, or a 143,360-byte .dsk, .do or .po)";
    return {};
}

std::shared_ptr<DiskImage> DiskImage::read_woz(std::span<const u8> bytes, std::string& error) {
    const u64 size = bytes.size();
    if (size < 12 || std::memcmp(bytes.data() + 4, WOZ_HEADER_TAIL, 4) != 0) {
        error = "not a WOZ file: its header is damaged (sent as text?)";
        return {};
    }
    const bool woz2 = bytes[3] == '2';
    const u32 stored_crc = le32(bytes, 8);
    // A stored CRC of 0 means that none was recorded, so the check is skipped.
    if (stored_crc != 0 && stored_crc != crc32(bytes.subspan(12))) {
        error = "WOZ file damaged: its CRC does not match";
        return {};
    }

    auto image = std::make_shared<DiskImage>();
    bool info = false, map = false, trks = false;
    // Entries may name the same blocks; what the tracks hold is bounded by the
    // file, so a small file cannot make the parse hold 160 copies of itself.
    u64 held = 0;
    auto hold = [&](u64 bits) {
        held += (bits + 7) / 8;
        return held <= size;
    };
    for (u64 pos = 12; pos + 8 <= size;) {
        const u64 len = le32(bytes, pos + 4);
        const u64 data = pos + 8;
        // The sum is 64 bits wide and cannot wrap on a huge length. Every later read from the
        // chunk relies on this check.
        if (data + len > size) {
            error = "WOZ file damaged: a chunk runs past its end";
            return {};
        }
        auto d = bytes.subspan(data, len);
        if (same_id(bytes, pos, "INFO") && len > 36) {
            if (d[1] != 1) {
                error = "a 3.5\" WOZ disk: the Disk II takes 5.25\" disks";
                return {};
            }
            image->write_protected = d[2] != 0;
            if (woz2 && len > 39) {
                image->boot_sector_format = d[38];
                // Smaller timings are ignored and the image keeps the one it has.
                if (d[39] >= 16) image->bit_timing = d[39];
            }
            image->woz_info.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(len, INFO_BYTES)));
            info = true;
        } else if (same_id(bytes, pos, "TMAP") && len > 159) {
            std::copy(d.begin(), d.begin() + QUARTER_TRACKS, image->tmap.begin());
            map = true;
        } else if (same_id(bytes, pos, "TRKS") && woz2) {
            // A later TRKS chunk replaces an earlier one, so the amount held starts again too.
            image->tracks.clear();
            held = 0;
            const u64 entries = std::min<u64>(QUARTER_TRACKS, len / 8);
            for (u32 n = 0; n < entries; ++n) {
                const u64 start = le16(d, 8 * n), count = le16(d, 8 * n + 2);
                const u32 bits = le32(d, 8 * n + 4);
                if (count == 0) {
                    // An unused entry still takes its place, because the map refers to tracks by
                    // their index here.
                    image->tracks.emplace_back();
                    continue;
                }
                // A block holds 4096 bits, so the bit count is checked against the entry's own
                // blocks as well as the blocks against the file.
                if ((start + count) * WOZ_BLOCK > size || bits > count * 4096) {
                    error = "WOZ file damaged: track " + std::to_string(n) + " is outside it";
                    return {};
                }
                if (!hold(bits)) {
                    error = "WOZ file damaged: its tracks overlap";
                    return {};
                }
                image->tracks.push_back(track_from(bytes, start * WOZ_BLOCK, bits));
            }
            trks = true;
        } else if (same_id(bytes, pos, "TRKS") && len >= WOZ1_RECORD) {
            image->tracks.clear();
            // At most 255 records are taken, which keeps each index below 0xFF, the mark for no
            // track.
            const u64 records = std::min<u64>(254, (len - WOZ1_RECORD) / WOZ1_RECORD) + 1;
            for (u64 r = 0; r < records; ++r) {
                const u64 record = data + r * WOZ1_RECORD;
                const u32 bits = std::min(le16(bytes, record + 6648), WOZ1_MAX_BITS);
                image->tracks.push_back(track_from(bytes, record, bits));
            }
            trks = true;
        } else if (same_id(bytes, pos, "FLUX")) {
            // Flux data is not kept, only the fact that some quarter track uses it; to_woz2 then
            // refuses to save rather than lose it.
            for (u8 index : d.first(std::min<u64>(len, QUARTER_TRACKS)))
                if (index != NO_TRACK) image->has_flux = true;
        } else if (!same_id(bytes, pos, "INFO") && !same_id(bytes, pos, "TMAP") && !same_id(bytes, pos, "TRKS")) {
            // Chunks of other kinds are stored whole, with their 8-byte headers, so that to_woz2
            // can append them as they are.
            image->woz_chunks.insert(image->woz_chunks.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(data + len));
        }
        pos = data + len;
    }
    if (!info || !map || !trks) {
        error = "WOZ file damaged: it lacks its INFO, TMAP or TRKS chunk";
        return {};
    }
    image->compact_map();
    return image;
}

std::shared_ptr<DiskImage> DiskImage::from_sectors(std::span<const u8> bytes, u8 order, u8 volume) {
    if (bytes.size() < SECTOR_IMAGE_BYTES) return {};
    // The table is indexed by physical sector; any order other than ProDOS is taken as DOS.
    const OrderTable& table = order == ORDER_PRODOS ? PRODOS_ORDER : DOS_ORDER;
    auto image = std::make_shared<DiskImage>();
    image->format = order;
    image->boot_sector_format = 1;
    for (u32 t = 0; t < 35; ++t) {
        BitWriter w(SECTOR_TRACK_BITS);
        w.sync(16);
        for (u32 s = 0; s < 16; ++s) {
            w.byte(0xD5), w.byte(0xAA), w.byte(0x96);
            w.four_and_four(volume);
            w.four_and_four(static_cast<u8>(t));
            w.four_and_four(static_cast<u8>(s));
            w.four_and_four(static_cast<u8>(volume ^ t ^ s));
            w.byte(0xDE), w.byte(0xAA), w.byte(0xEB);
            w.sync(7);
            w.byte(0xD5), w.byte(0xAA), w.byte(0xAD);
            write_data_field(w, bytes.data() + t * TRACK_BYTES + table[s] * 256u);
            w.byte(0xDE), w.byte(0xAA), w.byte(0xEB);
            w.sync(16);
        }
        image->tracks.push_back(w.take());
        // The head also reads the track a quarter step to either side: track 1 answers at quarter
        // tracks 3, 4 and 5. Track 0 has no neighbour below.
        for (i32 q : {static_cast<i32>(4 * t) - 1, static_cast<i32>(4 * t), static_cast<i32>(4 * t) + 1})
            if (q >= 0) image->tmap[q] = static_cast<u8>(t);
    }
    return image;
}

// Works out a map without unused or empty tracks, changing nothing itself. `kept` receives the old
// indices in rising order, and a track's new index is its place there: if only tracks 2 and 5 are
// named, they become 0 and 1. Map entries that lead to no usable track become NO_TRACK.
std::array<u8, DiskImage::QUARTER_TRACKS> DiskImage::compacted(std::vector<u32>& kept) const {
    const size_t count = std::min<size_t>(tracks.size(), NO_TRACK);
    std::array<bool, 256> named{};
    for (u8 index : tmap)
        if (index < count && tracks[index].bit_count != 0) named[index] = true;
    std::array<u8, 256> renumbered{};
    renumbered.fill(NO_TRACK);
    kept.clear();
    for (u32 old = 0; old < count; ++old)
        if (named[old]) {
            renumbered[old] = static_cast<u8>(kept.size());
            kept.push_back(old);
        }
    std::array<u8, QUARTER_TRACKS> map;
    for (u32 q = 0; q < QUARTER_TRACKS; ++q) map[q] = renumbered[tmap[q]];
    return map;
}

// The new map must be computed before the tracks are moved out. References to tracks obtained
// earlier are invalid afterwards.
void DiskImage::compact_map() {
    std::vector<u32> kept;
    std::array<u8, QUARTER_TRACKS> map = compacted(kept);
    std::vector<DiskTrack> remaining;
    remaining.reserve(kept.size());
    for (u32 old : kept) remaining.push_back(std::move(tracks[old]));
    tracks = std::move(remaining);
    tmap = map;
}

// Gives an unmapped quarter track a blank track of its own; its neighbours are not mapped to it.
// The reference holds only until the list next grows or is compacted.
DiskTrack& DiskImage::track_for_write(u32 quarter_track) {
    const u32 q = std::min(quarter_track, QUARTER_TRACKS - 1);
    if (tmap[q] < tracks.size()) return tracks[tmap[q]];
    // Index 0xFF means "none", so the list must stay below it.
    if (tracks.size() >= NO_TRACK) compact_map();
    tracks.push_back(DiskTrack{std::vector<u8>(BLANK_TRACK_BITS / 8, 0), BLANK_TRACK_BITS});
    tmap[q] = static_cast<u8>(tracks.size() - 1);
    return tracks.back();
}

bool DiskImage::to_woz2(std::vector<u8>& out, std::string& error) const {
    out.clear();
    if (has_flux) {
        error = "its flux tracks cannot be written back";
        return false;
    }
    std::vector<u32> kept;
    const std::array<u8, QUARTER_TRACKS> map = compacted(kept);
    // Rounds up twice, to bytes and then to blocks: 50,304 bits are 6288 bytes and take 13 blocks.
    auto blocks_of = [](const DiskTrack& t) { return ((u64{t.bit_count} + 7) / 8 + WOZ_BLOCK - 1) / WOZ_BLOCK; };
    u64 total_blocks = 0;
    u64 largest = 0;
    for (u32 old : kept) {
        const u64 blocks = blocks_of(tracks[old]);
        // Each track's first block and block count are 16-bit fields.
        if (WOZ2_DATA_START / WOZ_BLOCK + total_blocks > MAX_BLOCK || blocks > MAX_BLOCK) {
            error = "its tracks are too long for a WOZ file";
            return false;
        }
        total_blocks += blocks;
        largest = std::max(largest, blocks);
    }
    const u64 tracks_end = WOZ2_DATA_START + total_blocks * WOZ_BLOCK;
    out.assign(tracks_end, 0);
    put_text(out, 0, "WOZ2");
    std::copy(std::begin(WOZ_HEADER_TAIL), std::end(WOZ_HEADER_TAIL), out.begin() + 4);
    put_text(out, 12, "INFO");
    put32(out, 16, INFO_BYTES);
    // The file's own INFO bytes stay (creator, synchronised, cleaned,
    // hardware, RAM); what the image models is written over them.
    const u64 info = 20;
    if (woz_info.empty()) {
        out[info + 4] = format != FORMAT_WOZ ? 1 : 0;
        put_text(out, info + 5, "QZ-1 emulator                   ");
    } else {
        std::copy(woz_info.begin(), woz_info.end(), out.begin() + info);
    }
    // An image without stored INFO still has version 0 here, so it also gets its version and side
    // count from this branch.
    if (out[info] < 2) {
        // A WOZ 1 INFO has nothing past the creator.
        std::fill(out.begin() + info + 37, out.begin() + info + INFO_BYTES, 0);
        out[info] = 2;
        out[info + 37] = 1;
    }
    out[info + 1] = 1;
    out[info + 2] = write_protected ? 1 : 0;
    out[info + 38] = boot_sector_format;
    out[info + 39] = bit_timing;
    put16(out, info + 44, static_cast<u32>(largest));
    put32(out, info + 46, 0);  // no flux block, no largest flux track
    put_text(out, 80, "TMAP");
    put32(out, 84, QUARTER_TRACKS);
    std::copy(map.begin(), map.end(), out.begin() + 88);
    put_text(out, 248, "TRKS");
    // The chunk's length covers the entry table and all track blocks, since the data directly
    // follows the table.
    put32(out, 252, static_cast<u32>(tracks_end - 256));
    u64 block = WOZ2_DATA_START / WOZ_BLOCK;
    for (size_t k = 0; k < kept.size(); ++k) {
        const DiskTrack& track = tracks[kept[k]];
        const u64 bytes = (u64{track.bit_count} + 7) / 8;
        const u64 blocks = blocks_of(track);
        put16(out, 256 + 8 * k, static_cast<u32>(block));
        put16(out, 256 + 8 * k + 2, static_cast<u32>(blocks));
        put32(out, 256 + 8 * k + 4, track.bit_count);
        // The buffer was filled with zeros, so whatever a short track does not supply stays zero.
        std::copy_n(track.bits.begin(), std::min<u64>(bytes, track.bits.size()),
                    out.begin() + static_cast<std::ptrdiff_t>(block * WOZ_BLOCK));
        block += blocks;
    }
    out.insert(out.end(), woz_chunks.begin(), woz_chunks.end());
    // The CRC covers everything after the 12-byte header, so it has to be computed last, with the
    // appended chunks in place.
    put32(out, 8, crc32(std::span<const u8>(out).subspan(12)));
    error.clear();
    return true;
}

bool DiskImage::to_sectors(u8 order, std::vector<u8>& out, std::string& error) const {
    const OrderTable& table = order == ORDER_PRODOS ? PRODOS_ORDER : DOS_ORDER;
    // Sectors collect in a local buffer, and `out` is replaced only once all 35 tracks have been
    // decoded.
    std::vector<u8> sectors(SECTOR_IMAGE_BYTES, 0);
    std::vector<u8> nibbles;
    for (u32 t = 0; t < 35; ++t) {
        const DiskTrack* track = track_at(4 * t);
        if (!track) {
            error = "track " + std::to_string(t) + " is empty: save it as .woz";
            return false;
        }
        read_nibbles(*track, nibbles);
        const size_t n = nibbles.size();
        std::array<bool, 16> found{};
        u32 count = 0;
        // The bound keeps the whole address field readable. As the nibbles hold two turns, a
        // sector whose first copy fails gets a second chance.
        for (size_t i = 0; i + 15 < n && count < 16; ++i) {
            if (!at_mark(nibbles, i, 0xD5, 0xAA, 0x96)) continue;
            const u8 volume = four_and_four(nibbles, i + 3), trk = four_and_four(nibbles, i + 5),
                     sector = four_and_four(nibbles, i + 7), sum = four_and_four(nibbles, i + 9);
            // Skips damaged headers, headers that name another track, and sectors already decoded,
            // so the first good copy wins.
            if (sum != (volume ^ trk ^ sector) || trk != t || sector >= 16 || found[sector]) continue;
            // The data prologue must start within 48 nibbles of the address mark. Stopping two
            // short of the end keeps at_mark inside the list, and n is at least 16 here, so
            // nothing underflows.
            const size_t end = std::min(i + 51, n) - 2;
            size_t j = i + 11;
            while (j < end && !at_mark(nibbles, j, 0xD5, 0xAA, 0xAD)) ++j;
            // A data field cut off by the end of the list is passed over, which is the length
            // guarantee decode_data_field needs.
            if (j >= end || j + 3 + 343 > n) continue;
            if (!decode_data_field(nibbles, j, sectors.data() + t * TRACK_BYTES + table[sector] * 256u))
                continue;
            found[sector] = true;
            ++count;
        }
        for (u32 s = 0; s < 16; ++s)
            if (!found[s]) {
                error = "track " + std::to_string(t) + ", sector " + std::to_string(s) +
                        " does not read as a plain sector: save it as .woz";
                return false;
            }
    }
    out = std::move(sectors);
    return true;
}

}  // namespace qze::emu
