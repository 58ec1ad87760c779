#!/usr/bin/env python3
"""An independent party to the peer connections' cryptography, written from the wire rules
alone: it checks a key-exchange offer and answers it with its own key, and seals and opens
bytes as a peer does. Binary arguments and results are hexadecimal unless named Base64.

Several commands may be given at once, separated by "+"; each prints one line.

    offer PRIME64 GENERATOR64 PUBLIC64      check the offer, answer it: "PUBLIC64 KEY64"
    connection-encrypt|connection-decrypt KEY64 IV64 DATA
    session-encrypt|session-decrypt SESSIONID DATA
    auth-open ROLE SEED PASSPHRASE IV64 DATA [SECRETS...]
        group: SECRETS = group password; admin: root seed, root password, peer text;
        owner: the sender's context; guest: none
"""
import base64
import hashlib
import secrets
import sys

FIXED_IV_TEXT = "Qx7rTb2WnE9kLp4ZcV6hJw=="


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(1)


def probably_prime(n, rounds=40):
    if n < 2:
        return False
    for small in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % small == 0:
            return n == small
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = secrets.randbelow(n - 3) + 2
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def cfb(key, iv, data, encrypt):
    # Imported here: the library takes seconds to load, and the offer does not need it.
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    cipher = Cipher(algorithms.AES(key), modes.CFB(iv))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def sha1_hex(text):
    return hashlib.sha1(text.encode()).hexdigest()


def group_of(prime64):
    if len(prime64) != 24:
        fail("prime text is not 24 characters: %r" % prime64)
    raw = base64.b64decode(prime64)
    p = int.from_bytes(raw, "big")
    if len(raw) != 16 or p.bit_length() != 128:
        fail("prime is not 128 bits")
    q = (p - 1) // 2
    if not (probably_prime(p) and probably_prime(q)):
        fail("prime is not a safe prime")
    return p, q


def element(p, q, value64, what):
    raw = base64.b64decode(value64)
    y = int.from_bytes(raw, "big")
    if len(raw) != 16 and what == "public":
        fail("public key is not 16 bytes")
    if not (1 < y < p - 1) or pow(y, q, p) != 1:
        fail(what + " is not in the subgroup of order (p - 1) / 2")
    return y


def key_text(shared):
    return base64.b64encode(hashlib.sha256(shared.to_bytes(16, "big")).digest()).decode()


def main(args):
    command = args[0]
    if command == "offer":
        p, q = group_of(args[1])
        element(p, q, args[2], "generator")
        g = int.from_bytes(base64.b64decode(args[2]), "big")
        y = element(p, q, args[3], "public")
        x = secrets.randbelow(q - 2) + 2
        own = base64.b64encode(pow(g, x, p).to_bytes(16, "big")).decode()
        print(own, key_text(pow(y, x, p)))
    elif command in ("connection-encrypt", "connection-decrypt"):
        key, iv = base64.b64decode(args[1]), base64.b64decode(args[2])
        print(cfb(key, iv, bytes.fromhex(args[3]), command.endswith("encrypt")).hex())
    elif command in ("session-encrypt", "session-decrypt"):
        key = hashlib.sha256(args[1].encode()).digest()
        iv = FIXED_IV_TEXT[:16].encode()
        print(cfb(key, iv, bytes.fromhex(args[2]), command.endswith("encrypt")).hex())
    elif command == "auth-open":
        role, seed, passphrase, iv64, data = args[1:6]
        extra = args[6:]
        if role == "group":
            token = sha1_hex(seed + extra[0])
        elif role == "admin":
            token = sha1_hex(seed + sha1_hex(extra[0] + extra[1] + extra[2]))
        elif role == "owner":
            token = sha1_hex(sha1_hex(seed) + extra[0])
        else:
            token = ""
        key = hashlib.sha256((token + passphrase).encode()).digest()
        print(cfb(key, base64.b64decode(iv64), bytes.fromhex(data), False).hex())
    else:
        fail("unknown command " + command)


command = []
for word in sys.argv[1:] + ["+"]:
    if word == "+":
        main(command)
        command = []
    else:
        command.append(word)
