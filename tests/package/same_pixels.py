#!/usr/bin/env python3
"""Reads a picture through an installed image library, as the programs built on it do,
and compares its pixels with a reference PNG read by the same library.

    same_pixels.py gdk-pixbuf|qt5|qt6 PICTURE REFERENCE.png

Exits 0 when the two are the same size with the same RGB pixels, 1 when they differ
or the picture cannot be read (with the library's own message)."""
import os
import sys


def read_gdk_pixbuf(path):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    try:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    except GLib.Error as error:
        raise RuntimeError(error.message)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    rgb = bytearray()
    for y in range(height):
        row = data[y * stride: y * stride + width * channels]
        for x in range(0, width * channels, channels):
            rgb += row[x: x + 3]
    return width, height, bytes(rgb)


def read_qt(path, major):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    if major == 6:
        from PyQt6.QtCore import QCoreApplication
        from PyQt6.QtGui import QImage, QImageReader
        rgb888 = QImage.Format.Format_RGB888
    else:
        from PyQt5.QtCore import QCoreApplication
        from PyQt5.QtGui import QImage, QImageReader
        rgb888 = QImage.Format_RGB888
    global app
    app = QCoreApplication.instance() or QCoreApplication([])
    reader = QImageReader(path)
    image = reader.read()
    if image.isNull():
        raise RuntimeError(reader.errorString())
    image = image.convertToFormat(rgb888)
    bits = image.constBits()
    bits.setsize(image.sizeInBytes())
    data = bytes(bits)
    stride, width = image.bytesPerLine(), image.width()
    rgb = b"".join(data[y * stride: y * stride + width * 3] for y in range(image.height()))
    return width, image.height(), rgb


def main():
    kind, picture, reference = sys.argv[1:4]
    read = {"gdk-pixbuf": read_gdk_pixbuf,
            "qt5": lambda p: read_qt(p, 5),
            "qt6": lambda p: read_qt(p, 6)}[kind]
    try:
        got = read(picture)
    except RuntimeError as error:
        print(f"{kind}: {picture}: {error}")
        return 1
    want = read(reference)
    if got[:2] != want[:2]:
        print(f"{kind}: {picture} is {got[0]}x{got[1]}, the reference {want[0]}x{want[1]}")
        return 1
    wrong = [i // 3 for i in range(0, len(want[2]), 3) if got[2][i:i + 3] != want[2][i:i + 3]]
    if wrong:
        x, y = wrong[0] % want[0], wrong[0] // want[0]
        print(f"{kind}: {picture}: {len(wrong)} pixels differ from the reference, the first at ({x}, {y})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
