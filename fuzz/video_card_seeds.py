#!/usr/bin/env python3
"""Remakes the video card's fuzz seeds (fuzz/video_card_corpus): byte
streams in the fuzz target's own input form that show text, tiles and a
bitmap and then write the memory those lines read while they are shown,
so that the fuzzer starts from lines the card keeps and memory that moves
under them instead of from random registers.

The target's first byte places the band of 48 lines the cards draw (its
value times 432 / 255 is the first line); then it reads one operation byte
at a time (its value modulo 8):
0 a register write (register, value), 1 n x 4 data port writes, 2 an
aperture write (offset low, high, value), 3 n DMA writes, 4 n register
reads, 5 n x 800 + 200 dots of the beam (six frames at most in all),
6 Apple IIe mode on or off, 7 a reset when the next byte is 0xF0 or more.

usage: video_card_seeds.py FOLDER
"""

import os
import sys

FRAME_DOTS = 800 * 525
# The target fills the first 16 KB with noise: palette, maps, font and tiles
# can all stand there.
PALETTE, MAP, FONT, TILES, BITMAP = 0x1000, 0x2000, 0x0000, 0x0000, 0x20000


class Stream:
    def __init__(self, first_line):
        self.out = bytearray([first_line * 255 // 432])

    def reg(self, offset, value):
        self.out += bytes([0, offset, value & 0xFF])

    def reg16(self, offset, value):
        self.reg(offset, value)
        self.reg(offset + 1, value >> 8)

    def port(self, at, payload):
        """Data port writes from `at`, padded to the target's groups of 4."""
        self.reg(56, at)
        self.reg(57, at >> 8)
        self.reg(58, at >> 16)
        payload = bytes(payload) + bytes(-len(payload) % 4)
        for i in range(0, len(payload), 255 * 4):
            part = payload[i:i + 255 * 4]
            self.out += bytes([1, len(part) // 4]) + part

    def dots(self, n):
        while n > 0:
            count = min(255, max(0, n - 200) // 800)
            self.out += bytes([5, count])
            n -= 200 + 800 * count

    def frames(self, n):
        self.dots(FRAME_DOTS * n)


def text():
    s = Stream(100)
    s.reg16(10, PALETTE >> 8)
    s.reg16(17, MAP >> 8)
    s.reg16(19, FONT >> 8)
    s.reg(16, 0x80)  # blinking text
    s.reg(0, 0x03)
    s.frames(2)
    s.dots(FRAME_DOTS // 3)
    s.port(FONT + ord("A") * 16, [0xFF, 0x81, 0x81, 0xFF])
    s.port(FONT + 0xF3 * 16 + 9, [0x5A])
    s.port(MAP + 2 * 900, [ord("Q"), 0x9E])
    s.frames(2)
    return bytes(s.out)


def tiles():
    s = Stream(40)
    s.reg16(10, PALETTE >> 8)
    s.reg16(17, MAP >> 8)
    s.reg16(19, TILES >> 8)
    s.reg(16, 2)
    s.reg(0, 0x03)
    s.port(MAP + 3 * 64, [100, 0] * 32)  # map row 3, lines 48-63, shows tile 100
    s.frames(2)
    s.dots(FRAME_DOTS // 4)
    s.port(TILES + 100 * 32, bytes(range(256)))
    s.port(TILES + 700 * 32, bytes(range(255, -1, -1)))
    s.frames(2)
    return bytes(s.out)


def bitmap():
    s = Stream(200)
    s.reg16(10, PALETTE >> 8)
    s.reg16(33, BITMAP >> 8)
    s.reg(32, 6)
    s.reg16(37, 40)
    s.reg16(39, 13)
    s.reg(0, 0x05)
    s.port(BITMAP + 10 * 1024, bytes(range(256)))
    s.frames(2)
    s.dots(FRAME_DOTS // 2)
    for row in (0, 57, 131, 260, 479):
        s.port(BITMAP + row * 1024 + 60, [0x11, 0x2E, 0xC3, 0x04])
        s.dots(60 * 800)
    s.frames(1)
    return bytes(s.out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, seed in [("text", text()), ("tiles", tiles()), ("bitmap", bitmap())]:
        assert len(seed) <= 0x4000, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
