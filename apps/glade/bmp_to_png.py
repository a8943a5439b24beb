#!/usr/bin/env python3
"""bmp_to_png.py BMP PNG SIZE — writes the 24-bit Windows bitmap BMP as a SIZE x SIZE RGBA
PNG, centred on a transparent square. Toolbox bitmaps are drawn pixel by pixel at 16 x 15, so
they are padded to the icon sizes a designer's palette asks for, never scaled. Standard library
only: the build needs no image tools."""
import struct
import sys
import zlib


def read_bmp(data):
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits != 24 or compression != 0:
        raise ValueError(f"only uncompressed 24-bit bitmaps are read, not {bits}-bit/{compression}")
    stride = (width * 3 + 3) & ~3
    # A positive height stores the rows bottom-up.
    order = range(height - 1, -1, -1) if height > 0 else range(-height)
    rows = []
    for y in order:
        start = offset + y * stride
        if start + width * 3 > len(data):
            raise ValueError("the bitmap's pixels are cut short")
        row = data[start:start + width * 3]
        rows.append([(row[x + 2], row[x + 1], row[x]) for x in range(0, width * 3, 3)])
    return rows


def png(rows, size):
    height, width = len(rows), len(rows[0])
    if width > size or height > size:
        raise ValueError(f"a {width} x {height} bitmap does not fit in {size} x {size}")
    left, top = (size - width) // 2, (size - height) // 2
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter: none
        for x in range(size):
            inside = top <= y < top + height and left <= x < left + width
            raw += bytes(rows[y - top][x - left]) + b"\xff" if inside else b"\0\0\0\0"

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, target, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(source, "rb") as file:
        rows = read_bmp(file.read())
    with open(target, "wb") as file:
        file.write(png(rows, size))


if __name__ == "__main__":
    main()
