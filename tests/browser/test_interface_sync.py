#!/usr/bin/env python3
"""The interface's sync screen in headless Chromium.

    test_interface_sync.py BUILD_DIR

Starts the program of BUILD_DIR with the built sync plug-in in its plug-ins folder, a HOME
and an application-data folder of its own (where the plug-in's client keeps its sync folder
and the server its store) and the sync pacing at its shortest, with the owner logged in.

The bar offers the screen while the plug-in runs; the page names the folder the client keeps
in step and the computer it syncs with. The client is stopped and started from the page:
files put into that folder reach the server's store and the page shows the result, names
with markup as text. Guests are allowed to sync and withdrawn again. Every control has a
label, the screen fits 360 pixels and the console stays clean; a server without the plug-in
does not offer the screen.
"""
import os
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from interface_suite import build_dir, console_errors, kHostile, main, open_screen, start_suite, stop_suite, \
    wait, unlabelled_fields, wider_than_the_window

server = browser = work = None  # set by setUpModule
home = None  # the program's HOME, with its application-data folder below "share"
logged_in = None  # time.monotonic() once the owner had logged in (the plug-in started then)

# The client's pauses at their shortest, as the two-computer sync suite runs them.
kPacing = {
    "SyncQueueWaitMs": 200, "SyncIntervalSeconds": 0, "SyncBusyIntervalSeconds": 0,
    "SyncRandomPauseMaxSeconds": 0, "SyncScanPassPauseMs": 0, "SyncScanFolderPauseMs": 0,
    "SyncScanFilesPerPass": 0, "SyncLockRefreshSeconds": 1,
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def program_files():
    files = {}
    plugin = os.path.join(build_dir(), "plugins", "sync")
    for name in ("sync.so", "manifest.xml", "translations.zip"):
        files["plugins/sync/" + name] = read(os.path.join(plugin, name))
    rows = "".join("<rowentry><name>%s</name><type>int</type><value>%d</value></rowentry>\n" % item
                   for item in sorted(kPacing.items()))
    files["localconfig.xml"] = ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n%s</variantrow>\n"
                                % rows).encode()
    return files


def setUpModule():
    global home, logged_in
    home = tempfile.TemporaryDirectory(prefix="orvane-sync-home-")
    try:
        start_suite(globals(), program_files(), home=home.name)
        logged_in = time.monotonic()
    except BaseException:
        home.cleanup()
        raise


def tearDownModule():
    try:
        stop_suite()
    finally:
        home.cleanup()


def sync_folder():
    return os.path.join(home.name, "Documents", "OrvaneSync")


def server_copy(name):
    """The bytes of `name` in the sync server's store, or None while it is not there."""
    try:
        return read(os.path.join(home.name, "share", "OrvaneSyncData", "server", "cache", name))
    except OSError:
        return None


def text_of(element_id):
    return browser.execute_script(
        "const e = document.getElementById(arguments[0]); return e ? e.textContent : ''", element_id)


def submit(form):
    """Submits a form and returns its result line's class and text once it has one."""
    result = browser.find_element(By.ID, form + "-result")
    browser.execute_script("arguments[0].textContent = ''", result)
    browser.find_element(By.CSS_SELECTOR, "#%s-form button[type=submit]" % form).click()
    wait(lambda b: result.text, 60)
    return result.get_attribute("class"), result.text


def switch_client(on):
    box = browser.find_element(By.ID, "sync-client-enabled")
    if box.is_selected() != on:
        box.click()
    return submit("sync-client")


class SyncScreenTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_1_the_page_names_the_plugin_the_folder_and_the_computer(self):
        open_screen("sync", fresh=True)
        self.assertTrue(browser.find_element(By.ID, "nav-sync").is_displayed())
        # (the plug-in's folder as the program names it: below its program folder)
        self.assertEqual("plugins/sync", text_of("sync-plugin-folder").rstrip("/"))
        self.assertEqual(sync_folder(), text_of("sync-client-folder").rstrip("/"))
        self.assertEqual("This computer’s own sync server", text_of("sync-client-server"))
        # What syncing between computers is: each with its own server, and no client for another's.
        self.assertIn("Orvane has no program that keeps a folder in step with another computer’s sync server",
                      text_of("sync-between-computers"))
        self.assertIn("10.00 GB", text_of("sync-store-size"))
        self.assertEqual([], console_errors())

    def test_2_a_file_in_the_folder_reaches_the_server_and_the_page_shows_it(self):
        # The plug-in starts a stopped client once, 10 seconds after it started: stopped
        # before then, the client would start again by itself.
        time.sleep(max(0.0, logged_in + 12 - time.monotonic()))
        open_screen("sync", fresh=True)
        self.assertEqual(("ok", "Syncing has stopped."), switch_client(False))
        self.assertEqual("Stopped", text_of("sync-client-state"))
        contents = {"report.txt": b"sent from the client's folder\n" + bytes(range(256)), kHostile: b"markup"}
        for name, data in contents.items():
            with open(os.path.join(sync_folder(), name), "wb") as f:
                f.write(data)

        self.assertEqual(("ok", "The folder is kept in step."), switch_client(True))
        self.assertEqual("Running", text_of("sync-client-state"))
        # The page reads the client's state again by itself: both files show up as sent.
        wait(lambda b: all(name in text_of("sync-activity-list") for name in contents), 120)
        self.assertIn("Sent", text_of("sync-client-last"))
        for name, data in contents.items():
            with self.subTest(name=name):
                self.assertEqual(data, server_copy(name))
        self.assertFalse(text_of("sync-store-size").startswith("0 B "))
        self.assertFalse(browser.find_elements(By.CSS_SELECTOR, "#sync img"))
        self.assertIsNone(browser.execute_script("return window.__pwned"))

        # Stopped from the page, the client leaves a new file where it is.
        self.assertEqual(("ok", "Syncing has stopped."), switch_client(False))
        with open(os.path.join(sync_folder(), "later.txt"), "wb") as f:
            f.write(b"not yet")
        open_screen("sync", fresh=True)
        self.assertFalse(browser.find_element(By.ID, "sync-client-enabled").is_selected())
        self.assertIsNone(server_copy("later.txt"))
        self.assertEqual(("ok", "The folder is kept in step."), switch_client(True))
        wait(lambda b: server_copy("later.txt") == b"not yet", 120)
        self.assertEqual([], console_errors())

    def test_2b_the_activity_reads_as_text_with_this_computers_separators(self):
        # A file in a folder, then its deletion: each is a line of plain text naming the path
        # as this computer writes it.
        os.makedirs(os.path.join(sync_folder(), "docs"), exist_ok=True)
        with open(os.path.join(sync_folder(), "docs", "deep.txt"), "wb") as f:
            f.write(b"deep")
        open_screen("sync", fresh=True)
        wait(lambda b: server_copy("docs/deep.txt") == b"deep", 120)
        wait(lambda b: "docs/deep.txt" in text_of("sync-activity-list"), 30)
        os.remove(os.path.join(sync_folder(), "docs", "deep.txt"))
        wait(lambda b: server_copy("docs/deep.txt") is None, 120)
        wait(lambda b: "Deleted docs/deep.txt" in text_of("sync-activity-list"), 30)
        lines = browser.execute_script(
            "return Array.from(document.querySelectorAll('#sync-activity-list li')).map(li => li.textContent)")
        for line in lines:
            with self.subTest(line=line):
                self.assertNotIn("[object", line)
                self.assertNotIn("\\", line)
        self.assertEqual([], console_errors())

    def test_3_guests_are_allowed_to_sync_and_withdrawn(self):
        for guest in ("syncguest", "visitor"):
            added = browser.execute_async_script(
                "fetch('/core/addguestuser', {method: 'POST', credentials: 'same-origin',"
                "  headers: {'Content-Type': 'application/x-www-form-urlencoded'},"
                "  body: 'guestusername=' + arguments[0] + '&guestpassword=guest%20pw%201'})"
                "  .then(r => r.text()).then(arguments[1])", guest)
            self.assertIn("<username>%s</username>" % guest, added)
        open_screen("sync", fresh=True)
        self.assertIn("No guest may sync.", text_of("sync-guests-allowed"))
        Select(browser.find_element(By.ID, "sync-guest-choice")).select_by_visible_text("syncguest")
        browser.find_element(By.CSS_SELECTOR, "#sync-guest-form button[type=submit]").click()
        wait(lambda b: text_of("sync-guests-result") == "syncguest may sync.")

        open_screen("sync", fresh=True)
        self.assertIn("syncguest", text_of("sync-guests-allowed"))
        offered = [o.text for o in browser.find_elements(By.CSS_SELECTOR, "#sync-guest-choice option")]
        self.assertEqual(["visitor"], offered)
        browser.find_element(By.CSS_SELECTOR, "#sync-guests-allowed button").click()
        wait(lambda b: text_of("sync-guests-result") == "syncguest may no longer sync.")
        open_screen("sync", fresh=True)
        self.assertIn("No guest may sync.", text_of("sync-guests-allowed"))
        self.assertEqual([], console_errors())

    def test_4_the_screen_fits_a_phone_and_every_control_has_a_label(self):
        browser.set_window_size(360, 800)
        try:
            open_screen("sync", fresh=True)
            self.assertEqual([], wider_than_the_window())
            self.assertEqual([], unlabelled_fields())
        finally:
            browser.set_window_size(1280, 900)
        self.assertEqual([], console_errors())

    def test_5_without_the_plugin_the_screen_is_not_offered(self):
        # The page's fetch leaves "sync" out of the launch list, as a server without the
        # plug-in (or with it suspended) answers.
        script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "const original = window.fetch;"
            "window.fetch = (url, options) => /\\/core\\/getpluginlaunchlist/.test(String(url))"
            "  ? Promise.resolve(new Response('<launchableplugins><meta></meta></launchableplugins>',"
            "      {headers: {'Content-Type': 'text/xml'}}))"
            "  : original(url, options);")})
        try:
            open_screen("sync", fresh=True)
            self.assertFalse(browser.find_element(By.ID, "nav-sync").is_displayed())
            self.assertEqual("The sync plug-in is not running.", text_of("sync-absent"))
        finally:
            browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})

    def test_6_a_plugin_not_running_says_why(self):
        # The launch list leaves "sync" out while the installed list answers as given.
        cases = (
            ("", "No sync plug-in is installed"),
            ("<plugin><shortname>sync</shortname><suspended>yes</suspended></plugin>",
             "One sync client runs per user account on a computer"),
            ("<plugin><shortname>sync</shortname><suspended>no</suspended></plugin>",
             "The sync plug-in is not running."),
        )
        for installed, expected in cases:
            script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
                "const original = window.fetch;"
                "const answer = (text) => Promise.resolve(new Response(text,"
                "  {headers: {'Content-Type': 'text/xml'}}));"
                "window.fetch = (url, options) =>"
                "  /\\/core\\/getpluginlaunchlist/.test(String(url))"
                "    ? answer('<launchableplugins><meta></meta></launchableplugins>')"
                "  : /\\/core\\/getpluginlist/.test(String(url))"
                "    ? answer('<plugins>%s</plugins>')"
                "  : original(url, options);" % installed)})
            try:
                open_screen("sync", fresh=True)
                self.assertIn(expected, wait(lambda b: text_of("sync-absent")), installed)
            finally:
                browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": script["identifier"]})


if __name__ == "__main__":
    main()
