// Addresses and bytes as the user sees them: upper-case hexadecimal padded
// with zeros; a longer value keeps all its digits.
#pragma once

#include <cstdint>
#include <string>

namespace qze::kit {

std::string hexText(uint64_t value, int width);

}  // namespace qze::kit
