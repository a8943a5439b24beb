#!/usr/bin/env python3
"""Writes the component's small binary resources: the two interface identifiers (a 32-bit
little-endian length of 16, then the identifier in its binary layout) and the designer's
toolbox bitmap (16 x 15 pixels, 24 bits, uncompressed). Run it again only to change them."""

import struct
import uuid

INTERFACES = {
    "iid_quvchecksum.bin": "6CCE73D4-5B66-4A82-83C3-BCE15EAEE9A8",
    "srciid_quvchecksum.bin": "8FE0C879-7C9B-491C-9B62-AD38B67F7BA1",
}


def bitmap(width, height, pixel):
    row_bytes = (width * 3 + 3) & ~3
    rows = b""
    for y in range(height - 1, -1, -1):  # bottom-up
        row = b"".join(struct.pack("BBB", *reversed(pixel(x, y))) for x in range(width))
        rows += row + b"\0" * (row_bytes - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return header + info + rows


def toolbox_pixel(x, y):
    # A blue tile with a white check mark: the control that checks.
    on_mark = (y == 11 - abs(x - 5) and 2 <= x <= 5) or (y == 11 - (x - 5) and 5 <= x <= 13)
    if on_mark or (y == 12 - (x - 5) and 5 <= x <= 13):
        return (255, 255, 255)
    if x in (0, 15) or y in (0, 14):
        return (16, 48, 112)
    return (40, 96, 200)


for name, text in INTERFACES.items():
    with open(name, "wb") as out:
        out.write(struct.pack("<I", 16) + uuid.UUID(text).bytes_le)
with open("toolbox_30000.bmp", "wb") as out:
    out.write(bitmap(16, 15, toolbox_pixel))
