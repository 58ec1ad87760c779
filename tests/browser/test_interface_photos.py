#!/usr/bin/env python3
"""The interface's photos screen in headless Chromium.

    test_interface_photos.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in and a folder of 200 pictures: the
thumbnails load only as they scroll in, and the slide view opens, steps and closes.
"""
import os
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import main, open_screen, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals(), photos=True)


def tearDownModule():
    stop_suite()


class PhotosScreenTest(unittest.TestCase):
    def test_thumbnails_load_as_they_scroll_into_view(self):
        folder = os.path.join(work.name, "photos")
        open_screen("photos?path=" + urllib.request.quote(folder))
        grid = "#photo-grid img"
        self.assertEqual(200, len(browser.find_elements(By.CSS_SELECTOR, grid)))
        loaded = "return Array.from(document.querySelectorAll('%s')).filter(i => i.getAttribute('src')).length" % grid
        wait(lambda b: b.execute_script(loaded) > 0)
        first = browser.execute_script(loaded)
        self.assertLess(first, 60)
        requested = ("return performance.getEntriesByType('resource')"
                     ".filter(e => e.name.includes('getfsthumbimage')).length")
        self.assertEqual(first, wait(lambda b: b.execute_script(requested) >= first and b.execute_script(requested)))
        browser.execute_script("document.querySelector('%s:last-child').scrollIntoView()" % "#photo-grid button")
        wait(lambda b: b.execute_script(
            "return !!document.querySelector('#photo-grid button:last-child img').getAttribute('src')"))
        self.assertLess(browser.execute_script(loaded), 200)
        # The last thumbnail is a real picture (where the build serves thumbnails), and the
        # slide view opens on it.
        served = browser.execute_async_script(
            "fetch(document.querySelector('#photo-grid img').src).then("
            "  r => arguments[0](r.headers.get('content-type') || ''), () => arguments[0](''))")
        if served.startswith("image/"):
            wait(lambda b: b.execute_script(
                "const i = document.querySelector('#photo-grid button:last-child img');"
                "return i.complete && i.naturalWidth > 0"))
        browser.find_element(By.CSS_SELECTOR, "#photo-grid button:last-child").click()
        wait(EC.visibility_of_element_located((By.ID, "slide")))
        caption = browser.find_element(By.CSS_SELECTOR, "#slide .caption")
        self.assertEqual("pic199.jpg (200 / 200)", caption.text)
        browser.find_element(By.ID, "slide-next").click()
        self.assertEqual("pic000.jpg (1 / 200)", caption.text)
        # Keys: left goes back, Escape closes and returns the focus to the grid.
        browser.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
        self.assertEqual("pic199.jpg (200 / 200)", caption.text)
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        wait(lambda b: not b.find_elements(By.ID, "slide"))
        self.assertEqual("pic199.jpg", browser.switch_to.active_element.get_attribute("title"))


if __name__ == "__main__":
    main()
