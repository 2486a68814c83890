// Small scanners shared by the readers of text from outside (label files,
// Intel HEX records) and the text consoles.
#pragma once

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

}  // namespace qze::emu
