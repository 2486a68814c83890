#!/usr/bin/env python3
"""Writes the video card's built-in splash image ("QZES") and a C++ source
holding its bytes.

The picture is our own: a quetzal perched inside a ring, zooming in from the
distance, then the word QUEZAL sliding in from the left with a motion blur,
EMULATOR from the right, a rule that focuses beneath it, a highlight band
sweeping across and a fade to black. Everything is drawn here from shapes and
a small stroke font; no artwork is read from anywhere.

usage: make_splash.py IMAGE.qzes SOURCE.cpp
"""

import math
import os
import struct
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import image_source  # noqa: E402

DURATION = 300
FADE_SHIFT = 5              # the last 32 frames fade out
BAND_WIDTH = 40
BAND_START = 100
BAND_SPEED = 8
NO_GLOBAL_CURVE = 0xFF

# Colour table: background, then 16 intensities for each group.
BACKGROUND = (0x0, 0x1, 0x3)
GROUP_TARGETS = {
    0x00: (0x2, 0xD, 0x8),  # quetzal green
    0x10: (0xF, 0xF, 0xD),  # highlight
    0x20: (0xE, 0x2, 0x3),  # breast red
}


def colour_table():
    table = []
    for group in (0x00, 0x10, 0x20):
        target = GROUP_TARGETS[group]
        for i in range(16):
            r, g, b = (round(bg + (t - bg) * i / 15) for bg, t in zip(BACKGROUND, target))
            table.append((r << 8) | (g << 4) | b)
    return table


class Bitmap:
    """A sprite bitmap of 2-bit levels (0-3)."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.levels = [[0] * width for _ in range(height)]

    def pack(self):
        out = bytearray()
        for row in self.levels:
            for c in range(0, self.width, 4):
                byte = 0
                for k in range(4):
                    v = row[c + k] if c + k < self.width else 0
                    byte |= v << (6 - 2 * k)
                out.append(byte)
        return bytes(out)


def render(width, height, value_at, samples):
    """Supersamples value_at(x, y) -> 0..3 into a bitmap of levels."""
    bm = Bitmap(width, height)
    step = 1.0 / samples
    offsets = [(i + 0.5) * step for i in range(samples)]
    n = samples * samples
    for y in range(height):
        row = bm.levels[y]
        for x in range(width):
            total = 0
            for dy in offsets:
                for dx in offsets:
                    total += value_at(x + dx, y + dy)
            row[x] = min(3, round(total / n))
    return bm


# ---- the emblem ----

def in_ellipse(x, y, cx, cy, rx, ry, angle=0.0):
    dx, dy = x - cx, y - cy
    if angle:
        c, s = math.cos(angle), math.sin(angle)
        dx, dy = dx * c + dy * s, -dx * s + dy * c
    return (dx / rx) ** 2 + (dy / ry) ** 2 <= 1.0


def bezier_stroke(p0, p1, p2, width0, width1, steps=24):
    """Discs along a quadratic Bezier stroke that tapers from width0 to width1."""
    discs = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        bx = u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0]
        by = u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]
        discs.append((bx, by, (width0 + (width1 - width0) * t) ** 2))
    w = max(width0, width1)
    box = (min(d[0] for d in discs) - w, max(d[0] for d in discs) + w,
           min(d[1] for d in discs) - w, max(d[1] for d in discs) + w)
    return box, discs


def in_stroke(x, y, stroke):
    (x0, x1, y0, y1), discs = stroke
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    return any((x - bx) ** 2 + (y - by) ** 2 <= w2 for bx, by, w2 in discs)


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (x - q[0]) * (p[1] - q[1]) - (p[0] - q[0]) * (y - q[1])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


EMBLEM = 160
CENTRE = EMBLEM / 2
TAIL_UPPER = bezier_stroke((74, 100), (58, 136), (16, 150), 6, 1.5)
TAIL_LOWER = bezier_stroke((82, 104), (76, 142), (40, 157), 5, 1.2)


def bird_body(x, y):
    """The green bird, ring and branch: 3 lit, 2 the shaded wing."""
    r = math.hypot(x - CENTRE, y - CENTRE)
    if 68 <= r <= 75:
        return 3
    if 108 <= y <= 113 and 34 <= x <= 134:
        return 2
    if in_ellipse(x, y, 101, 45, 2.6, 2.6):
        return 0  # the eye
    if in_triangle(x, y, (109, 41), (124, 48), (109, 53)):
        return 2  # beak
    if in_ellipse(x, y, 77, 76, 11, 24, -0.35):
        return 2  # wing
    if in_ellipse(x, y, 98, 48, 13, 13) or in_ellipse(x, y, 84, 78, 20, 31, -0.3):
        return 3
    if in_ellipse(x, y, 90, 37, 11, 4.5, -0.6):
        return 3  # crest
    if in_stroke(x, y, TAIL_UPPER):
        return 3
    if in_stroke(x, y, TAIL_LOWER):
        return 2
    return 0


def bird_breast(x, y):
    if in_ellipse(x, y, 84, 78, 20, 31, -0.3) and in_ellipse(x, y, 95, 86, 11, 21, -0.2):
        return 3
    return 0


# ---- the stroke font ----

GLYPHS = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
}


def glyph_segments(rows):
    """Segments joining the centres of neighbouring lit cells."""
    lit = {(c, r) for r, line in enumerate(rows) for c, ch in enumerate(line) if ch == "#"}
    segs = []
    for (c, r) in lit:
        for dc, dr in ((1, 0), (0, 1)):
            if (c + dc, r + dr) in lit:
                segs.append(((c, r), (c + dc, r + dr)))
        for dc in (1, -1):
            if (c + dc, r + 1) in lit and (c + dc, r) not in lit and (c, r + 1) not in lit:
                segs.append(((c, r), (c + dc, r + 1)))
        segs.append(((c, r), (c, r)))
    return segs


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def text_bitmap(text, cell, gap, radius=0.5):
    """Renders text in strokes of the given radius (in cell units)."""
    advance = 5 * cell + gap
    width = len(text) * advance - gap
    height = 7 * cell
    placed = []
    for i, ch in enumerate(text):
        # Each cell keeps only the segments that can reach it.
        near = {}
        for a, b in glyph_segments(GLYPHS[ch]):
            for c in range(min(a[0], b[0]) - 1, max(a[0], b[0]) + 2):
                for r in range(min(a[1], b[1]) - 1, max(a[1], b[1]) + 2):
                    near.setdefault((c, r), []).append((a, b))
        placed.append((i * advance, near))

    def value_at(x, y):
        for left, near in placed:
            if not (left <= x < left + 5 * cell):
                continue
            gx = (x - left) / cell - 0.5
            gy = y / cell - 0.5
            for a, b in near.get((round(gx), round(gy)), ()):
                if segment_distance(gx, gy, a, b) <= radius:
                    return 3
            return 0
        return 0

    return render(width, height, value_at, 3)


def rule_bitmap(width, height):
    bm = Bitmap(width, height)
    for row in bm.levels:
        for x in range(width):
            row[x] = 3
    return bm


# ---- curves ----

def ease_out(t):
    return 1 - (1 - t) ** 3


def slide_curve(frames=56, distance=340, max_blur=6):
    """Offset from -distance to 0 with the blur easing off; then at rest."""
    out = []
    for i in range(frames):
        t = ease_out(i / frames)
        offset = -round(distance * (1 - t))
        blur = round(max_blur * (1 - t))
        out.append(0x8000 | (blur << 11) | (offset & 0x7FF))
    return out


def zoom_curve(frames=64):
    """Scale from 1/8 size up to full with the brightness rising."""
    out = []
    for i in range(frames):
        t = ease_out(i / frames)
        scale = max(256, min(0x7FF, round(2047 - (2047 - 256) * t)))
        bright = min(15, round(15 * t))
        out.append(0x8000 | (bright << 11) | scale)
    return out


def focus_curve(frames=40):
    """In place, the blur easing from 7 to 0, lit in the highlight colour."""
    out = []
    for i in range(frames):
        blur = round(7 * (1 - i / frames))
        out.append(0x8000 | 0x4000 | (blur << 11))
    return out


# ---- the image ----

def build():
    body = render(EMBLEM, EMBLEM, bird_body, 2)
    breast = render(EMBLEM, EMBLEM, bird_breast, 2)
    title = text_bitmap("QUEZAL", 9, 12)
    subtitle = text_bitmap("EMULATOR", 4, 8)
    rule = rule_bitmap(320, 3)

    emblem_x, emblem_y = (640 - EMBLEM) // 2, 40
    title_y = 230
    rule_y = title_y + title.height + 18
    subtitle_y = rule_y + 18

    def centred(bm):
        return (640 - bm.width) // 2

    scaled, right, red = 0x02, 0x01, 0x04
    # (bitmap, x, y, start frame, flags with the curve index in bits 4-5)
    sprites = [
        (body, emblem_x, emblem_y, 0, scaled | (1 << 4)),
        (breast, emblem_x, emblem_y, 0, scaled | red | (1 << 4)),
        (title, centred(title), title_y, 50, 0 << 4),
        (rule, centred(rule), rule_y, 95, 2 << 4),
        (subtitle, centred(subtitle), subtitle_y, 80, right | red | (0 << 4)),
    ]
    curves = [slide_curve(), zoom_curve(), focus_curve()]

    image = bytearray(240)
    image[0:4] = b"QZES"
    image[5] = len(sprites)
    image[6] = len(curves)
    image[7] = BAND_WIDTH
    struct.pack_into("<HHBBHB", image, 8, DURATION, BAND_START, BAND_SPEED, FADE_SHIFT, 0,
                     NO_GLOBAL_CURVE)
    for i, c in enumerate(colour_table()):
        struct.pack_into("<H", image, 32 + 2 * i, c)

    for i, (bm, x, y, start, flags) in enumerate(sprites):
        assert bm.width < 1024
        struct.pack_into("<HHHHHBB", image, 128 + 12 * i, len(image), bm.width, bm.height, x, y,
                         start, flags)
        image += bm.pack()
    for i, samples in enumerate(curves):
        assert len(samples) < 256
        struct.pack_into("<HBB", image, 224 + 4 * i, len(image), len(samples), 0)
        image += struct.pack("<%dH" % len(samples), *samples)
    assert len(image) <= 0x10000
    return bytes(image)


def source(image):
    return image_source.cpp_source("machines/splash/make_splash.py", "cards/Splash.h",
                                   "qze::emu::splash_rom", "DATA", "SIZE", image)


def main(argv):
    return image_source.main(argv, __doc__.split("\n\n")[-1], build, source)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
