/*
 * Formats through fmt; a negative width counts as zero and adds no padding.
 */
#include "QZEKit/HexText.h"

#include <fmt/format.h>

namespace qze::kit {

std::string hexText(uint64_t value, int width) { return fmt::format("{:0{}X}", value, width < 0 ? 0 : width); }

}  // namespace qze::kit
