#!/usr/bin/env python3
"""A registration service for tests, on 127.0.0.1 (also usable as an HTTP proxy).

Every request is appended to the log file as one JSON line: method, path (as sent, so a
proxied request shows the absolute address), content type and the form fields in the order
they came. A request is answered with the status and body named by the query parameters
"status" and "body" of its address, by default 200 and an envelope of result 1. The chosen
port is printed on the first line of standard output; the server stops when its standard
input closes (or after a minute, so that it never outlives a test).
"""
import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, parse_qsl, urlsplit

OK = ("<commands><command><type>register</type><result>1</result><message>ok</message>"
      "</command></commands>")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length).decode("utf-8", "replace")
        with self.server.lock, open(self.server.log, "a") as log:
            log.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "contentType": self.headers.get("Content-Type", ""),
                "fields": parse_qsl(body, keep_blank_values=True),
            }) + "\n")
        query = parse_qs(urlsplit(self.path).query, keep_blank_values=True)
        reply = query.get("body", [OK])[0].encode()
        self.send_response(int(query.get("status", ["200"])[0]))
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    opts = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log = opts.log
    server.lock = threading.Lock()
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    print(server.server_address[1], flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(60)
    server.shutdown()


if __name__ == "__main__":
    main()
