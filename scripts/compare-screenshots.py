#!/usr/bin/env python3
"""Compares two folders of screenshots pair by pair (same file name) and prints, for each pair,
how many pixels differ, their share and the box around them; files only in one folder are
listed apart. Reads 8-bit PNGs (grey, RGB, RGBA, with or without alpha) with the standard
library alone.

    scripts/compare-screenshots.py BEFORE_DIR AFTER_DIR [--all] [--marks=DIR]

Prints the differing pairs (all pairs with --all) and exits 1 when any pair differs. With
--marks, writes for each differing pair of one size a picture into DIR: the after picture
faded, the differing pixels in magenta."""
import os
import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows): rows of RGBA pixels as bytes."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path}: not a PNG')
    pos, idat, header, palette = 8, [], None, None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat.append(body)
        elif kind == b'IEND':
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace:
        raise ValueError(f'{path}: only 8-bit, non-interlaced PNGs are read')
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(b''.join(idat))
    stride = width * channels
    prev = bytearray(stride)
    rows = []
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(to_rgba(bytes(line), colour, palette))
    return width, height, rows


def to_rgba(line, colour, palette):
    if colour == 6:
        return line
    out = bytearray()
    if colour == 2:
        for i in range(0, len(line), 3):
            out += line[i:i + 3] + b'\xff'
    elif colour == 0:
        for g in line:
            out += bytes((g, g, g, 255))
    elif colour == 4:
        for i in range(0, len(line), 2):
            out += bytes((line[i], line[i], line[i], line[i + 1]))
    elif colour == 3:
        for index in line:
            out += palette[index * 3:index * 3 + 3] + b'\xff'
    return bytes(out)


def write_png(path, width, height, rows):
    """Writes RGBA rows as an 8-bit PNG."""
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    raw = b''.join(b'\x00' + bytes(r) for r in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))


def marks(path, width, ra, rb):
    """The after picture faded to a third, the pixels that differ from before in magenta."""
    rows = []
    for row_a, row_b in zip(ra, rb):
        out = bytearray(len(row_b))
        for x in range(width):
            i = 4 * x
            if row_a[i:i + 4] != row_b[i:i + 4]:
                out[i:i + 4] = b'\xff\x00\xff\xff'
            else:
                out[i:i + 4] = bytes((170 + row_b[i] // 3, 170 + row_b[i + 1] // 3, 170 + row_b[i + 2] // 3, 255))
        rows.append(out)
    write_png(path, width, len(rows), rows)


def compare(before, after, marks_path=None):
    """(differing pixels, total pixels, box or None, note)."""
    with open(before, 'rb') as f:
        a_bytes = f.read()
    with open(after, 'rb') as f:
        b_bytes = f.read()
    if a_bytes == b_bytes:
        return 0, None, None, ''
    wa, ha, ra = read_png(before)
    wb, hb, rb = read_png(after)
    if (wa, ha) != (wb, hb):
        return None, wa * ha, None, f'size {wa}x{ha} -> {wb}x{hb}'
    count, box = 0, None
    for y in range(ha):
        if ra[y] == rb[y]:
            continue
        row_a, row_b = ra[y], rb[y]
        for x in range(wa):
            if row_a[4 * x:4 * x + 4] != row_b[4 * x:4 * x + 4]:
                count += 1
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    if count and marks_path:
        marks(marks_path, wa, ra, rb)
    return count, wa * ha, box, ''


def main(argv):
    args = [a for a in argv if not a.startswith('--')]
    if len(args) != 2:
        print(__doc__.strip())
        return 2
    show_all = '--all' in argv
    marks_dir = next((a.split('=', 1)[1] for a in argv if a.startswith('--marks=')), None)
    if marks_dir:
        os.makedirs(marks_dir, exist_ok=True)
    before_dir, after_dir = args
    names_a = {n for n in os.listdir(before_dir) if n.endswith('.png')}
    names_b = {n for n in os.listdir(after_dir) if n.endswith('.png')}
    differing = 0
    for name in sorted(names_a & names_b):
        count, total, box, note = compare(os.path.join(before_dir, name), os.path.join(after_dir, name),
                                          os.path.join(marks_dir, name) if marks_dir else None)
        if count == 0:
            if show_all:
                print(f'same     {name}')
            continue
        differing += 1
        if count is None:
            print(f'DIFFERS  {name}: {note}')
        else:
            print(f'DIFFERS  {name}: {count} of {total} pixels ({100.0 * count / total:.2f} %), '
                  f'box x {box[0]}-{box[2]}, y {box[1]}-{box[3]}')
    for name in sorted(names_a - names_b):
        print(f'ONLY BEFORE  {name}')
    for name in sorted(names_b - names_a):
        print(f'ONLY AFTER   {name}')
    same = len(names_a & names_b) - differing
    print(f'{len(names_a & names_b)} pairs: {same} the same, {differing} differ; '
          f'{len(names_a - names_b)} only before, {len(names_b - names_a)} only after')
    return 1 if differing or names_a != names_b else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
