#!/usr/bin/env python3
"""The signed lookup datagrams built from their published layout, for the tests to compare
with what the writers make. Prints the whole 256-byte datagram in upper-case hexadecimal.

    lookup_oracle.py update PEER IP PORT RELAY RELAY_IP RELAY_PORT HTTPS HTTP_PORT FLAG TOKEN UNIX_TIME
    lookup_oracle.py endupdate PEER TOKEN UNIX_TIME
"""
import datetime
import hashlib
import ipaddress
import struct
import sys

EYE_CATCHER = struct.pack('<I', 0xFEEDFEED)
GREGORIAN_TO_UNIX = datetime.datetime(1970, 1, 1) - datetime.datetime(1582, 10, 15)


def text(value):
    data = value.encode()
    return struct.pack('<I', len(data) + 1) + data + b'\0'


def address(ip, port):
    parsed = ipaddress.ip_address(ip)
    family = 0 if parsed.version == 4 else 1
    return bytes([family]) + parsed.packed + struct.pack('>H', int(port))


def time(unix_seconds):
    seconds = int(unix_seconds) + GREGORIAN_TO_UNIX.days * 86400 + GREGORIAN_TO_UNIX.seconds
    return struct.pack('<q', seconds * 10**7)


def signed(fields, token):
    inner = hashlib.md5(fields).hexdigest()
    return fields + text(hashlib.md5((inner + token).encode()).hexdigest())


def main(args):
    kind = args[0]
    if kind == 'update':
        peer, ip, port, relay, rip, rport, https, http, flag, token, unix = args[1:]
        fields = (EYE_CATCHER + bytes([16]) + text(peer) + address(ip, port) + time(unix) +
                  bytes([int(relay)]) + address(rip, rport) + bytes([int(https)]) +
                  struct.pack('<I', int(http)) + bytes([int(flag)]))
    elif kind == 'endupdate':
        peer, token, unix = args[1:]
        fields = EYE_CATCHER + bytes([11]) + text(peer) + time(unix)
    else:
        sys.exit('unknown packet ' + kind)
    datagram = signed(fields, token)
    print((datagram + bytes(256 - len(datagram))).hex().upper())


if __name__ == '__main__':
    main(sys.argv[1:])
