#!/usr/bin/env python3
"""A directory (and registration) server for tests: HTTPS on 127.0.0.1.

Listens on one port per --tls CERT KEY pair, each serving that certificate. Every request is
appended to the log file as one JSON line: the port, method, path, content type and the form
fields in the order they came. Replies: the first entry of the plan file (--plan, a JSON list of [status, body]),
which is then removed from it; with no plan left, the status and body named by the query
parameters "status" and "body", by default 200 and a result envelope of result 1. The
chosen ports are printed, in the order of the --tls options, on the first line of standard output; the server stops when its
standard input closes (or after ten minutes, so that it never outlives a test run).
"""
import argparse
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, parse_qsl, urlsplit

OK = ("<commands><command><type>register</type><result>1</result><message>ok</message>"
      "</command></commands>")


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


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        with self.server.lock:
            with open(self.server.log, "a") as log:
                log.write(json.dumps({
                    "port": self.server.server_address[1],
                    "method": self.command,
                    "path": self.path,
                    "contentType": self.headers.get("Content-Type", ""),
                    "fields": parse_qsl(body, keep_blank_values=True),
                }) + "\n")
            planned = next_planned(self.server.plan)
        if planned is None:
            query = parse_qs(urlsplit(self.path).query, keep_blank_values=True)
            planned = int(query.get("status", ["200"])[0]), query.get("body", [OK])[0]
        status, text = planned
        reply = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2, action="append", required=True,
                        metavar=("CERT", "KEY"))
    parser.add_argument("--plan")
    opts = parser.parse_args()
    lock = threading.Lock()
    servers = []
    for cert, key in opts.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = Server(("127.0.0.1", 0), Handler)
        # The handshake runs on the request's own thread, at its first read.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        server.log = opts.log
        server.plan = opts.plan
        server.lock = lock
        threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
        servers.append(server)
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(600)
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
