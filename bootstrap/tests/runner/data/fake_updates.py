#!/usr/bin/env python3
"""An update server for tests: plain HTTP on 127.0.0.1, serving the files below --root.

A GET whose path names a file below --root is answered 200 with the file's bytes, any other
404. A path named by --cut is answered with its full Content-Length but only the first half
of its bytes before the connection closes (a transfer cut short). Every request is logged
to --log as fake_http.py describes. The port is printed on the first line of standard
output; the server stops when its standard input closes (or after ten minutes).
"""
import argparse
import json
import os
import socket
import sys
import threading
from urllib.parse import unquote, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "support", "data"))
import fake_http  # noqa: E402


class Handler(fake_http.Handler):
    def do_GET(self):
        path = unquote(urlsplit(self.path).path)
        with self.server.lock:
            with open(self.server.log, "a") as log:
                log.write(json.dumps({
                    "port": self.server.server_address[1], "method": self.command,
                    "path": self.path, "contentType": "", "fields": []}) + "\n")
        root = os.path.realpath(self.server.root)
        local = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if local.startswith(root + os.sep) and os.path.isfile(local):
            with open(local, "rb") as f:
                status, data = 200, f.read()
        else:
            status, data = 404, b"not found"
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if path in self.server.cut:
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            self.wfile.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cut", action="append", default=[])
    opts = parser.parse_args()
    server = fake_http.Server(Handler, opts.log, threading.Lock())
    server.root = opts.root
    server.cut = set(opts.cut)
    fake_http.run([server], 600)


if __name__ == "__main__":
    main()
