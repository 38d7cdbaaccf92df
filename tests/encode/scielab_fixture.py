#!/usr/bin/python3
"""Prints the S-CIELAB numbers that scielab_test.cpp's ReferenceFixture holds, as the
reference script computes them on the same generated pictures.

usage: tests/encode/scielab_fixture.py PATH/TO/scielab.py
"""
import runpy
import sys

import numpy as np

BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def source():
    """Smooth red and green ramps over a blue checkerboard of 32-pixel squares."""
    y, x = np.mgrid[0:192, 0:256]
    r = 30 + x * 180 // 255
    g = 20 + y * 200 // 191
    b = np.where((x // 32 + y // 32) % 2 == 1, 200, 60)
    return np.stack([r, g, b], -1)


def dithered(picture, levels):
    """Each channel ordered-dithered to levels evenly spaced values."""
    y, x = np.mgrid[0:192, 0:256]
    t = np.array(BAYER4)[y % 4, x % 4][..., None]
    level = np.minimum((picture * (levels - 1) * 16 + t * 255) // (255 * 16), levels - 1)
    return level * 255 // (levels - 1)


def main():
    scielab = runpy.run_path(sys.argv[1])["scielab"]
    src = source().astype(np.float64)
    for levels in (2, 3):
        shown = dithered(source(), levels).astype(np.float64)
        print(levels, " ".join("%g:%.4f" % (spd, scielab(src, shown, spd)) for spd in (40, 20, 10, 5)))


if __name__ == "__main__":
    main()
