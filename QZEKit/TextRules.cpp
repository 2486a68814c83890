/*
 * Checks and normalises byte strings, leaning on encodeUtf8, decodeUtf8 and emu::hex_digit. The
 * name check first proves that the text is well formed, then looks at its code points one by one.
 * The functions share no state, and a failed percent decoding gives back no partial text.
 */
#include "QZEKit/TextRules.h"

#include <algorithm>

#include "QZEKit/Text.h"
#include "core/text_scan.h"

namespace qze::kit::text {

// Valid text survives decoding and encoding byte for byte, so the strictness rests on decodeUtf8
// not carrying malformed bytes through unchanged.
bool isValidUtf8(std::string_view utf8) { return encodeUtf8(decodeUtf8(utf8)) == utf8; }

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isPlainName(std::string_view name) {
    if (name.empty() || !isValidUtf8(name)) return false;
    for (char32_t c : decodeUtf8(name))
        if (c == U'/' || c == U'\\' || isControl(c)) return false;
    return true;
}

std::string trimmedSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

std::string lowercasedAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    // The size test comes first so that the subtraction below cannot wrap.
    return s.size() >= suffix.size() &&
           lowercasedAscii(s.substr(s.size() - suffix.size())) == lowercasedAscii(suffix);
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
        // Both digits must exist: "%4" stops here with 0 + 2 >= 2, while "%41" goes on to 4 * 16 +
        // 1 = 65, an "A".
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = emu::hex_digit(s[i + 1]), lo = emu::hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace qze::kit::text
