// How the Serial Terminal sends what is typed and pasted: to a PIA or ACIA
// terminal no faster than the program echoes it (unless the user turns that
// off), and with the user's delays after each character and after each
// line's end, in milliseconds of the machine's time, for programs that
// neither echo nor hold the sender back. Kept in the settings.
#pragma once

#include <cstdint>

#include "QZEKit/Settings.h"

namespace qze::kit {

struct SerialPacing {
    static constexpr uint32_t maxDelay = 10'000;

    bool echo = true;
    uint32_t charDelay = 0;
    uint32_t lineDelay = 0;

    bool operator==(const SerialPacing&) const = default;

    // What the settings hold; a value they hold that is no delay of 0 to
    // maxDelay leaves that one at its default.
    static SerialPacing load(const Settings& store);
    void save(Settings& store) const;
};

}  // namespace qze::kit
