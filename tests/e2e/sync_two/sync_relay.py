#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 between a sync client and its server, for tests.

    sync_relay.py TARGET_PORT LOG [BYTES_PER_SECOND]

Prints its own port on the first line of standard output and forwards every connection to
127.0.0.1:TARGET_PORT. Appends to LOG "connect" when a connection comes, one line per request
line the client sent
("request " method and target), one per "Offset" or "Range" header it sent ("header " name
": " value) and, when a connection ends, the bytes it carried ("bytes " sent by the client,
then by the server). With BYTES_PER_SECOND each direction of a connection carries at most
that rate, so that a test can catch a long transfer half way. Stops when its standard input
closes.
"""
import re
import socket
import sys
import threading
import time

REQUEST = re.compile(rb"(GET|POST|PUT|HEAD) (/\S*) HTTP/1\.[01]\r\n|\r\n(Offset|Range): ([^\r\n]*)\r\n")
# Every match holds one of these: a buffer without them (a file's bytes on their way) is not
# searched with the expression, which costs far more than looking for them.
MARKS = (b" HTTP/1.", b"\r\nOffset: ", b"\r\nRange: ")
lock = threading.Lock()


def log_line(path, text):
    with lock:
        with open(path, "a") as log:
            log.write(text + "\n")


def pump(source, sink, counter, watch_log, rate):
    pending = b""
    due = 0.0
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            counter[0] += len(data)
            if watch_log:
                pending += data
                end = 0
                marked = any(mark in pending for mark in MARKS)
                for match in REQUEST.finditer(pending) if marked else ():
                    if match.group(1):
                        log_line(watch_log, "request %s %s" % (match.group(1).decode(),
                                                               match.group(2).decode("latin-1")))
                    else:
                        log_line(watch_log, "header %s: %s" % (match.group(3).decode(),
                                                               match.group(4).decode("latin-1")))
                    end = match.end()
                pending = pending[max(end, len(pending) - 4096):]
            sink.sendall(data)
            if rate:
                now = time.monotonic()
                due = max(due, now) + len(data) / rate
                if due > now:
                    time.sleep(due - now)
    except OSError:
        pass
    for s in (sink, source):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, target_port, log_path, rate):
    log_line(log_path, "connect")
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        log_line(log_path, "bytes 0 0")
        return
    up, down = [0], [0]
    back = threading.Thread(target=pump, args=(server, client, down, None, rate), daemon=True)
    back.start()
    pump(client, server, up, log_path, rate)
    back.join()
    log_line(log_path, "bytes %d %d" % (up[0], down[0]))
    client.close()
    server.close()


def main():
    target_port, log_path = int(sys.argv[1]), sys.argv[2]
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, target_port, log_path, rate),
                             daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
