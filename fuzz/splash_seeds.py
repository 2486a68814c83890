#!/usr/bin/env python3
"""Remakes the splash fuzz seeds (fuzz/splash_corpus): small "QZES" images
that between them use every drawing path: blurred and sliding sprites, a
scaled sprite, the global curve, the highlight band and the fade.

usage: splash_seeds.py FOLDER
"""

import os
import struct
import sys


def image(sprites, curves, duration=64, band=(16, 4, 6), fade=3, global_curve=(0, 0xFF), size=1024):
    """sprites: (width, height, x, y, start, flags, rows of 2-bit levels);
    curves: lists of u16 samples. Bitmaps and samples follow the records."""
    out = bytearray(size)
    out[0:4] = b"QZES"
    out[5] = len(sprites)
    out[6] = len(curves)
    out[7] = band[0]
    struct.pack_into("<HHB", out, 8, duration, band[1], band[2])
    out[13] = fade
    struct.pack_into("<HB", out, 14, *global_curve)
    for i in range(48):
        level, group = i & 15, i >> 4
        struct.pack_into("<H", out, 32 + 2 * i, (level << 8) | ((level * (group + 1)) & 15) << 4 | (15 - level))
    at = 240
    for n, (width, height, x, y, start, flags, rows) in enumerate(sprites):
        struct.pack_into("<HHHHHBB", out, 128 + 12 * n, at, width, height, x, y, start, flags)
        for row in rows:
            for c in range(0, width, 4):
                byte = 0
                for k in range(4):
                    byte |= (row[c + k] if c + k < width else 0) << (6 - 2 * k)
                out[at] = byte
                at += 1
    for n, samples in enumerate(curves):
        struct.pack_into("<HB", out, 224 + 4 * n, at, len(samples))
        for s in samples:
            struct.pack_into("<H", out, at, s)
            at += 2
    assert at <= size
    return bytes(out)


def visible(offset, blur=0, highlight=False):
    return 0x8000 | (0x4000 if highlight else 0) | blur << 11 | (offset & 0x7FF)


def scaled(scale, brightness):
    return 0x8000 | brightness << 11 | scale


def ramp(width, height):
    return [[(x + y) % 4 for x in range(width)] for y in range(height)]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "blurred_slide": image(
            [(24, 6, 300, 236, 2, 0x00, ramp(24, 6)), (12, 4, 600, 240, 0, 0x05, ramp(12, 4))],
            [[visible(-40 + 5 * t, 7 - t % 8, t % 3 == 0) for t in range(16)]]),
        "scaled_global": image(
            [(16, 8, 312, 230, 0, 0x12, ramp(16, 8)), (8, 2, 0, 0, 1, 0x20, ramp(8, 2))],
            [[scaled(64 + 32 * t, t % 16) for t in range(12)], [visible(-3 * t) for t in range(8)],
             [0, 0x1234, visible(5)]],
            global_curve=(2, 1)),
        "fade_and_band": image(
            [(1020, 1, 0, 479, 0, 0x00, [[3] * 1020])], [],
            duration=8, band=(255, 0, 255), fade=31),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
