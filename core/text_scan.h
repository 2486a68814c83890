// Small scanners shared by the readers of text from outside (label files,
// Intel HEX records) and the text consoles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qze::emu {

// -1 for anything but 0-9, a-f and A-F.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// The words between runs of blanks; views into text.
inline std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        words.push_back(text.substr(start, i - start));
    }
    return words;
}

// How many bytes at the start of `bytes` are one character a terminal shows
// as written: a well-formed UTF-8 sequence of two to four bytes. 0 for
// anything else, and for what shows nothing or could move text about (C1
// controls, the line and paragraph separators, the byte order mark and the
// other invisible format characters, bidirectional controls among them).
inline std::size_t shown_utf8(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                          : 0;
    if (n == 0 || bytes.size() < n) return 0;
    char32_t c = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = c << 6 | (b & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    const bool unseen = c < 0xA0 || c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
                        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
    return unseen ? 0 : n;
}

// Bytes from outside fit for a message: printable ASCII and the characters
// above stay, every other byte becomes \xHH, so a file cannot send escape
// sequences to a terminal or break a message's line.
inline void append_printable(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = shown_utf8(bytes.substr(i))) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
            ++i;
        }
    }
}

// Where to cut text at most `at` bytes long without splitting a character.
inline std::size_t cut_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// A word from outside fit for a message, a long one cut short with "...".
inline std::string printable_input(std::string_view word) {
    constexpr std::size_t SHOWN = 40;
    std::string out;
    append_printable(out, word.substr(0, cut_at(word, SHOWN)));
    if (word.size() > SHOWN) out += "...";
    return out;
}

// A path from outside fit for a message. It is shown whole, but one longer
// than a message line can bear is cut in its middle: the file's name stays.
inline std::string printable_path(std::string_view path) {
    constexpr std::size_t SHOWN = 512, HEAD = 64, NAME = 256;
    std::string out;
    if (path.size() <= SHOWN) {
        append_printable(out, path);
        return out;
    }
    const std::size_t slash = path.rfind('/');
    std::size_t tail = slash == std::string_view::npos ? path.size() : path.size() - slash;
    tail = tail < NAME ? tail : NAME;
    append_printable(out, path.substr(0, cut_at(path, HEAD)));
    out += "...";
    std::size_t from = path.size() - tail;
    while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
    append_printable(out, path.substr(from));
    return out;
}

// The same in single quotes.
inline std::string quote_input(std::string_view word) {
    std::string out(1, '\'');
    out += printable_input(word);
    out += '\'';
    return out;
}

}  // namespace qze::emu
