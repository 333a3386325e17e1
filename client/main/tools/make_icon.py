#!/usr/bin/env python3
"""Draws the program's icon, the brand mark: a rounded square with a diagonal
violet-to-cyan gradient and a white "H", at the sizes Windows asks for, and
writes it as a .ico file of 32-bit images.

Usage: make_icon.py <out.ico>
"""
import struct
import sys

SIZES = (16, 24, 32, 48, 64, 256)
STOPS = ((0.0, (0x71, 0x5B, 0xFF)), (0.54, (0x31, 0x5B, 0xEF)), (1.0, (0x08, 0xA9, 0xDF)))
SAMPLES = 4  # per axis, for smooth edges

# The mark in units of a 64-unit square: a 58-unit rounded square, corner 17.
SQUARE = (3.0, 61.0)
RADIUS = 17.0
# The letter as three bars.
BARS = ((21.0, 17.0, 28.0, 47.0), (36.0, 17.0, 43.0, 47.0), (21.0, 28.5, 43.0, 35.5))


def gradient(t):
    for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return STOPS[-1][1]


def inside_square(x, y):
    lo, hi = SQUARE
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + RADIUS), hi - RADIUS)
    cy = min(max(y, lo + RADIUS), hi - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def inside_letter(x, y):
    return any(x0 <= x <= x1 and y0 <= y <= y1 for x0, y0, x1, y1 in BARS)


def pixel(size, px, py):
    """Premultiplied coverage averaged over the samples, as straight BGRA."""
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) * 64.0 / size
            y = (py + (sy + 0.5) / SAMPLES) * 64.0 / size
            if not inside_square(x, y):
                continue
            colour = (255, 255, 255) if inside_letter(x, y) else gradient((x + y) / 128.0)
            r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
    n = SAMPLES * SAMPLES
    if a == 0:
        return bytes((0, 0, 0, 0))
    return bytes((round(b / a), round(g / a), round(r / a), round(255 * a / n)))


def image(size):
    rows = [b"".join(pixel(size, x, y) for x in range(size)) for y in range(size)]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = ((size + 31) // 32) * 4
    return header + b"".join(reversed(rows)) + bytes(mask_row * size)


def main():
    images = [image(size) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in zip(SIZES, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
