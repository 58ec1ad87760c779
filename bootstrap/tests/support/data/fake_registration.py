#!/usr/bin/env python3
"""A registration service for tests, on 127.0.0.1 (also usable as an HTTP proxy).

Every request is logged as fake_http.py describes and answered with the status and body
named by the query parameters "status" and "body" of its address, by default 200 and an
envelope of result 1. The chosen port is printed on the first line of standard output; the
server stops when its standard input closes (or after a minute, so that it never outlives a
test).
"""
import argparse
import os
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_http  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    opts = parser.parse_args()
    fake_http.run([fake_http.Server(fake_http.Handler, opts.log, threading.Lock())], 60)


if __name__ == "__main__":
    main()
