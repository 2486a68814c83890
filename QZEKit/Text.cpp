#include "QZEKit/Text.h"

#include <algorithm>

#include "core/text_scan.h"

namespace qze::kit::text {

namespace {

// Decodes the code point at i and moves i past it; none for a bad sequence.
std::optional<char32_t> next(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra;
    char32_t c;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + extra >= s.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += extra + 1;
    return c;
}

bool isWhite(char32_t c, bool lineEnds) {
    switch (c) {
        case 0x09: case 0x20: case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
            return true;
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            return lineEnds;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::optional<std::u32string> codePoints(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = next(utf8, i);
        if (!c) return std::nullopt;
        out.push_back(*c);
    }
    return out;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string trimmed(std::string_view utf8, bool lineEnds) {
    std::size_t start = 0;
    while (start < utf8.size()) {
        std::size_t i = start;
        auto c = next(utf8, i);
        if (!c || !isWhite(*c, lineEnds)) break;
        start = i;
    }
    std::size_t end = utf8.size();
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(utf8[lead]) & 0xC0) == 0x80) --lead;
        std::size_t i = lead;
        auto c = next(utf8, i);
        if (!c || i != end || !isWhite(*c, lineEnds)) break;
        end = lead;
    }
    return std::string(utf8.substr(start, end - start));
}

std::string lowercasedAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lowercasedAscii(s.substr(s.size() - suffix.size())) ==
                                            lowercasedAscii(suffix);
}

bool isSha256Text(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return emu::hex_digit(c) >= 0; });
}

std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = emu::hex_digit(s[i + 1]), lo = emu::hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace qze::kit::text
