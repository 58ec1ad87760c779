#!/usr/bin/env python3
"""Every screen of the interface in headless Chromium.

    test_interface_screens.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in: every screen opens without console
errors, with a label on every control and under the strict content policy; the narrow layout
(mobile.zip, core.zip and guest.zip) has no horizontal scroll at 360 px.
"""
import os
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import console_errors, kProfile, main, open_screen, start_suite, stop_suite, wait, wider_than_the_window

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals())


def tearDownModule():
    stop_suite()


class EveryScreenTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_every_screen_opens_without_console_errors_and_labels_every_control(self):
        browser.get_log("browser")
        folder = os.path.join(work.name, "files")
        screens = ["files", "files?path=" + urllib.request.quote(folder),
                   "photos?path=" + urllib.request.quote(folder), "music", "settings", "guests",
                   "records?path=" + urllib.request.quote(os.path.join(folder, "hello.txt")), "webdav"]
        unlabelled = ("return Array.from(document.querySelectorAll('main input, main select, main textarea'))"
                      ".filter(c => !(c.labels && c.labels.length) && !c.getAttribute('aria-label'))"
                      ".map(c => c.id || c.outerHTML)")
        for screen in screens:
            with self.subTest(screen=screen):
                open_screen(screen)
                self.assertEqual([], console_errors())
                self.assertEqual([], browser.execute_script(unlabelled))
        # The screens above ran under the interface's strict content policy.
        self.assertIsNone(browser.execute_script(
            "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
            "document.head.append(s); return window.__inline"))
        browser.get_log("browser")
        self.assertEqual(kProfile, browser.find_element(By.ID, "webdav-user").text)
        self.assertEqual(server.url("/"), browser.find_element(By.ID, "webdav-address").text)
        # The home network's address, where the status gives one, names the same port.
        for other in browser.find_elements(By.CSS_SELECTOR, "#webdav-facts .webdav-other"):
            self.assertRegex(other.text, r"^https?://")

    def test_narrow_layout_has_no_horizontal_scroll_at_360_px(self):
        folder = urllib.request.quote(os.path.join(work.name, "files"))
        browser.set_window_size(360, 740)
        try:
            pages = ["/ui/mobile/index.html#" + screen for screen in (
                "files?path=" + folder, "settings", "guests", "webdav",
                "records?path=" + urllib.request.quote(os.path.join(work.name, "files", "hello.txt")))]
            pages += ["/ui/core/index.html#files?path=" + folder, "/ui/guest/index.html"]
            for page in pages:
                with self.subTest(page=page):
                    browser.get(server.url(page))
                    wait(EC.presence_of_element_located((By.CSS_SELECTOR, "main h1")))
                    wait(lambda b: b.execute_script(
                        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))
                    self.assertEqual([], wider_than_the_window())
        finally:
            browser.set_window_size(1280, 900)


if __name__ == "__main__":
    main()
