#!/usr/bin/env python3
"""A sync server's web API for tests, on 127.0.0.1: plain HTTP, and HTTPS with --tls.

Every request is logged as fake_http.py describes, with two more keys: "headers" (name and
value pairs as they came) and "body" (the raw body, chunked transfer decoded, as Latin-1).
Form fields are those of a form body; a multipart body is logged raw only.

Replies: the plan file (--plan) is a JSON object from a path (without its query) to a list of
[status, body, [[name, value], ...], options] replies (options optional); the first for the
request's path is taken out and sent. A planned body of null sends the file at the query's
"filepath" whole. Options: "hex" true sends the body given in hexadecimal as its bytes;
"length" sends that Content-Length instead of the body's (null: none, and the connection closes
after the body); "hold" true answers nothing: the fake waits until the client closes the
connection, then logs a request of method "CLOSED" with the same path. Two planned headers shape the reply the same way instead of being sent as they
are: "X-Fake-Body-Base64" (any value) sends the body's Base64 decoded, and "Content-Length"
replaces the length the fake would send (an empty value sends none); a reply with either closes
the connection. Without a plan left:
"/" answers 200 "<html/>"; "/core/downloadfile" sends the file at "filepath", honouring a
"Range" of one span with 206; "/upload" answers 200 "Succeeded"; "/app/sync/refreshlock"
answers a granted lock; anything else answers as fake_http.py does (query "status" and
"body", by default an envelope of result 1). The ports (plain first, then TLS) are printed
on the first line of standard output; the server stops when its standard input closes (or
after ten minutes).
"""
import argparse
import base64
import json
import os
import re
import ssl
import sys
import threading
from urllib.parse import parse_qs, parse_qsl, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_http  # noqa: E402

LOCK_GRANTED = ("<lockstatus><lock><success>true</success><reason></reason></lock>"
                "</lockstatus>")


def next_planned(plan_path, path):
    """Takes the first planned reply for `path` out of the plan file; None when none is left."""
    if not plan_path or not os.path.exists(plan_path):
        return None
    with open(plan_path) as f:
        plan = json.load(f)
    replies = plan.get(path) or []
    if not replies:
        return None
    plan[path] = replies[1:]
    with open(plan_path + ".tmp", "w") as f:
        json.dump(plan, f)
    os.replace(plan_path + ".tmp", plan_path)
    entry = replies[0]
    options = entry[3] if len(entry) > 3 else {}
    return (int(entry[0]), entry[1], [tuple(h) for h in entry[2]] if len(entry) > 2 else [],
            options)


def file_reply(query, range_header, whole):
    """(status, bytes, headers) of the file at the query's "filepath"."""
    path = query.get("filepath", [""])[0]
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return 404, b"missing", []
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", range_header or "")
    if whole or not match or (match.group(1) == "" and match.group(2) == ""):
        return 200, data, []
    first, last = match.group(1), match.group(2)
    if first == "":
        start, end = max(0, len(data) - int(last)), len(data) - 1
    else:
        start = int(first)
        end = min(int(last), len(data) - 1) if last else len(data) - 1
    return 206, data[start:end + 1], [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))]


class Handler(fake_http.Handler):
    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length)

    def do_POST(self):
        raw = self.read_body()
        body = raw.decode("latin-1")
        split = urlsplit(self.path)
        query = parse_qs(split.query, keep_blank_values=True)
        content_type = self.headers.get("Content-Type", "")
        with self.server.lock:
            with open(self.server.log, "a") as log:
                log.write(json.dumps({
                    "port": self.server.server_address[1],
                    "method": self.command,
                    "path": self.path,
                    "contentType": content_type,
                    "fields": [] if content_type.startswith("multipart/")
                    else parse_qsl(raw.decode("utf-8", "replace"), keep_blank_values=True),
                    "headers": list(self.headers.items()),
                    "body": body,
                }) + "\n")
            planned = next_planned(self.server.plan, split.path)
        headers = []
        length = None
        options = {}
        if planned is not None and planned[3].get("hold"):
            while self.rfile.read(1):
                pass
            with self.server.lock:
                with open(self.server.log, "a") as log:
                    log.write(json.dumps({
                        "port": self.server.server_address[1], "method": "CLOSED",
                        "path": self.path, "contentType": "", "fields": [], "headers": [],
                        "body": ""}) + "\n")
            self.close_connection = True
            return
        if planned is not None:
            status, text, headers, options = planned
            if text is None:
                status2, reply, extra = file_reply(query, None, True)
                reply = reply if status2 == 200 else b""
                headers += extra
            elif options.get("hex"):
                reply = bytes.fromhex(text)
            else:
                reply = text.encode()
            shaping = {name.lower(): value for name, value in headers
                       if name.lower() in ("x-fake-body-base64", "content-length")}
            if shaping:
                if "x-fake-body-base64" in shaping and text is not None:
                    reply = base64.b64decode(text)
                length = shaping.get("content-length", str(len(reply)))
                headers = [(name, value) for name, value in headers
                           if name.lower() not in shaping] + [("Connection", "close")]
                self.close_connection = True
        elif split.path == "/":
            status, reply = 200, b"<html/>"
        elif split.path == "/core/downloadfile":
            status, reply, headers = file_reply(query, self.headers.get("Range"), False)
        elif split.path == "/upload":
            status, reply = 200, b"Succeeded"
        elif split.path == "/app/sync/refreshlock":
            status, reply = 200, LOCK_GRANTED.encode()
        else:
            status = int(query.get("status", ["200"])[0])
            reply = query.get("body", [fake_http.OK])[0].encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        for name, value in headers:
            self.send_header(name, value)
        if "length" in options:
            length = "" if options["length"] is None else str(options["length"])
            if options["length"] is None:
                self.send_header("Connection", "close")
            self.close_connection = True
        if length is None:
            length = str(len(reply))
        if length:
            self.send_header("Content-Length", length)
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST


class Server(fake_http.Server):
    def handle_error(self, request, client_address):
        pass  # closed connections are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--plan")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    opts = parser.parse_args()
    lock = threading.Lock()
    servers = [Server(Handler, opts.log, lock)]
    if opts.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*opts.tls)
        secure = Server(Handler, opts.log, lock)
        secure.socket = context.wrap_socket(secure.socket, server_side=True,
                                            do_handshake_on_connect=False)
        servers.append(secure)
    for server in servers:
        server.plan = opts.plan
    fake_http.run(servers, 600)


if __name__ == "__main__":
    main()
