#!/usr/bin/env python3
"""Draws the program icon (resource 128): a chip on a circuit board, 55 x 55 pixels, 24 bits.

Run it again after changing the picture; it rewrites tarvo-128.png beside itself (or the file
named by --output) and needs nothing beyond the standard library, so the same picture comes out
on every machine.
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


def png_bytes():
    # colour type 2: truecolour, 8 bits per channel, no alpha
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "tarvo-128.png"))
    with open(parser.parse_args().output, "wb") as f:
        f.write(png_bytes())
