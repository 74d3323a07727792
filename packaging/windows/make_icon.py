"""Draws ziphost's icon, a zipper on a blue tile, and writes it as a Windows .ico with the
sizes Explorer asks for (16 to 256 pixels), each a PNG image drawn at its own size so the
small ones stay sharp. Python's standard library only.

Usage: make_icon.py OUT.ico
"""

import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per pixel and axis: the edges are smoothed by averaging 16 samples

TILE_TOP = (0x3B, 0x82, 0xF6)
TILE_BOTTOM = (0x1E, 0x40, 0xAF)
METAL = (0xF1, 0xF5, 0xF9)
SHADE = (0x0F, 0x24, 0x66)


def in_rounded_box(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """The RGBA colour at a point of the unit square (y grows downwards), or None."""
    if not in_rounded_box(x, y, 0.04, 0.04, 0.96, 0.96, 0.2):
        return None
    # The pull: a tab below the teeth with a slot through it.
    if in_rounded_box(x, y, 0.38, 0.58, 0.62, 0.88, 0.07):
        if in_rounded_box(x, y, 0.46, 0.68, 0.54, 0.8, 0.03):
            return SHADE
        return METAL
    # The teeth: two rows that interlock down the middle, left and right by turns.
    if 0.1 <= y < 0.58:
        row = int((y - 0.1) / 0.08)
        within = (y - 0.1) / 0.08 - row
        if within < 0.7:
            if row % 2 == 0 and 0.36 <= x < 0.54:
                return METAL
            if row % 2 == 1 and 0.46 <= x < 0.64:
                return METAL
    t = y
    return tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))


def draw(size):
    """Rows of RGBA bytes for one size."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                  (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        for i in range(3):
                            total[i] += c[i]
                        total[3] += 1
            covered = total[3]
            if covered:
                row += bytes(round(total[i] / covered) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(255 * covered / SAMPLES ** 2))
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in draw(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An .ico file: the header, one directory entry per image, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = size % 256  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(out):
    with open(out, "wb") as f:
        f.write(ico([(size, png(size)) for size in SIZES]))


if __name__ == "__main__":
    main(sys.argv[1])
