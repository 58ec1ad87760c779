#!/usr/bin/env python3
"""A login made by a page in a real browser (headless Chromium via chromedriver).

    test_login_session.py BUILD_DIR

Starts the program of BUILD_DIR with the fixture pages as the interface archive "fixtures",
creates a profile over HTTP, then checks in the browser: the fixture login page logs in; the
page's script sees no login cookie (they are HttpOnly); "getauthenticationinfo" asked by the
page answers authenticated 1; a form on a page of another origin (a Python server on another
loopback port) posting to "/core/logoutprofile" is refused with 403 and the session stays.
"""
import http.server
import os
import sys
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

from chromium import start_chromium, wait_for
from orvane_server import OrvaneServer, ui_archive

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = None
PROFILE, PASSWORD = "alice", "secret-pass1"
server = None
browser = None
profile = None
other = None  # the server of the other origin


def post(target, fields):
    """POSTs `fields` as a form to the program without cookies; the answer's body."""
    data = urllib.parse.urlencode(fields).encode()
    with urllib.request.urlopen(server.url(target), data, timeout=60) as reply:
        return reply.read().decode()


class OtherOrigin(http.server.BaseHTTPRequestHandler):
    """Serves one page whose form posts to the program's "/core/logoutprofile"."""
    target = None

    def do_GET(self):
        page = ("<!DOCTYPE html><html><head><title>Elsewhere</title></head><body>"
                "<form id='out' method='post' action='%s'><input name='x' value='1'>"
                "<button id='send'>Send</button></form></body></html>" % self.target).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


def setUpModule():
    global server, browser, profile, other
    archives = {"fixtures.zip": ui_archive(os.path.join(HERE, "fixture", "pages"))}
    server = OrvaneServer(BUILD_DIR, program_files=archives).start()
    try:
        created = post("/core/createprofile", {"profile": PROFILE, "password": PASSWORD,
                                               "email": "alice@example.com",
                                               "displayname": PROFILE})
        if "<result>1</result>" not in created:
            raise RuntimeError("createprofile failed: " + created)
        OtherOrigin.target = server.url("/core/logoutprofile")
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherOrigin)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
        browser = start_chromium(profile.name)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    global server, browser, profile, other
    try:
        if browser is not None:
            browser.quit()
            browser = None
        if other is not None:
            other.shutdown()
            other.server_close()
            other = None
    finally:
        if profile is not None:
            profile.cleanup()
            profile = None
        if server is not None:
            s, server = server, None
            s.stop()


class LoginSessionTest(unittest.TestCase):
    def click_and_read(self, button, output):
        """Clicks `button` of the page and returns the text its script then writes in
        `output`."""
        browser.execute_script("document.getElementById(arguments[0]).textContent = ''",
                               output)
        browser.find_element(By.ID, button).click()
        return wait_for(browser, lambda b: b.find_element(By.ID, output).text)

    def authenticated(self):
        browser.get(server.url("/ui/fixtures/login.html"))
        return self.click_and_read("check", "auth")

    def test_a_page_logs_in_and_its_script_cannot_read_the_login_cookies(self):
        browser.get(server.url("/ui/fixtures/login.html"))
        browser.find_element(By.ID, "profile").send_keys(PROFILE)
        browser.find_element(By.ID, "password").send_keys(PASSWORD)
        result = self.click_and_read("login", "result")
        self.assertTrue(result.startswith("200 "), result)
        self.assertIn("<result>1</result>", result)

        # The browser holds the login cookies, all HttpOnly; the page's script sees none.
        login = [c for c in browser.get_cookies() if c["name"].startswith("orvane-login")]
        self.assertTrue(login, browser.get_cookies())
        for cookie in login:
            self.assertTrue(cookie["httpOnly"], cookie)
        self.assertNotIn("orvane-login", browser.execute_script("return document.cookie"))
        self.assertIn("<authenticated>1</authenticated>", self.authenticated())

        # A form of another origin cannot log the owner out.
        browser.get("http://127.0.0.1:%d/" % other.server_address[1])
        self.assertEqual("Elsewhere", browser.title)
        browser.find_element(By.ID, "send").click()
        wait_for(browser, lambda b: b.current_url == OtherOrigin.target and b.execute_script(
            "return document.readyState") == "complete")
        self.assertEqual(403, browser.execute_script(
            "return performance.getEntriesByType('navigation')[0].responseStatus"))
        self.assertEqual("Orvane: 403 Forbidden", browser.title)
        self.assertIn("<authenticated>1</authenticated>", self.authenticated())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
