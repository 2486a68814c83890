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

// A word from outside fit for a message: bytes that are not printable ASCII
// become \xHH, so a file cannot send escape sequences to a terminal, and a
// long word is cut short with "...".
inline std::string printable_input(std::string_view word) {
    constexpr std::size_t SHOWN = 40;
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < SHOWN; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
    if (word.size() > SHOWN) out += "...";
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
