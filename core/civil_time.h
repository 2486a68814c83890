// A date and time on the local calendar, as the real-time clock and the
// machine build exchange it.
#pragma once

#include "core/types.h"

namespace qze::emu {

// A local civil date and time; weekday 1-7 with Sunday 1.
struct CivilTime {
    i32 year = 2000;
    i32 month = 1;
    i32 day = 1;
    i32 hour = 0;
    i32 minute = 0;
    i32 second = 0;
    i32 weekday = 7;
    bool operator==(const CivilTime&) const = default;
};

}  // namespace qze::emu
