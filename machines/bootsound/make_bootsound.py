#!/usr/bin/env python3
"""Writes the sound firmware's built-in boot sound image ("QZBS") and a C++
source holding its bytes.

The sound is our own: a rising arpeggio in C major played as a small canon
by six wavetable voices (echoes, octaves below, a soft bass), a bell accent
in the middle, a second one just before the end, and a closing C major chord
that rings out for about two seconds. The waveforms and the chord are drawn
here from sums of sines; nothing is read from anywhere.

usage: make_bootsound.py IMAGE.qzbs SOURCE.cpp
"""

import math
import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import image_source  # noqa: E402

# The wavetable chip steps 7,159,090 / (8 x (oscillators + 2)) times a second;
# the boot sound runs it with 24 oscillators.
STEP_RATE = 7159090 / (8 * 26)

FRAMES = 216           # 60 a second: 3.6 s in all
CHORD_FRAME = 100
ACCENT2_FRAME = 96
ACCENT1_INDEX = 48
NOTE_FRAMES = 8
MELODY = [72, 76, 79, 84, 83, 79, 81, 77, 74, 79, 76, 72]   # MIDI notes
ENVELOPE = [72, 110, 120, 112, 100, 88, 74, 60]               # left volume per frame of a note

# Voice flags.
SWAP, HALVE, QUIET, ACCENT = 1, 2, 4, 8
# (start frame, first table index, flags, base frequency) of voices 0-5.
VOICES = [
    (0, 0, 0, 0),              # the tune
    (16, 0, SWAP, 6),          # its echo two notes later, on the right and a little detuned
    (0, 0, HALVE, 0),          # an octave below
    (32, 0, QUIET | SWAP, 0),  # two octaves below, softer, four notes later
    (0, 16, HALVE | SWAP, 0),  # an octave below, two notes ahead
    (0, 0, QUIET | ACCENT, 0), # the bass table, two octaves below; rings the first bell
]

# Wave RAM layout: (address, table size exponent: 256 << size bytes).
CHORD_LEFT = (0x0000, 6)
CHORD_RIGHT = (0x4000, 6)
MELODY_WAVE = (0x8000, 4)
BASS_WAVE = (0x9000, 4)
BELL1 = (0xA000, 4)
BELL2 = (0xB000, 4)
DATA_LENGTH = 0xC000
CYCLES = 32            # cycles of the melodic waveforms in their 4 KB tables
RESOLUTION = 7
CHORD_FREQUENCY = 256  # the chord's 16 KB table plays for about 1.9 s
BELL_FREQUENCY = 2048  # a bell's 4 KB table plays for about 0.24 s


def size_register(table):
    address, size = table
    return (size << 3) | RESOLUTION | (0x40 if address >= 0x10000 else 0)


def pointer_register(table):
    return (table[0] >> 8) & 0xFF


def table_rate(frequency, size):
    """Bytes a second that an oscillator at this frequency reads from a table."""
    return STEP_RATE * frequency / (1 << (16 - size))


def hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def wave_frequency(note_hz):
    """The register value that plays a CYCLES-cycle 4 KB table at note_hz."""
    return round(note_hz * (1 << 24) / (CYCLES * STEP_RATE))


def to_byte(x):
    # 0 ends a sample on the chip, so the quietest byte is 1.
    return max(1, min(255, 128 + round(x)))


def cyclic_wave(harmonics, amplitude):
    out = bytearray()
    length = 4096
    peak = sum(abs(a) for _, a in harmonics)
    for i in range(length):
        t = 2 * math.pi * CYCLES * i / length
        out.append(to_byte(amplitude * sum(a * math.sin(h * t) for h, a in harmonics) / peak))
    return bytes(out)


def one_shot(length, rate, partials, amplitude, attack, decay):
    out = bytearray()
    for i in range(length):
        t = i / rate
        envelope = min(1.0, t / attack) * math.exp(-t / decay)
        x = sum(a * math.sin(2 * math.pi * f * t) for f, a in partials)
        out.append(to_byte(amplitude * envelope * x))
    return bytes(out)


def chord_side(notes):
    rate = table_rate(CHORD_FREQUENCY, CHORD_LEFT[1])
    partials = []
    for note, level in notes:
        f = hz(note)
        partials += [(f, level), (2 * f, 0.25 * level)]
    peak = sum(a for _, a in partials)
    return one_shot(256 << CHORD_LEFT[1], rate, [(f, a / peak) for f, a in partials], 58, 0.01, 0.7)


def bell(note):
    rate = table_rate(BELL_FREQUENCY, BELL1[1])
    f = hz(note)
    partials = [(f, 0.6), (2.76 * f, 0.3), (5.4 * f, 0.1)]
    return one_shot(256 << BELL1[1], rate, partials, 70, 0.002, 0.05)


def wave_data():
    data = bytearray(DATA_LENGTH)
    parts = [
        (CHORD_LEFT, chord_side([(60, 1.0), (64, 0.6), (67, 1.0), (72, 0.8)])),
        (CHORD_RIGHT, chord_side([(60, 0.6), (64, 1.0), (67, 0.8), (72, 1.0), (76, 0.6)])),
        (MELODY_WAVE, cyclic_wave([(1, 1.0), (2, 0.35), (3, 0.15)], 40)),
        (BASS_WAVE, cyclic_wave([(1, 1.0), (3, -0.11), (5, 0.04)], 44)),
        (BELL1, bell(91)),
        (BELL2, bell(84)),
    ]
    for (address, size), samples in parts:
        assert len(samples) == 256 << size and address % len(samples) == 0
        data[address:address + len(samples)] = samples
    return bytes(data)


def tables():
    a, b, c, d = [], [], [], []
    for note in MELODY:
        f = wave_frequency(hz(note))
        for left in ENVELOPE:
            assert left < 128  # 8.8 volumes: a byte of 128 or more wraps below zero
            a.append(f & 0xFF)
            b.append(f >> 8)
            c.append(left)
            d.append(round(left * 0.75))
    return a, b, c, d


def build():
    a, b, c, d = tables()
    n = len(a)
    assert 0 < n < 256 and CHORD_FRAME <= 255
    descriptor = bytearray()
    descriptor += struct.pack("<HBBBBBB", FRAMES, n, 6, 24, CHORD_FRAME, ACCENT2_FRAME, ACCENT1_INDEX)
    descriptor += struct.pack("<HH", BELL_FREQUENCY, BELL_FREQUENCY)
    descriptor += struct.pack("<H", CHORD_FREQUENCY)
    descriptor += bytes([90, 50])  # first bell, left and right
    descriptor += bytes([size_register(MELODY_WAVE), size_register(BASS_WAVE),
                         size_register(BELL1), size_register(BELL2),
                         size_register(CHORD_LEFT), size_register(CHORD_RIGHT)])
    descriptor += bytes([pointer_register(MELODY_WAVE), pointer_register(BASS_WAVE),
                         pointer_register(BELL1), pointer_register(BELL2),
                         pointer_register(CHORD_LEFT), pointer_register(CHORD_RIGHT)])
    descriptor += bytes(v[0] for v in VOICES)
    descriptor += bytes(v[1] for v in VOICES)
    descriptor += bytes(v[2] for v in VOICES)
    descriptor += bytes(v[3] & 0xFF for v in VOICES)
    descriptor += bytes(v[3] >> 8 for v in VOICES)
    descriptor += bytes(a) + bytes(b) + bytes(c) + bytes(d)
    assert len(descriptor) == 58 + 4 * n

    body = bytes(descriptor) + wave_data()
    header = b"QZBS" + struct.pack("<BBHII", 1, 16, len(descriptor), DATA_LENGTH,
                                   zlib.crc32(body) & 0xFFFFFFFF)
    return header + body


def source(image):
    return image_source.cpp_source("machines/bootsound/make_bootsound.py", "cards/SoundFwBoot.h",
                                   "qze::emu::bootsound", "IMAGE", "IMAGE_SIZE", image)


def main(argv):
    return image_source.main(argv, __doc__.split("\n\n")[-1], build, source)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
