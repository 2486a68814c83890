// gzip files made in code for the unpacking and card tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qze::kit::test {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// Negative window bits make zlib emit bare deflate data without its own header and checksum, since
// gzipped adds the gzip ones. The buffer is sized by deflateBound, so a single call with Z_FINISH
// can complete the stream.
inline ByteVector deflateRaw(const ByteVector& data) {
    z_stream s{};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    ByteVector out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The flags alone decide which optional parts are written: a name without flag 8 is left out, and
// flag 8 with no name writes just the terminating zero.
struct GzipHeader {
    std::uint8_t flags = 0;  // FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16
    ByteVector extra;
    std::string name, comment;
};

// Lowest byte first, as gzip wants it: 0x01020304 goes out as 04 03 02 01.
inline void putLe32(ByteVector& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline ByteVector gzipped(const ByteVector& data, const GzipHeader& header = {}) {
    ByteVector out = {0x1F, 0x8B, 8, header.flags, 0, 0, 0, 0, 0, 3};
    // The optional parts must follow in this order: extra, name, comment, header checksum. The
    // extra part starts with its length in two bytes, low byte first.
    if (header.flags & 4) {
        out.push_back(static_cast<std::uint8_t>(header.extra.size()));
        out.push_back(static_cast<std::uint8_t>(header.extra.size() >> 8));
        out.insert(out.end(), header.extra.begin(), header.extra.end());
    }
    if (header.flags & 8) out.insert(out.end(), header.name.c_str(), header.name.c_str() + header.name.size() + 1);
    if (header.flags & 16)
        out.insert(out.end(), header.comment.c_str(), header.comment.c_str() + header.comment.size() + 1);
    if (header.flags & 2) out.insert(out.end(), {0xAB, 0xCD});
    ByteVector body = deflateRaw(data);
    out.insert(out.end(), body.begin(), body.end());
    // The trailer describes the unpacked data: its CRC-32, then its length.
    putLe32(out, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    putLe32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

}  // namespace qze::kit::test
