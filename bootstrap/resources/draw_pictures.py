#!/usr/bin/env python3
"""Draws the pictures of resources.zip: the stock profile pictures ("usericons/*.png"), the
default group's picture ("standard/group.png"), the guests' picture
("standard/profile.png") and the program's logo, shown where an installation has no branding
of its own ("standard/orvane.png"), 64 by 64 RGBA PNG files, and the web server's icons:
"standard/favicon.ico" (a 32 by 32 PNG inside an icon file) and
"standard/apple-touch-icon.png" (180 by 180).

    draw_pictures.py OUTPUT-FOLDER

Uses only Python's standard library, so the build needs no image tool.
"""
import os
import struct
import sys
import zlib

SIZE = 64

# Background colours of the stock profile pictures.
PALETTE = {
    "blue": (52, 101, 164),
    "green": (78, 154, 6),
    "orange": (206, 92, 0),
    "purple": (117, 80, 123),
    "red": (164, 0, 0),
    "teal": (6, 152, 154),
}


def png(pixels):
    """The PNG file of a square grid of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def coverage(x, y, shapes):
    """How much of pixel (x, y) the shapes cover, from 0 to 1 (4 x 4 samples)."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            if any(shape(px, py) for shape in shapes):
                hits += 1
    return hits / 16


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shoulders(cx, top, r):
    """The upper half of an ellipse standing on the picture's lower edge."""
    return lambda x, y: y >= top and ((x - cx) / r) ** 2 + ((y - top - r * 0.9) / (r * 0.9)) ** 2 <= 1


def person(cx, head_y, scale):
    return [disc(cx, head_y, 9 * scale), shoulders(cx, head_y + 12 * scale, 17 * scale)]


def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner < (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def picture(background, shapes, size=SIZE):
    """A rounded square of the background colour with the shapes in white on it."""
    corner = size * 10 // SIZE
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            # Rounded corners: distance from the inner square.
            dx = max(corner - x - 0.5, x + 0.5 - (size - corner), 0)
            dy = max(corner - y - 0.5, y + 0.5 - (size - corner), 0)
            inside = 1.0 if dx * dx + dy * dy <= corner * corner else 0.0
            if not inside:
                row.append((0, 0, 0, 0))
                continue
            c = coverage(x, y, shapes)
            colour = tuple(round(b + (255 - b) * c) for b in background)
            row.append(colour + (255,))
        rows.append(row)
    return rows


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "usericons"), exist_ok=True)
    os.makedirs(os.path.join(out, "standard"), exist_ok=True)
    for name, colour in PALETTE.items():
        with open(os.path.join(out, "usericons", name + ".png"), "wb") as f:
            f.write(png(picture(colour, person(32, 24, 1.0))))
    group = person(20, 28, 0.7) + person(44, 28, 0.7) + person(32, 22, 0.85)
    with open(os.path.join(out, "standard", "group.png"), "wb") as f:
        f.write(png(picture((46, 52, 54), group)))
    # The picture of every guest: one person on grey.
    with open(os.path.join(out, "standard", "profile.png"), "wb") as f:
        f.write(png(picture((136, 138, 133), person(32, 24, 1.0))))

    # The program's mark: a white ring on blue.
    mark = (32, 74, 135)
    icon = png(picture(mark, [ring(16, 16, 11, 6.5)], 32))
    # An icon file holding one PNG image: header, one directory entry, the image.
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", 32, 32, 0, 0, 1, 32, len(icon), 6 + 16)
    with open(os.path.join(out, "standard", "favicon.ico"), "wb") as f:
        f.write(directory + icon)
    with open(os.path.join(out, "standard", "apple-touch-icon.png"), "wb") as f:
        f.write(png(picture(mark, [ring(90, 90, 62, 37)], 180)))
    with open(os.path.join(out, "standard", "orvane.png"), "wb") as f:
        f.write(png(picture(mark, [ring(32, 32, 22, 13)])))


if __name__ == "__main__":
    main()
