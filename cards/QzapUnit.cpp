/*
 * Does the coprocessor's arithmetic on numbers held as a sign, an exponent and a 32-bit mantissa
 * with its top bit set. execute decodes the opcode, takes the operand from a register or, through
 * read_io, from the io bytes, and returns the cycles the operation costs. Exact mode computes wide
 * integers with a sticky bit and rounds once in pack; otherwise add, multiply and divide go
 * through the legacy routines, which round their operands first and keep only an extension byte.
 * Flags are only ever ORed in, so the caller has to clear them beforehand.
 */
#include "cards/QzapUnit.h"

#include <utility>

namespace qze::emu {

namespace {

using Unit = QzapUnit;

// v must not be 0, for which the clz builtin is undefined; pack returns before calling it in that
// case.
int top_bit(u128 v) {
    u64 high = static_cast<u64>(v >> 64);
    return high ? 127 - __builtin_clzll(high) : 63 - __builtin_clzll(static_cast<u64>(v));
}

// (mag, plus a fraction below it when sticky) x 2^scale, normalised and
// rounded to p bits. Every exact result and every conversion ends here.
QzapNumber pack(u8 sign, u128 mag, int scale, bool sticky, int p, bool ties_up, u8& flags) {
    if (mag == 0) return {};
    int top = top_bit(mag);
    // The mantissa counts as a fraction from 0.5 up to 1, with the exponent biased by 128. The
    // integer 1 has top 0 and scale 0, so e = 129, meaning 0.5 x 2^1.
    int e = top + 1 + scale + 128;
    u64 wide;
    // Brings the top bit to bit 63. Only the right shift can lose bits, and those are folded into
    // sticky so that the tie test below still knows of them.
    if (top > 63) {
        int s = top - 63;
        wide = static_cast<u64>(mag >> s);
        sticky |= (mag & ((u128{1} << s) - 1)) != 0;
    } else {
        wide = static_cast<u64>(mag) << (63 - top);
    }
    u64 keep = wide >> (64 - p);
    u64 rest = wide & ((u64{1} << (64 - p)) - 1);
    u64 half = u64{1} << (63 - p);
    // Rounds to nearest. With p = 24, rest has 40 bits and half is 2^39. An exact half goes up
    // when ties_up is set or keep is odd; sticky means the value really lies above the half, so it
    // goes up too.
    if (rest > half || (rest == half && (ties_up || sticky || (keep & 1)))) {
        // Rounding up a mantissa of all ones carries into bit p; the one bit shifted out is then
        // 0, so nothing is lost.
        if (++keep >> p) {
            keep >>= 1;
            ++e;
        }
    }
    // Range is judged after the rounding carry. Stored exponents run from 1 to 255, since 0 means
    // the number zero; too large saturates and too small becomes zero.
    if (e >= 256) {
        flags |= Unit::FLAG_OVERFLOW;
        return Unit::largest(sign, p);
    }
    if (e <= 0) {
        flags |= Unit::FLAG_UNDERFLOW;
        return {};
    }
    return {sign, static_cast<u8>(e), static_cast<u32>(keep << (32 - p))};
}

// The working number as an integer times a power of two.
int scale_of(QzapNumber x) { return x.exponent - 160; }

// Magnitude order: exponent, then mantissa.
u64 magnitude_key(QzapNumber x) { return u64{x.exponent} << 32 | x.mantissa; }

u32 le32(const std::array<u8, 8>& io, int at) {
    return io[at] | u32{io[at + 1]} << 8 | u32{io[at + 2]} << 16 | u32{io[at + 3]} << 24;
}

void put_le(std::array<u8, 8>& io, int at, u64 v, int size) {
    for (int i = 0; i < size; ++i) io[at + i] = static_cast<u8>(v >> (8 * i));
}

// Finds the root bit by bit, rounded down, with n shrinking to the remainder. For n = 10, bit
// starts at 4: n becomes 6 and root 4; then bit is 1, 6 >= 5 holds, n becomes 1 and root 3.
u128 isqrt(u128 n) {
    u128 root = 0;
    u128 bit = u128{1} << 126;
    while (bit > n) bit >>= 2;
    while (bit) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

// ---- legacy mode: a p-bit mantissa followed by an 8-bit extension byte ----

// One step right through the extension; bit 5 is the sticky bit and stays set.
u64 legacy_step(u64 v) {
    // A bit reaching position 5 stays there while a copy moves on down: 0x20 becomes 0x30, then
    // 0x38.
    bool sticky = v & 0x20;
    v >>= 1;
    return sticky ? v | 0x20 : v;
}

// Aligns the smaller operand: whole bytes first, then bits.
u64 legacy_align(u64 v, int n) {
    for (; n >= 8; n -= 8) {
        u8 leaving = static_cast<u8>(v);
        v >>= 8;
        // Bits that land below bit 5 have passed the sticky position, so they count like the byte
        // that left: 0x1200 becomes 0x12 and then 0x32, as eight single steps would also leave bit
        // 5 set.
        if (leaving || (v & 0x1F)) v |= 0x20;
    }
    for (; n > 0; --n) v = legacy_step(v);
    return v;
}

// v holds the mantissa above its extension byte; round_bits picks the
// extension bits the rounding looks at.
QzapNumber legacy_finish(u8 sign, int e, u64 v, u8 round_bits, int p, u8& flags) {
    // Underflow is tested before rounding, so e = 0 gives zero even where a carry would have made
    // it 1. Overflow is tested after, since the carry can cause it.
    if (e <= 0) {
        flags |= Unit::FLAG_UNDERFLOW;
        return {};
    }
    u64 m = v >> 8;
    u8 ext = static_cast<u8>(v) & round_bits;
    // 0x80 is exactly half a unit of the mantissa, and a tie goes to even. Extension bits masked
    // off by round_bits cannot break a tie: under 0xE0, 0x90 counts as 0x80.
    if (ext > 0x80 || (ext == 0x80 && (m & 1))) {
        if (++m >> p) {
            m >>= 1;
            ++e;
        }
    }
    if (e >= 256) {
        flags |= Unit::FLAG_OVERFLOW;
        return Unit::largest(sign, p);
    }
    return {sign, static_cast<u8>(e), static_cast<u32>(m << (32 - p))};
}

u64 legacy_mantissa(QzapNumber x, int p) { return x.mantissa >> (32 - p); }

QzapNumber legacy_add(QzapNumber a, QzapNumber b, int p, u8& flags) {
    a = Unit::round(a, p, true, flags);
    b = Unit::round(b, p, true, flags);
    if (a.zero()) return b;
    if (b.zero()) return a;
    if (b.exponent > a.exponent) std::swap(a, b);
    int d = a.exponent - b.exponent;
    // Past p places the smaller operand is ignored altogether. At exactly p its top bit still
    // lands on bit 7 of the extension, worth half a unit, so that case goes on.
    if (d > p) return a;
    u64 big = legacy_mantissa(a, p) << 8;
    u64 small = legacy_align(legacy_mantissa(b, p) << 8, d);
    int e = a.exponent;
    u8 sign = a.sign;
    u64 v;
    if (a.sign == b.sign) {
        v = big + small;
        if (v >> (p + 8)) {
            v = legacy_step(v);
            ++e;
        }
    } else {
        // The swap above compared exponents only, so with equal exponents the mantissas may still
        // be the wrong way round; the result takes the sign of the larger.
        if (small > big) {
            std::swap(big, small);
            sign = b.sign;
        }
        v = big - small;
        // Full cancellation has to leave here, because the normalising loop would never end on 0.
        if (v == 0) return {};
        while (!(v >> (p + 7))) {
            v <<= 1;
            --e;
        }
    }
    return legacy_finish(sign, e, v, 0xE0, p, flags);
}

QzapNumber legacy_multiply(QzapNumber a, QzapNumber b, int p, u8& flags) {
    a = Unit::round(a, p, true, flags);
    b = Unit::round(b, p, true, flags);
    if (a.zero() || b.zero()) return {};
    u8 sign = a.sign ^ b.sign;
    int sum = a.exponent + b.exponent;
    // The final exponent is sum - 128, or one less after normalising. A sum of 384 may still come
    // down to 255 and goes on, while 385 cannot; at 128 or below the exponent is already 0 or
    // less.
    if (sum > 384) {
        flags |= Unit::FLAG_OVERFLOW;
        return Unit::largest(sign, p);
    }
    if (sum <= 128) {
        flags |= Unit::FLAG_UNDERFLOW;
        return {};
    }
    // The product's top p + 8 bits; what lies below is dropped unrounded.
    u64 v = (legacy_mantissa(a, p) * legacy_mantissa(b, p)) >> (p - 8);
    int e = sum - 128;
    // Two normalised mantissas multiply to at least a quarter, so one left shift is always enough.
    // For 1 x 1 the exponents give 258 - 128 = 130, and the shift brings it to 129, the exponent
    // of 1.
    if (!(v >> (p + 7))) {
        v <<= 1;
        --e;
    }
    return legacy_finish(sign, e, v, 0xE0, p, flags);
}

QzapNumber legacy_divide(QzapNumber a, QzapNumber b, int p, u8& flags) {
    a = Unit::round(a, p, true, flags);
    b = Unit::round(b, p, true, flags);
    // The divisor is tested first, so 0 / 0 also reports a division by zero. The result takes its
    // sign from the dividend alone.
    if (b.zero()) {
        flags |= Unit::FLAG_DIVIDE_BY_ZERO;
        return Unit::largest(a.sign, p);
    }
    if (a.zero()) return {};
    u8 sign = a.sign ^ b.sign;
    int d = a.exponent - b.exponent;
    if (d >= 128) {
        flags |= Unit::FLAG_OVERFLOW;
        return Unit::largest(sign, p);
    }
    if (d < -128) {
        flags |= Unit::FLAG_UNDERFLOW;
        return {};
    }
    // The mantissa ratio lies between 0.5 and 2, so the quotient has p + 7 or p + 8 bits. Equal
    // mantissas give exactly 2^(p + 7), the upper case, and 1 / 1 gets exponent 0 + 129.
    u128 dividend = static_cast<u128>(legacy_mantissa(a, p)) << (p + 7);
    u64 divisor = legacy_mantissa(b, p);
    u64 q = static_cast<u64>(dividend / divisor);
    // A remainder marks the lowest bit, which is why this caller passes 0xFF as round_bits: with
    // 0xE0 the mark would be ignored.
    if (dividend % divisor) q |= 1;
    int e;
    if (q >> (p + 7)) {
        e = d + 129;
    } else {
        q <<= 1;
        e = d + 128;
    }
    return legacy_finish(sign, e, q, 0xFF, p, flags);
}

QzapNumber integer_part(QzapNumber x, QzapMode mode, bool floor, u8& flags) {
    int p = mode.precision();
    // From exponent 160 up the lowest mantissa bit is worth at least 1, so there is no fraction to
    // remove and only the precision is applied.
    if (x.exponent == 0 || x.exponent >= 160) return Unit::round(x, p, !mode.exact, flags);
    u64 whole = 0;
    bool fraction = true;
    // At 128 or below the magnitude is under 1 and the defaults stand. For -2.5 the exponent is
    // 130, so k = 30, whole = 2 and a fraction remains: floor gives -3, truncation -2.
    if (x.exponent > 128) {
        int k = 160 - x.exponent;
        whole = x.mantissa >> k;
        fraction = (x.mantissa & ((u32{1} << k) - 1)) != 0;
    }
    if (floor && x.sign && fraction) ++whole;
    return pack(x.sign, whole, 0, false, p, !mode.exact, flags);
}

}  // namespace

QzapNumber QzapUnit::largest(u8 sign, int precision) {
    // The p ones are left-justified: precision 24 gives a mantissa of 0xFFFFFF00.
    return {sign, 255, static_cast<u32>(~u64{0} << (64 - precision) >> 32)};
}

QzapNumber QzapUnit::round(QzapNumber x, int precision, bool ties_up, u8& flags) {
    if (x.zero()) return {};
    return pack(x.sign, x.mantissa, scale_of(x), false, precision, ties_up, flags);
}

QzapNumber QzapUnit::negate(QzapNumber x) {
    // Zero keeps its sign, so no negative zero arises here.
    if (!x.zero()) x.sign ^= 1;
    return x;
}

// Returns false only for an unknown format. The packed floats keep the sign where the mantissa's
// top bit, known to be 1, would be. Their scale is the exponent less 128 and less the mantissa's
// width: 160 for 32 bits, 152 for 24, 184 for 56. An exponent byte of 0 means zero whatever the
// other bytes hold.
bool QzapUnit::read_io(const std::array<u8, 8>& io, u8 format, QzapMode mode, QzapNumber& out, u8& flags) {
    int p = mode.precision();
    u8 sign = 0;
    u128 mag = 0;
    int scale = 0;
    out = {};
    switch (format) {
    case FORMAT_FLOAT5:
        if (io[0] == 0) return true;
        sign = io[1] >> 7;
        mag = u32{static_cast<u8>(io[1] | 0x80)} << 24 | u32{io[2]} << 16 | u32{io[3]} << 8 | io[4];
        scale = io[0] - 160;
        break;
    case FORMAT_IEEE: {
        u32 v = le32(io, 0);
        int e = (v >> 23) & 0xFF;
        u32 fraction = v & 0x7FFFFF;
        sign = static_cast<u8>(v >> 31);
        if (e == 0) return true;  // zero, and denormals
        // Infinity becomes the largest number and a NaN becomes zero, both with the range flag.
        if (e == 255) {
            flags |= FLAG_RANGE;
            if (!fraction) out = largest(sign, p);
            return true;
        }
        mag = fraction | 0x800000;
        scale = e - 150;
        break;
    }
    case FORMAT_INT8:
    case FORMAT_INT16:
    case FORMAT_INT32:
    case FORMAT_FIXED: {
        // Widening to 64 bits first lets the most negative 32-bit value be negated without
        // overflow. The fixed format has 16 fraction bits, so 0x00018000 reads as 1.5.
        i64 v = format == FORMAT_INT8    ? static_cast<i64>(static_cast<int8_t>(io[0]))
                : format == FORMAT_INT16 ? static_cast<i64>(static_cast<int16_t>(io[0] | io[1] << 8))
                                         : static_cast<i64>(static_cast<i32>(le32(io, 0)));
        sign = v < 0;
        mag = static_cast<u64>(v < 0 ? -v : v);
        scale = format == FORMAT_FIXED ? -16 : 0;
        break;
    }
    case FORMAT_FLOAT4:
        if (io[3] == 0) return true;
        sign = io[2] >> 7;
        mag = 0x800000 | u32{static_cast<u8>(io[2] & 0x7F)} << 16 | u32{io[1]} << 8 | io[0];
        scale = io[3] - 152;
        break;
    case FORMAT_FLOAT8: {
        if (io[7] == 0) return true;
        sign = io[6] >> 7;
        u64 m = u64{1} << 55;
        for (int i = 0; i < 7; ++i) m |= u64{static_cast<u8>(i == 6 ? io[i] & 0x7F : io[i])} << (8 * i);
        // Of the 56 mantissa bits only the top p survive pack; this notes when any of the others
        // was set.
        if (m & ((u64{1} << (56 - p)) - 1)) flags |= FLAG_INEXACT;
        mag = m;
        scale = io[7] - 184;
        break;
    }
    default: flags |= FLAG_INVALID; return false;
    }
    out = pack(sign, mag, scale, false, p, !mode.exact, flags);
    return true;
}

bool QzapUnit::write_io(QzapNumber x, u8 format, QzapMode mode, std::array<u8, 8>& io, u8& flags) {
    bool ties_up = !mode.exact;
    switch (format) {
    case FORMAT_FLOAT5:
        io[0] = x.exponent;
        io[1] = static_cast<u8>((x.mantissa >> 24 & 0x7F) | x.sign << 7);
        io[2] = static_cast<u8>(x.mantissa >> 16);
        io[3] = static_cast<u8>(x.mantissa >> 8);
        io[4] = static_cast<u8>(x.mantissa);
        return true;
    case FORMAT_IEEE: {
        u32 v = 0;
        if (!x.zero()) {
            // Rounding comes before the exponent test because its carry can raise the exponent.
            // The IEEE exponent is 2 lower, as 1 is 129 here and 127 there, so 2 or less would
            // need a denormal and is written as zero.
            QzapNumber y = round(x, 24, ties_up, flags);
            if (y.exponent <= 2)
                flags |= FLAG_UNDERFLOW;
            else
                v = u32{y.sign} << 31 | u32(y.exponent - 2) << 23 | (y.mantissa >> 8 & 0x7FFFFF);
        }
        put_le(io, 0, v, 4);
        return true;
    }
    case FORMAT_INT8:
    case FORMAT_INT16:
    case FORMAT_INT32:
    case FORMAT_FIXED: {
        int size = FORMAT_SIZE[format];
        u64 most_negative = u64{1} << (8 * size - 1);
        u64 mag = 0;
        bool over = false;
        if (!x.zero()) {
            // The fraction is cut off, not rounded. A shift of -32 or beyond leaves mag at 0,
            // since shifting a 32-bit value that far is undefined.
            int shift = scale_of(x) + (format == FORMAT_FIXED ? 16 : 0);
            if (shift > 0)
                over = true;
            else if (shift > -32)
                mag = x.mantissa >> -shift;
        }
        i64 v;
        // The negative side reaches one further: in INT8, -128 is stored as it is, while 128
        // becomes 127 with the range flag.
        if (over || mag > (x.sign ? most_negative : most_negative - 1)) {
            flags |= FLAG_RANGE;
            v = x.sign ? -static_cast<i64>(most_negative) : static_cast<i64>(most_negative - 1);
        } else {
            v = x.sign ? -static_cast<i64>(mag) : static_cast<i64>(mag);
        }
        put_le(io, 0, static_cast<u64>(v), size);
        return true;
    }
    case FORMAT_FLOAT4: {
        u32 v = 0;
        if (!x.zero()) {
            QzapNumber y = round(x, 24, ties_up, flags);
            v = u32{y.exponent} << 24 | u32{y.sign} << 23 | (y.mantissa >> 8 & 0x7FFFFF);
        }
        put_le(io, 0, v, 4);
        return true;
    }
    case FORMAT_FLOAT8:
        // The 31 stored mantissa bits fit whole, so no rounding is needed; the low three bytes are
        // 0.
        put_le(io, 0, u64{x.exponent} << 56 | u64{x.sign} << 55 | u64{x.mantissa & 0x7FFFFFFF} << 24, 8);
        return true;
    default: flags |= FLAG_INVALID; return false;
    }
}

QzapNumber QzapUnit::add(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags) {
    int p = mode.precision();
    if (!mode.exact) return legacy_add(a, b, p, flags);
    if (a.zero()) return round(b, p, false, flags);
    if (b.zero()) return round(a, p, false, flags);
    // Ordering by full magnitude keeps the subtraction below from going negative and makes a's
    // sign the sign of the result.
    if (magnitude_key(b) > magnitude_key(a)) std::swap(a, b);
    // Both mantissas 64 bits up; the smaller goes right, keeping a sticky bit.
    int shift = a.exponent - b.exponent;
    u128 big = static_cast<u128>(a.mantissa) << 64;
    u128 small = static_cast<u128>(b.mantissa) << 64;
    bool sticky;
    // The smaller mantissa sits in bits 64 to 95, so 96 places push all of it out; as it is not
    // zero, sticky must be set.
    if (shift >= 96) {
        small = 0;
        sticky = true;
    } else {
        sticky = (small & ((u128{1} << shift) - 1)) != 0;
        small >>= shift;
    }
    // A sticky fraction taken away borrows one from the whole part.
    u128 sum = a.sign == b.sign ? big + small : big - small - (sticky ? 1 : 0);
    return pack(a.sign, sum, scale_of(a) - 64, sticky, p, false, flags);
}

QzapNumber QzapUnit::multiply(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags) {
    int p = mode.precision();
    if (!mode.exact) return legacy_multiply(a, b, p, flags);
    if (a.zero() || b.zero()) return {};
    // Two 32-bit mantissas give an exact 64-bit product, so there is no sticky bit to pass on.
    u64 product = u64{a.mantissa} * b.mantissa;
    return pack(a.sign ^ b.sign, product, scale_of(a) + scale_of(b), false, p, false, flags);
}

QzapNumber QzapUnit::divide(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags) {
    int p = mode.precision();
    if (!mode.exact) return legacy_divide(a, b, p, flags);
    if (b.zero()) {
        flags |= FLAG_DIVIDE_BY_ZERO;
        return largest(a.sign, p);
    }
    if (a.zero()) return {};
    // 64 quotient bits and a sticky remainder: far more than rounding at 32 needs.
    u128 dividend = static_cast<u128>(a.mantissa) << 64;
    u128 quotient = dividend / b.mantissa;
    bool sticky = dividend % b.mantissa != 0;
    return pack(a.sign ^ b.sign, quotient, scale_of(a) - scale_of(b) - 64, sticky, p, false, flags);
}

QzapNumber QzapUnit::square_root(QzapNumber x, QzapMode mode, u8& flags) {
    if (x.zero()) return {};
    if (x.sign) {
        flags |= FLAG_RANGE;
        return {};
    }
    // x = m x 2^k; the radicand fills 128 bits with an even power left over,
    // so the root has 64 bits.
    int k = scale_of(x);
    // Picks up with the same parity as k, so that k - up halves evenly. For 4, k = -29 and up =
    // 95: the radicand is 2^126, the root 2^63, and the scale -62 makes it 2.
    int up = (k & 1) ? 95 : 96;
    u128 radicand = static_cast<u128>(x.mantissa) << up;
    u128 root = isqrt(radicand);
    return pack(0, root, (k - up) / 2, root * root != radicand, mode.precision(), false, flags);
}

QzapNumber QzapUnit::floor(QzapNumber x, QzapMode mode, u8& flags) { return integer_part(x, mode, true, flags); }

QzapNumber QzapUnit::truncate(QzapNumber x, QzapMode mode, u8& flags) {
    return integer_part(x, mode, false, flags);
}

// Exponent and mantissa form a 40-bit key, negated for negative numbers, so ordinary integer order
// is numeric order. Less than is reported as 0xFF.
u8 QzapUnit::compare(QzapNumber a, QzapNumber b) {
    auto key = [](QzapNumber x) {
        i64 k = static_cast<i64>(magnitude_key(x));
        return x.sign ? -k : k;
    };
    i64 ka = key(a), kb = key(b);
    return ka > kb ? 1 : ka == kb ? 0 : 0xFF;
}

// Operands are signed with 16 fraction bits, so the product has 32 and loses 16: 0x00018000 x
// 0x00020000 gives 0x00030000, which is 1.5 x 2 = 3.
u32 QzapUnit::fixed_multiply(u32 a, u32 b) {
    i64 product = i64{static_cast<i32>(a)} * static_cast<i32>(b);
    // The magnitude is shifted, so a negative product rounds toward 0 as a
    // positive one does; past 32 bits the result saturates.
    u64 mag = (product < 0 ? 0 - static_cast<u64>(product) : static_cast<u64>(product)) >> 16;
    if (product < 0) return mag >= 0x80000000u ? 0x80000000u : static_cast<u32>(0 - mag);
    return mag > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(mag);
}

u32 QzapUnit::fixed_divide(u32 a, u32 b) {
    i64 x = static_cast<i32>(a), y = static_cast<i32>(b);
    u64 ux = static_cast<u64>(x < 0 ? -x : x), uy = static_cast<u64>(y < 0 ? -y : y);
    bool negative = (x < 0) != (y < 0);
    // A zero divisor always meets this test, so the division below never sees one; the dividend's
    // sign then picks the limit.
    if ((ux >> 14) >= uy) return negative ? 0x80000000u : 0x7FFFFFFFu;
    // Dividing magnitudes rounds toward 0 for both signs. 3 / 2 is (0x00030000 << 16) / 0x00020000
    // = 0x00018000, or 1.5.
    u64 q = (ux << 16) / uy;
    return negative ? static_cast<u32>(0 - q) : static_cast<u32>(q);
}

// Unsigned and rounded down, from 2^32 - 1 and not 2^32: 2 gives 0x7FFFFFFF. Zero gives the same
// result as 1.
u32 QzapUnit::reciprocal(u32 a) { return a ? 0xFFFFFFFFu / a : 0xFFFFFFFFu; }

u32 QzapUnit::execute(u8 op, u8 select, u8 format, QzapMode mode, u8& flags) {
    if (op & 0x80) {
        flags |= FLAG_INVALID;
        return 1;
    }
    u8 code = op & 0x3F;
    // Bits 4 to 6 of select name the destination, which is also the left operand of the
    // two-operand operations; bits 0 to 2 name the source.
    QzapNumber& d = r[(select >> 4) & 7];
    const QzapNumber& source = r[select & 7];
    switch (code) {
    case OP_NOP: return 1;
    case OP_LOAD: {
        // Loading through a temporary leaves the register as it was when the format is unknown.
        QzapNumber v;
        if (!read_io(io, format, mode, v, flags)) return 1;
        d = v;
        return 12;
    }
    case OP_STORE: return write_io(source, format, mode, io, flags) ? 12 : 1;
    case OP_MOVE:
    case OP_NEGATE:
    case OP_ABS:
    case OP_ADD:
    case OP_SUBTRACT:
    case OP_MULTIPLY:
    case OP_DIVIDE:
    case OP_COMPARE:
    case OP_SQRT:
    case OP_FLOOR:
    case OP_TRUNCATE: {
        // A copy, so the operation stays correct when source and destination are the same
        // register. An operand from io is converted first, and an unknown format ends the
        // operation after 1 cycle with the registers unchanged.
        QzapNumber b = source;
        if (!(op & OPERAND_REGISTER) && !read_io(io, format, mode, b, flags)) return 1;
        switch (code) {
        case OP_MOVE: d = b; return 12;
        case OP_NEGATE: d = negate(b); return 12;
        case OP_ABS: b.sign = 0; d = b; return 12;
        case OP_ADD: d = add(d, b, mode, flags); return 16;
        case OP_SUBTRACT: d = subtract(d, b, mode, flags); return 16;
        case OP_MULTIPLY: d = multiply(d, b, mode, flags); return 30;
        case OP_DIVIDE: d = divide(d, b, mode, flags); return 45;
        // The outcome goes to the first io byte only, over any operand byte there; the registers
        // keep their values.
        case OP_COMPARE: io[0] = compare(d, b); return 16;
        case OP_SQRT: d = square_root(b, mode, flags); return 80;
        case OP_FLOOR: d = floor(b, mode, flags); return 12;
        default: d = truncate(b, mode, flags); return 12;
        }
    }
    // The integer operations bypass the registers: operands come from io bytes 0-3 and 4-7, and
    // the result replaces the first, leaving the second ready for another operation.
    case OP_FIXED_MULTIPLY: put_le(io, 0, fixed_multiply(le32(io, 0), le32(io, 4)), 4); return 30;
    case OP_FIXED_DIVIDE: put_le(io, 0, fixed_divide(le32(io, 0), le32(io, 4)), 4); return 45;
    case OP_RECIPROCAL: put_le(io, 0, reciprocal(le32(io, 0)), 4); return 40;
    default:
        if ((code >= 24 && code <= 30) || code == 48 || code == 49)
            flags |= FLAG_NOT_PROVIDED;
        else
            flags |= FLAG_INVALID;
        return 1;
    }
}

}  // namespace qze::emu
