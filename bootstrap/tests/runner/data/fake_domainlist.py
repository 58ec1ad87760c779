#!/usr/bin/env python3
"""A domain-list server for tests, on 127.0.0.1.

A GET of "/<name>" is answered 200 with the bytes of the file <name> of --root; "/cut/<name>"
announces that file's whole length but sends only its first half, then closes the connection
(a transfer cut short); anything else as fake_http.py describes (the query's "status" and
"body"). Every request is logged to --log. The port is printed on the first line of standard
output; the server stops when its standard input closes (or after a minute).
"""
import argparse
import json
import os
import sys
import threading
from urllib.parse import unquote, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "support", "data"))
import fake_http  # noqa: E402


class Handler(fake_http.Handler):
    def file_of(self, path):
        root = os.path.realpath(self.server.root)
        name = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if name.startswith(root + os.sep) and os.path.isfile(name):
            with open(name, "rb") as f:
                return f.read()
        return None

    def do_GET(self):
        path = unquote(urlsplit(self.path).path)
        cut = path.startswith("/cut/")
        data = self.file_of(path[len("/cut"):] if cut else path)
        if data is None and not cut:
            return fake_http.Handler.do_GET(self)
        with self.server.lock:
            with open(self.server.log, "a") as log:
                log.write(json.dumps({"port": self.server.server_address[1], "method": "GET",
                                      "path": self.path, "contentType": "",
                                      "fields": []}) + "\n")
        data = data or b"<variantrow></variantrow>"
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2] if cut else data)
        self.wfile.flush()
        if cut:
            self.close_connection = True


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
