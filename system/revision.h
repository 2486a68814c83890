// The rev= option of the cards that come in two revisions.
#pragma once

#include <string>

#include "core/registry.h"

namespace qze::emu {

inline const DeviceOption REVISION_OPTION{
    "rev",
    "unknown option 'rev' (only a dma line, 3 or 4, or an sd, usb or console line, 1 or 2, chooses a revision)"};

// Reads every rev= of a line as text against the two revisions it may name;
// the last decides, and `second` tells whether it is the later one. False,
// with the message, for any other value.
inline bool line_revision(const DeviceLine& line, const char* first, const char* second_rev, bool& second,
                          std::string& error) {
    second = false;
    for (const auto& [key, value] : line.option_list) {
        if (key != "rev") continue;
        if (value != first && value != second_rev) {
            error = line.keyword + ": rev= wants " + first + " or " + second_rev;
            return false;
        }
        second = value == second_rev;
    }
    return true;
}

}  // namespace qze::emu
