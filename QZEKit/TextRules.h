// Rules for text that comes from outside (index documents, card
// descriptions, locations): strict UTF-8, control characters, hexadecimal
// digests and percent escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qze::kit::text {

// UTF-8 without overlong forms, surrogates or values beyond U+10FFFF.
bool isValidUtf8(std::string_view utf8);

// C0 controls, DEL and C1 controls.
bool isControl(char32_t c);

// Valid UTF-8, not empty, with no "/", "\\" or control character: safe as
// one component of a path or a location.
bool isPlainName(std::string_view name);

// Without spaces and tabs at either end.
std::string trimmedSpacesAndTabs(std::string_view s);

std::string lowercasedAscii(std::string_view s);
bool endsWithNoCase(std::string_view s, std::string_view suffix);

// Exactly 64 hexadecimal digits of either case.
bool isSha256Text(std::string_view s);

// %XX escapes turned into their bytes; none for a "%" without two hex digits.
std::optional<std::string> percentDecoded(std::string_view s);

}  // namespace qze::kit::text
