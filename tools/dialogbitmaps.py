#!/usr/bin/env python3
"""Draws the crash dialogs' bitmaps as 24-bit BMP files: dialogbitmaps.py OUTPUT_FOLDER

Each picture is a small grid of colour letters; the top-left pixel's colour is the one the
dialogs draw transparently, so every picture starts with it."""
import pathlib
import struct
import sys

PALETTE = {
    ".": (255, 0, 255),   # transparent
    "w": (255, 255, 255),
    "k": (0, 0, 0),
    "r": (200, 30, 30),
    "d": (130, 10, 10),
    "g": (128, 128, 128),
    "l": (220, 220, 220),
    "b": (40, 90, 190),
    "y": (235, 200, 60),
    "n": (0, 100, 0),
    "o": (220, 120, 40),
    "p": (120, 60, 160),
}


def circle_sign(size):
    """A red disc with a white cross: the error picture."""
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = ""
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            on_cross = abs((x - c) - (y - c)) < 2.2 or abs((x - c) + (y - c)) < 2.2
            if d > c + 0.2:
                row += "."
            elif d > c - 1.5:
                row += "d"
            elif on_cross and d < c - 6:
                row += "w"
            else:
                row += "r"
        rows.append(row)
    return rows


def envelope(size):
    rows = []
    for y in range(size):
        row = ""
        for x in range(size):
            if not (2 <= x <= size - 3 and 7 <= y <= size - 8):
                row += "."
            elif x in (2, size - 3) or y in (7, size - 8):
                row += "k"
            elif abs((x - 2) - (y - 7) * (size - 5) / (size - 15) / 2) < 1.2 or \
                    abs((size - 3 - x) - (y - 7) * (size - 5) / (size - 15) / 2) < 1.2:
                row += "b"
            else:
                row += "y"
        rows.append(row)
    return rows


def box_sign(plus):
    """13 x 13: a framed box with a minus, or a plus."""
    rows = []
    for y in range(13):
        row = ""
        for x in range(13):
            if x == 0 and y == 0:
                row += "."
            elif x in (0, 12) or y in (0, 12):
                row += "g"
            elif y == 6 and 3 <= x <= 9 or plus and x == 6 and 3 <= y <= 9:
                row += "k"
            else:
                row += "w"
        rows.append(row)
    return rows


def page(fold, label):
    """16 x 16: a page with a folded corner and a coloured band (the module's kind)."""
    rows = []
    for y in range(16):
        row = ""
        for x in range(16):
            if x < 2 or x > 13 or y > 15:
                row += "."
            elif x > 13 - (4 - min(y, 4)) and y < 4:
                row += "."
            elif x in (2, 13) or y in (0, 15) or (y < 4 and x == 13 - (4 - y)):
                row += "g"
            elif 6 <= y <= 10 and 4 <= x <= 11:
                row += label
            else:
                row += fold
        rows.append(row)
    return rows


PICTURES = {
    "VD_Error": circle_sign(32),
    "VD_Send": envelope(32),
    "VD_PLUS": box_sign(True),
    "VD_MINUS": box_sign(False),
    "VD_DLL": page("w", "b"),
    "VD_BPL": page("w", "p"),
    "VD_VCL": page("w", "n"),
    "VD_PAS": page("l", "o"),
}


def bmp(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for letter in row:
            r, g, b = PALETTE[letter]
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, rows in PICTURES.items():
        assert rows[0][0] == ".", name
        assert len({len(r) for r in rows}) == 1, name
        (out / f"{name}.bmp").write_bytes(bmp(rows))


if __name__ == "__main__":
    main()
