/*
 * Pins down UTF-8 decoding and encoding, case mapping, character counting and trimming on inputs
 * where handling text byte by byte or one code point at a time gives a different answer.
 */
#include "QZEKit/Text.h"

#include <gtest/gtest.h>

namespace qze::kit {
namespace {

TEST(Text, Utf8DecodingReplacesWhatIsInvalid) {
    struct Case {
        std::string bytes;
        std::u32string scalars;
    };
    // A malformed sequence becomes one replacement, not one per byte: ED A0 80 gives a single
    // U+FFFD, while C3 before "(" leaves the "(" intact.
    const Case cases[] = {
        {"a\u00E9\u20AC\U0001F600", U"a\u00E9\u20AC\U0001F600"},
        {"\xFF", U"\uFFFD"},
        {"\xC3", U"\uFFFD"},                  // cut short
        {"\xC3(", U"\uFFFD("},
        {"\xC0\xAF", U"\uFFFD"},              // overlong slash
        {"\xED\xA0\x80", U"\uFFFD"},          // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD"},      // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.bytes), c.scalars);
    EXPECT_EQ(encodeUtf8(U"a\u00E9\U0001F600"), "a\u00E9\U0001F600");
}

TEST(Text, CaseMappingsThatEndInAscii) {
    EXPECT_EQ(upperCased(U"stra\u00DFe \uFB01x \u00E9"), U"STRASSE FIX \u00E9");
    EXPECT_EQ(lowerCased(U"AbC\u212A\u0130"), U"abck" U"i\u0307");
    EXPECT_EQ(characterCount(U"e\u0301"), 1u);
    EXPECT_EQ(characterCount(U"ab"), 2u);
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u3000 x y\t\n"), "x y");
}

}  // namespace
}  // namespace qze::kit
