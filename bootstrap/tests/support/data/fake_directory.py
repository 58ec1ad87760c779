#!/usr/bin/env python3
"""A directory (and registration) server for tests: HTTPS on 127.0.0.1.

Listens on one port per --tls CERT KEY pair, each serving that certificate, and logs every
request as fake_http.py describes. Replies: the first entry of the plan file (--plan, a JSON
list of [status, body]), which is then removed from it; with no plan left, the status and
body named by the query parameters "status" and "body", by default 200 and a result envelope
of result 1. Each --port names the port of the --tls option in the same place (any free port
for those without). The ports are printed, in the order of the --tls options, on the first
line of standard output; the server stops when its standard input closes (or after ten
minutes, so that it never outlives a test run).
"""
import argparse
import json
import os
import ssl
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_http  # noqa: E402


def next_planned(path):
    """Takes the first planned reply out of the plan file; None when there is none."""
    if not path or not os.path.exists(path):
        return None
    with open(path) as f:
        plan = json.load(f)
    if not plan:
        return None
    with open(path + ".tmp", "w") as f:
        json.dump(plan[1:], f)
    os.replace(path + ".tmp", path)
    return int(plan[0][0]), plan[0][1]


class Handler(fake_http.Handler):
    def planned_reply(self):
        return next_planned(self.server.plan)


class Server(fake_http.Server):
    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2, action="append", required=True,
                        metavar=("CERT", "KEY"))
    parser.add_argument("--plan")
    parser.add_argument("--port", type=int, action="append", default=[])
    opts = parser.parse_args()
    lock = threading.Lock()
    servers = []
    for index, (cert, key) in enumerate(opts.tls):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        port = opts.port[index] if index < len(opts.port) else 0
        server = Server(Handler, opts.log, lock, port)
        # The handshake runs on the request's own thread, at its first read.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        server.plan = opts.plan
        servers.append(server)
    fake_http.run(servers, 600)


if __name__ == "__main__":
    main()
