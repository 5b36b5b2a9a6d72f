#!/usr/bin/env python3
"""Draws the program's pictures and writes them next to this script:

  logo.bmp      bitmap 138: 100 x 100, 24 bits, white lettering on a blue square
  logo_NNN.bmp  the same logo drawn at NNN pixels (125, 150, 175, 200) for
                displays at 125 % to 200 %: bitmaps 141 to 144
  updater.ico   icon 128: 32, 24 and 16 pixels in 16 and 256 colours, 32 pixels
                in 24-bit colour, 24 and 16 pixels in 32-bit colour with alpha;
                for displays at 125 % to 200 % 40, 48, 56 and 64 pixels in 32-bit
                colour, and 256 pixels as a PNG image for the shell

Every size is drawn from the same description, never scaled from another
size. The results are committed; run this again only to change the pictures.
Standard library only.
"""
import math
import os
import struct
import zlib

BLUE_LIGHT = (20, 110, 190)
BLUE_DARK = (0, 62, 125)
WHITE = (255, 255, 255)
SUPERSAMPLE = 8
# The logo for displays at 125, 150, 175 and 200 %.
LARGER_LOGO_SIZES = (125, 150, 175, 200)

# A 5 x 7 pixel font for the letters of the name.
GLYPHS = {
    'L': ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    'U': ["X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    'M': ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    'O': [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    'T': ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."],
    'A': [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    'R': ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    'V': ["X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."],
    'E': ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    ' ': ["....."] * 7,
}


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def monogram(size, top, height):
    """The interlocking L and T, as rectangles (x0, y0, x1, y1) in pixels,
    snapped to whole pixels so small icons stay sharp."""
    def r(x0, y0, x1, y1):
        return (round(x0 * size), round(top + y0 * height),
                round(x1 * size), round(top + y1 * height))
    return [
        r(0.18, 0.0, 0.34, 1.0),    # L, stem
        r(0.18, 0.73, 0.53, 1.0),   # L, foot
        r(0.45, 0.0, 0.86, 0.27),   # T, bar
        r(0.575, 0.0, 0.735, 1.0),  # T, stem
    ]


def text_rects(text, left, top, scale):
    rects = []
    for index, letter in enumerate(text):
        for row, line in enumerate(GLYPHS[letter]):
            for column, cell in enumerate(line):
                if cell == 'X':
                    x = left + (index * 6 + column) * scale
                    y = top + row * scale
                    rects.append((x, y, x + scale, y + scale))
    return rects


def inside_rects(rects, x, y):
    return any(x0 <= x < x1 and y0 <= y < y1 for (x0, y0, x1, y1) in rects)


def rects_by_row(rects, size):
    """For each pixel row, the rectangles that reach into it: a pixel is
    tested only against these, which changes no result."""
    rows = [[] for _ in range(size)]
    for rect in rects:
        for py in range(max(0, math.floor(rect[1])), min(size, math.ceil(rect[3]))):
            rows[py].append(rect)
    return rows


def inside_rounded(size, radius, x, y):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def render(size, background, letters, square_radius=None):
    """Rows of (r, g, b, alpha) with alpha 0..255: the square (rounded when a
    radius is given) in its gradient, the letters white on it."""
    pixels = []
    n = SUPERSAMPLE
    rows = rects_by_row(letters, size)
    for py in range(size):
        row = []
        for px in range(size):
            near = [r for r in rows[py] if r[0] < px + 1 and r[2] > px]
            cover = ink = 0
            for sy in range(n):
                for sx in range(n):
                    x = px + (sx + 0.5) / n
                    y = py + (sy + 0.5) / n
                    if square_radius is not None and not inside_rounded(size, square_radius, x, y):
                        continue
                    cover += 1
                    if inside_rects(near, x, y):
                        ink += 1
            colour = mix(background(py / max(size - 1, 1)), WHITE, ink / cover if cover else 0)
            row.append(colour + (round(255 * cover / (n * n)),))
        pixels.append(row)
    return pixels


def gradient(t):
    """The square's blue from top (t = 0) to bottom (t = 1), around the title blue."""
    return mix(BLUE_LIGHT, BLUE_DARK, t)


def logo(size):
    """The logo at size pixels, laid out on a 100 x 100 grid and scaled: the
    monogram and the rule snapped to whole pixels, the name's pixel font at
    its scaled cell size."""
    s = size / 100
    letters = monogram(size, 14 * s, 50 * s)
    name = "LUMO TARVEL"
    width = len(name) * 6 - 1
    letters += text_rects(name, (100 - width) // 2 * s, 76 * s, s)
    # A rule between monogram and name, at least a pixel thick.
    top = round(70 * s)
    letters.append((round(16 * s), top, round(84 * s), top + max(1, round(s))))
    return render(size, gradient, letters)


def icon_picture(size):
    top = round(size * 0.2)
    letters = monogram(size, top, size - 2 * top)
    return render(size, gradient, letters, square_radius=size * 0.18)


def bmp_rows_24(pixels, background=WHITE):
    data = b""
    for row in reversed(pixels):
        line = b""
        for (r, g, b, a) in row:
            # Edge pixels of the square over the dialog's white.
            r, g, b = mix(background, (r, g, b), a / 255)
            line += bytes((b, g, r))
        line += b"\0" * ((4 - len(line) % 4) % 4)
        data += line
    return data


def write_bmp(path, pixels):
    size = len(pixels)
    bits = bmp_rows_24(pixels)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(bits), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + bits)


def palette_for(count):
    """Blends from the square's blues to white: every colour the pictures use
    is near one of them."""
    blues = [gradient(i / 3) for i in range(4)]
    colours = []
    steps = count // len(blues)
    for blue in blues:
        colours += [mix(blue, WHITE, i / (steps - 1)) for i in range(steps)]
    return colours[:count]


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))


def and_mask(pixels):
    size = len(pixels)
    data = b""
    for row in reversed(pixels):
        bits = [1 if a < 128 else 0 for (_, _, _, a) in row]
        line = b""
        for i in range(0, size, 8):
            byte = 0
            for j, bit in enumerate(bits[i:i + 8]):
                byte |= bit << (7 - j)
            line += bytes((byte,))
        line += b"\0" * ((4 - len(line) % 4) % 4)
        data += line
    return data


def icon_image(pixels, bpp):
    size = len(pixels)
    palette = palette_for(16 if bpp == 4 else 256) if bpp <= 8 else []
    rows = b""
    for row in reversed(pixels):
        line = b""
        if bpp == 4:
            idx = [nearest(palette, p[:3]) if p[3] >= 128 else 0 for p in row]
            for i in range(0, size, 2):
                line += bytes(((idx[i] << 4) | idx[i + 1],))
        elif bpp == 8:
            line = bytes(nearest(palette, p[:3]) if p[3] >= 128 else 0 for p in row)
        elif bpp == 24:
            for (r, g, b, a) in row:
                line += bytes((b, g, r)) if a >= 128 else b"\0\0\0"
        else:
            for (r, g, b, a) in row:
                line += bytes((b, g, r, a))
        line += b"\0" * ((4 - len(line) % 4) % 4)
        rows += line
    mask = and_mask(pixels)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(rows) + len(mask), 0, 0,
                       len(palette), 0)
    colours = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    return info + colours + rows + mask, len(palette)


def png_image(pixels):
    """A 32-bit RGBA PNG, the form icon images of 256 pixels take."""
    size = len(pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def write_ico(path, images):
    entries = b""
    blobs = b""
    offset = 6 + 16 * len(images)
    for size, bpp in images:
        if size == 256:
            blob, colours = png_image(icon_picture(size)), 0
        else:
            blob, colours = icon_image(icon_picture(size), bpp)
        # A directory entry says 0 for 256 pixels.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colours if colours < 256 else 0, 0, 1,
                               bpp, len(blob), offset + len(blobs))
        blobs += blob
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + entries + blobs)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_bmp(os.path.join(here, "logo.bmp"), logo(100))
    for size in LARGER_LOGO_SIZES:
        write_bmp(os.path.join(here, "logo_%d.bmp" % size), logo(size))
    write_ico(os.path.join(here, "updater.ico"),
              [(32, 4), (24, 4), (16, 4), (32, 8), (24, 8), (16, 8), (32, 24), (24, 32), (16, 32),
               (40, 32), (48, 32), (56, 32), (64, 32), (256, 32)])


if __name__ == "__main__":
    main()
