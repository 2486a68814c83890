#!/usr/bin/env python3
"""Writes tests/cards/qzap_tables.h: expected QZ-AP arithmetic results.

Exact mode is computed with exact rational arithmetic and rounded by
comparing the remainder with one half; legacy mode follows the unit's
mantissa-and-extension-byte steps, written here byte by byte. Operands are
working numbers (sign, exponent, 32-bit mantissa); a row's result is the
64-bit working number and the result flags.

    python3 tools/qzap_tables.py > tests/cards/qzap_tables.h
"""

import random
from fractions import Fraction
from math import isqrt

OVERFLOW, UNDERFLOW, DIV0, RANGE = 0x01, 0x02, 0x04, 0x08
ZERO = (0, 0, 0)


def value(x):
    s, e, m = x
    if e == 0:
        return Fraction(0)
    v = Fraction(m) * Fraction(2) ** (e - 160)
    return -v if s else v


def largest(s, p):
    return (s, 255, ((1 << p) - 1) << (32 - p))


def finish(s, E, mantissa, p):
    """A p-bit mantissa (top bit set) of value mantissa x 2^(E - p)."""
    e = E + 128
    if e >= 256:
        return largest(s, p), OVERFLOW
    if e <= 0:
        return ZERO, UNDERFLOW
    return (s, e, mantissa << (32 - p)), 0


def binade(a):
    """E with 2^(E-1) <= a < 2^E."""
    E = a.numerator.bit_length() - a.denominator.bit_length()
    while Fraction(2) ** (E - 1) > a:
        E -= 1
    while Fraction(2) ** E <= a:
        E += 1
    return E


def round_exact(v, p, ties_up):
    if v == 0:
        return ZERO, 0
    s = 1 if v < 0 else 0
    a = abs(v)
    E = binade(a)
    q = a / Fraction(2) ** (E - p)
    whole = q.numerator // q.denominator
    rest = q - whole
    half = Fraction(1, 2)
    if rest > half or (rest == half and (ties_up or whole & 1)):
        whole += 1
        if whole == 1 << p:
            whole >>= 1
            E += 1
    return finish(s, E, whole, p)


def sqrt_exact(x, p):
    if x[1] == 0:
        return ZERO, 0
    if x[0]:
        return ZERO, RANGE
    a = value(x)
    E = 0
    while Fraction(4) ** (E - 1) > a:
        E -= 1
    while Fraction(4) ** E <= a:
        E += 1
    c = a / Fraction(4) ** (E - p)
    whole = isqrt(c.numerator // c.denominator)
    t = Fraction(2 * whole + 1, 2) ** 2
    if c > t or (c == t and whole & 1):
        whole += 1
        if whole == 1 << p:
            whole >>= 1
            E += 1
    return finish(0, E, whole, p)


def exact(op, a, b, p):
    if op == "sqrt":
        return sqrt_exact(b, p)
    if op == "div" and b[1] == 0:
        return largest(a[0], p), DIV0
    va, vb = value(a), value(b)
    v = {"add": lambda: va + vb, "sub": lambda: va - vb, "mul": lambda: va * vb, "div": lambda: va / vb}[op]()
    return round_exact(v, p, False)


# ---- legacy mode ----

def legacy_round(m, ext, e, s, p, mask):
    r = ext & mask
    if r > 0x80 or (r == 0x80 and m & 1):
        m += 1
        if m >> p:
            m >>= 1
            e += 1
    if e >= 256:
        return largest(s, p), OVERFLOW
    return (s, e, m << (32 - p)), 0


def legacy_operand(x, p, flags):
    r, f = round_exact(value(x), p, True)
    flags[0] |= f
    return r


def legacy_add(a, b, p, flags):
    a = legacy_operand(a, p, flags)
    b = legacy_operand(b, p, flags)
    if a[1] == 0:
        return b, 0
    if b[1] == 0:
        return a, 0
    if b[1] > a[1]:
        a, b = b, a
    d = a[1] - b[1]
    if d > p:
        return a, 0
    am, bm = a[2] >> (32 - p), b[2] >> (32 - p)
    bext = 0
    n = d
    while n >= 8:
        leaving = bext
        bext = bm & 0xFF
        bm >>= 8
        if leaving or bext & 0x1F:
            bext |= 0x20
        n -= 8
    while n > 0:
        sticky = bext & 0x20
        bext = (bm & 1) << 7 | bext >> 1
        bm >>= 1
        if sticky:
            bext |= 0x20
        n -= 1
    e, s = a[1], a[0]
    if a[0] == b[0]:
        ext = bext
        m = am + bm
        if m >> p:
            sticky = ext & 0x20
            ext = (m & 1) << 7 | ext >> 1
            m >>= 1
            if sticky:
                ext |= 0x20
            e += 1
    else:
        hi, lo = (am, 0), (bm, bext)
        if lo > hi:
            hi, lo = lo, hi
            s = b[0]
        ext = hi[1] - lo[1]
        m = hi[0] - lo[0]
        if ext < 0:
            ext += 256
            m -= 1
        if m == 0 and ext == 0:
            return ZERO, 0
        while not m >> (p - 1):
            m = m << 1 | ext >> 7
            ext = ext << 1 & 0xFF
            e -= 1
        if e <= 0:
            return ZERO, UNDERFLOW
    return legacy_round(m, ext, e, s, p, 0xE0)


def legacy_mul(a, b, p, flags):
    a = legacy_operand(a, p, flags)
    b = legacy_operand(b, p, flags)
    if a[1] == 0 or b[1] == 0:
        return ZERO, 0
    s = a[0] ^ b[0]
    total = a[1] + b[1]
    if total > 384:
        return largest(s, p), OVERFLOW
    if total <= 128:
        return ZERO, UNDERFLOW
    product = (a[2] >> (32 - p)) * (b[2] >> (32 - p))
    top = product >> (p - 8)
    e = total - 128
    if not top >> (p + 7):
        top <<= 1
        e -= 1
    if e <= 0:
        return ZERO, UNDERFLOW
    return legacy_round(top >> 8, top & 0xFF, e, s, p, 0xE0)


def legacy_div(a, b, p, flags):
    a = legacy_operand(a, p, flags)
    b = legacy_operand(b, p, flags)
    if b[1] == 0:
        return largest(a[0], p), DIV0
    if a[1] == 0:
        return ZERO, 0
    s = a[0] ^ b[0]
    d = a[1] - b[1]
    if d >= 128:
        return largest(s, p), OVERFLOW
    if d < -128:
        return ZERO, UNDERFLOW
    num = (a[2] >> (32 - p)) << (p + 7)
    den = b[2] >> (32 - p)
    q, r = divmod(num, den)
    if r:
        q |= 1
    if q >> (p + 7):
        e = d + 129
    else:
        q <<= 1
        e = d + 128
    if e <= 0:
        return ZERO, UNDERFLOW
    return legacy_round(q >> 8, q & 0xFF, e, s, p, 0xFF)


def legacy(op, a, b, p):
    flags = [0]
    if op == "sub":
        b = (b[0] ^ 1, b[1], b[2]) if b[1] else b
        op = "add"
    r, f = {"add": legacy_add, "mul": legacy_mul, "div": legacy_div}[op](a, b, p, flags)
    return r, f | flags[0]


# ---- operands ----

def number(rng, e_low, e_high):
    m = rng.getrandbits(31) | 1 << 31
    pattern = rng.randrange(6)
    if pattern == 1:
        m = (m & ~0xFF) | rng.choice([0x80, 0x7F, 0x81, 0x00, 0xFF])
    elif pattern == 2:
        m = rng.choice([0x80000000, 0xFFFFFFFF, 0xFFFFFF00, 0x80000001, 0xFFFFFF80, 0xC0000000])
    return (rng.getrandbits(1), min(255, max(1, rng.randint(e_low, e_high))), m)


def operands(rng, op, count):
    pairs = []
    for _ in range(count):
        a = number(rng, 96, 160)
        kind = rng.randrange(4)
        if kind == 0:
            b = number(rng, 96, 160)
        elif kind == 1:
            b = number(rng, max(1, a[1] - 2), a[1] + 2)
        elif kind == 2:
            shift = rng.choice([7, 8, 9, 23, 24, 25, 31, 32, 33, 40, 63, 64, 65, 95, 96, 97])
            b = number(rng, a[1] - shift, a[1] - shift)
        else:
            b = (a[0] ^ rng.getrandbits(1), a[1], a[2] ^ rng.getrandbits(3))
        if op == "sqrt":
            b = (0,) + b[1:]
        pairs.append((a, b))
    one = (0, 129, 0x80000000)
    tiny = [(0, 97, 0x80000000), (0, 97, 0xC0000000), (0, 105, 0x80000000), (0, 105, 0x80000001)]
    pairs += [(one, t) for t in tiny] + [(one, (1, t[1], t[2])) for t in tiny]
    pairs += [(one, ZERO), (ZERO, one), (ZERO, ZERO), (one, (1, 129, 0x80000000))]
    pairs += [((0, 255, 0xFFFFFFFF), (0, 255, 0xFFFFFFFF)), ((0, 2, 0x80000000), (1, 2, 0xC0000000))]
    if op in ("add", "sub"):
        # Legacy alignment: a sticky bit from bits leaving the extension, from
        # bits landing below bit 5, passing through bit 5, and kept by a carry.
        pairs += [(one, (0, 113, 0x80008040)), (one, (0, 121, 0x80000081)), (one, (0, 125, 0x80000009)),
                  ((0, 129, 0xFFFFFFFD), (0, 121, 0x80000001))]
    if op in ("mul", "div", "sqrt"):
        big, small = (0, 200, 0x80000000), (0, 60, 0xFFFFFFFF)
        pairs += [(big, big), (small, small), (big, small), (small, big), ((0, 192, 0xFFFFFFFF), (1, 193, 0xFFFFFFFF)),
                  ((0, 64, 0x80000000), (0, 65, 0x80000000)), ((0, 255, 0x80000000), (0, 128, 0xFFFFFFFF)),
                  ((0, 1, 0x80000000), (0, 129, 0x80000001)), ((0, 130, 0x80000000), (0, 3, 0x80000000))]
    if op == "sqrt":
        pairs += [(one, (0, e, m)) for e in (1, 2, 129, 130, 255) for m in (0x80000000, 0xFFFFFFFF, 0xC0000000)]
        pairs += [(one, (1, 129, 0x80000000))]
    return pairs


def row(op, exact_mode, p, a, b):
    if exact_mode:
        r, f = exact(op, a, b, p)
    else:
        r, f = legacy(op, a, b, p)
    def bits(x):
        return "0x%016X" % (x[2] << 32 | x[1] << 8 | x[0])
    return "    {%s, %d, %d, %s, %s, %s, 0x%02X}," % (
        "OP_" + op.upper(), exact_mode, p, bits(a), bits(b), bits(r), f)


def main():
    rng = random.Random(0x51A9)
    print("// Generated by tools/qzap_tables.py; do not edit.")
    print("#pragma once")
    print()
    print("#include \"core/types.h\"")
    print()
    print("namespace qze::emu::qzap_tables {")
    print()
    print("enum TableOp { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_SQRT };")
    print()
    print("// a (op) b, or the square root of b; numbers in the unit's 64-bit form.")
    print("struct Row {")
    print("    TableOp op;")
    print("    bool exact;")
    print("    int precision;")
    print("    u64 a, b, result;")
    print("    u8 flags;")
    print("};")
    print()
    print("inline constexpr Row ROWS[] = {")
    for op in ("add", "sub", "mul", "div", "sqrt"):
        for exact_mode in (1, 0):
            if op == "sqrt" and not exact_mode:
                continue
            for p in (32, 24):
                for a, b in operands(rng, op, 40):
                    print(row(op, exact_mode, p, a, b))
    print("};")
    print()
    print("}  // namespace qze::emu::qzap_tables")


if __name__ == "__main__":
    main()
