"""Writes a minimal DNG: a 64 x 64 16-bit CFA raw image in a sub-IFD and, in IFD 0, the
given file as an old-style JPEG (compression 6) preview of the given size.

usage: make_dng.py PREVIEW WIDTH HEIGHT OUT
"""
import struct
import sys

BYTE, ASCII, SHORT, LONG = 1, 2, 3, 4
RAW_SIDE = 64


def short(*values):
    return b''.join(struct.pack('<H', v) for v in values)


def long_(value):
    return struct.pack('<I', value)


def ifd(entries, offset):
    """An IFD at `offset` followed by the values that do not fit in their entries."""
    entries = sorted(entries)
    body = struct.pack('<H', len(entries))
    extra = b''
    extra_offset = offset + 2 + 12 * len(entries) + 4
    for tag, kind, count, value in entries:
        if len(value) <= 4:
            body += struct.pack('<HHI', tag, kind, count) + value.ljust(4, b'\0')
        else:
            body += struct.pack('<HHII', tag, kind, count, extra_offset + len(extra))
            extra += value + (b'\0' if len(value) % 2 else b'')
    return body + long_(0) + extra


def build(preview, width, height, preview_offset, sub_offset, raw_offset):
    raw_bytes = RAW_SIDE * RAW_SIDE * 2
    ifd0 = ifd([
        (254, LONG, 1, long_(1)),                      # reduced-resolution image
        (256, LONG, 1, long_(width)), (257, LONG, 1, long_(height)),
        (258, SHORT, 3, short(8, 8, 8)), (259, SHORT, 1, short(6)), (262, SHORT, 1, short(6)),
        (271, ASCII, 7, b'Orvane\0'), (272, ASCII, 8, b'Fixture\0'),
        (273, LONG, 1, long_(preview_offset)), (277, SHORT, 1, short(3)),
        (278, LONG, 1, long_(height)), (279, LONG, 1, long_(len(preview))),
        (330, LONG, 1, long_(sub_offset)),             # the raw image
        (50706, BYTE, 4, bytes([1, 4, 0, 0])),         # DNGVersion
    ], 8)
    raw = ifd([
        (254, LONG, 1, long_(0)),
        (256, LONG, 1, long_(RAW_SIDE)), (257, LONG, 1, long_(RAW_SIDE)),
        (258, SHORT, 1, short(16)), (259, SHORT, 1, short(1)), (262, SHORT, 1, short(32803)),
        (273, LONG, 1, long_(raw_offset)), (277, SHORT, 1, short(1)),
        (278, LONG, 1, long_(RAW_SIDE)), (279, LONG, 1, long_(raw_bytes)),
        (33421, SHORT, 2, short(2, 2)), (33422, BYTE, 4, bytes([0, 1, 1, 2])),  # RGGB
    ], 8 + len(ifd0))
    return ifd0, raw


def main():
    preview = open(sys.argv[1], 'rb').read()
    width, height = int(sys.argv[2]), int(sys.argv[3])
    ifd0, raw = build(preview, width, height, 0, 0, 0)    # sizes do not depend on offsets
    sub_offset = 8 + len(ifd0)
    preview_offset = sub_offset + len(raw)
    raw_offset = preview_offset + len(preview)
    ifd0, raw = build(preview, width, height, preview_offset, sub_offset, raw_offset)
    with open(sys.argv[4], 'wb') as out:
        out.write(b'II*\0' + long_(8) + ifd0 + raw + preview + bytes(RAW_SIDE * RAW_SIDE * 2))


main()
