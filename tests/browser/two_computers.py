"""Two programs of the build beside one stand-in, each with its owner logged in through its own
headless Chromium: what the browser suites of the peer screens run against.

    computers = TwoComputers(build_dir).start()
    computers.north.browser.get(computers.north.server.url("/"))
    computers.south.peer_id
    computers.stop()

"north" starts the stand-in (scripts/run); "south" runs beside it (scripts/run --no-services,
OrvaneServer(beside=north)). Each has a profile of its own name logged in with networking on
and the relay off, as the two-computer harness of the C++ suites has them: the network comes
on line three seconds after the log-in ("DeferNetworkOnlineMs") and each computer's private
address is 127.0.0.1 ("NetworkInterface" past every eligible address). South logs in first, so
that north's first look-up finds it registered. The two browsers are separate (cookies are
kept per host, and both pages are on 127.0.0.1).
"""
import hashlib
import tempfile
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from chromium import start_chromium
from orvane_server import OrvaneServer

kPassword = "two computers 1"

# Read from the program folder before "config.xml" (scripts/run writes that one anew).
kLocalConfig = (
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n"
    "<rowentry><name>DeferNetworkOnlineMs</name><type>int</type><value>3000</value></rowentry>\n"
    "<rowentry><name>NetworkInterface</name><type>int</type><value>1000</value></rowentry>\n"
    "</variantrow>\n").encode()


class Computer:
    """One program, its owner's profile and the browser logged in as that owner."""

    def __init__(self, name, server):
        self.name = name
        self.server = server
        self.browser = None
        self._profile = None

    @property
    def peer_id(self):
        """The profile's identity: its name "@" the stand-in's host and port."""
        return "%s@127.0.0.1:%d" % (self.name, self.server.services_port)

    def wait(self, condition, seconds=30):
        """Polls `condition(browser)` until it is true (returned) or `seconds` pass; an
        element that the page drew anew meanwhile is looked for again at the next poll."""
        return WebDriverWait(self.browser, seconds, poll_frequency=0.1,
                             ignored_exceptions=(StaleElementReferenceException,)).until(condition)

    def start_browser(self):
        self._profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
        self.browser = start_chromium(self._profile.name, ("--window-size=1280,900",))

    def log_in(self):
        """Makes the profile as the creation form sends it and logs in through the log-in
        screen; then switches the relay off and waits until networking is back if it stopped."""
        created = self.server.post("/core/createprofile", {
            "profile": self.name, "password": hashlib.sha1(kPassword.encode()).hexdigest(),
            "displayname": self.name.capitalize(), "hint": "", "email": self.name + "@example.com",
            "profileimage": ""})
        if "<result>1</result>" not in created:
            raise RuntimeError("createprofile failed: " + created)
        self.browser.get(self.server.url("/"))
        name = self.wait(EC.element_to_be_clickable((By.ID, "login-profile")))
        name.clear()
        name.send_keys(self.name)
        self.browser.find_element(By.ID, "login-password").send_keys(kPassword)
        self.browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        self.wait(EC.visibility_of_element_located((By.ID, "nav")), 60)
        if "<result>1</result>" not in self.fetch("/core/disablerelay"):
            raise RuntimeError("disablerelay failed")
        if "Starting Relay Service" not in self.server.log():
            return
        # A relay that had started stops now, turning networking off and on again.
        seen_off = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            enabled = "<networkenabled>1</networkenabled>" in self.fetch("/core/getsystemstatus")
            seen_off = seen_off or not enabled
            if seen_off and enabled:
                return
            time.sleep(0.1)
        raise RuntimeError("networking did not come back after the relay stopped")

    def fetch(self, target):
        """The text of a GET of `target` with the browser's session."""
        return self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0], {credentials: 'same-origin'}).then(r => r.text()).then(done, e => done(String(e)));",
            target)

    def stop(self):
        try:
            if self.browser is not None:
                browser, self.browser = self.browser, None
                browser.quit()
        finally:
            if self._profile is not None:
                self._profile.cleanup()
                self._profile = None


class TwoComputers:
    def __init__(self, build_dir, program_files=None):
        self.build_dir = build_dir
        self.program_files = dict(program_files or {})
        self.program_files.setdefault("localconfig.xml", kLocalConfig)
        self.north = self.south = None

    def start(self):
        """Starts both programs and browsers and logs both owners in; on any failure stops
        what it started and raises."""
        try:
            north = OrvaneServer(self.build_dir, program_files=self.program_files).start()
            self.north = Computer("north", north)
            south = OrvaneServer(self.build_dir, program_files=self.program_files, beside=north).start()
            self.south = Computer("south", south)
            for computer in (self.south, self.north):
                computer.start_browser()
                computer.log_in()
        except BaseException:
            self.stop(check=False)
            raise
        return self

    def stop(self, check=True):
        """Stops the browsers and the programs, south first (north's run holds the stand-in);
        with `check`, raises unless both programs ended with status 0."""
        failures = []
        for computer in (self.south, self.north):
            if computer is None:
                continue
            try:
                computer.stop()
            finally:
                try:
                    computer.server.stop(check=check)
                except RuntimeError as e:
                    failures.append(str(e))
        self.north = self.south = None
        if failures:
            raise RuntimeError("\n\n".join(failures))
