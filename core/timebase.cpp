/*
 * Converts between a clock's own cycles and master ticks where the header's inline paths cannot
 * finish, and works out a clock's rate. Products are formed in 128 bits and clamped to NEVER on
 * the way out.
 */
#include "core/timebase.h"

namespace qze::emu::timebase {

namespace {

constexpr u128 U64_MAX128 = ~u64{0};

u64 saturate(u128 v) { return v > U64_MAX128 ? NEVER : static_cast<u64>(v); }

u64 period(const ClockDomain& d) {
    // With num 4, every 3 and long_len 6 this is 4 * 2 + 6 = 14 ticks.
    return d.num * (d.every - 1) + d.long_len;
}

}  // namespace

u128 gcd128(u128 a, u128 b) {
    while (b != 0) {
        u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

u64 ClockDomain::to_master_slow(u64 count) const {
    switch (kind) {
    case 1: {
        u128 full = static_cast<u128>(count / every) * period(*this);
        u128 rest = static_cast<u128>(count % every) * num;
        return saturate(full + rest);
    }
    case 2: {
        u128 p = static_cast<u128>(count) * num;
        return saturate((p + den - 1) / den);
    }
    default:
        return 0;
    }
}

u64 ClockDomain::to_local_slow(u64 ticks) const {
    switch (kind) {
    case 0:
        return ticks / num;
    case 1: {
        u64 p = period(*this);
        u64 in_period = (ticks % p) / num;
        // The long cycle comes last: at tick 13 of that 14-tick period 13 / 4 gives 3, but cycle 2
        // is still running.
        if (in_period > every - 1) in_period = every - 1;
        return saturate(static_cast<u128>(ticks / p) * every + in_period);
    }
    case 2:
        return saturate(static_cast<u128>(ticks) * den / num);
    default:
        return 0;
    }
}

Rate ClockDomain::rate() const {
    u128 n = static_cast<u128>(kind == 2 ? den : every) * MASTER_NUM;
    // Kinds 0 and 2 also pass through here, so they need every at 1 and long_len equal to num.
    u128 d = static_cast<u128>(MASTER_DEN) * (static_cast<u128>(num) * (every - 1) + long_len);
    u128 g = gcd128(n, d);
    if (g != 0) {
        n /= g;
        d /= g;
    }
    return Rate{saturate(n), saturate(d)};
}

}  // namespace qze::emu::timebase
