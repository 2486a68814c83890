// The little Unicode the library needs: UTF-8 to scalars and back, the case
// mappings that can end in ASCII, and white space. Locale-independent.
#pragma once

#include <string>
#include <string_view>

namespace qze::kit {

// Invalid sequences become U+FFFD.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view scalars);

// Lower case as far as it matters here: ASCII, and the two scalars whose
// lower case begins with an ASCII letter (KELVIN SIGN, I WITH DOT ABOVE).
// Other scalars are kept; their lower case is never ASCII.
std::u32string lowerCased(std::u32string_view scalars);

// Upper case as far as it matters here: ASCII letters, and the scalars whose
// full upper case holds ASCII letters (sharp s gives SS). The non-ASCII rest
// of such a mapping, and every other scalar, is kept as it stands, so it
// stays non-ASCII.
std::u32string upperCased(std::u32string_view scalars);

// Characters as the user sees them: a scalar with the combining marks after it.
size_t characterCount(std::u32string_view scalars);

// Unicode white space and line breaks.
bool isWhitespaceOrNewline(char32_t c);
std::string trimmedWhitespaceAndNewlines(std::string_view text);

}  // namespace qze::kit
