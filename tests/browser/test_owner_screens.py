#!/usr/bin/env python3
"""What the owner's screens promise, against the program of a build (headless Chromium).

    test_owner_screens.py BUILD_DIR

Starts the program of BUILD_DIR without the plug-in that lets WebDAV requests in, creates the
owner's profile and logs the browser in. Then: the WebDAV screen says that WebDAV is not
available instead of telling the owner to connect a client; the date format is chosen among
dates, not patterns; the breadcrumbs name the disk root once; at 1280 px no cell of a folder
listing is cut off; on a narrow window the desktop page offers the page for phones, whose
header is one short row; a shared folder added while the limit is off says, beside the
switch, that the top level shows every disk.
"""
import os
import re
import sys
import tempfile
import unittest
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from chromium import BrowserSuite, wait_for

BUILD_DIR = None
PROFILE, PASSWORD = "marta", "0123456789abcdef0123456789abcdef01234567"
suite = None
server = None
browser = None


def setUpModule():
    global suite, server, browser
    suite = BrowserSuite(BUILD_DIR).start(
        lambda s: s.create_profile(PROFILE, PASSWORD, "owner@example.com"))
    server, browser = suite.server, suite.browser
    try:
        browser.set_window_size(1280, 900)
        browser.get(server.url("/ui/core/index.html"))
        logged_in = browser.execute_async_script(
            "fetch('/core/loginprofile', {method: 'POST', body: new URLSearchParams("
            "  {profile: arguments[0], password: arguments[1]})})"
            "  .then(r => r.text()).then(arguments[2])", PROFILE, PASSWORD)
        if "<result>1</result>" not in logged_in:
            raise RuntimeError("loginprofile failed: " + logged_in)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    global suite, server, browser
    server = browser = None
    if suite is not None:
        s, suite = suite, None
        s.stop()


def open_screen(hash_part, page="/ui/core/index.html"):
    """Opens a screen anew and waits until it has drawn (no spinner left in it)."""
    browser.get("about:blank")
    browser.get(server.url(page + "#" + hash_part))
    wait_for(browser, lambda b: b.find_elements(By.CSS_SELECTOR, "main h1"))
    wait_for(browser, lambda b: b.execute_script(
        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))


class OwnerScreensTest(unittest.TestCase):
    def setUp(self):
        browser.set_window_size(1280, 900)
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-screens-")
        self.addCleanup(self.folder.cleanup)

    def test_webdav_screen_says_webdav_is_not_served(self):
        open_screen("webdav")
        state = browser.find_element(By.ID, "webdav-state")
        self.assertEqual("0", state.get_attribute("data-served"))
        self.assertIn("WebDAV is not available", state.text)
        self.assertNotIn("Connect a WebDAV client", browser.find_element(By.TAG_NAME, "main").text)

    def test_date_format_is_chosen_among_dates(self):
        open_screen("settings")
        choice = Select(browser.find_element(By.ID, "setting-dateformat"))
        shown = [option.text for option in choice.options]
        for text in shown:
            self.assertRegex(text, r"^(\d\d[-/.]\d\d[-/.]\d{4}|\d{4}-\d\d-\d\d)$")
        self.assertEqual(len(shown), len(set(shown)))
        self.assertEqual("%d-%m-%Y", choice.first_selected_option.get_attribute("value"))
        self.assertRegex(choice.first_selected_option.text, r"^31-12-\d{4}$")

        choice.select_by_value("%Y-%m-%d")
        browser.find_element(By.CSS_SELECTOR, "#settings-form button[type=submit]").click()
        wait_for(browser, lambda b: b.find_element(By.ID, "settings-result").text)
        self.assertEqual("ok", browser.find_element(By.ID, "settings-result").get_attribute("class"))
        open_screen("settings")
        choice = Select(browser.find_element(By.ID, "setting-dateformat"))
        self.assertEqual("%Y-%m-%d", choice.first_selected_option.get_attribute("value"))

    def test_breadcrumbs_name_the_disk_root_once(self):
        open_screen("files?path=" + urllib.parse.quote(self.folder.name))
        crumbs = browser.find_elements(By.CSS_SELECTOR, ".crumbs li")
        names = [c.find_element(By.TAG_NAME, "button").text for c in crumbs]
        self.assertEqual(["Computer", "/"] + self.folder.name.strip("/").split("/"), names)
        separators = browser.execute_script(
            "return Array.from(document.querySelectorAll('.crumbs li'),"
            "  li => getComputedStyle(li, '::before').content)")
        self.assertEqual(["none"] + ['"\u203a"'] * (len(crumbs) - 1), separators)
        self.assertEqual("Disk root", crumbs[1].find_element(By.TAG_NAME, "button")
                         .get_attribute("aria-label"))

    def test_no_cell_of_a_listing_is_cut_off_at_1280_px(self):
        os.mkdir(os.path.join(self.folder.name, "a folder with photos"))
        with open(os.path.join(self.folder.name, "song.mp3"), "wb") as f:
            f.write(b"\0" * 2000)
        open_screen("files?path=" + urllib.parse.quote(self.folder.name))
        wait_for(browser, lambda b: len(b.find_elements(By.CSS_SELECTOR, "#listing tbody tr")) == 2)
        cut = browser.execute_script(
            "return Array.from(document.querySelectorAll('#listing th, #listing td'))"
            "  .filter(c => !c.classList.contains('col-name') && c.scrollWidth > c.clientWidth)"
            "  .map(c => c.className + ': ' + c.textContent)")
        self.assertEqual([], cut)
        modified = browser.find_element(By.CSS_SELECTOR, "#listing tbody td.col-modified").text
        self.assertRegex(modified, r"\d")
        self.assertNotIn("%", modified)

    def test_a_narrow_window_is_offered_the_page_for_phones(self):
        open_screen("files")
        self.assertEqual([], browser.find_elements(By.ID, "mobile-offer"))
        browser.set_window_size(360, 740)
        browser.get("about:blank")
        browser.get(server.url("/"))
        link = wait_for(browser, lambda b: b.find_elements(By.ID, "mobile-offer-open"))[0]
        link.click()
        wait_for(browser, lambda b: "/ui/mobile/index.html" in b.current_url)
        wait_for(browser, lambda b: b.find_elements(By.CSS_SELECTOR, "main h1"))
        self.assertEqual("mobile", browser.execute_script("return document.body.dataset.layout"))

    def test_the_phone_header_is_one_short_row(self):
        browser.set_window_size(360, 740)
        open_screen("files", page="/ui/mobile/index.html")
        height = browser.execute_script(
            "return document.querySelector('header.bar').getBoundingClientRect().height")
        viewport = browser.execute_script("return window.innerHeight")
        self.assertLess(height, viewport / 8)
        # The screens are behind the menu button and lead where they say.
        menu = browser.find_element(By.ID, "menu")
        self.assertEqual("false", menu.get_attribute("aria-expanded"))
        menu.click()
        browser.find_element(By.CSS_SELECTOR, "#nav a[href='#webdav']").click()
        wait_for(browser, lambda b: b.find_element(By.CSS_SELECTOR, "main h1").text == "WebDAV")
        self.assertEqual("false", menu.get_attribute("aria-expanded"))
        self.assertFalse(browser.find_element(By.ID, "nav").is_displayed())

    def test_a_root_added_while_the_limit_is_off_says_why_nothing_changes(self):
        open_screen("files")
        browser.find_element(By.CSS_SELECTOR, "#roots summary").click()
        note = wait_for(browser, lambda b: b.find_elements(By.ID, "roots-off"))[0]
        self.assertIn("every disk", note.text)
        # The switch is beside the note, off.
        switch = note.find_element(By.ID, "roots-enable")
        self.assertFalse(switch.is_selected())
        browser.find_element(By.ID, "roots-new").send_keys(self.folder.name)
        browser.find_element(By.CSS_SELECTOR, "#roots form button[type=submit]").click()
        wait_for(browser, lambda b: self.folder.name in b.find_element(By.ID, "roots").text)
        note = wait_for(browser, lambda b: b.find_elements(By.CSS_SELECTOR, "#roots-off.attention"))[0]
        note.find_element(By.ID, "roots-enable").click()
        wait_for(browser, lambda b: not b.find_elements(By.ID, "roots-off")
                 and b.find_element(By.ID, "roots-enable").is_selected())
        # Off again, and the folder removed, for the other tests.
        browser.find_element(By.ID, "roots-enable").click()
        wait_for(browser, lambda b: b.find_elements(By.ID, "roots-off"))
        browser.find_element(By.CSS_SELECTOR, "#roots li button").click()
        wait_for(browser, lambda b: self.folder.name not in b.find_element(By.ID, "roots").text)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
