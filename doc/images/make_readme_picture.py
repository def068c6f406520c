#!/usr/bin/env python3
"""Makes doc/images/astronaut_mosaic.png from a result folder's preview.png.

    python3 doc/images/make_readme_picture.py RESULT_FOLDER doc/images/astronaut_mosaic.png [SIDE]

Crops preview.png to its inked area (the cell grid) and reduces it by area
averaging to SIDE pixels on its longer side (default 600), as 8-bit grey.
Only the Python standard library is used.
"""
import struct
import sys
import zlib


def read_png(path):
    """Returns (width, height, rows of grey bytes) of an 8-bit grey or palette PNG."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f'{path}: not a PNG')
    pos, idat, palette = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat.append(body)
        elif kind == b'IEND':
            break
    if depth != 8 or colour not in (0, 3) or interlace:
        raise SystemExit(f'{path}: only 8-bit grey or palette PNGs without interlace')
    raw = zlib.decompress(b''.join(idat))
    grey_of = bytes(range(256))
    if colour == 3:
        grey_of = bytes((palette[3 * i] * 299 + palette[3 * i + 1] * 587 + palette[3 * i + 2] * 114) // 1000
                        if 3 * i + 2 < len(palette) else 0 for i in range(256))
    rows, prev, stride = [], bytearray(width), width + 1
    for y in range(height):
        kind, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        if kind == 1:
            for x in range(1, width):
                line[x] = (line[x] + line[x - 1]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for x in range(width):
                line[x] = (line[x] + ((line[x - 1] if x else 0) + prev[x]) // 2) & 255
        elif kind == 4:
            for x in range(width):
                a, b, c = (line[x - 1] if x else 0), prev[x], (prev[x - 1] if x else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, [bytes(r).translate(grey_of) for r in rows]


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\x00' + bytes(r) for r in rows)
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0))
                  + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    side = int(sys.argv[3]) if len(sys.argv) == 4 else 600
    width, height, rows = read_png(sys.argv[1].rstrip('/') + '/preview.png')
    inked_rows = [y for y in range(height) if min(rows[y]) < 128]
    inked_cols = [x for x in range(width) if any(rows[y][x] < 128 for y in range(0, height, 4))]
    top, bottom, left, right = inked_rows[0], inked_rows[-1] + 1, inked_cols[0], inked_cols[-1] + 1
    scale = max(bottom - top, right - left) / side
    out_w, out_h = round((right - left) / scale), round((bottom - top) / scale)
    out = []
    for oy in range(out_h):
        y0, y1 = top + int(oy * scale), top + max(int((oy + 1) * scale), int(oy * scale) + 1)
        line = bytearray(out_w)
        for ox in range(out_w):
            x0, x1 = left + int(ox * scale), left + max(int((ox + 1) * scale), int(ox * scale) + 1)
            total = sum(sum(rows[y][x0:x1]) for y in range(y0, y1))
            line[ox] = total // ((y1 - y0) * (x1 - x0))
        out.append(line)
    write_png(sys.argv[2], out_w, out_h, out)


if __name__ == '__main__':
    main()
