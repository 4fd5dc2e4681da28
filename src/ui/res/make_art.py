#!/usr/bin/env python3
"""Draws the module's icon (app.ico: 16x16 and 32x32, 4 bits). Run it again
after changing the drawing; the output is committed so the build needs no
Python. The side picture (the same parcel on a blue-teal gradient) is drawn
by the module itself at its control's size: ui/win32/side_picture.cpp."""
import struct


def box_icon(size):
    """A parcel (orange box with a tape band) under a green down arrow, RGBA."""
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]
    s = size / 32.0

    def fill(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                px[y][x] = c

    fill(4, 14, 28, 30, (110, 64, 20, 255))    # outline
    fill(5, 15, 27, 29, (222, 150, 64, 255))   # box face
    fill(5, 15, 27, 18, (240, 180, 96, 255))   # lid
    fill(14, 15, 18, 29, (196, 120, 40, 255))  # tape
    # arrow: shaft and head
    fill(13, 1, 19, 8, (30, 140, 50, 255))
    for row in range(6):
        fill(8 + row, 8 + row, 24 - row, 9 + row, (30, 140, 50, 255))
    return px


def ico(images):
    """ICO with 4-bit palette images (the drawings use few colours, and every
    Windows shows those) and an AND mask for transparency; bottom-up rows."""
    header = struct.pack('<HHH', 0, 1, len(images))
    entries, blobs = b'', b''
    offset = 6 + 16 * len(images)
    for px in images:
        n = len(px)
        palette = [(0, 0, 0)]
        for row in px:
            for (r, g, b, a) in row:
                if a and (r, g, b) not in palette:
                    palette.append((r, g, b))
        assert len(palette) <= 16, 'too many colours for a 4-bit icon'
        palette += [(0, 0, 0)] * (16 - len(palette))
        bih = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, 0, 0, 0, 16, 0)
        pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in palette)
        color_row = ((n * 4 + 31) // 32) * 4
        mask_row = ((n + 31) // 32) * 4
        color, mask = b'', b''
        for row in reversed(px):
            nibbles = bytearray(color_row)
            bits = bytearray(mask_row)
            for x, (r, g, b, a) in enumerate(row):
                index = palette.index((r, g, b)) if a else 0
                nibbles[x // 2] |= index << (4 if x % 2 == 0 else 0)
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            color += bytes(nibbles)
            mask += bytes(bits)
        blob = bih + pal + color + mask
        entries += struct.pack('<BBBBHHII', n, n, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return header + entries + blobs


if __name__ == '__main__':
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'app.ico'), 'wb') as f:
        f.write(ico([box_icon(16), box_icon(32)]))
