#!/usr/bin/env python3
"""Deterministic synthetic media for the benchmark corpus (standard library only).

  gen_media.py bmp OUT   -- 1024x768 24-bit picture: smooth gradients, soft
                            shapes and mild noise, like a downscaled photo
  gen_media.py wav OUT   -- 8 s of 16-bit stereo PCM at 44.1 kHz: chords with
                            envelopes, vibrato and a little noise
"""
import math
import random
import struct
import sys


def bmp(path):
    w, h = 1024, 768
    rng = random.Random(1234)
    blobs = [(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(40, 220),
              [rng.uniform(-90, 90) for _ in range(3)]) for _ in range(24)]
    row_size = (w * 3 + 3) & ~3
    rows = []
    for y in range(h):
        row = bytearray(row_size)
        for x in range(w):
            # Sky-to-ground gradient.
            base = [110 + 90 * y / h, 140 + 60 * math.sin(x / 310.0), 200 - 120 * y / h]
            for bx, by, br, col in blobs:
                dx, dy = x - bx, y - by
                d2 = (dx * dx + dy * dy) / (br * br)
                if d2 < 4.0:
                    f = math.exp(-d2)
                    base[0] += col[0] * f
                    base[1] += col[1] * f
                    base[2] += col[2] * f
            n = rng.gauss(0, 2.5)
            o = x * 3
            # BMP stores blue, green, red.
            row[o] = max(0, min(255, int(base[2] + n)))
            row[o + 1] = max(0, min(255, int(base[1] + n)))
            row[o + 2] = max(0, min(255, int(base[0] + n)))
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))  # bottom-up
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def wav(path):
    rate, seconds = 44100, 8
    rng = random.Random(99)
    notes = [220.0, 277.18, 329.63, 440.0, 246.94, 311.13, 369.99, 493.88]
    frames = bytearray()
    for i in range(rate * seconds):
        t = i / rate
        chord = int(t / 1.0) % 2
        env = 0.5 + 0.5 * math.exp(-3.0 * (t % 1.0))
        vib = 1.0 + 0.003 * math.sin(2 * math.pi * 5.0 * t)
        left = right = 0.0
        for k, f in enumerate(notes[chord * 4:chord * 4 + 4]):
            s = math.sin(2 * math.pi * f * vib * t) / (k + 1.5)
            left += s * (1.0 if k % 2 == 0 else 0.6)
            right += s * (0.6 if k % 2 == 0 else 1.0)
        left = left * env * 9000 + rng.gauss(0, 30)
        right = right * env * 9000 + rng.gauss(0, 30)
        frames += struct.pack("<hh", max(-32768, min(32767, int(left))),
                              max(-32768, min(32767, int(right))))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ",
                         16, 1, 2, rate, rate * 4, 4, 16, b"data", len(frames))
    with open(path, "wb") as f:
        f.write(header + frames)


if __name__ == "__main__":
    {"bmp": bmp, "wav": wav}[sys.argv[1]](sys.argv[2])
