// The QZ-AP's arithmetic: its working number, the eight external formats of
// the I/O register, rounding, and every operation. Timing, the shadow set and
// the registers of the bus face live in the module (cards/Qzap).
#pragma once

#include <array>

#include "core/types.h"

namespace qze::emu {

// value = (mantissa / 2^32) x 2^(exponent - 128), the mantissa's top bit set.
// Exponent 0 is the value 0, always held as +0 with a zero mantissa, so that
// zeros compare equal and never need normalising.
struct QzapNumber {
    u8 sign = 0;
    u8 exponent = 0;
    u32 mantissa = 0;

    bool zero() const { return exponent == 0; }
    // The 64-bit form: sign in bits 0-7, exponent in 8-15, mantissa in 32-63.
    u64 bits() const { return u64{mantissa} << 32 | u64{exponent} << 8 | sign; }
    bool operator==(const QzapNumber&) const = default;
};

// Control bits 4 and 7 as the arithmetic sees them.
struct QzapMode {
    bool exact = false;   // round half to even; clear: the legacy extension-byte rounding
    bool short24 = false;  // 24-bit working precision, else 32

    int precision() const { return short24 ? 24 : 32; }
};

class QzapUnit {
public:
    enum Flag : u8 {
        FLAG_OVERFLOW = 0x01,
        FLAG_UNDERFLOW = 0x02,
        FLAG_DIVIDE_BY_ZERO = 0x04,
        FLAG_RANGE = 0x08,
        FLAG_INVALID = 0x10,
        FLAG_NOT_PROVIDED = 0x40,
        FLAG_INEXACT = 0x80,
    };

    enum Format : u8 {
        FORMAT_FLOAT5 = 0,
        FORMAT_IEEE = 1,
        FORMAT_INT8 = 2,
        FORMAT_INT16 = 3,
        FORMAT_INT32 = 4,
        FORMAT_FIXED = 5,
        FORMAT_FLOAT4 = 6,
        FORMAT_FLOAT8 = 7,
    };
    static constexpr std::array<u8, 8> FORMAT_SIZE{5, 4, 1, 2, 4, 4, 4, 8};

    enum Operation : u8 {
        OP_NOP = 0,
        OP_LOAD = 1,
        OP_STORE = 2,
        OP_MOVE = 3,
        OP_NEGATE = 4,
        OP_ABS = 5,
        OP_ADD = 8,
        OP_SUBTRACT = 9,
        OP_MULTIPLY = 10,
        OP_DIVIDE = 11,
        OP_COMPARE = 12,
        OP_SQRT = 13,
        OP_FLOOR = 16,
        OP_TRUNCATE = 17,
        OP_FIXED_MULTIPLY = 32,
        OP_FIXED_DIVIDE = 33,
        OP_RECIPROCAL = 34,
    };
    // Operation byte bit 6: the operand is R[source], not the I/O register.
    static constexpr u8 OPERAND_REGISTER = 0x40;

    std::array<QzapNumber, 8> r{};
    std::array<u8, 8> io{};

    // Runs one operation byte against these registers (select: bits 0-2 the
    // source, 4-6 the destination). Returns its cycles and ORs in its flags.
    u32 execute(u8 op, u8 select, u8 format, QzapMode mode, u8& flags);

    // The building blocks, each adding its flags.
    // The I/O register read in a format; false for an unknown format.
    static bool read_io(const std::array<u8, 8>& io, u8 format, QzapMode mode, QzapNumber& out, u8& flags);
    // x written into the format's bytes (the others are left alone); false for an unknown format.
    static bool write_io(QzapNumber x, u8 format, QzapMode mode, std::array<u8, 8>& io, u8& flags);
    // x rounded to a precision (24 or 32), ties up or to even.
    static QzapNumber round(QzapNumber x, int precision, bool ties_up, u8& flags);
    static QzapNumber negate(QzapNumber x);
    static QzapNumber add(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags);
    static QzapNumber subtract(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags) {
        return add(a, negate(b), mode, flags);
    }
    static QzapNumber multiply(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags);
    static QzapNumber divide(QzapNumber a, QzapNumber b, QzapMode mode, u8& flags);
    static QzapNumber square_root(QzapNumber x, QzapMode mode, u8& flags);
    static QzapNumber floor(QzapNumber x, QzapMode mode, u8& flags);
    static QzapNumber truncate(QzapNumber x, QzapMode mode, u8& flags);
    // 1 when a > b, 0 when equal, 0xFF when a < b.
    static u8 compare(QzapNumber a, QzapNumber b);
    // The 16.16 operations on the two halves of the I/O register.
    static u32 fixed_multiply(u32 a, u32 b);
    static u32 fixed_divide(u32 a, u32 b);
    static u32 reciprocal(u32 a);

    static QzapNumber largest(u8 sign, int precision);
};

}  // namespace qze::emu
