#!/usr/bin/env python3
"""Independent reference of the database page codec, for the tests.

  codec_oracle.py derive KEYHEX...         database key of each key text, one a line
  codec_oracle.py page DBKEYHEX N...       page key and vector of each page N, one a line
  codec_oracle.py decrypt IN OUT KEYHEX    decrypts a whole database file page by page

MD5 comes from hashlib, RC4 is written out below, AES-128-CBC is the openssl tool's.
"""
import hashlib
import struct
import subprocess
import sys

PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
SALT = b"OrvK"


def md5(data):
    return hashlib.md5(data).digest()


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def md5_chain(data):
    digest = md5(data)
    for _ in range(50):
        digest = md5(digest)
    return digest


def derive(key):
    padded = (key[:32] + PAD)[:32]
    digest = md5_chain(PAD)
    owner = padded
    for i in range(20):
        owner = rc4(bytes(b ^ i for b in digest), owner)
    return md5_chain(padded + owner)


def page_key(db_key, page):
    return md5(db_key + struct.pack("<I", page) + SALT)


def page_vector(page):
    z = page + 1
    seeds = b""
    for _ in range(4):
        z = 40692 * (z % 52774) - 3791 * (z // 52774)
        if z < 0:
            z += 2147483399
        seeds += struct.pack("<I", z)
    return md5(seeds)


def aes_cbc_decrypt(key, vector, data):
    return subprocess.run(
        ["openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", vector.hex()],
        input=data, capture_output=True, check=True).stdout


def decrypt_file(source, target, key):
    db_key = derive(key)
    data = open(source, "rb").read()
    # The page size stands, big-endian, at bytes 16-17 of page 1 (1 means 65536).
    head = aes_cbc_decrypt(page_key(db_key, 1), page_vector(1), data[:32])
    if head[:16] != b"SQLite format 3\0":
        sys.exit("page 1 does not decrypt to the SQLite header")
    size = struct.unpack(">H", head[16:18])[0]
    size = 65536 if size == 1 else size
    lock_page = 0x40000000 // size + 1
    out = bytearray()
    for offset in range(0, len(data), size):
        page = offset // size + 1
        chunk = data[offset:offset + size]
        if page == lock_page:
            out += chunk
        else:
            out += aes_cbc_decrypt(page_key(db_key, page), page_vector(page), chunk)
    open(target, "wb").write(out)


def main(args):
    if args[0] == "derive":
        for key in args[1:]:
            print(derive(bytes.fromhex(key)).hex().upper())
    elif args[0] == "page":
        for page in map(int, args[2:]):
            print(page_key(bytes.fromhex(args[1]), page).hex().upper(), page_vector(page).hex().upper())
    elif args[0] == "decrypt":
        decrypt_file(args[1], args[2], bytes.fromhex(args[3]))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main(sys.argv[1:])
