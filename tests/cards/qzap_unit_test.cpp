/*
 * Checks a floating-point and 16.16 fixed-point unit at two levels: static functions that take
 * working numbers, a mode and a flags byte, and execute, which works on a unit's registers and its
 * 8-byte I/O register. Helpers turn doubles, packed 64-bit patterns and IEEE floats into the
 * working number and back, so a table can state values in whichever form is clearest. Expected
 * results come from tables written here, from a table header and from the host's own float
 * arithmetic. Flags pass by reference through a chain of calls, so a test clears them where it
 * wants to check one call alone.
 */
#include "cards/QzapUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/cards/qzap_tables.h"

namespace qze::emu {
namespace {

using Unit = QzapUnit;
using Io = std::array<u8, 8>;

// The first member chooses how ties round, the second cuts the mantissa from 32 to 24 bits.
// Mantissa 0x80000080 lies halfway between two 24-bit values: LEGACY24 rounds it up to 0x80000100,
// EXACT24 goes to the even neighbour, 0x80000000.
constexpr QzapMode LEGACY32{false, false};
constexpr QzapMode LEGACY24{false, true};
constexpr QzapMode EXACT32{true, false};
constexpr QzapMode EXACT24{true, true};

// The packed form has the sign in bits 0-7, the exponent in bits 8-15 and the mantissa in bits
// 32-63; bits 16-31 are ignored. 0xC000000000008101 gives sign 1, exponent 0x81 and mantissa
// 0xC0000000, which is -1.5.
QzapNumber from_bits(u64 bits) {
    return {static_cast<u8>(bits), static_cast<u8>(bits >> 8), static_cast<u32>(bits >> 32)};
}

// A double the working number holds exactly.
QzapNumber num(double v) {
    // Zero returns early because frexp gives it fraction 0 and exponent 0, which would come out as
    // exponent 128 instead of the plain zero.
    if (v == 0) return {};
    int k;
    // frexp returns f in [0.5, 1), so f x 2^32 has its top bit set. For 1.0, f is 0.5 and k is 1,
    // giving mantissa 0x80000000 and exponent 129. The cast cuts off bits past the 32nd, so 127.9
    // becomes the next value below it.
    double f = std::frexp(std::fabs(v), &k);
    return {static_cast<u8>(v < 0), static_cast<u8>(k + 128), static_cast<u32>(std::ldexp(f, 32))};
}

double value(QzapNumber x) {
    if (x.zero()) return 0;
    // Undoes num: 160 is the exponent bias of 128 plus the 32 places the fraction was shifted.
    // Exponent 129 with mantissa 0x80000000 gives 2^31 x 2^-31 = 1.
    double v = std::ldexp(x.mantissa, x.exponent - 160);
    return x.sign ? -v : v;
}

Io float_bytes(float f) {
    Io io{};
    u32 b = std::bit_cast<u32>(f);
    // The shifts give little-endian order on any host: 1.0f, which is 0x3F800000, becomes 00 00 80
    // 3F, and bytes 4 to 7 stay zero.
    for (int i = 0; i < 4; ++i) io[i] = static_cast<u8>(b >> (8 * i));
    return io;
}

float bytes_float(const Io& io) {
    // The upper bytes are widened to u32 first because a u8 is promoted to int, where 0x80 or more
    // shifted by 24 does not fit.
    return std::bit_cast<float>(io[0] | u32{io[1]} << 8 | u32{io[2]} << 16 | u32{io[3]} << 24);
}

QzapNumber load(Io io, u8 format, QzapMode mode, u8& flags) {
    QzapNumber out;
    // A refused format is reported without ending the test, since gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(Unit::read_io(io, format, mode, out, flags));
    return out;
}

TEST(QzapUnit, LoadsEachFormat) {
    // An IEEE exponent grows by 2 on the way in: 1.0 goes from 127 to 129, the smallest normal
    // from 1 to 3. 2^127 has exponent 254, and 256 does not fit in a byte, so that row expects the
    // largest number with flag 0x01.
    struct Case {
        u8 format;
        Io io;
        QzapMode mode;
        // The 24-bit rows pin the tie rules: the integer 0x01000003 has mantissa 0x80000180,
        // halfway between 0x80000100 and 0x80000200, and the second is even in its last kept bit.
        // In the 4, 5 and 8-byte floats the sign sits where the mantissa's top bit would be: 81 C0
        // 00 00 01 is sign 1 with mantissa 0xC0000001.
        u64 bits;
        // Byte 3 of the 8-byte float is the lowest that fits the 32-bit mantissa. A 1 in byte 0 is
        // dropped and 0x80 in byte 2 is half a unit that rounds up; both rows expect flag 0x80,
        // which rounding an integer or a 5-byte float does not raise.
        u8 flags;
    } cases[] = {
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0x80, 0x3F}, LEGACY32, 0x8000000000008100, 0},       // 1.0
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0xC0, 0xBF}, LEGACY32, 0xC000000000008101, 0},       // -1.5
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0x00, 0x80}, LEGACY32, 0, 0},                        // -0.0
        {Unit::FORMAT_IEEE, {0x01, 0x00, 0x00, 0x00}, LEGACY32, 0, 0},                        // denormal
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0x80, 0x00}, LEGACY32, 0x8000000000000300, 0},       // smallest normal
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0x80, 0xFF}, LEGACY32, 0xFFFFFFFF0000FF01, 0x08},    // -infinity
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0x80, 0x7F}, LEGACY24, 0xFFFFFF000000FF00, 0x08},    // infinity, 24 bits
        {Unit::FORMAT_IEEE, {0x01, 0x00, 0x80, 0x7F}, LEGACY32, 0, 0x08},                     // NaN
        {Unit::FORMAT_IEEE, {0x00, 0x00, 0x00, 0x7F}, LEGACY32, 0xFFFFFFFF0000FF00, 0x01},    // 2^127: too big
        {Unit::FORMAT_INT8, {0x80}, LEGACY32, 0x8000000000008801, 0},                         // -128
        {Unit::FORMAT_INT8, {0x00, 0x55}, LEGACY32, 0, 0},                                    // 0
        {Unit::FORMAT_INT16, {0x00, 0x80}, LEGACY32, 0x8000000000009001, 0},                  // -32768
        {Unit::FORMAT_INT32, {0x00, 0x00, 0x00, 0x80}, LEGACY32, 0x800000000000A001, 0},      // -2^31
        {Unit::FORMAT_INT32, {0xFF, 0xFF, 0xFF, 0x7F}, LEGACY32, 0xFFFFFFFE00009F00, 0},      // 2^31 - 1
        {Unit::FORMAT_INT32, {0xFF, 0xFF, 0xFF, 0x7F}, LEGACY24, 0x800000000000A000, 0},      // rounds up to 2^31
        {Unit::FORMAT_INT32, {0x01, 0x00, 0x00, 0x01}, LEGACY24, 0x8000010000009900, 0},      // tie, up
        {Unit::FORMAT_INT32, {0x01, 0x00, 0x00, 0x01}, EXACT24, 0x8000000000009900, 0},       // tie, to even
        {Unit::FORMAT_INT32, {0x03, 0x00, 0x00, 0x01}, EXACT24, 0x8000020000009900, 0},       // tie, to even (up)
        {Unit::FORMAT_FIXED, {0x00, 0x00, 0x01, 0x00}, LEGACY32, 0x8000000000008100, 0},      // 1.0
        {Unit::FORMAT_FIXED, {0x00, 0x80, 0xFF, 0xFF}, LEGACY32, 0x8000000000008001, 0},      // -0.5
        {Unit::FORMAT_FIXED, {0x01, 0x00, 0x00, 0x00}, LEGACY32, 0x8000000000007100, 0},      // 2^-16
        {Unit::FORMAT_FLOAT5, {0x81, 0x00, 0x00, 0x00, 0x00}, LEGACY32, 0x8000000000008100, 0},
        {Unit::FORMAT_FLOAT5, {0x81, 0xC0, 0x00, 0x00, 0x01}, LEGACY32, 0xC000000100008101, 0},
        {Unit::FORMAT_FLOAT5, {0x81, 0xC0, 0x00, 0x00, 0x80}, LEGACY24, 0xC000010000008101, 0},
        {Unit::FORMAT_FLOAT5, {0x81, 0xC0, 0x00, 0x00, 0x80}, EXACT24, 0xC000000000008101, 0},
        {Unit::FORMAT_FLOAT5, {0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, LEGACY24, 0xFFFFFF000000FF00, 0x01},
        {Unit::FORMAT_FLOAT5, {0x00, 0xFF, 0x12, 0x34, 0x56}, LEGACY32, 0, 0},                // exponent 0
        {Unit::FORMAT_FLOAT4, {0x00, 0x00, 0x00, 0x81}, LEGACY32, 0x8000000000008100, 0},
        {Unit::FORMAT_FLOAT4, {0x01, 0x00, 0xC0, 0x7E}, LEGACY32, 0xC000010000007E01, 0},
        {Unit::FORMAT_FLOAT4, {0x12, 0x34, 0xD6, 0x00}, LEGACY32, 0, 0},
        {Unit::FORMAT_FLOAT8, {0, 0, 0, 0, 0, 0, 0x40, 0x82}, LEGACY32, 0xC000000000008200, 0},
        {Unit::FORMAT_FLOAT8, {0, 0, 0, 0x80, 0, 0, 0xC0, 0x82}, LEGACY32, 0xC000008000008201, 0},
        {Unit::FORMAT_FLOAT8, {0, 0, 0, 0x80, 0, 0, 0xC0, 0x82}, EXACT24, 0xC000000000008201, 0x80},
        {Unit::FORMAT_FLOAT8, {1, 0, 0, 0, 0, 0, 0x40, 0x82}, LEGACY32, 0xC000000000008200, 0x80},
        {Unit::FORMAT_FLOAT8, {0, 0, 0x80, 0, 0, 0, 0x40, 0x82}, LEGACY32, 0xC000000100008200, 0x80},
    };
    for (const Case& c : cases) {
        // The format is widened to int because a u8 would print as a character.
        SCOPED_TRACE(::testing::Message() << "format " << int{c.format} << " bits " << std::hex << c.bits);
        u8 flags = 0;
        EXPECT_EQ(load(c.io, c.format, c.mode, flags).bits(), c.bits);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(QzapUnit, StoresEachFormat) {
    // Bytes past the format's size keep their 0xEE.
    struct Case {
        // Storing IEEE takes 2 off the exponent, and rounding counts before the range does.
        // Exponent 2 with mantissa 0xFFFFFFFF rounds up to the smallest normal without a flag,
        // while mantissa 0x80000000 becomes zero with 0x02. At the top, rounding up would reach
        // 2^127, so 0x7EFFFFFF is stored with 0x01.
        u8 format;
        QzapNumber x;
        QzapMode mode;
        // Integers lose their fraction toward zero before the range counts: -128.75 becomes -128
        // and fits INT8, but -129 saturates with flag 0x08. Fixed point scales by 65536 first, so
        // -0.75 is -49152, stored as 00 40 FF FF.
        Io io;
        u8 flags;
    } cases[] = {
        {Unit::FORMAT_FLOAT5, num(1.0), LEGACY32, {0x81, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT5, from_bits(0xC000000100008101), LEGACY32, {0x81, 0xC0, 0, 0, 1, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT5, {}, LEGACY32, {0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, num(1.0), LEGACY32, {0, 0, 0x80, 0x3F, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, {}, LEGACY32, {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, from_bits(0x8000000000000301), LEGACY32, {0, 0, 0x80, 0x80, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, from_bits(0xFFFFFFFF00000200), LEGACY32, {0, 0, 0x80, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, from_bits(0x8000000000000200), LEGACY32, {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0x02},
        {Unit::FORMAT_IEEE, from_bits(0x8000008000008100), LEGACY32, {1, 0, 0x80, 0x3F, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, from_bits(0x8000008000008100), EXACT32, {0, 0, 0x80, 0x3F, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_IEEE, from_bits(0xFFFFFFFF0000FF00), LEGACY32, {0xFF, 0xFF, 0xFF, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE}, 0x01},
        {Unit::FORMAT_INT8, num(300.0), LEGACY32, {0x7F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0x08},
        {Unit::FORMAT_INT8, num(-128.75), LEGACY32, {0x80, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_INT8, num(-129.0), LEGACY32, {0x80, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0x08},
        {Unit::FORMAT_INT8, num(127.9), LEGACY32, {0x7F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_INT16, num(-1234.5), LEGACY32, {0x2E, 0xFB, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_INT16, num(0.999), LEGACY32, {0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_INT32, num(-0.75), LEGACY32, {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_INT32, num(-2147483648.0), LEGACY32, {0, 0, 0, 0x80, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_INT32, num(2147483648.0), LEGACY32, {0xFF, 0xFF, 0xFF, 0x7F, 0xEE, 0xEE, 0xEE, 0xEE}, 0x08},
        {Unit::FORMAT_INT32, num(-1e30), LEGACY32, {0, 0, 0, 0x80, 0xEE, 0xEE, 0xEE, 0xEE}, 0x08},
        {Unit::FORMAT_FIXED, num(1.5), LEGACY32, {0, 0x80, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FIXED, num(-0.75), LEGACY32, {0, 0x40, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FIXED, num(32768.0), LEGACY32, {0xFF, 0xFF, 0xFF, 0x7F, 0xEE, 0xEE, 0xEE, 0xEE}, 0x08},
        {Unit::FORMAT_FIXED, num(std::ldexp(1.0, -17)), LEGACY32, {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT4, num(1.0), LEGACY32, {0, 0, 0, 0x81, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT4, from_bits(0xC000018000007E01), LEGACY32, {0x02, 0, 0xC0, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT4, from_bits(0xC000018000007E01), EXACT32, {0x02, 0, 0xC0, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT4, from_bits(0xC000008000007E01), EXACT32, {0x00, 0, 0xC0, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {Unit::FORMAT_FLOAT8, from_bits(0xC000000100008201), LEGACY32, {0, 0, 0, 1, 0, 0, 0xC0, 0x82}, 0},
        {Unit::FORMAT_FLOAT8, {}, LEGACY32, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << int{c.format} << " value " << value(c.x));
        Io io;
        io.fill(0xEE);
        u8 flags = 0;
        EXPECT_TRUE(Unit::write_io(c.x, c.format, c.mode, io, flags));
        EXPECT_EQ(io, c.io);
        EXPECT_EQ(flags, c.flags);
    }
}

// Loads random bytes, stores them again and wants the same bytes with no flag. Patterns with no
// way back are steered away from first: keeping the low seven bits of the IEEE top byte to 1-0x7E
// holds the exponent between 2 and 253, clear of 254, which overflows on load.
TEST(QzapUnit, EveryFormatRoundTrips) {
    std::mt19937 rng(0x5150);
    for (u8 format = 0; format < 8; ++format) {
        for (int i = 0; i < 2000; ++i) {
            Io io{};
            u64 r = (u64{rng()} << 32) | rng();
            for (int b = 0; b < 8; ++b) io[b] = static_cast<u8>(r >> (8 * b));
            // Keep to values the format means one way: no IEEE specials or
            // denormals, no zero exponent, no bits below 32 in the 8-byte float.
            if (format == Unit::FORMAT_IEEE) io[3] = static_cast<u8>((io[3] & 0x80) | std::clamp(io[3] & 0x7F, 1, 0x7E));
            // With exponent 0 the load gives plain zero whatever the other bytes hold, so the
            // store could not return them. The exponent is byte 0 here, byte 3 in the 4-byte form
            // and byte 7 in the 8-byte one.
            if (format == Unit::FORMAT_FLOAT5 && io[0] == 0) io[0] = 1;
            if (format == Unit::FORMAT_FLOAT4 && io[3] == 0) io[3] = 1;
            if (format == Unit::FORMAT_FLOAT8) {
                // Left set, these bytes would be rounded away on load and raise 0x80, failing both
                // checks below.
                io[0] = io[1] = io[2] = 0;
                if (io[7] == 0) io[7] = 1;
            }
            u8 size = Unit::FORMAT_SIZE[format];
            // back starts as zeros and write_io leaves bytes past the format's size alone, so the
            // input needs zeros there for the whole arrays to match.
            for (int b = size; b < 8; ++b) io[b] = 0;
            u8 flags = 0;
            // LEGACY32 keeps the 32 mantissa bits that INT32 and the 5-byte float can need; a
            // 24-bit mode would round some of them. Load and store share flags, so one check
            // covers both.
            QzapNumber x = load(io, format, LEGACY32, flags);
            Io back{};
            EXPECT_TRUE(Unit::write_io(x, format, LEGACY32, back, flags));
            ASSERT_EQ(back, io) << "format " << int{format};
            ASSERT_EQ(flags, 0) << "format " << int{format};
        }
    }
}

TEST(QzapUnit, UnknownFormatIsInvalid) {
    Io io{};
    QzapNumber x;
    u8 flags = 0;
    // 8 is the first number past the formats of the round-trip test. Both calls share flags and
    // io, so the checks that follow hold for the two together.
    EXPECT_FALSE(Unit::read_io(io, 8, LEGACY32, x, flags));
    EXPECT_FALSE(Unit::write_io(num(1.0), 0xFF, LEGACY32, io, flags));
    EXPECT_EQ(flags, Unit::FLAG_INVALID);
    EXPECT_EQ(io, Io{});
}

// The 24-bit exact mode is IEEE single precision without its extremes, so the
// host's float is its oracle.
TEST(QzapUnit, Exact24MatchesHostFloat) {
    std::mt19937 rng(24);
    auto random_float = [&](int low, int high) {
        // Picks a stored exponent from low to high inclusive. The mask on the next line keeps a
        // random sign and fraction and leaves bits 23-30 clear for it.
        u32 e = static_cast<u32>(low + static_cast<int>(rng() % static_cast<u32>(high - low + 1)));
        return std::bit_cast<float>(static_cast<u32>((rng() & 0x807FFFFFu) | e << 23));
    };
    // Takes one operation from IEEE bytes through working numbers back to IEEE bytes. One flags
    // byte follows the whole trip and must end at 0, so an inexact result may not raise a flag.
    auto through_unit = [](float fa, float fb, int op) {
        u8 flags = 0;
        QzapNumber a = load(float_bytes(fa), Unit::FORMAT_IEEE, EXACT24, flags);
        QzapNumber b = load(float_bytes(fb), Unit::FORMAT_IEEE, EXACT24, flags);
        QzapNumber r;
        switch (op) {
        case 0: r = Unit::add(a, b, EXACT24, flags); break;
        case 1: r = Unit::subtract(a, b, EXACT24, flags); break;
        case 2: r = Unit::multiply(a, b, EXACT24, flags); break;
        case 3: r = Unit::divide(a, b, EXACT24, flags); break;
        // The root takes b; a is loaded but plays no part in op 4.
        default: r = Unit::square_root(b, EXACT24, flags); break;
        }
        Io io{};
        Unit::write_io(r, Unit::FORMAT_IEEE, EXACT24, io, flags);
        EXPECT_EQ(flags, 0);
        return bytes_float(io);
    };
    // Exponents from 70 to 184 keep even extreme results in range: the largest product has a
    // stored exponent near 184 + 184 - 127 = 241, the smallest near 70 + 70 - 127 = 13.
    for (int i = 0; i < 20000; ++i) {
        // Far from both ends of the range, so no result overflows or underflows.
        float a = random_float(70, 184);
        // Near exponents make cancellations and ties; far ones the sticky path.
        int ea = static_cast<int>(std::bit_cast<u32>(a) >> 23 & 0xFF);
        // The cast comes before the subtraction because an unsigned remainder below 30 would wrap.
        // Offsets of -30 to 30 take 24-bit mantissas from full overlap to none.
        int eb = std::clamp(ea + static_cast<int>(rng() % 61) - 30, 70, 184);
        float b = (i & 1) ? random_float(70, 184) : random_float(eb, eb);
        // The neighbour of a toward zero differs by one unit in the last place, so a - b cancels
        // nearly the whole mantissa: for 1.0 the difference is 2^-24.
        if (i % 7 == 0) b = std::nextafter(a, 0.0f);
        // Storing into float makes the host round to 24 bits, ties to even, as EXACT24 does.
        float expected[] = {a + b, a - b, a * b, a / b, std::sqrt(std::fabs(b))};
        for (int op = 0; op < 5; ++op) {
            float fb = op == 4 ? std::fabs(b) : b;
            float got = through_unit(a, fb, op);
            float want = expected[op] == 0 ? 0.0f : expected[op];  // the unit's zero is +0
            // Bits are compared because == would accept -0 for +0.
            ASSERT_EQ(std::bit_cast<u32>(got), std::bit_cast<u32>(want))
                << "op " << op << " a " << a << " b " << fb << " got " << got << " want " << want;
        }
    }
}

TEST(QzapUnit, ArithmeticMatchesTables) {
    using namespace qzap_tables;
    for (const Row& row : ROWS) {
        // The row gives its precision in bits; 24 selects the short mantissa.
        QzapMode mode{row.exact, row.precision == 24};
        QzapNumber a = from_bits(row.a), b = from_bits(row.b), r;
        u8 flags = 0;
        switch (row.op) {
        case OP_ADD: r = Unit::add(a, b, mode, flags); break;
        case OP_SUB: r = Unit::subtract(a, b, mode, flags); break;
        case OP_MUL: r = Unit::multiply(a, b, mode, flags); break;
        case OP_DIV: r = Unit::divide(a, b, mode, flags); break;
        case OP_SQRT: r = Unit::square_root(b, mode, flags); break;
        }
        // The packed result must match in sign, exponent and mantissa, and the flags must be
        // equal, not merely include the expected ones.
        EXPECT_EQ(r.bits(), row.result) << std::hex << "op " << row.op << " exact " << row.exact << " p "
                                        << std::dec << row.precision << std::hex << " a " << row.a << " b "
                                        << row.b;
        EXPECT_EQ(flags, row.flags) << std::hex << "op " << row.op << " a " << row.a << " b " << row.b;
    }
}

TEST(QzapUnit, FloorAndTruncate) {
    // Floor goes toward minus infinity and truncate toward zero, so they part on negatives with a
    // fraction: -0.5 gives -1 and plain zero, and even -1e-30 floors to -1.
    struct Case {
        double x, floor, truncate;
    } cases[] = {
        {-2.5, -3, -2}, {2.5, 2, 2}, {-0.5, -1, 0}, {0.75, 0, 0}, {0, 0, 0}, {-3, -3, -3},
        {-65536.25, -65537, -65536}, {4294967296.0, 4294967296.0, 4294967296.0}, {-1e-30, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The results fit 24 bits (65537 needs 17), so both modes share one expected value.
        // Dropping a fraction raises no flag.
        for (QzapMode mode : {LEGACY32, EXACT24}) {
            u8 flags = 0;
            EXPECT_EQ(Unit::floor(num(c.x), mode, flags), num(c.floor));
            EXPECT_EQ(Unit::truncate(num(c.x), mode, flags), num(c.truncate));
            EXPECT_EQ(flags, 0);
        }
    }
    // Already whole: returned, rounded to the precision.
    u8 flags = 0;
    // Exponent 0xA0 is 160, so the mantissa's last bit is worth 1 and the value is the integer
    // 0x80000080. That is a 24-bit tie, which the two modes settle differently.
    EXPECT_EQ(Unit::floor(from_bits(0x800000800000A000), LEGACY24, flags).bits(), 0x800001000000A000u);
    EXPECT_EQ(Unit::truncate(from_bits(0x800000800000A000), EXACT24, flags).bits(), 0x800000000000A000u);
}

TEST(QzapUnit, CompareOrdersSignedValues) {
    struct Case {
        double a, b;
        // 1 is greater, 0 equal and 0xFF, or -1 as a byte, less. Among negatives the larger
        // magnitude is the lesser value, so -1 against -2 gives 1.
        u8 result;
    } cases[] = {
        {2, 1, 1}, {1, 2, 0xFF}, {1, 1, 0}, {-1, -2, 1}, {-2, -1, 0xFF}, {-1, 1, 0xFF},
        {0, 0, 0}, {0, -1e-30, 1}, {0, 1e-30, 0xFF}, {1e30, 1e29, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Unit::compare(num(c.a), num(c.b)), c.result) << c.a << " vs " << c.b;
}

// Every zero is +0 with no flags: loads, results and the cancelling cases.
TEST(QzapUnit, ZeroIsAlwaysPlainZero) {
    for (QzapMode mode : {LEGACY32, LEGACY24, EXACT32, EXACT24}) {
        SCOPED_TRACE(::testing::Message() << "exact " << mode.exact << " 24 " << mode.short24);
        u8 flags = 0;
        // -2.75 is 11 quarters and needs four mantissa bits, so the four modes hold it exactly and
        // share the expected results.
        QzapNumber x = num(-2.75), zero{};
        // Zero minus x must change the sign of x, whereas x minus zero returns x as it is.
        EXPECT_EQ(Unit::subtract(zero, x, mode, flags), num(2.75));
        EXPECT_EQ(Unit::subtract(x, zero, mode, flags), x);
        EXPECT_EQ(Unit::add(zero, x, mode, flags), x);
        EXPECT_EQ(Unit::subtract(x, x, mode, flags), zero);
        EXPECT_EQ(Unit::add(x, Unit::negate(x), mode, flags), zero);
        EXPECT_EQ(Unit::multiply(zero, num(2.0), mode, flags), zero);
        EXPECT_EQ(Unit::multiply(x, zero, mode, flags), zero);
        EXPECT_EQ(Unit::divide(zero, x, mode, flags), zero);
        EXPECT_EQ(Unit::square_root(zero, mode, flags), zero);
        // Flipping the sign byte alone would not do here: zero would come out with sign 1.
        EXPECT_EQ(Unit::negate(zero), zero);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(Unit::compare(Unit::subtract(x, x, mode, flags), zero), 0);
    }
}

TEST(QzapUnit, FixedPointOperations) {
    // Multiply divides the full product by 65536 toward zero: 0x18000 x 0x20000 is 0x300000000,
    // giving 0x30000. For -1 x 0x8000 the result must be 0, where an arithmetic shift would leave
    // -1. 256 x 256 is 65536, beyond the 16.16 limit just under 32768, so it saturates.
    struct Case {
        u8 op;
        // Divide scales the dividend first: 0x10000 x 65536 / 0x30000 is 0x5555. With divisor 1,
        // 0x3FFF0000 comes back whole and 0x40000000 saturates. The reciprocal rows ignore b and,
        // for a nonzero, match unsigned 0xFFFFFFFF / a: 0x55555555 for 3, and 1 for 0x80000000,
        // where 2^32 / a would give 2.
        u32 a, b, result;
    } cases[] = {
        {Unit::OP_FIXED_MULTIPLY, 0x00018000, 0x00020000, 0x00030000},   // 1.5 x 2
        {Unit::OP_FIXED_MULTIPLY, 0xFFFF8000, 0x00018000, 0xFFFF4000},   // -0.5 x 1.5
        {Unit::OP_FIXED_MULTIPLY, 0xFFFFFFFF, 0x00008000, 0x00000000},   // -2^-16 x 0.5 goes toward 0
        {Unit::OP_FIXED_MULTIPLY, 0x00000001, 0x00008000, 0x00000000},
        {Unit::OP_FIXED_MULTIPLY, 0x01000000, 0x01000000, 0x7FFFFFFF},   // 256 x 256 saturates
        {Unit::OP_FIXED_MULTIPLY, 0xFF000000, 0x01000000, 0x80000000},
        {Unit::OP_FIXED_MULTIPLY, 0x80000000, 0x00010000, 0x80000000},   // -32768 x 1 fits
        {Unit::OP_FIXED_DIVIDE, 0x00010000, 0x00000000, 0x7FFFFFFF},     // 1 / 0
        {Unit::OP_FIXED_DIVIDE, 0xFFFF0000, 0x00000000, 0x80000000},     // -1 / 0
        {Unit::OP_FIXED_DIVIDE, 0x00010000, 0x00030000, 0x00005555},     // 1 / 3
        {Unit::OP_FIXED_DIVIDE, 0xFFFF0000, 0x00030000, 0xFFFFAAAB},     // -1 / 3 toward 0
        {Unit::OP_FIXED_DIVIDE, 0x00030000, 0xFFFE0000, 0xFFFE8000},     // 3 / -2
        {Unit::OP_FIXED_DIVIDE, 0x40000000, 0x00010000, 0x7FFFFFFF},     // 16384 / 1: past the guard
        {Unit::OP_FIXED_DIVIDE, 0x3FFF0000, 0x00010000, 0x3FFF0000},
        {Unit::OP_RECIPROCAL, 0x00000000, 0x12345678, 0xFFFFFFFF},
        {Unit::OP_RECIPROCAL, 0x00000003, 0x12345678, 0x55555555},
        {Unit::OP_RECIPROCAL, 0x80000000, 0x12345678, 0x00000001},
    };
    for (const Case& c : cases) {
        Unit unit;
        // Both operands share the I/O register, a in bytes 0-3 and b in bytes 4-7, low byte first.
        // The result replaces a, and b must survive.
        for (int i = 0; i < 4; ++i) {
            unit.io[i] = static_cast<u8>(c.a >> (8 * i));
            unit.io[4 + i] = static_cast<u8>(c.b >> (8 * i));
        }
        u8 flags = 0;
        unit.execute(c.op, 0, Unit::FORMAT_FIXED, LEGACY32, flags);
        u32 got = unit.io[0] | u32{unit.io[1]} << 8 | u32{unit.io[2]} << 16 | u32{unit.io[3]} << 24;
        u32 kept = unit.io[4] | u32{unit.io[5]} << 8 | u32{unit.io[6]} << 16 | u32{unit.io[7]} << 24;
        EXPECT_EQ(got, c.result) << std::hex << int{c.op} << " " << c.a << " " << c.b;
        EXPECT_EQ(kept, c.b);
        // Saturation and division by zero raise no flag here, unlike Unit::divide.
        EXPECT_EQ(flags, 0);
    }
}

TEST(QzapUnit, OperationCodesCyclesAndFlags) {
    struct Case {
        u8 op;
        u8 format;
        u32 cycles;
        // 0x70, which is 0x30 with bit 6 set, is refused with the same 0x40 as 0x30, while bit 7
        // makes 0x88 invalid although 0x08 is an operation.
        u8 flags;
    } cases[] = {
        {0x00, 0, 1, 0},    {0x01, 1, 12, 0},   {0x02, 1, 12, 0},   {0x03, 1, 12, 0},   {0x04, 1, 12, 0},
        {0x05, 1, 12, 0},   {0x08, 1, 16, 0},   {0x09, 1, 16, 0},   {0x0A, 1, 30, 0},   {0x0B, 1, 45, 0},
        {0x0C, 1, 16, 0},   {0x0D, 1, 80, 0},   {0x10, 1, 12, 0},   {0x11, 1, 12, 0},   {0x20, 1, 30, 0},
        {0x21, 1, 45, 0},   {0x22, 1, 40, 0},   {0x18, 1, 1, 0x40}, {0x1E, 1, 1, 0x40}, {0x30, 1, 1, 0x40},
        {0x31, 1, 1, 0x40}, {0x70, 1, 1, 0x40}, {0x06, 1, 1, 0x10}, {0x0E, 1, 1, 0x10}, {0x12, 1, 1, 0x10},
        {0x1F, 1, 1, 0x10}, {0x23, 1, 1, 0x10}, {0x3F, 1, 1, 0x10}, {0x80, 1, 1, 0x10}, {0x88, 1, 1, 0x10},
        // An unknown format fails the operations that read or write the I/O register ...
        {0x01, 8, 1, 0x10}, {0x41, 8, 1, 0x10}, {0x02, 9, 1, 0x10}, {0x08, 8, 1, 0x10}, {0x0D, 8, 1, 0x10},
        // ... and not those that take a register or work on the halves.
        {0x48, 8, 16, 0},   {0x4C, 8, 16, 0},   {0x20, 8, 30, 0},   {0x00, 8, 1, 0},
    };
    for (const Case& c : cases) {
        Unit unit;
        unit.r[1] = num(2.0);
        unit.r[2] = num(4.0);
        Io io = float_bytes(1.0f);
        unit.io = io;
        Unit before = unit;
        u8 flags = 0;
        EXPECT_EQ(unit.execute(c.op, 0x21, c.format, LEGACY32, flags), c.cycles) << std::hex << int{c.op};
        EXPECT_EQ(flags, c.flags) << std::hex << int{c.op};
        // One cycle marks the rows that do no work, code 0x00 and the refused ones, so registers
        // and I/O must equal the copy taken before.
        if (c.cycles == 1) {
            EXPECT_EQ(unit.r, before.r) << std::hex << int{c.op};
            EXPECT_EQ(unit.io, before.io) << std::hex << int{c.op};
        }
    }
}

// Select 0x21: destination R2 (4.0), source R1 (2.0); the I/O register holds 1.0.
TEST(QzapUnit, OperandsComeFromTheIoRegisterOrASourceRegister) {
    // Bit 6 swaps the I/O operand for the source register, and the destination is the left
    // operand: 0x09 gives 4 - 1 = 3 and 0x49 gives 4 - 2 = 2. The root takes the operand itself,
    // so 0x4D ignores the 4.0 in R2.
    struct Case {
        u8 op;
        double r2;
    } cases[] = {
        {0x01, 1.0}, {0x41, 1.0},  // load reads the I/O register whatever bit 6
        {0x03, 1.0}, {0x43, 2.0}, {0x04, -1.0}, {0x44, -2.0}, {0x05, 1.0}, {0x08, 5.0}, {0x48, 6.0},
        {0x09, 3.0}, {0x49, 2.0}, {0x0A, 4.0}, {0x4A, 8.0}, {0x0B, 4.0}, {0x4B, 2.0}, {0x0D, 1.0},
        {0x4D, std::sqrt(2.0)}, {0x50, 2.0},
    };
    // The 1e-9 tolerance below needs the 32-bit modes: near 1.41 the last mantissa bit is worth
    // 2^-31, about 4.7e-10, but in 24 bits about 1.2e-7.
    for (QzapMode mode : {LEGACY32, EXACT32}) {
        for (const Case& c : cases) {
            Unit unit;
            unit.r[1] = num(2.0);
            unit.r[2] = num(4.0);
            unit.io = float_bytes(1.0f);
            u8 flags = 0;
            unit.execute(c.op, 0x21, Unit::FORMAT_IEEE, mode, flags);
            EXPECT_NEAR(value(unit.r[2]), c.r2, 1e-9) << std::hex << int{c.op};
            EXPECT_EQ(value(unit.r[1]), 2.0);
        }
    }
    // Store writes R[source]; compare writes byte 0 only.
    Unit unit;
    unit.r[1] = num(2.0);
    unit.r[2] = num(4.0);
    unit.io.fill(0xEE);
    u8 flags = 0;
    unit.execute(0x02, 0x21, Unit::FORMAT_INT8, LEGACY32, flags);
    // The brackets around Io{...} keep the macro from splitting its argument at the commas.
    EXPECT_EQ(unit.io, (Io{2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // R2 = 4.0 against R1 = 2.0 gives 1, which replaces the stored 2 in byte 0.
    unit.execute(0x4C, 0x21, Unit::FORMAT_INT8, LEGACY32, flags);
    EXPECT_EQ(unit.io, (Io{1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(QzapUnit, DivisionByZeroAndNegativeRoot) {
    for (QzapMode mode : {LEGACY32, EXACT24}) {
        u8 flags = 0;
        // The result is the largest number of the mode's precision with the dividend's sign; a
        // zero dividend counts as positive, so 0 / 0 gives the positive limit.
        EXPECT_EQ(Unit::divide(num(-3.0), QzapNumber{}, mode, flags), Unit::largest(1, mode.precision()));
        EXPECT_EQ(flags, Unit::FLAG_DIVIDE_BY_ZERO);
        // Cleared so that the next check sees just the flags of its own call.
        flags = 0;
        EXPECT_EQ(Unit::divide(QzapNumber{}, QzapNumber{}, mode, flags), Unit::largest(0, mode.precision()));
        EXPECT_EQ(flags, Unit::FLAG_DIVIDE_BY_ZERO);
        flags = 0;
        EXPECT_EQ(Unit::square_root(num(-4.0), mode, flags), QzapNumber{});
        EXPECT_EQ(flags, Unit::FLAG_RANGE);
    }
}

}  // namespace
}  // namespace qze::emu
