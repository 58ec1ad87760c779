#!/usr/bin/env python3
"""The interface's records screen in headless Chromium.

    test_interface_records.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in: a file's comments, tags,
favourites and path filters are added and removed again.
"""
import os
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from interface_suite import console_errors, main, open_screen, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals())


def tearDownModule():
    stop_suite()


class RecordsScreenTest(unittest.TestCase):
    def test_records_of_a_file(self):
        path = os.path.join(work.name, "files", "hello.txt")
        open_screen("records?path=" + urllib.request.quote(path))

        def add(form_input, text, card):
            box = browser.find_element(By.ID, form_input)
            box.clear()
            box.send_keys(text)
            box.submit()
            wait(lambda b: text in b.find_element(By.ID, card).text)

        add("comment-new", "<b>bold</b> remark", "comments")
        add("tag-new", "holiday", "tags")
        self.assertEqual([], browser.find_elements(By.CSS_SELECTOR, "#comments b"))
        browser.find_element(By.ID, "favourite-add").click()
        wait(lambda b: path in b.find_element(By.ID, "favourites").text)
        filters = browser.find_element(By.ID, "filter-new")
        self.assertEqual(path.replace(".", "\\."), filters.get_attribute("value"))
        add("filter-new", "secret-stuff", "filters")
        # Every record can be removed again.
        for card in ("comments", "tags", "favourites", "filters"):
            with self.subTest(card=card):
                count = len(browser.find_elements(By.CSS_SELECTOR, "#%s li button" % card))
                browser.find_element(By.CSS_SELECTOR, "#%s li button" % card).click()
                wait(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#%s li button" % card)) == count - 1)
        self.assertEqual([], console_errors())


if __name__ == "__main__":
    main()
