#!/usr/bin/env python3
"""Logging out while the screens ask who is logged in, in headless Chromium.

    test_interface_logout.py BUILD_DIR

Starts the program of BUILD_DIR with the application plug-ins a run installs (sync, portico,
explorer; the program with a HOME of its own) and the owner logged in. While the page asks
"/core/getauthenticationinfo" over and over, several requests at a time, as the screens do,
the bar's "Log out" stops the plug-ins and ends the session: the log-in form comes back
within seconds and every question is answered meanwhile; logging in again loads the plug-ins
anew. Three rounds; the program still stops at the end (the suite's stop checks its status).
"""
import os
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import build_dir, kPassword, main, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule
home = None  # the program's HOME

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Requests asking at once: fewer than the browser's six connections to the server, so that
# the log-out always finds one.
kAskers = 4
# The longest a question or the log-out may take: seconds, where a wait without end was.
kBoundSeconds = 15


def program_files():
    """The plug-ins as scripts/install-plugins lays them into a program folder."""
    files = {}
    with tempfile.TemporaryDirectory(prefix="orvane-plugins-") as program:
        subprocess.run([os.path.join(ROOT, "scripts", "install-plugins"), build_dir(), program],
                       check=True)
        for base, _, names in os.walk(program):
            for name in names:
                path = os.path.join(base, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, program)] = f.read()
    return files


def setUpModule():
    global home
    home = tempfile.TemporaryDirectory(prefix="orvane-logout-home-")
    try:
        start_suite(globals(), program_files(), home=home.name)
    except BaseException:
        home.cleanup()
        raise


def tearDownModule():
    try:
        stop_suite()
    finally:
        home.cleanup()


def start_asking():
    """Starts the page's questions: kAskers loops, each asking again once answered, counting
    in window.__asked the answers, the failures, the slowest answer (ms) and the loops still
    running."""
    browser.execute_script(
        "const asked = window.__asked ="
        "  {answered: 0, failed: 0, slowest: 0, running: arguments[0], stop: false};"
        "for (let i = 0; i < arguments[0]; i++) (async () => {"
        "  while (!asked.stop) {"
        "    const started = performance.now();"
        "    try {"
        "      const reply = await fetch('/core/getauthenticationinfo', {method: 'POST'});"
        "      await reply.text();"
        "      if (reply.ok) asked.answered++; else asked.failed++;"
        "    } catch (error) { asked.failed++; }"
        "    asked.slowest = Math.max(asked.slowest, performance.now() - started);"
        "  }"
        "  asked.running--;"
        "})();", kAskers)


def stop_asking():
    """Stops the questions once those under way are answered; what window.__asked counted."""
    browser.execute_script("window.__asked.stop = true")
    wait(lambda b: b.execute_script("return window.__asked.running") == 0, kBoundSeconds)
    return browser.execute_script("return window.__asked")


class LogoutWhileAskedTest(unittest.TestCase):

    def test_log_out_and_in_while_the_page_asks_who_is_logged_in(self):
        for round in range(3):
            wait(EC.visibility_of_element_located((By.ID, "nav")), 60)
            start_asking()
            wait(lambda b: b.execute_script("return window.__asked.answered") > kAskers)
            browser.find_element(By.ID, "logout").click()
            password = wait(EC.element_to_be_clickable((By.ID, "login-password")), kBoundSeconds)
            asked = stop_asking()
            self.assertEqual(0, asked["failed"], (round, asked))
            self.assertLess(asked["slowest"], kBoundSeconds * 1000, (round, asked))
            password.send_keys(kPassword)
            browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()


if __name__ == "__main__":
    main()
