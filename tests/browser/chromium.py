"""Debian's headless Chromium through chromedriver, for the browser suites.

    with tempfile.TemporaryDirectory() as profile:
        browser = start_chromium(profile)

or, for a suite's one program run and browser:

    suite = BrowserSuite(build_dir, program_files).start()
    suite.server.url("/"); suite.browser.get(...)
    suite.stop()
"""
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

from orvane_server import OrvaneServer


def start_chromium(profile_dir, arguments=(), prefs=None):
    """A headless Chromium with its profile in `profile_dir`, keeping the console log; the
    command-line `arguments` and the preferences `prefs` are added to its own."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run") + tuple(arguments) + ("--user-data-dir=" + profile_dir,):
        options.add_argument(arg)
    if prefs:
        options.add_experimental_option("prefs", prefs)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_page_load_timeout(60)
    browser.set_script_timeout(60)
    return browser


def wait_for(browser, condition, seconds=60):
    """Polls `condition(browser)` until it is true (returned) or `seconds` pass."""
    return WebDriverWait(browser, seconds, poll_frequency=0.05).until(condition)


class BrowserSuite:
    """The program of a build (OrvaneServer with `program_files`) and a headless Chromium with
    a temporary profile folder of its own: what one browser suite runs against."""

    def __init__(self, build_dir, program_files=None, arguments=(), prefs=None):
        self.build_dir = build_dir
        self.program_files = program_files
        self.arguments = arguments  # added to the browser's command line
        self.prefs = prefs  # the browser's preferences
        self.server = None
        self.browser = None
        self._profile = None

    def start(self, prepare=None):
        """Starts the program, calls `prepare(server)` when given (before the browser starts),
        then starts the browser. On any failure stops what it started and raises."""
        self.server = OrvaneServer(self.build_dir, program_files=self.program_files).start()
        try:
            if prepare is not None:
                prepare(self.server)
            self._profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
            self.browser = start_chromium(self._profile.name, self.arguments, self.prefs)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        """Quits the browser, removes its profile folder and stops the program (raising, as
        OrvaneServer.stop does, unless the program ended with status 0). Safe to call twice."""
        try:
            if self.browser is not None:
                browser, self.browser = self.browser, None
                browser.quit()
        finally:
            if self._profile is not None:
                profile, self._profile = self._profile, None
                profile.cleanup()
            if self.server is not None:
                server, self.server = self.server, None
                server.stop()
