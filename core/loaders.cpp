/*
 * Reads a raw image or Intel HEX text from a file and pokes its bytes onto the bus. Both loaders
 * hold the whole file first, and the HEX path also checks all records into a list before the first
 * poke, so a failure leaves memory untouched. parse_intel_hex cuts the text into lines and hands
 * them to parse_record, with the base address and the end flag carried from line to line. Raw
 * failures go to the log, HEX failures into the caller's error string.
 */
#include "core/loaders.h"

#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "core/text_scan.h"

namespace qze::emu {

namespace {

constexpr u64 IMAGE_SIZE = 0x10000;

// One record line, blanks already trimmed; returns the message of its fault or null.
const char* parse_record(std::string_view line, u64& base, bool& ended, std::vector<HexByte>& bytes) {
    if (ended) return "data after the end-of-file record";
    // The shortest record is 11 characters: the colon and five bytes (length, two of address,
    // type, checksum). A colon plus digit pairs is odd in length, so an even line has a digit too
    // many or too few.
    if (line.size() < 11 || line.size() % 2 == 0 || line.front() != ':') return "not an Intel HEX record";
    u8 record[(1 + 2 + 1 + 255 + 1) + 1];
    std::size_t count = (line.size() - 1) / 2;
    u8 sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int high = hex_digit(line[1 + 2 * i]);
        int low = hex_digit(line[2 + 2 * i]);
        if (high < 0 || low < 0) return "not a hex digit";
        u8 b = static_cast<u8>(high << 4 | low);
        // Past the longest record the count cannot match; keep reading digits only.
        if (i < sizeof record) record[i] = b;
        sum = static_cast<u8>(sum + b);
    }
    const u32 n = record[0];
    // count includes the five framing bytes: :0100000041BE has n = 1 and count = 6. As n is at
    // most 255, a match also proves that the whole record fitted the array.
    if (count != n + 5) return "byte count does not match the record length";
    // The 8-bit sum takes in the checksum byte itself: 01 + 41 + BE is 100 hex, which wraps to 0.
    if (sum != 0) return "bad checksum";
    const u8 type = record[3];
    const u8* data = record + 4;
    switch (type) {
    case 0x00: {
        u64 address = base + (u32{record[1]} << 8 | record[2]);
        // address + n is one past the last byte, so a record may end exactly at $FFFF. The u64 sum
        // keeps a large base from wrapping back into range.
        if (address + n > IMAGE_SIZE) return "data past $FFFF";
        for (u32 i = 0; i < n; ++i) bytes.push_back(HexByte{static_cast<u16>(address + i), data[i]});
        return nullptr;
    }
    case 0x01:
        ended = true;
        return nullptr;
    case 0x02:
    case 0x04:
        if (n != 2) return "extended address record needs 2 bytes";
        // Replaces the earlier base: 0F00 in a type 02 record gives $F000, 0001 in a type 04
        // record gives $10000.
        base = u64{static_cast<u32>(data[0] << 8 | data[1])} * (type == 0x02 ? 16 : 65536);
        return nullptr;
    case 0x03:
    case 0x05:
        return nullptr;
    default:
        return "unknown record type";
    }
}

}  // namespace

i64 load_raw(Bus& bus, const std::string& path, u16 address) {
    // From $C000 this leaves 0x4000 bytes, so the addresses poked below cannot wrap to zero.
    const u64 room = IMAGE_SIZE - address;
    std::string bytes;
    switch (read_bounded(path, room, bytes)) {
    case FileRead::CANNOT_OPEN:
        QZE_LOG(LOG_ERROR, "loader", "could not open %s", path.c_str());
        return -1;
    case FileRead::NOT_A_FILE:
        QZE_LOG(LOG_ERROR, "loader", "%s: not a regular file", path.c_str());
        return -1;
    case FileRead::PATH_TOO_LONG:
        QZE_LOG(LOG_ERROR, "loader", "%s", file_read_error(FileRead::PATH_TOO_LONG, path, {}, 0).c_str());
        return -1;
    case FileRead::TOO_LARGE: {
        // The read stopped at the limit; the size shown is the file's own where it has one.
        std::error_code ec;
        u64 size = std::filesystem::file_size(path, ec);
        // Without a usable size, show the smallest one that would not fit.
        if (ec || size <= room) size = room + 1;
        QZE_LOG(LOG_ERROR, "loader", "%s: %zu bytes do not fit at $%04X", path.c_str(),
                static_cast<std::size_t>(size), static_cast<unsigned>(address));
        return -1;
    }
    case FileRead::OK:
        break;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bus.poke(static_cast<u16>(address + i), static_cast<u8>(bytes[i]));
    QZE_LOG(LOG_INFO, "loader", "loaded %s (%zu bytes) at $%04X", path.c_str(), bytes.size(),
            static_cast<unsigned>(address));
    return static_cast<i64>(bytes.size());
}

bool parse_intel_hex(std::string_view text, std::string_view source, std::vector<HexByte>& bytes,
                     std::string& error) {
    bytes.clear();
    u64 base = 0;
    bool ended = false;
    u64 line_number = 0;
    while (!text.empty()) {
        ++line_number;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty()) continue;
        if (const char* fault = parse_record(line, base, ended, bytes)) {
            error = std::string(source) + ":" + std::to_string(line_number) + ": " + fault;
            bytes.clear();
            return false;
        }
    }
    // A file can be cut neatly between two records, so only the end record proves it is whole.
    if (!ended) {
        error = std::string(source) + ": no end-of-file record (truncated?)";
        bytes.clear();
        return false;
    }
    return true;
}

i64 load_intel_hex(Bus& bus, const std::string& path, std::string& error) {
    std::string text;
    if (FileRead r = read_bounded(path, MAX_INTEL_HEX_BYTES, text); r != FileRead::OK) {
        error = file_read_error(r, path, "an Intel HEX file", MAX_INTEL_HEX_BYTES);
        return -1;
    }
    std::vector<HexByte> bytes;
    if (!parse_intel_hex(text, path, bytes, error)) return -1;
    // In file order, so where records overlap the later byte is poked last.
    for (const HexByte& b : bytes) bus.poke(b.address, b.value);
    QZE_LOG(LOG_INFO, "loader", "loaded %s (%zu bytes)", path.c_str(), bytes.size());
    return static_cast<i64>(bytes.size());
}

}  // namespace qze::emu
