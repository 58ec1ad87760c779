#!/usr/bin/env python3
"""The start pages and the error page in a real browser (headless Chromium via chromedriver).

    test_start_pages.py BUILD_DIR

Starts the program of BUILD_DIR (orvane-services beside it, a temporary data root) with
fixture interface archives for the plug-ins "core", "mobile" and "guest" in its program
folder, then checks: "/" leads to "/ui/core/index.html", whose script and style sheet (stored
gzip-compressed and sent compressed) load and apply without console errors; "/mobile" and
"/guest" lead to their start pages; an unknown path shows the 404 page.
"""
import os
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from orvane_server import OrvaneServer, ui_archive

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = None
server = None
browser = None
profile = None


def setUpModule():
    global server, browser, profile
    fixture = os.path.join(HERE, "fixture")
    archives = {name + ".zip": ui_archive(os.path.join(fixture, name))
                for name in ("core", "mobile", "guest")}
    server = OrvaneServer(BUILD_DIR, program_files=archives).start()
    try:
        profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--no-first-run", "--user-data-dir=" + profile.name):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        browser.set_page_load_timeout(60)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    global server, browser, profile
    try:
        if browser is not None:
            browser.quit()
            browser = None
    finally:
        if profile is not None:
            profile.cleanup()
            profile = None
        if server is not None:
            s, server = server, None
            s.stop()


class StartPagesTest(unittest.TestCase):
    def open(self, target):
        """Loads `target` and returns the console entries it logged at error level."""
        browser.get_log("browser")  # drops what earlier pages logged
        browser.get(server.url(target))
        return [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]

    def test_entry_leads_to_the_core_page_with_its_gzip_stored_script_and_style(self):
        errors = self.open("/")
        self.assertEqual(server.url("/ui/core/index.html"), browser.current_url)
        self.assertEqual("Orvane core fixture", browser.title)
        self.assertEqual([], errors)
        status = browser.find_element(By.ID, "status")
        self.assertEqual("script ran", status.text)
        self.assertEqual("rgba(0, 128, 0, 1)", status.value_of_css_property("color"))
        # Sent with "Content-Encoding: gzip": fewer bytes came than the browser decoded.
        sizes = browser.execute_script(
            "return performance.getEntriesByType('resource').map("
            "  e => [new URL(e.name).pathname, e.encodedBodySize, e.decodedBodySize])"
            "  .filter(e => e[0].startsWith('/ui/'));")
        self.assertEqual({"/ui/core/css/app.css", "/ui/core/js/app.js"},
                         {path for path, _, _ in sizes})
        for path, encoded, decoded in sizes:
            self.assertLess(0, encoded, path)
            self.assertLess(encoded, decoded, path)

    def test_mobile_and_guest_lead_to_their_start_pages(self):
        for name in ("mobile", "guest"):
            with self.subTest(name=name):
                errors = self.open("/" + name)
                self.assertEqual(server.url("/ui/%s/index.html" % name), browser.current_url)
                self.assertEqual("Orvane %s fixture" % name, browser.title)
                self.assertEqual([], errors)

    def test_unknown_path_shows_the_404_page(self):
        errors = self.open("/no/such/page")
        self.assertEqual(server.url("/no/such/page"), browser.current_url)
        self.assertEqual("404 Not Found", browser.title)
        self.assertEqual("PAGE NOT FOUND",
                         browser.find_element(By.CSS_SELECTOR, "p.style6").text)
        link = browser.find_element(By.LINK_TEXT, "main page")
        self.assertEqual(server.url("/"), link.get_attribute("href"))
        # The only console error is the page's own status.
        self.assertEqual(1, len(errors), errors)
        self.assertIn("404", errors[0]["message"])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
