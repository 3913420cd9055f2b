#!/usr/bin/env python3
"""Draws the tray program's icon: a 256 x 256 RGBA PNG with a transparent surround.

A rounded square in deep blue carries a white ring with a tail (the initial Q) and a small
orange dot for the agent at work. Standard library only, so anyone can redraw it:
    python3 tray/tools/draw_icon.py tray/resources/quorlan_tray.png
"""
import math
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # supersampling per axis, for smooth edges


def rounded_square(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py)


def shade(x, y):
    """Colour (r, g, b, a) of one sample point, or None outside the icon."""
    if not rounded_square(x, y, 8, 8, 248, 248, 52):
        return None
    # Background: a vertical gradient from light to deep blue.
    t = (y - 8) / 240.0
    r = int(52 + (18 - 52) * t)
    g = int(132 + (68 - 132) * t)
    b = int(212 + (140 - 212) * t)
    colour = (r, g, b, 255)
    ring = math.hypot(x - 120, y - 118)
    if 46 <= ring <= 74 or segment_distance(x, y, 150, 150, 198, 198) <= 14:
        colour = (255, 255, 255, 255)
    if math.hypot(x - 120, y - 118) <= 22:
        colour = (255, 160, 40, 255)
    return colour


def render():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c is not None:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3] > 0:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(alpha)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icon.py <output.png>")
    with open(sys.argv[1], "wb") as out:
        out.write(png(render()))


if __name__ == "__main__":
    main()
