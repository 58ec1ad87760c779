"""What the HTTP fakes of the tests share: the request log, the replies and the running.

Every request is appended to the server's log file as one JSON line: the port it came in
on, the method, the path as sent (so a proxied request shows the absolute address), the
content type and the form fields in the order they came. A request is answered with the
status and body named by the query parameters "status" and "body" of its address, by
default 200 and an envelope of result 1, unless the handler plans another reply. The
servers listen on 127.0.0.1; their ports are printed on the first line of standard output,
and they stop when standard input closes (or after a time limit, so that they never
outlive a test).
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, parse_qsl, urlsplit

OK = ("<commands><command><type>register</type><result>1</result><message>ok</message>"
      "</command></commands>")


class Handler(BaseHTTPRequestHandler):
    """Logs each request, then answers it as planned or as its query asks."""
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
            planned = self.planned_reply()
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

    def planned_reply(self):
        """The (status, body) to answer with instead of the query's; called under the lock."""
        return None


class Server(ThreadingHTTPServer):
    """A server on 127.0.0.1 (`port`, by default any free one) that logs to `log`, sharing
    `lock`."""
    daemon_threads = True

    def __init__(self, handler, log, lock, port=0):
        super().__init__(("127.0.0.1", port), handler)
        self.log = log
        self.lock = lock


def run(servers, seconds):
    """Serves on every server, prints their ports and stops them when standard input closes
    or after `seconds`."""
    for server in servers:
        threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(seconds)
    for server in servers:
        server.shutdown()
