#!/usr/bin/env python3
"""Draws the tray program's icon: a 256 x 256 RGBA PNG with a transparent surround.

A rounded square in deep blue carries a white ring with a tail (the initial Q) and a small
orange dot for the agent at work. Standard library only, so anyone can redraw it:
    python3 scripts/tray/draw_icon.py tray/resources/quorlan_tray.png
    python3 scripts/tray/draw_icon.py tray/resources/quorlan_tray.ico
The .ico (the Windows program's icon resource) holds the same picture as one 32-bit image,
stored as a bitmap rather than PNG so that every Windows version and Wine read it.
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


def ico(pixels):
    """One 32-bit BGRA image with its AND mask, rows bottom-up, in an icon directory."""
    stride = 1 + SIZE * 4
    rows = [pixels[y * stride + 1:(y + 1) * stride] for y in range(SIZE)]
    colour = bytearray()
    for row in reversed(rows):
        for x in range(SIZE):
            r, g, b, a = row[4 * x:4 * x + 4]
            colour += bytes((b, g, r, a))
    mask_stride = ((SIZE + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(SIZE):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # BITMAPINFOHEADER: the height counts the colour and the mask rows.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + bytes(colour) + bytes(mask)
    # ICONDIR, then one ICONDIRENTRY (a width or height of 256 is written as 0).
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE % 256, SIZE % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icon.py <output.png or output.ico>")
    pixels = render()
    with open(sys.argv[1], "wb") as out:
        out.write(ico(pixels) if sys.argv[1].endswith(".ico") else png(pixels))


if __name__ == "__main__":
    main()
