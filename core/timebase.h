// Master-tick timebase: every clock in the core is a whole or rational number
// of ticks of 6,300,000,000/22 Hz, so unrelated clocks meet on one time line.
#pragma once

#include "core/types.h"

namespace qze::emu::timebase {

inline constexpr u64 MASTER_NUM = 6'300'000'000ull;
inline constexpr u64 MASTER_DEN = 22;

struct Rate {
    u64 num;
    u64 den;
    bool operator==(const Rate&) const = default;
};

// kind 0: num ticks per cycle; kind 1: the same with every `every`th cycle
// lasting `long_len` ticks; kind 2: num/den ticks per cycle.
struct ClockDomain {
    u64 kind = 0;
    u64 num = 35;
    u64 den = 1;
    u64 every = 1;
    u64 long_len = 35;

    // Local cycles to master ticks, rounded up; saturates at all-ones.
    u64 to_master(u64 count) const {
        u64 r;
        if (kind == 0) return __builtin_mul_overflow(count, num, &r) ? NEVER : r;
        // A product that fits needs no 128-bit division, which costs a call.
        if (kind == 2 && !__builtin_mul_overflow(count, num, &r)) return r / den + (r % den != 0);
        return to_master_slow(count);
    }
    // Master ticks to whole local cycles, rounded down.
    u64 to_local(u64 ticks) const {
        u64 p;
        if (kind == 0) return ticks / num;
        if (kind == 2 && !__builtin_mul_overflow(ticks, den, &p)) return p / num;
        return to_local_slow(ticks);
    }
    // The local rate in Hz as a reduced fraction.
    Rate rate() const;
    // Whole Hz, 0 when the denominator is 0.
    u64 hz() const {
        Rate r = rate();
        return r.den ? r.num / r.den : 0;
    }

    bool operator==(const ClockDomain&) const = default;

private:
    u64 to_master_slow(u64 count) const;
    u64 to_local_slow(u64 ticks) const;
};

inline constexpr ClockDomain DEFAULT_CPU{0, 35, 1, 1, 35};

constexpr ClockDomain rational(u64 num, u64 den) { return ClockDomain{2, num, den, 1, num}; }

// Shared clock constants: one millisecond, one microsecond, one 25.175 MHz dot,
// one 48 kHz codec sample.
inline constexpr ClockDomain MS = rational(3'150'000, 11);
inline constexpr ClockDomain US = rational(3'150, 11);
inline constexpr ClockDomain DOT = rational(126'000, 11'077);
inline constexpr ClockDomain CODEC = rational(65'625, 11);

u128 gcd128(u128 a, u128 b);

}  // namespace qze::emu::timebase
