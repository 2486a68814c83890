#!/usr/bin/env python3
"""Writes the MP3 streams the sound firmware's tests play, into the folder
given: sine tones made with sox, encoded with lame (CBR and VBR, MPEG-1, 2
and 2.5, with and without the LAME tag, ID3v2.3 and ID3v1 tags) and tagged
with ffmpeg (ID3v2.4), plus copies with junk between frames and an ID3v2.4
tag with a footer. Nothing is downloaded; every file comes from a tone."""

import os
import subprocess
import sys
import tempfile

BITRATES = {
    3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],  # MPEG-1
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],  # MPEG-2
    0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],  # MPEG-2.5
}
RATES = [44100, 48000, 32000]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tone(path, rate, channels, seconds, hz=1000):
    # No dither: the same tone every time.
    run("sox", "-D", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path,
        "synth", str(seconds), "sine", str(hz), "gain", "-6")


def lame(wav, mp3, *options):
    run("lame", "--quiet", "--noreplaygain", *options, wav, mp3)


def frame_length(h):
    if h[0] != 0xFF or (h[1] & 0xE6) != 0xE2:
        return 0
    version = (h[1] >> 3) & 3
    index = h[2] >> 4
    rate_index = (h[2] >> 2) & 3
    if version == 1 or index in (0, 15) or rate_index == 3:
        return 0
    rate = RATES[rate_index] >> {3: 0, 2: 1, 0: 2}[version]
    per = 144000 if version == 3 else 72000
    return BITRATES[version][index] * per // rate + ((h[2] >> 1) & 1)


def frames(data):
    """Offsets and lengths of the frames of a tag-free stream."""
    out, at = [], 0
    while at + 4 <= len(data):
        n = frame_length(data[at:at + 4])
        if n == 0:
            break
        out.append((at, n))
        at += n
    return out


def with_junk(data, after_frame, junk):
    at, n = frames(data)[after_frame]
    return data[:at + n] + junk + data[at + n:]


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        def wav(name, rate, channels, seconds):
            path = os.path.join(tmp, name)
            tone(path, rate, channels, seconds)
            return path

        stereo44 = wav("stereo44.wav", 44100, 2, 0.5)  # 22,050 frames
        mono22 = wav("mono22.wav", 22050, 1, 0.5)
        mono11 = wav("mono11.wav", 11025, 1, 0.5)
        stereo48 = wav("stereo48.wav", 48000, 2, 0.25)
        target = lambda name: os.path.join(out, name)

        lame(stereo44, target("cbr.mp3"), "--cbr", "-b", "128")
        lame(stereo44, target("cbr_untagged.mp3"), "-t", "--cbr", "-b", "128")
        lame(stereo44, target("vbr.mp3"), "-V", "4")
        lame(mono22, target("mpeg2.mp3"), "--cbr", "-b", "64")
        lame(mono11, target("mpeg25.mp3"), "--cbr", "-b", "32")
        lame(stereo48, target("cbr48.mp3"), "-t", "--cbr", "-b", "192")
        lame(stereo44, target("id3v23.mp3"), "-t", "--cbr", "-b", "128", "--id3v2-only",
             "--tt", "A tone", "--ta", "Quezal", "--pad-id3v2-size", "300")
        lame(stereo44, target("id3v1.mp3"), "-t", "--cbr", "-b", "128", "--id3v1-only", "--tt", "A tone")
        run("ffmpeg", "-nostdin", "-y", "-i", target("cbr_untagged.mp3"), "-c", "copy", "-write_xing", "0",
            "-id3v2_version", "4", "-metadata", "title=A tone", target("id3v24.mp3"))

    untagged = open(target("cbr_untagged.mp3"), "rb").read()
    junk = bytes((i * 37 + 11) & 0x7F for i in range(100))
    open(target("junk.mp3"), "wb").write(with_junk(untagged, 12, junk))
    open(target("zeros_then_frames.mp3"), "wb").write(bytes(70000) + untagged)

    # The same stream behind an ID3v2.4 tag that has a footer.
    body = b"\0" * 40
    header = b"ID3\x04\x00\x10" + syncsafe(len(body))
    footer = b"3DI\x04\x00\x10" + syncsafe(len(body))
    open(target("id3v24_footer.mp3"), "wb").write(header + body + footer + untagged)


if __name__ == "__main__":
    main()
