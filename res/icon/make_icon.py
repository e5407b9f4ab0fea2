#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program icon (resource 128): a chip on a circuit board, 55 x 55 pixels, 24 bits.

Run it again after changing the picture; it rewrites tarvo-128.png beside itself and the desktop
icons under hicolor/ (the installed theme layout: 48x48 and 128x128 PNG, scaled from the same
picture, and a scalable SVG of its pixels). --output names another file for the 55 x 55 picture
alone, --theme-dir another folder for the desktop icons alone. It needs nothing beyond the
standard library, so the same bytes come out on every machine.
"""
import argparse
import os
import struct
import zlib

SIZE = 55

BOARD = (30, 107, 58)
BOARD_EDGE = (15, 61, 32)
BOARD_DOT = (38, 124, 70)
TRACE = (212, 165, 55)
TRACE_DARK = (150, 112, 30)
PIN = (196, 198, 206)
PIN_SHADE = (128, 130, 140)
CHIP = (34, 34, 40)
CHIP_LIGHT = (70, 72, 82)
CHIP_MARK = (150, 152, 160)
LETTER = (235, 235, 240)
HOLE = (10, 22, 14)

pixels = [[BOARD for _ in range(SIZE)] for _ in range(SIZE)]


def put(x, y, colour):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        pixels[y][x] = colour


def rect(x0, y0, x1, y1, colour):
    """Fills the rectangle with corners (x0, y0) and (x1, y1), both inclusive."""
    for y in range(min(y0, y1), max(y0, y1) + 1):
        for x in range(min(x0, x1), max(x0, x1) + 1):
            put(x, y, colour)


def disc(cx, cy, radius, colour):
    for y in range(cy - radius, cy + radius + 1):
        for x in range(cx - radius, cx + radius + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius + radius:
                put(x, y, colour)


# The board: a solder-mask dot grid, a dark edge and four mounting holes.
for y in range(3, SIZE - 3, 4):
    for x in range(3, SIZE - 3, 4):
        put(x, y, BOARD_DOT)
rect(0, 0, SIZE - 1, 0, BOARD_EDGE)
rect(0, SIZE - 1, SIZE - 1, SIZE - 1, BOARD_EDGE)
rect(0, 0, 0, SIZE - 1, BOARD_EDGE)
rect(SIZE - 1, 0, SIZE - 1, SIZE - 1, BOARD_EDGE)
for cx, cy in ((5, 5), (SIZE - 6, 5), (5, SIZE - 6), (SIZE - 6, SIZE - 6)):
    disc(cx, cy, 3, TRACE)
    disc(cx, cy, 1, HOLE)

# The chip body spans CHIP_LO..CHIP_HI; its pins sit every 4 pixels along each side and every
# second pin runs a trace out to the board edge, with a bend so that the traces fan out.
CHIP_LO, CHIP_HI = 16, 38
PIN_POSITIONS = range(CHIP_LO + 3, CHIP_HI - 1, 4)

for i, p in enumerate(PIN_POSITIONS):
    if i % 2 == 0:
        shift = -2 if p < SIZE // 2 else 2
        # left and right: horizontal traces, then a short step outward
        rect(2, p + shift, CHIP_LO - 9, p + shift, TRACE)
        rect(CHIP_LO - 9, min(p, p + shift), CHIP_LO - 9, max(p, p + shift), TRACE)
        rect(CHIP_LO - 9, p, CHIP_LO - 3, p, TRACE)
        rect(CHIP_HI + 3, p, CHIP_HI + 9, p, TRACE)
        rect(CHIP_HI + 9, min(p, p + shift), CHIP_HI + 9, max(p, p + shift), TRACE)
        rect(CHIP_HI + 9, p + shift, SIZE - 3, p + shift, TRACE)
        # top and bottom: the same turned by a quarter
        rect(p + shift, 2, p + shift, CHIP_LO - 9, TRACE)
        rect(min(p, p + shift), CHIP_LO - 9, max(p, p + shift), CHIP_LO - 9, TRACE)
        rect(p, CHIP_LO - 9, p, CHIP_LO - 3, TRACE)
        rect(p, CHIP_HI + 3, p, CHIP_HI + 9, TRACE)
        rect(min(p, p + shift), CHIP_HI + 9, max(p, p + shift), CHIP_HI + 9, TRACE)
        rect(p + shift, CHIP_HI + 9, p + shift, SIZE - 3, TRACE)
    else:
        # a via just off the pin
        put(CHIP_LO - 5, p, TRACE_DARK)
        put(CHIP_HI + 5, p, TRACE_DARK)
        put(p, CHIP_LO - 5, TRACE_DARK)
        put(p, CHIP_HI + 5, TRACE_DARK)
    # the pins themselves: 3 pixels long, 2 wide, lit on one side
    rect(CHIP_LO - 3, p, CHIP_LO - 1, p + 1, PIN)
    rect(CHIP_HI + 1, p, CHIP_HI + 3, p + 1, PIN)
    rect(p, CHIP_LO - 3, p + 1, CHIP_LO - 1, PIN)
    rect(p, CHIP_HI + 1, p + 1, CHIP_HI + 3, PIN)
    put(CHIP_LO - 3, p + 1, PIN_SHADE)
    put(CHIP_HI + 3, p + 1, PIN_SHADE)
    put(p + 1, CHIP_LO - 3, PIN_SHADE)
    put(p + 1, CHIP_HI + 3, PIN_SHADE)

rect(CHIP_LO, CHIP_LO, CHIP_HI, CHIP_HI, CHIP)
rect(CHIP_LO, CHIP_LO, CHIP_HI, CHIP_LO, CHIP_LIGHT)
rect(CHIP_LO, CHIP_LO, CHIP_LO, CHIP_HI, CHIP_LIGHT)
disc(CHIP_LO + 3, CHIP_LO + 3, 1, CHIP_MARK)  # pin-1 mark

# A "T" on the chip, 9 wide and 11 high, centred.
mid = (CHIP_LO + CHIP_HI) // 2
rect(mid - 4, mid - 5, mid + 4, mid - 4, LETTER)
rect(mid - 1, mid - 3, mid + 1, mid + 5, LETTER)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(image):
    size = len(image)
    # colour type 2: truecolour, 8 bits per channel, no alpha
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in image)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def scaled(size):
    """The picture resampled to size x size with a box filter: each new pixel is the average of
    the picture's pixels under it, weighted by how much of each it covers. Thin traces stay
    visible when shrinking, and enlarging keeps the edges sharp."""
    step = SIZE / size

    def spans(i):
        # (source index, covered length) for target index i
        lo, hi = i * step, (i + 1) * step
        return [(s, min(hi, s + 1) - max(lo, s)) for s in range(int(lo), min(SIZE, int(-(-hi // 1))))
                if min(hi, s + 1) > max(lo, s)]

    image = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0.0, 0.0, 0.0]
            for sy, wy in spans(y):
                for sx, wx in spans(x):
                    for c in range(3):
                        total[c] += pixels[sy][sx][c] * wx * wy
            row.append(tuple(min(255, round(t / (step * step))) for t in total))
        image.append(row)
    return image


def svg_text():
    """The picture as an SVG: one rectangle per horizontal run of one colour, on a 55-unit grid,
    drawn with crisp edges so that it scales like the pixels it came from."""
    rects = []
    for y, row in enumerate(pixels):
        x = 0
        while x < SIZE:
            end = x
            while end + 1 < SIZE and row[end + 1] == row[x]:
                end += 1
            r, g, b = row[x]
            rects.append(f'<rect x="{x}" y="{y}" width="{end - x + 1}" height="1" '
                         f'fill="#{r:02x}{g:02x}{b:02x}"/>')
            x = end + 1
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
            f'viewBox="0 0 {SIZE} {SIZE}" shape-rendering="crispEdges">\n'
            + "\n".join(rects) + "\n</svg>\n")


ICON_NAME = "io.github.tarvo.Tarvo"
THEME_SIZES = (48, 128)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_theme(theme_dir):
    """The desktop icons in the hicolor layout: <dir>/<size>/apps/<icon name>.<ext>."""
    for size in THEME_SIZES:
        write(os.path.join(theme_dir, f"{size}x{size}", "apps", ICON_NAME + ".png"),
              png_bytes(scaled(size)))
    write(os.path.join(theme_dir, "scalable", "apps", ICON_NAME + ".svg"), svg_text().encode())


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", help="write only the 55 x 55 picture, to this file")
    parser.add_argument("--theme-dir", help="write only the desktop icons, under this folder")
    args = parser.parse_args()
    if args.output:
        write(args.output, png_bytes(pixels))
    if args.theme_dir:
        write_theme(args.theme_dir)
    if not args.output and not args.theme_dir:
        write(os.path.join(here, "tarvo-128.png"), png_bytes(pixels))
        write_theme(os.path.join(here, "hicolor"))
