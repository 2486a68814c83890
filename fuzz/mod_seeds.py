#!/usr/bin/env python3
"""Remakes the MOD fuzz seeds (fuzz/mod_parse_corpus): small four-channel
modules, one of 31 and one of 15 instruments, whose rows between them use
every effect, with one-shot and looping samples. Each seed starts with the
byte that the fuzz target reads as play options.

usage: mod_seeds.py FOLDER
"""

import os
import struct
import sys

PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
           302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def module(tag, instruments, orders, patterns):
    """instruments: (sample bytes, finetune, volume, loop start, loop length) with lengths in bytes;
    patterns: lists of 64 rows of four (instrument, period, effect, parameter)."""
    count = 31 if tag else 15
    out = bytearray(b"seed module".ljust(20, b"\0"))
    for i in range(count):
        data, finetune, volume, loop_start, loop_length = instruments[i] if i < len(instruments) else (b"", 0, 0, 0, 2)
        start = loop_start // 2 if tag else loop_start
        out += b"sample".ljust(22, b"\0") + struct.pack(">HBBHH", len(data) // 2, finetune & 15, volume, start,
                                                         max(loop_length // 2, 1))
    out += bytes([len(orders), 0]) + bytes(orders).ljust(128, b"\0")
    out += tag
    for rows in patterns:
        for row in rows:
            for instrument, period, effect, parameter in row:
                out += bytes([(instrument & 0xF0) | (period >> 8), period & 0xFF, (instrument & 15) << 4 | effect,
                              parameter])
    for data, *_ in instruments:
        out += data
    return bytes(out)


def effects_pattern():
    rows = [[(0, 0, 0, 0)] * 4 for _ in range(64)]
    effects = [(0, 0x37), (1, 0x04), (2, 0x04), (3, 0x08), (4, 0x48), (5, 0x12), (6, 0x21), (7, 0x8F), (9, 0x01),
               (0xA, 0x0F), (0xC, 0x30), (0xE, 0x13), (0xE, 0x24), (0xE, 0x31), (0xE, 0x42), (0xE, 0x5F),
               (0xE, 0x72), (0xE, 0x93), (0xE, 0xA2), (0xE, 0xB4), (0xE, 0xC2), (0xE, 0xD1), (0xE, 0xE1),
               (0xF, 0x03), (0xF, 0x90)]
    for n, (effect, parameter) in enumerate(effects):
        rows[n][n & 3] = (1 + (n & 1), PERIODS[(n * 5) % 36], effect, parameter)
    rows[30][0] = (0, 0, 0xE, 0x60)
    rows[31][1] = (0, 0, 0xE, 0x62)
    rows[40][2] = (0, 0, 0xD, 0x16)
    return rows


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    ramp = bytes((i * 8) & 0xFF for i in range(64))
    looped = bytes((i * 37) & 0xFF for i in range(96))
    last = [[(0, 0, 0, 0)] * 4 for _ in range(64)]
    last[0][3] = (2, 428, 0xB, 0x00)
    seeds = {
        "effects.mod": module(b"M.K.", [(ramp, 0, 64, 0, 2), (looped, -3, 40, 32, 48)], [0, 1],
                              [effects_pattern(), last]),
        "old15.mod": module(b"", [(ramp, 2, 50, 8, 32)], [0], [effects_pattern()]),
    }
    options = {"effects.mod": 0x07, "old15.mod": 0x04}
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes([options[name]]) + data)


if __name__ == "__main__":
    main()
