#!/usr/bin/env python3
"""Runs browser suites one after another in one process, as if each ran alone, but with one
headless Chromium for all of them and one program for the suites that can share it.

    run_suites.py BUILD_DIR SUITE...        (SUITE: a module name, e.g. test_interface_files)

Each suite's setUpModule and tearDownModule run as they do alone, so every test checks what it
checks there. Shared: the browser, handed from suite to suite with cookies, storage, cache and
windows cleared (chromium.share_one_browser), and the program of the interface suites that log
the owner in without preparing anything (interface_suite.share_programs): a later suite with
the same program files takes over the running program, its work folder and its owner, and
logs in anew. A suite that needs a program of its own (other files, a `prepare`, no owner yet)
still starts one. Ends with status 1 when a test failed, or when a shared program did not end
with status 0 (a sanitizer's report); each failure names its suite and test.
"""
import importlib
import os
import sys
import time
import unittest

import chromium
import interface_suite


class _TimedResult(unittest.TextTestResult):
    """Prints how long each suite took, set-up and tear-down included."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._suite = None
        self._since = None

    def startTest(self, test):
        suite = type(test).__module__
        if suite != self._suite:
            self._lap()
            self._suite, self._since = suite, time.monotonic()
        super().startTest(test)

    def stopTestRun(self):
        self._lap()
        super().stopTestRun()

    def _lap(self):
        if self._suite is not None:
            self.stream.writeln("-- %s: %.1f s" % (self._suite, time.monotonic() - self._since))
            self.stream.flush()


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: %s BUILD_DIR SUITE..." % sys.argv[0])
    build_dir = os.path.abspath(sys.argv[1])
    interface_suite.use_build_dir(build_dir)
    loader = unittest.TestLoader()
    suites = unittest.TestSuite()
    for name in sys.argv[2:]:
        module = importlib.import_module(name)
        if hasattr(module, "BUILD_DIR"):
            module.BUILD_DIR = build_dir
        suites.addTest(loader.loadTestsFromModule(module))
    chromium.share_one_browser()
    interface_suite.share_programs()
    started = time.monotonic()
    runner = unittest.TextTestRunner(verbosity=2, resultclass=_TimedResult)
    ok = False
    try:
        result = runner.run(suites)
        ok = result.wasSuccessful()
    finally:
        try:
            interface_suite.stop_shared_programs()
        except RuntimeError as e:
            print("A shared program failed:\n%s" % e, file=sys.stderr)
            ok = False
        finally:
            chromium.stop_shared_browser()
    print("all suites: %.1f s" % (time.monotonic() - started))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
