#!/usr/bin/env python3
"""Writes a 256-character bitmap font for the kits' text screens from a PC
Screen Font (PSF 1 or 2, plain or gzipped).

The screens of the kits' firmware draw 8-pixel-wide glyphs, one byte per
glyph row with the leftmost pixel in bit 7, glyph after glyph: character c
starts at byte c x height. This script picks each character's glyph from the
font by the Unicode character it stands for, through a code page (below), so
that any console font with a Unicode table can be used.

The kits use Debian's console-setup font Lat15-Fixed16 (8 x 16), from the
package console-setup-linux (/usr/share/consolefonts/Lat15-Fixed16.psf.gz).
Its copyright file states that all console fonts are public domain by nature.

usage: make_font.py FONT.psf[.gz] OUT.bin [--page qz] [--height 16]
"""

import argparse
import gzip
import struct
import sys

# The kits' code page: ASCII, ISO 8859-1 from 0xA0, and, in the control
# ranges, line drawing, blocks, arrows and the characters Latin-1 lacks.
QZ_LOW = [
    0x0020, 0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C,  # 00-07
    0x2524, 0x252C, 0x2534, 0x253C, 0x2550, 0x2551, 0x2554, 0x2557,  # 08-0F
    0x255A, 0x255D, 0x2560, 0x2563, 0x2566, 0x2569, 0x256C, 0x2588,  # 10-17
    0x2591, 0x2592, 0x2190, 0x2191, 0x2192, 0x2193, 0x25A0, 0x25CF,  # 18-1F
]
QZ_HIGH = [
    0x20AC, 0x0160, 0x0161, 0x017D, 0x017E, 0x0152, 0x0153, 0x0178,  # 80-87
    0x2018, 0x2019, 0x201C, 0x201D, 0x2013, 0x2014, 0x2026, 0x2022,  # 88-8F
    0x2122, 0x2264, 0x2265, 0x2260, 0x221E, 0x03C0, 0x2248, 0x2261,  # 90-97
    0x2020, 0x2021, 0x2030, 0x25B2, 0x25BC, 0x25C0, 0x25B6, 0x2666,  # 98-9F
]
PAGES = {
    "qz": QZ_LOW + list(range(0x20, 0x7F)) + [0x2592] + QZ_HIGH + list(range(0xA0, 0x100)),
}
REPLACEMENT = 0xFFFD
assert all(len(page) == 256 for page in PAGES.values())


def fail(message):
    sys.exit(f"make_font.py: {message}")


def read_psf(path):
    """Returns (glyph bytes per glyph, height, glyph list, {code point: glyph index})."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
    except (OSError, EOFError, gzip.BadGzipFile) as e:
        fail(f"{path}: {e}")
    if data[:2] == b"\x36\x04":
        if len(data) < 4:
            fail(f"{path}: cut short")
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        header, width, size, has_table, utf8 = 4, 8, height, mode & 2, False
    elif data[:4] == b"\x72\xb5\x4a\x86":
        if len(data) < 32:
            fail(f"{path}: cut short")
        _, header, flags, count, size, height, width = struct.unpack_from("<7I", data, 4)
        has_table, utf8 = flags & 1, True
    else:
        fail(f"{path}: not a PC Screen Font")
    if width != 8:
        fail(f"{path}: glyphs are {width} pixels wide, want 8")
    end = header + count * size
    if len(data) < end:
        fail(f"{path}: cut short")
    glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
    table = {}
    if has_table:
        for index, entry in enumerate(unicode_entries(data[end:], count, utf8)):
            for code in entry:
                table.setdefault(code, index)
    else:
        table = {i: i for i in range(count)}
    return height, glyphs, table


def unicode_entries(table, count, utf8):
    """One list of single code points per glyph; sequences are skipped."""
    entries, position = [], 0
    for _ in range(count):
        codes = []
        if utf8:
            end = table.find(b"\xff", position)
            if end < 0:
                break
            single = table[position:end].split(b"\xfe")[0]
            codes = [ord(c) for c in single.decode("utf-8", "replace")]
            position = end + 1
        else:
            in_sequence = False
            while position + 1 < len(table):
                (code,) = struct.unpack_from("<H", table, position)
                position += 2
                if code == 0xFFFF:
                    break
                if code == 0xFFFE:
                    in_sequence = True
                elif not in_sequence:
                    codes.append(code)
        entries.append(codes)
    return entries


def main():
    parser = argparse.ArgumentParser(description="Writes a 256-character 8-pixel-wide font.")
    parser.add_argument("font")
    parser.add_argument("out")
    parser.add_argument("--page", default="qz", choices=sorted(PAGES))
    parser.add_argument("--height", type=int, default=16)
    args = parser.parse_args()

    height, glyphs, table = read_psf(args.font)
    if height != args.height:
        fail(f"{args.font}: glyphs are {height} rows high, want {args.height}")
    blank = bytes(height)
    out = bytearray()
    for code in PAGES[args.page]:
        index = table.get(code, table.get(REPLACEMENT))
        out += glyphs[index][:height] if index is not None else blank
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
