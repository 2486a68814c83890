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

// Bytes from outside fit for a message: those that are not printable ASCII
// become \xHH, so a file cannot send escape sequences to a terminal.
inline void append_printable(std::string& out, std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
}

// A word from outside fit for a message, a long one cut short with "...".
inline std::string printable_input(std::string_view word) {
    constexpr std::size_t SHOWN = 40;
    std::string out;
    append_printable(out, word.substr(0, SHOWN));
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
    append_printable(out, path.substr(0, HEAD));
    out += "...";
    append_printable(out, path.substr(path.size() - tail));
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
