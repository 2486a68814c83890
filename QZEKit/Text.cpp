/*
 * Converts text between UTF-8 and scalars, and maps case, counts and trims without consulting a
 * locale. The case, counting and white space functions work on scalars, so UTF-8 has to go through
 * decodeUtf8 first; trimming does the whole round trip itself. Malformed input raises no error in
 * either direction but turns into U+FFFD. The functions share constant tables and no changing
 * state.
 */
#include "QZEKit/Text.h"

namespace qze::kit {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool isCombiningMark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Full upper-case mappings of non-ASCII scalars that contain ASCII letters;
// U+FFFD stands for their non-ASCII parts.
struct UpperMapping {
    char32_t from;
    const char32_t* to;
};
const UpperMapping UPPER_TO_ASCII[] = {
    {0x00DF, U"SS"},       {0x0131, U"I"},        {0x0149, U"\u02BCN"}, {0x017F, U"S"},        {0x01F0, U"J\u030C"},
    {0x1E96, U"H\u0331"},  {0x1E97, U"T\u0308"},  {0x1E98, U"W\u030A"}, {0x1E99, U"Y\u030A"},  {0x1E9A, U"A\u02BE"},
    {0xFB00, U"FF"},       {0xFB01, U"FI"},       {0xFB02, U"FL"},      {0xFB03, U"FFI"},      {0xFB04, U"FFL"},
    {0xFB05, U"ST"},       {0xFB06, U"ST"},
};

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned char lead = byte(i);
        // The lead's top bits tell how many continuation bytes follow. -1 marks a stray
        // continuation byte or a lead of 0xF8 and above, which is replaced by itself.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // The mask leaves the lead's own bits, and each further byte adds six: E2 82 AC goes from
        // 0x02 over 0x82 to 0x20AC, the euro sign.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        size_t k = 1;
        for (; k <= static_cast<size_t>(extra); ++k) {
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) break;
            c = c << 6 | (byte(i + k) & 0x3F);
        }
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // k stays at or below extra when the sequence broke off early. The table refuses overlong
        // forms: C0 80 would decode to 0, which is below 0x80. The byte that broke a sequence is
        // not consumed, so C3 41 gives U+FFFD and then A.
        if (k <= static_cast<size_t>(extra) || c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += REPLACEMENT;
            i += k;  // the lead and any continuation bytes read so far
            continue;
        }
        out += c;
        i += k;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view scalars) {
    std::string out;
    for (char32_t c : scalars) {
        // Surrogates and values beyond U+10FFFF have no valid UTF-8 form.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// U+0130 becomes two scalars, so the result can be longer than the input and positions in one need
// not fit the other.
std::u32string lowerCased(std::u32string_view scalars) {
    std::u32string out;
    for (char32_t c : scalars) {
        if (c >= U'A' && c <= U'Z')
            out += c + (U'a' - U'A');
        else if (c == 0x212A)
            out += U'k';
        else if (c == 0x0130)
            out += U"i\u0307";
        else
            out += c;
    }
    return out;
}

std::u32string upperCased(std::u32string_view scalars) {
    std::u32string out;
    for (char32_t c : scalars) {
        if (c >= U'a' && c <= U'z') {
            out += c - (U'a' - U'A');
            continue;
        }
        const char32_t* mapped = nullptr;
        // No scalar is listed twice, so at most one entry matches. One scalar can give up to
        // three: U+FB03 becomes FFI.
        for (const UpperMapping& m : UPPER_TO_ASCII)
            if (m.from == c) mapped = m.to;
        if (mapped)
            out += mapped;
        else
            out += c;
    }
    return out;
}

size_t characterCount(std::u32string_view scalars) {
    size_t count = 0;
    // A mark at the very start has nothing to join and counts as one. An e followed by U+0301
    // counts once, but scalars outside the mark ranges, such as those of a joined emoji, count one
    // by one.
    for (size_t i = 0; i < scalars.size(); ++i)
        if (i == 0 || !isCombiningMark(scalars[i])) ++count;
    return count;
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    std::u32string scalars = decodeUtf8(text);
    size_t first = 0, last = scalars.size();
    while (first < last && isWhitespaceOrNewline(scalars[first])) ++first;
    while (last > first && isWhitespaceOrNewline(scalars[last - 1])) --last;
    // Text of white space alone leaves first equal to last and gives an empty string. Malformed
    // bytes come back as U+FFFD even where nothing was trimmed.
    return encodeUtf8(std::u32string_view(scalars).substr(first, last - first));
}

}  // namespace qze::kit
