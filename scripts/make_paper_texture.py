#!/usr/bin/env python3
"""Writes data/effects/textures/paper.png: the woven-paper texture of the "Paper" effect.

64 x 64 grey RGB, a soft weave of two crossing sine patterns with a faint diagonal grain,
bright (around 0.8-1.0) so that multiplying a picture by it darkens it only a little.

    python3 scripts/make_paper_texture.py [output.png]
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 64


def value(x, y):
    weave = 0.5 + 0.25 * math.sin(2 * math.pi * x / 8) * math.sin(2 * math.pi * y / 8)
    grain = 0.5 + 0.5 * math.sin(2 * math.pi * (x + y) / 16)
    return int(round(255 * (0.78 + 0.14 * weave + 0.06 * grain)))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else
               Path(__file__).resolve().parent.parent / "data/effects/textures/paper.png")
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            v = value(x, y)
            row += [v, v, v]
        rows.append(row)
    out.write_bytes(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
