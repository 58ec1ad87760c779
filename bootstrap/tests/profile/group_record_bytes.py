#!/usr/bin/env python3
"""Writes, as hexadecimal, the raw form of one fixed group member record.

The bytes are laid out here from the row format alone (a little-endian count of fields, then
per field in byte-wise name order: the name as a length-prefixed NUL-terminated text, a type
code and the value), so that the C++ writer is checked against an independent reading.
"""
import struct
import sys

STRING, INT64, INT32 = 3, 4, 1


def text(value):
    data = value.encode("utf-8") + b"\0"
    return struct.pack("<I", len(data)) + data


def value(code, content):
    if code == STRING:
        return text(content)
    if code == INT64:
        return struct.pack("<q", content)
    return struct.pack("<i", content)


FIELDS = [
    ("BDR_CPEER", STRING, "creator-peer"),
    ("BDR_CTS", INT64, 137000000000000000),
    ("BDR_DELETED", INT32, 1),
    ("BDR_ID", STRING, "00112233-4455-6677-8899-aabbccddeeff"),
    ("BDR_UPEER", STRING, "update-peer"),
    ("BDR_UTS", INT64, 137000000000000042),
    ("MEMBERSTATUS", STRING, "M"),
    ("PEERID", STRING, "alice@host.example"),
]
assert [f[0].encode() for f in FIELDS] == sorted(f[0].encode() for f in FIELDS)

out = struct.pack("<I", len(FIELDS))
for name, code, content in FIELDS:
    out += text(name) + struct.pack("<I", code) + value(code, content)
sys.stdout.write(out.hex())
