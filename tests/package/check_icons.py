#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the desktop icons: the committed files are what the generator draws today, each PNG has
the size its folder names, the scaled pictures keep the colours of the original, and the SVG shows
exactly the original's pixels."""
import argparse
import filecmp
import os
import struct
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

from pkgcheck import Failures, run


def decode_png(path):
    """(width, height, rows of RGB tuples) of an 8-bit truecolour PNG without filters, the form
    the generator writes; anything else is reported as such."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    pos, chunks = 8, {}
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks[kind] = chunks.get(kind, b"") + data[pos + 8:pos + 8 + length]
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    if (depth, colour) != (8, 2):
        raise ValueError(f"{path}: depth {depth}, colour type {colour}")
    try:
        raw = zlib.decompress(chunks[b"IDAT"])
    except zlib.error as e:
        raise ValueError(f"{path}: {e}") from e
    stride = 1 + 3 * width
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:
            raise ValueError(f"{path}: row {y} uses filter {line[0]}")
        rows.append([tuple(line[1 + 3 * x:4 + 3 * x]) for x in range(width)])
    return width, height, rows


def mean_colour(rows):
    pixels = [px for row in rows for px in row]
    return [sum(px[c] for px in pixels) / len(pixels) for c in range(3)]


def rasterise_svg(path):
    """The SVG's rectangles painted on its own grid, one cell per unit."""
    root = ET.parse(path).getroot()
    width, height = int(root.get("width")), int(root.get("height"))
    fail_view = root.get("viewBox") != f"0 0 {width} {height}"
    grid = [[None] * width for _ in range(height)]
    for rect in root.iter("{http://www.w3.org/2000/svg}rect"):
        x, y, w, h = (int(rect.get(k)) for k in ("x", "y", "width", "height"))
        colour = tuple(int(rect.get("fill")[i:i + 2], 16) for i in (1, 3, 5))
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                grid[yy][xx] = colour
    return fail_view, grid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--app-id", required=True)
    args = parser.parse_args()
    icon_dir = os.path.join(args.source_dir, "res", "icon")
    committed = os.path.join(icon_dir, "hicolor")
    fail = Failures()

    with tempfile.TemporaryDirectory() as scratch:
        run([sys.executable, os.path.join(icon_dir, "make_icon.py"), "--theme-dir", scratch])
        drawn = sorted(os.path.relpath(os.path.join(d, f), scratch)
                       for d, _, files in os.walk(scratch) for f in files)
        for name in drawn:
            fail.expect(os.path.isfile(os.path.join(committed, name))
                        and filecmp.cmp(os.path.join(scratch, name),
                                        os.path.join(committed, name), shallow=False),
                        f"res/icon/hicolor/{name} differs from what make_icon.py draws; "
                        "run res/icon/make_icon.py")
        extra = sorted(set(os.path.relpath(os.path.join(d, f), committed)
                           for d, _, files in os.walk(committed) for f in files) - set(drawn))
        fail.expect(not extra, f"files the generator does not draw: {extra}")

    _, _, original = decode_png(os.path.join(icon_dir, "tarvo-128.png"))
    original_mean = mean_colour(original)
    for size in (48, 128):
        path = os.path.join(committed, f"{size}x{size}", "apps", args.app_id + ".png")
        try:
            width, height, rows = decode_png(path)
        except ValueError as e:
            fail.expect(False, str(e))
            continue
        fail.expect((width, height) == (size, size), f"{path} is {width}x{height}")
        # Averaging resamplers keep the mean colour; a lost or doubled row or column shifts it.
        drift = max(abs(a - b) for a, b in zip(mean_colour(rows), original_mean))
        fail.expect(drift < 1.0, f"{size}x{size}: mean colour off by {drift:.2f}")

    svg = os.path.join(committed, "scalable", "apps", args.app_id + ".svg")
    bad_view, grid = rasterise_svg(svg)
    fail.expect(not bad_view, "the SVG's viewBox is not its pixel grid")
    fail.expect(grid == original, "the SVG does not show the pixels of tarvo-128.png")
    fail.finish("icons")


if __name__ == "__main__":
    main()
