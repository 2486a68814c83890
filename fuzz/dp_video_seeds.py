#!/usr/bin/env python3
"""Remakes the video module's fuzz seeds (fuzz/dp_video_corpus): command
streams in the fuzz target's own input form that make objects and draw,
so that the fuzzer starts from the drawing commands and the layers, sprites
and palette a program shows instead of from random records, and from
memory written under lines the module keeps while they are shown.

The target's first byte places the band of 48 lines the modules draw (its
value times 432 / 255 is the first line); then it reads one operation byte
at a time (its value modulo 7):
0 a command record (type index, length, tag, flags, then the payload),
1 n x 8 data port writes, 2 n x 8 data port reads, 3 a module register
write, 4 n x 4 + 1 beam lines (six frames at most in all), 5 a drain of
the reply ring, 6 a reset when the next byte is 0xF0 or more.

usage: dp_video_seeds.py FOLDER
"""

import os
import struct
import sys

# The target's table of command types; a record names its type by index.
TYPES = [0, 1, 2, 3, 4, 5, 6, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24,
         ord(" "), ord("!"), ord("0"), ord("1"), ord("@"), ord("A"), ord("B"), ord("C"), ord("D"),
         ord("P"), ord("p"), 0xF0]

CREATE, DELETE, WRITE_OBJECT, FILL = 16, 17, 19, 22
SURFACE, DESCRIBE, WRITE_RECT, READ_RECT = ord(" "), ord("!"), ord("0"), ord("1")
FILL_RECT, COPY, BLIT, LINE, TEXT, WAIT = ord("@"), ord("A"), ord("B"), ord("C"), ord("D"), ord("P")

ZERO, IN_WINDOW = 1, 2
# The line of the beam an input starts at: 21 ms after the beam starts over.
START_LINE = 136


class Stream:
    def __init__(self, first_line=96):
        self.out = bytearray([first_line * 255 // 432])
        self.tag = 0

    def record(self, kind, payload):
        assert len(payload) < 253
        self.tag = (self.tag + 1) & 0xFF
        self.out += bytes([0, TYPES.index(kind), len(payload), self.tag, 0]) + payload

    def data(self, payload):
        """Data port writes, padded to the target's groups of 8."""
        payload = bytes(payload) + bytes(-len(payload) % 8)
        for at in range(0, len(payload), 255 * 8):
            part = payload[at:at + 255 * 8]
            self.out += bytes([1, len(part) // 8]) + part

    def reads(self, count):
        self.out += bytes([2, (count + 7) // 8])

    def reg(self, offset, value):
        self.out += bytes([3, offset, value & 0xFF])

    def reg16(self, offset, value):
        self.reg(offset, value)
        self.reg(offset + 1, value >> 8)

    def lines(self, n):
        while n > 0:
            step = min(n, 255 * 4 + 1)
            self.out += bytes([4, (step - 1) // 4])
            n -= step

    def frames(self, n):
        self.lines(525 * n)

    def drain(self):
        self.out += bytes([5])

    # Commands.
    def create(self, ident, size, flags=0):
        self.record(CREATE, struct.pack("<HIB", ident, size, flags))

    def fill(self, ident, offset, count, a, b):
        self.record(FILL, struct.pack("<HII", ident, offset, count) + bytes([2, a, b]))

    def write(self, ident, offset, payload):
        self.record(WRITE_OBJECT, struct.pack("<HII", ident, offset, len(payload)))
        self.data(payload)

    def surface(self, ident, width, height, depth, flags=0):
        self.record(SURFACE, struct.pack("<HHHBB", ident, width, height, depth, flags))


def palette(stream, ident):
    stream.create(ident, 512, ZERO)
    stream.write(ident, 0, b"".join(struct.pack("<H", (i * 0x135) & 0xFFF) for i in range(256)))
    stream.reg16(10, ident)


def drawn_bitmap():
    """An 8-bit surface on layer A, filled, lined, copied, blitted and written on."""
    s = Stream()
    palette(s, 3)
    s.surface(1, 640, 480, 3)
    s.record(FILL_RECT, struct.pack("<6H", 1, 20, 10, 300, 200, 0x42))
    s.record(LINE, struct.pack("<H4hH", 1, 0, 479, 639, 0, 0x17))
    s.record(LINE, struct.pack("<H4hH", 1, -20, 5, 700, 400, 0x99))
    s.create(2, 4096, ZERO)
    s.fill(2, ord("A") * 16, 48, 0x81, 0x7E)
    s.record(TEXT, struct.pack("<H2hHBBHHB", 1, 40, 300, 2, 16, 0, 0x0F, 0x01, 5) + b"ABCAB")
    s.record(TEXT, struct.pack("<H2hHBBHHB", 1, -4, 470, 2, 12, 1, 0x30, 0, 3) + b"CBA")
    s.record(COPY, struct.pack("<8H", 1, 20, 10, 1, 200, 250, 64, 32))
    s.surface(4, 16, 8, 1)
    s.record(WRITE_RECT, struct.pack("<5H", 4, 0, 0, 16, 8))
    s.data(bytes([0xF0, 0x0F, 0xAA, 0x55] * 4))
    s.record(BLIT, struct.pack("<8HBxHHH", 4, 0, 0, 1, 500, 100, 16, 8, 8 | 4, 0, 0xEE, 0x11))
    s.reg(16, 6)
    s.reg16(17, 1)
    s.reg(0, 0x03)
    s.frames(2)
    s.drain()
    return bytes(s.out)


def text_objects(stream):
    """An 80-column map of "A" (object 5) and a font (object 2)."""
    stream.create(5, 4800, ZERO)
    stream.fill(5, 0, 4800, ord("A"), 0x1F)
    stream.create(2, 4096, ZERO)
    stream.fill(2, 0, 4096, 0x3C, 0x66)


def text_layers():
    """Text on layer A and 40-column blinking text on layer B, scrolled."""
    s = Stream()
    palette(s, 3)
    text_objects(s)
    s.write(5, 160, b"QZ\x9e\xb4" * 8)
    s.create(6, 2400, ZERO)
    s.fill(6, 0, 2400, ord("B"), 0xA2)
    s.reg(16, 0)
    s.reg16(17, 5)
    s.reg16(19, 2)
    s.reg16(21, 13)
    s.reg16(23, 37)
    s.reg(25, 3)
    s.reg(32, 1 | 0x80)
    s.reg16(33, 6)
    s.reg16(35, 2)
    s.reg16(39, 470)
    s.reg(1, 7)
    s.reg(0, 0x07)
    s.frames(3)
    s.drain()
    s.reg16(21, 600)
    s.frames(1)
    return bytes(s.out)


def tiles_and_sprites():
    """A tile layer of 16 x 16 tiles under sprites that collide, in both resolutions."""
    s = Stream()
    palette(s, 3)
    s.create(7, 8192, ZERO)
    s.fill(7, 0, 8192, 0x05, 0x1C)
    s.create(8, 16 * 1024)
    s.fill(8, 0, 16 * 1024, 0x1F, 0xE2)
    s.reg(16, 2 | 0x08 | 0x20 | 0x40)
    s.reg16(17, 7)
    s.reg16(19, 8)
    s.reg16(21, 1000)
    s.create(30, 512, ZERO | IN_WINDOW)
    s.write(30, 0, bytes([0x00, 0x00, 100, 0x80, 40, 0, 3 << 2 | 0x10, 0x50,
                          0x00, 0x80, 50, 0x00, 20, 0, 2 << 2 | 0x30, 0x13]))
    s.create(31, 4096)
    s.fill(31, 0, 4096, 0x3C, 0x0F)
    s.reg16(12, 30)
    s.reg16(64, 31)
    s.reg(14, 1)
    s.reg(4, 7)
    s.reg(0, 0x0B)
    s.frames(2)
    s.reg(5, 0xFF)
    s.reg(14, 0)
    s.frames(1)
    s.drain()
    return bytes(s.out)


def rectangles_and_frames():
    """A 4-bit surface written and read back by DMA, described, mapped, shown
    on a bitmap layer, with frame waits and the splash tried on the way."""
    s = Stream()
    palette(s, 3)
    s.surface(9, 512, 480, 2, ZERO)
    s.record(WRITE_RECT, struct.pack("<5H", 9, 8, 4, 16, 4))
    s.data(bytes(range(0x10, 0x30)))
    s.record(READ_RECT, struct.pack("<5H", 9, 8, 4, 16, 4))
    s.reads(32)
    s.record(DESCRIBE, struct.pack("<H", 9))
    s.record(23, struct.pack("<H", 9))
    s.record(FILL_RECT, struct.pack("<6H", 9, 100, 100, 200, 50, 0xA))
    s.reg(16, 4)
    s.reg16(17, 9)
    s.reg(0, 0x03)
    s.record(WAIT, b"")
    s.record(WAIT, b"")
    s.frames(1)
    s.drain()
    s.reg16(66, 9)
    s.reg(9, 1)
    s.frames(2)
    s.record(DELETE, struct.pack("<H", 9))
    s.frames(1)
    s.drain()
    return bytes(s.out)


def shown_and_kept(stream, mode, map_id, font_id, line):
    """Layer A alone shows its objects in `mode`; two frames on, its lines are
    kept, and the beam runs on to `line` of the next frame."""
    stream.reg16(17, map_id)
    stream.reg16(19, font_id)
    stream.reg(16, mode)
    stream.reg(0, 0x03)
    stream.frames(2)
    stream.lines(525 - START_LINE + line)


def text_written_while_shown():
    """Font rows, then map entries across a row of text in the band, each
    written just above the band while the lines that show it are kept, so
    that the frame it lands in shows it."""
    s = Stream(96)
    palette(s, 3)
    text_objects(s)
    shown_and_kept(s, 0, 5, 2, 40)
    s.write(2, ord("A") * 16 + 3, bytes([0xFF, 0x81, 0x81, 0xFF]))
    s.write(2, 0xF3 * 16 + 9, b"\x5a")
    # Two frames on, lines in both back frames were kept since.
    s.frames(2)
    s.write(5, 2 * (80 * 7 + 10), bytes([0xF3, 0x2E, ord("Q"), 0x9E]))
    s.write(5, 2 * (80 * 8 + 77), bytes([ord("Z"), 0x4B]))
    s.frames(1)
    return bytes(s.out)


def tiles_written_while_shown():
    """Tile pixels, one far into the tile set, then a map entry in the band,
    each written just above the band while the lines that show it are kept."""
    s = Stream(40)
    palette(s, 3)
    s.create(7, 2048, ZERO)
    s.write(7, 3 * 64, struct.pack("<32H", *[100] * 32))  # map row 3, lines 48-63
    s.write(7, 4 * 64 + 20, struct.pack("<2H", 700, 100 | 0xC00))  # row 4, lines 64-79
    s.create(8, 32 * 1024, ZERO)
    s.fill(8, 0, 32 * 1024, 0x1F, 0xE2)
    shown_and_kept(s, 2, 7, 8, 10)
    s.write(8, 100 * 32, bytes(range(32)))
    s.write(8, 700 * 32, bytes(range(32, 0, -1)))
    s.frames(2)
    s.write(7, 5 * 64 + 30, struct.pack("<H", 700))  # row 5, lines 80-95
    s.frames(1)
    return bytes(s.out)


def bitmap_drawn_while_shown():
    """A scrolled 8-bit bitmap whose rows in the band are written and drawn on,
    then a palette entry they show, each just above the band while the lines
    that show it are kept."""
    s = Stream(200)
    palette(s, 3)
    s.surface(1, 640, 480, 3, ZERO)
    s.reg16(21, 40)
    s.reg16(23, 13)  # lines 199-246 show rows 212-259
    shown_and_kept(s, 6, 1, 0, 150)
    s.record(WRITE_RECT, struct.pack("<5H", 1, 60, 220, 8, 2))
    s.data(bytes([0x11, 0x2E, 0xC3, 0x04] * 4))
    s.record(FILL_RECT, struct.pack("<6H", 1, 0, 230, 640, 3, 0x42))
    s.record(LINE, struct.pack("<H4hH", 1, 0, 215, 639, 245, 0x99))
    s.frames(2)
    s.write(3, 2 * 0x42, b"\x34\x02")
    s.frames(1)
    return bytes(s.out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, seed in [("drawn_bitmap", drawn_bitmap()), ("text_layers", text_layers()),
                       ("tiles_and_sprites", tiles_and_sprites()), ("rectangles_and_frames", rectangles_and_frames()),
                       ("text_written_while_shown", text_written_while_shown()),
                       ("tiles_written_while_shown", tiles_written_while_shown()),
                       ("bitmap_drawn_while_shown", bitmap_drawn_while_shown())]:
        assert len(seed) <= 0x4000, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
