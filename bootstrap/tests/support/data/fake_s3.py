#!/usr/bin/env python3
"""A small S3 service for tests, reached as an HTTP proxy on 127.0.0.1.

Every request is checked like the real service does: the signature-version-2 Authorization
is recomputed from the method, Content-MD5, Content-Type, Date and the resource, and a
Content-MD5 is compared with the body. A bad signature is answered 401, a bad digest 400.
Each request is appended as one JSON line to the log file. The chosen port is printed on
the first line of standard output; the server stops when its standard input closes (or
after a minute, so that it never outlives a test).

The key "truncated" is answered with fewer body bytes than its Content-Length announces; the
key "endless-error" with status 500 and a long body without a Content-Length.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_http  # noqa: E402


def xml_error(code):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code></Error>"
            % code).encode()


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.buckets = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_s3()

    do_PUT = do_DELETE = do_HEAD = do_POST = do_GET

    def handle_s3(self):
        opts = self.server.opts
        url = urlsplit(self.path)
        host = (url.netloc or self.headers.get("Host", "")).rsplit(":", 1)[0]
        raw_path = url.path if url.netloc else self.path.split("?", 1)[0]
        query = url.query
        bucket = ""
        if host != opts.endpoint and host.endswith("." + opts.endpoint):
            bucket = host[: -len(opts.endpoint) - 1]
        resource = ("/" + bucket if bucket else "") + raw_path

        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""

        md5 = self.headers.get("Content-MD5", "")
        string_to_sign = "\n".join([self.command, md5, self.headers.get("Content-Type", ""),
                                    self.headers.get("Date", ""), resource])
        expected = base64.b64encode(hmac.new(opts.secret.encode(), string_to_sign.encode(),
                                             hashlib.sha1).digest()).decode()
        auth = self.headers.get("Authorization", "")
        sig_ok = auth == "AWS %s:%s" % (opts.key_id, expected)
        md5_ok = md5 == base64.b64encode(hashlib.md5(body).digest()).decode() if md5 else None

        record = {
            "method": self.command, "host": host,
            "target": raw_path + ("?" + query if query else ""),
            "resource": resource, "date": self.headers.get("Date", ""),
            "content_type": self.headers.get("Content-Type", ""), "content_md5": md5,
            "content_length": self.headers.get("Content-Length"), "body_length": len(body),
            "sig_ok": sig_ok, "md5_ok": md5_ok,
        }
        with self.server.log_lock, open(opts.log, "a") as log:
            log.write(json.dumps(record) + "\n")

        if not sig_ok:
            return self.answer(401, xml_error("SignatureDoesNotMatch"))
        if md5_ok is False:
            return self.answer(400, xml_error("BadDigest"))
        with self.server.store.lock:
            self.dispatch(bucket, unquote(raw_path[1:]), parse_qs(query), body)

    def dispatch(self, bucket, key, query, body):
        buckets = self.server.store.buckets
        if not bucket:
            names = "".join("<Bucket><Name>%s</Name></Bucket>" % b for b in sorted(buckets))
            return self.answer(200, ("<ListAllMyBucketsResult><Buckets>%s</Buckets>"
                                     "</ListAllMyBucketsResult>" % names).encode())
        if self.command == "PUT" and not key:
            buckets.setdefault(bucket, {})
            return self.answer(200, b"")
        if bucket not in buckets:
            return self.answer(404, xml_error("NoSuchBucket"))
        objects = buckets[bucket]
        if not key:
            if self.command == "DELETE":
                if objects:
                    return self.answer(409, xml_error("BucketNotEmpty"))
                del buckets[bucket]
                return self.answer(204, b"")
            prefix = query.get("prefix", [""])[0]
            keys = "".join("<Contents><Key>%s</Key></Contents>" % k
                           for k in sorted(objects) if k.startswith(prefix))
            return self.answer(200, ("<ListBucketResult><Prefix>%s</Prefix>%s"
                                     "</ListBucketResult>" % (prefix, keys)).encode())
        if self.command == "PUT":
            objects[key] = body
            return self.answer(200, b"")
        if self.command == "DELETE":
            objects.pop(key, None)
            return self.answer(204, b"")
        if key == "truncated":
            data = b"x" * 100
            self.send_response(200)
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data)
            return
        if key == "endless-error":
            self.send_response(500)
            self.end_headers()
            self.wfile.write(b"e" * 100000)
            return
        if key not in objects:
            return self.answer(404, xml_error("NoSuchKey"))
        return self.answer(200, objects[key])

    def answer(self, status, body):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status != 204:
            self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--endpoint", required=True)
    parser.add_argument("--key-id", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--log", required=True)
    opts = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.opts = opts
    server.store = Store()
    server.log_lock = threading.Lock()
    fake_http.run([server], 60)
    server.server_close()


if __name__ == "__main__":
    main()
