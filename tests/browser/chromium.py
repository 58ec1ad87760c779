"""Debian's headless Chromium through chromedriver, for the browser suites.

    with tempfile.TemporaryDirectory() as profile:
        browser = start_chromium(profile)

or, for a suite's one program run and browser:

    suite = BrowserSuite(build_dir, program_files).start()
    suite.server.url("/"); suite.browser.get(...)
    suite.stop()

When several suites run in one process (run_suites.py), `share_one_browser()` makes every
BrowserSuite use one Chromium, handed from suite to suite with its cookies, storage, cache,
windows and console log cleared; `stop_shared_browser()` quits it at the end.
"""
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

from orvane_server import OrvaneServer


# For the suites: one renderer process per site, and no page kept alive in the back-forward
# cache (no suite goes back across documents). Each navigation of a suite otherwise started a
# renderer of its own and kept the last one: about 40 % of the browser's CPU time, most of a
# suite's. A benchmark asks for the browser as a user runs it (`as_users_browser`).
kTestArguments = ("--process-per-site", "--disable-features=BackForwardCache")


def start_chromium(profile_dir, arguments=(), prefs=None, as_users_browser=False):
    """A headless Chromium with its profile in `profile_dir`, keeping the console log; the
    command-line `arguments` and the preferences `prefs` are added to its own."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    own = () if as_users_browser else kTestArguments
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run") + own + tuple(arguments) + ("--user-data-dir=" + profile_dir,):
        options.add_argument(arg)
    if prefs:
        options.add_experimental_option("prefs", prefs)
    if not as_users_browser:
        # Without the debug log chromedriver asks for, which the browser writes into its
        # profile folder (chrome_debug.log) and nobody reads: about 5 % of the browser's CPU
        # time. The console log comes through DevTools as before.
        options.add_experimental_option("excludeSwitches", ["enable-logging"])
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_page_load_timeout(60)
    browser.set_script_timeout(60)
    return browser


# The one Chromium of a process running several suites: [browser, profile folder, the window
# size it started with], or None; _sharing says whether suites take it.
_shared = None
_sharing = False
# Played without a gesture in the shared browser: the suites that play sound need it, and
# no other suite plays any.
kSharedArguments = ("--autoplay-policy=no-user-gesture-required",)


def share_one_browser():
    """From now on every BrowserSuite of this process uses one Chromium (started by the first)."""
    global _sharing
    _sharing = True


def stop_shared_browser():
    """Quits the shared Chromium and removes its profile folder (nothing when none runs)."""
    global _shared, _sharing
    shared, _shared, _sharing = _shared, None, False
    if shared is None:
        return
    try:
        shared[0].quit()
    finally:
        shared[1].cleanup()


def _shared_browser(arguments, prefs):
    """The shared Chromium, started on first use, set up for a suite that asks for
    `arguments` and `prefs`: its window size, where it saves downloads."""
    global _shared
    if _shared is None:
        profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
        try:
            browser = start_chromium(profile.name, kSharedArguments,
                                     {"download.prompt_for_download": False})
        except BaseException:
            profile.cleanup()
            raise
        size = browser.get_window_size()
        _shared = [browser, profile, (size["width"], size["height"])]
    browser, _, (width, height) = _shared
    unknown = [a for a in arguments
               if a not in kSharedArguments and not a.startswith("--window-size=")]
    unknown += [p for p in (prefs or {})
                if p not in ("download.default_directory", "download.prompt_for_download")]
    if unknown:
        raise ValueError("the shared browser cannot take " + ", ".join(unknown))
    for argument in arguments:
        if argument.startswith("--window-size="):
            width, height = (int(n) for n in argument.split("=", 1)[1].split(","))
    browser.set_window_size(width, height)
    downloads = (prefs or {}).get("download.default_directory")
    browser.execute_cdp_cmd("Browser.setDownloadBehavior",
                            {"behavior": "allow", "downloadPath": downloads} if downloads
                            else {"behavior": "default"})
    return browser


def _hand_back(browser, origins):
    """Leaves the shared Chromium as the next suite needs it: one blank window, no cookies,
    cached answers or extra request headers, nothing stored for `origins`, an empty console
    log. When that fails the browser is quit, and the next suite starts a new one."""
    global _shared
    try:
        _clear(browser, origins)
    except BaseException:
        shared, _shared = _shared, None
        try:
            browser.quit()
        finally:
            shared[1].cleanup()
        raise


def _clear(browser, origins):
    for handle in browser.window_handles[1:]:
        browser.switch_to.window(handle)
        browser.close()
    browser.switch_to.window(browser.window_handles[0])
    browser.get("about:blank")
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
    browser.execute_cdp_cmd("Network.clearBrowserCookies", {})
    browser.execute_cdp_cmd("Network.clearBrowserCache", {})
    browser.execute_cdp_cmd("Network.disable", {})
    for origin in origins:
        browser.execute_cdp_cmd("Storage.clearDataForOrigin",
                                {"origin": origin, "storageTypes": "all"})
    browser.set_page_load_timeout(60)
    browser.set_script_timeout(60)
    browser.implicitly_wait(0)
    browser.get_log("browser")


def wait_for(browser, condition, seconds=60):
    """Polls `condition(browser)` until it is true (returned) or `seconds` pass."""
    return WebDriverWait(browser, seconds, poll_frequency=0.05).until(condition)


class BrowserSuite:
    """The program of a build (OrvaneServer with `program_files`) and a headless Chromium with
    a temporary profile folder of its own (or the shared one, see share_one_browser): what one
    browser suite runs against. Given a running `server`, the suite uses it and leaves it
    running."""

    def __init__(self, build_dir, program_files=None, arguments=(), prefs=None, server=None,
                 as_users_browser=False):
        self.build_dir = build_dir
        self.program_files = program_files
        self.as_users_browser = as_users_browser  # a benchmark's: see kTestArguments
        self.arguments = arguments  # added to the browser's command line
        self.prefs = prefs  # the browser's preferences
        self.server = None
        self.browser = None
        self._given_server = server
        self._profile = None
        self._shared_browser = False

    def start(self, prepare=None):
        """Starts the program, calls `prepare(server)` when given (before the browser starts),
        then starts the browser. On any failure stops what it started and raises."""
        self.server = self._given_server or OrvaneServer(
            self.build_dir, program_files=self.program_files).start()
        try:
            if prepare is not None:
                prepare(self.server)
            if _sharing:
                self._shared_browser = True
                self.browser = _shared_browser(self.arguments, self.prefs)
            else:
                self._profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
                self.browser = start_chromium(self._profile.name, self.arguments, self.prefs,
                                              self.as_users_browser)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        """Quits the browser (hands the shared one back cleared), removes its profile folder
        and stops the program unless it was given (raising, as OrvaneServer.stop does, unless
        the program ended with status 0). Safe to call twice."""
        try:
            if self.browser is not None:
                browser, self.browser = self.browser, None
                if self._shared_browser:
                    _hand_back(browser, [self.server.url("")] if self.server else [])
                else:
                    browser.quit()
        finally:
            if self._profile is not None:
                profile, self._profile = self._profile, None
                profile.cleanup()
            if self.server is not None:
                server, self.server = self.server, None
                if server is not self._given_server:
                    server.stop()
