#!/usr/bin/env python3
"""Reads the binary message and variant-row forms that the sync server answers with.

A message: u32 0xBEEFC0DE, the version, flags, sequence number and a reserved u32, the
from-service, to-service, from-peer, to-peer and operation texts, the u64 lengths of the raw
data and of the function map, the raw bytes, u32 0xDEADC0DE, the function map (a table of
rows), u32 0xC0DEDEAD. A text is a u32 length counting a NUL, the bytes, the NUL. A row is an
int32 count, then per field its name and an int32 type code with its value; a table is an
int32 count, then per row its name and the row. Everything is little-endian.

Usage: syncforms.py FILE  prints the message as JSON: "from", "to", "operation", "rows"
(row name to field name to value), "recordKeys" (the names of the fields of the row in the
raw data, in their order on the wire) and "records" (each field of that row, in decimal key
order, read as a row itself). A raw-data value that is not decoded prints as its hex text.
A form that does not read exits with status 1 and the reason on standard error.
"""

import json
import struct
import sys

EYE_1, EYE_2, EYE_3 = 0xBEEFC0DE, 0xDEADC0DE, 0xC0DEDEAD


class FormError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, count):
        if count < 0 or self.pos + count > len(self.data):
            raise FormError("%d bytes wanted at %d of %d" % (count, self.pos, len(self.data)))
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def text(self):
        length = self.u32()
        if length == 0:
            return ""
        raw = self.take(length)
        if raw[-1:] != b"\0":
            raise FormError("text without its NUL at %d" % self.pos)
        return raw[:-1].decode("utf-8", "surrogateescape")

    def field(self):
        code = self.i32()
        if code == 0:
            return self.i32() == 1
        if code == 1:
            return self.i32()
        if code == 2:
            return struct.unpack("<d", self.take(8))[0]
        if code == 3:
            return self.text()
        if code == 4:
            return struct.unpack("<q", self.take(8))[0]
        if code == 5:
            return self.u64()
        if code == 6:
            return self.u32()
        if code == 7:
            length = self.u64()
            if length == 0:
                raise FormError("raw data of length 0")
            return bytes(self.take(length))
        raise FormError("type code %d" % code)

    def row(self):
        """The fields as an ordered list of (name, value), as they stand on the wire."""
        count = self.i32()
        return [(self.text(), self.field()) for _ in range(max(count, 0))]

    def table(self):
        count = self.i32()
        return [(self.text(), self.row()) for _ in range(max(count, 0))]


def read_row(data):
    reader = Reader(data)
    fields = reader.row()
    if reader.pos != len(data):
        raise FormError("%d bytes after the row" % (len(data) - reader.pos))
    return fields


def read_message(data):
    reader = Reader(data)
    if reader.u32() != EYE_1:
        raise FormError("first eye-catcher")
    message = {"version": reader.text()}
    message["flags"], message["seq"], _ = reader.u32(), reader.u32(), reader.u32()
    for key in ("from", "to", "fromPeer", "toPeer", "operation"):
        message[key] = reader.text()
    raw_length, map_length = reader.u64(), reader.u64()
    message["raw"] = bytes(reader.take(raw_length))
    if reader.u32() != EYE_2:
        raise FormError("second eye-catcher")
    start = reader.pos
    message["table"] = reader.table()
    if reader.pos - start != map_length:
        raise FormError("function map of %d bytes, %d announced" % (reader.pos - start, map_length))
    if reader.u32() != EYE_3:
        raise FormError("third eye-catcher")
    if reader.pos != len(data):
        raise FormError("%d bytes after the message" % (len(data) - reader.pos))
    return message


def plain(value):
    return value.hex() if isinstance(value, bytes) else value


def describe(data):
    message = read_message(data)
    out = {key: message[key] for key in ("from", "to", "operation")}
    out["rows"] = {name: {k: plain(v) for k, v in fields} for name, fields in message["table"]}
    out["recordKeys"], out["records"] = [], []
    if message["raw"]:
        fields = read_row(message["raw"])
        out["recordKeys"] = [name for name, _ in fields]
        for _, value in sorted(fields, key=lambda f: int(f[0])):
            out["records"].append({k: plain(v) for k, v in read_row(value)})
    return out


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: syncforms.py FILE\n")
        return 2
    with open(sys.argv[1], "rb") as source:
        data = source.read()
    try:
        print(json.dumps(describe(data), sort_keys=True))
    except (FormError, ValueError, struct.error) as error:
        sys.stderr.write("%s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
