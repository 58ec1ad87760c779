#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 for one computer's outgoing requests, which holds its peer
messages to one port as a slow server holds them, for tests.

    trickle_proxy.py PORT_FILE [INTERVAL_SECONDS]

Prints its own port on the first line of standard output. A CONNECT is tunnelled to its target.
A request in the proxy's absolute form ("POST http://host:port/p2p HTTP/1.1") goes on to its
target on a connection of its own, asked to close, and the answer comes back as it came; the
client's connection then closes. A "message" post (its cookie "messagetype=message") to the port
that PORT_FILE holds (read for each request; none while the file is missing or empty) does not
go on: it is read whole and answered "HTTP/1.1 200 OK", then one byte of a header line every
INTERVAL_SECONDS (2) for as long as the client waits; PORT_FILE + ".log" gets a line "held" for
each. Stops when its standard input closes.
"""
import os
import socket
import sys
import threading
import time
from urllib.parse import urlsplit

MAX_HEAD = 65536
lock = threading.Lock()


def read_head(client):
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None, b""
        more = client.recv(65536)
        if not more:
            return None, b""
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (sink, source):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def held_port(port_file):
    try:
        with open(port_file) as f:
            text = f.read().strip()
        return int(text) if text else None
    except (OSError, ValueError):
        return None


def tunnel(client, target):
    host, _, port = target.rpartition(":")
    try:
        server = socket.create_connection((host, int(port)))
    except (OSError, ValueError):
        client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        return
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    back = threading.Thread(target=pump, args=(server, client), daemon=True)
    back.start()
    pump(client, server)
    back.join()
    server.close()


def serve(client, port_file, interval):
    try:
        head, rest = read_head(client)
        if head is None:
            return
        lines = head.split("\r\n")
        method, target, version = lines[0].split(" ", 2)
        if method == "CONNECT":
            tunnel(client, target)
            return
        headers = []
        length = 0
        cookie = ""
        for line in lines[1:]:
            name, _, value = line.partition(":")
            key = name.strip().lower()
            if key == "content-length":
                length = int(value.strip())
            if key == "cookie":
                cookie = value
            if key not in ("connection", "proxy-connection", "keep-alive"):
                headers.append(line)
        while len(rest) < length:
            more = client.recv(65536)
            if not more:
                return
            rest += more
        url = urlsplit(target)
        port = url.port or 80
        if port == held_port(port_file) and "messagetype=message" in cookie.replace(" ", ""):
            with lock:
                with open(port_file + ".log", "a") as log:
                    log.write("held\n")
            client.sendall(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            while True:
                time.sleep(interval)
                client.sendall(b"a")
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        request = "%s %s %s\r\n%s\r\nConnection: close\r\n\r\n" % (
            method, path, version, "\r\n".join(headers))
        server = socket.create_connection((url.hostname, port))
        server.sendall(request.encode("latin-1") + rest)
        pump(server, client)
        server.close()
    except (OSError, ValueError):
        pass
    finally:
        client.close()


def main():
    port_file = sys.argv[1]
    interval = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    print(listener.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, port_file, interval), daemon=True).start()


if __name__ == "__main__":
    main()
