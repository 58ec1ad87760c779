#!/usr/bin/env python3
"""An update server for tests, on 127.0.0.1 (also usable as an HTTP proxy).

A GET whose path names a file below --root is answered 200 with that file's text; any
other request as fake_http.py describes (the query's "status" and "body", by default 200
and an envelope). Every request is logged to --log. The chosen port is printed on the
first line of standard output; the server stops when its standard input closes (or after a
minute, so that it never outlives a test).
"""
import argparse
import os
import sys
import threading
from urllib.parse import unquote, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "support", "data"))
import fake_http  # noqa: E402


class Handler(fake_http.Handler):
    def planned_reply(self):
        root = os.path.realpath(self.server.root)
        path = os.path.realpath(os.path.join(root, unquote(urlsplit(self.path).path).lstrip("/")))
        if path.startswith(root + os.sep) and os.path.isfile(path):
            with open(path, encoding="utf-8", newline="") as f:
                return 200, f.read()
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--root", required=True)
    opts = parser.parse_args()
    server = fake_http.Server(Handler, opts.log, threading.Lock())
    server.root = opts.root
    fake_http.run([server], 60)


if __name__ == "__main__":
    main()
