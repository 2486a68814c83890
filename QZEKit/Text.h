// Checks and trims for text that comes from outside (index documents, card
// descriptions, URLs): UTF-8 that must be valid, Unicode white space at the
// ends, hexadecimal digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qze::kit::text {

// The code points of valid UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF); none otherwise.
std::optional<std::u32string> codePoints(std::string_view utf8);

// C0 controls, DEL and C1 controls.
bool isControl(char32_t c);

// Without Unicode white space at either end; line ends count only when asked.
std::string trimmed(std::string_view utf8, bool lineEnds = true);

std::string lowercasedAscii(std::string_view s);
bool endsWithNoCase(std::string_view s, std::string_view suffix);

// Exactly 64 hexadecimal digits of either case.
bool isSha256Text(std::string_view s);

// %XX escapes turned into their bytes; none for a "%" without two hex digits.
std::optional<std::string> percentDecoded(std::string_view s);

}  // namespace qze::kit::text
