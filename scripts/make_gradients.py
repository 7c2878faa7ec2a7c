#!/usr/bin/env python3
"""Writes data/effects/textures/gradients.png: the gradients of the gradient-colouring effect.

One gradient per pixel row, 256 pixels wide, dark end on the left (what a black input pixel
turns into) and bright end on the right. The effect loads the rows bottom first, so the first
gradient below is the picture's bottom row, the one the effect uses at value 0.

    python3 scripts/make_gradients.py [output.png]
"""
import struct
import sys
import zlib
from pathlib import Path

WIDTH = 256

# Each gradient: colour stops (position 0-1, (r, g, b) 0-255), in the effect's value order.
GRADIENTS = [
    ("fire", [(0.0, (0, 0, 0)), (0.35, (180, 20, 0)), (0.7, (255, 170, 0)), (1.0, (255, 255, 230))]),
    ("ice", [(0.0, (0, 0, 20)), (0.4, (0, 60, 170)), (0.75, (90, 200, 255)), (1.0, (240, 255, 255))]),
    ("sepia", [(0.0, (30, 15, 5)), (0.5, (140, 95, 55)), (1.0, (250, 235, 200))]),
    ("night vision", [(0.0, (0, 10, 0)), (0.6, (40, 200, 40)), (1.0, (210, 255, 190))]),
    ("thermal", [(0.0, (0, 0, 60)), (0.25, (120, 0, 160)), (0.5, (230, 30, 60)),
                 (0.75, (255, 170, 0)), (1.0, (255, 255, 160))]),
    ("rainbow", [(0.0, (255, 0, 0)), (0.2, (255, 200, 0)), (0.4, (40, 220, 40)),
                 (0.6, (0, 200, 230)), (0.8, (40, 40, 255)), (1.0, (220, 0, 220))]),
    ("negative", [(0.0, (255, 255, 255)), (1.0, (0, 0, 0))]),
    ("duotone", [(0.0, (40, 0, 90)), (1.0, (255, 200, 60))]),
    ("mint", [(0.0, (0, 40, 40)), (0.5, (40, 180, 140)), (1.0, (220, 255, 230))]),
    ("sunset", [(0.0, (20, 0, 50)), (0.4, (200, 40, 90)), (0.8, (255, 150, 60)), (1.0, (255, 240, 170))]),
    ("poster", [(0.0, (20, 20, 60)), (0.33, (20, 20, 60)), (0.34, (220, 40, 40)), (0.66, (220, 40, 40)),
                (0.67, (250, 230, 120)), (1.0, (250, 230, 120))]),
    ("grey", [(0.0, (0, 0, 0)), (1.0, (255, 255, 255))]),
]


def colour_at(stops, x):
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if x <= p1:
            f = 0.0 if p1 == p0 else (x - p0) / (p1 - p0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return stops[-1][1]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "data/effects/textures/gradients.png"
    rows = []
    for _, stops in reversed(GRADIENTS):  # PNG rows run top first; the effect reads bottom first
        pixels = [colour_at(stops, i / (WIDTH - 1)) for i in range(WIDTH)]
        raw = bytes(c for p in pixels for c in p)
        # Filter "Sub": each byte minus the one three to its left (smooth rows pack small).
        sub = bytes((raw[i] - (raw[i - 3] if i >= 3 else 0)) & 0xFF for i in range(len(raw)))
        rows.append(b"\x01" + sub)
    header = struct.pack(">IIBBBBB", WIDTH, len(GRADIENTS), 8, 2, 0, 0, 0)  # 8-bit RGB
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(png)
    print(f"{out}: {len(GRADIENTS)} gradients, {len(png)} bytes")


if __name__ == "__main__":
    main()
