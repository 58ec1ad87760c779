#!/usr/bin/env python3
"""The interface's guests screen and the guests' page in headless Chromium.

    test_interface_guests.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in: a guest is added (a bad name
refused beside its field) and logs in and out on the guests' page.
"""
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import main, open_screen, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals())


def tearDownModule():
    stop_suite()


class GuestsScreenTest(unittest.TestCase):
    def test_guests_are_added_and_log_in_on_their_page(self):
        # Last: the guest's log-in replaces the owner's cookies.
        open_screen("guests")
        name = browser.find_element(By.ID, "guest-name")
        name.send_keys("bad name")
        browser.find_element(By.ID, "guest-password").send_keys("visitor123")
        browser.find_element(By.CSS_SELECTOR, "#guest-form button[type=submit]").click()
        wait(lambda b: b.find_element(By.ID, "guest-name-error").text)
        name.clear()
        name.send_keys("visitor")
        browser.find_element(By.CSS_SELECTOR, "#guest-form button[type=submit]").click()
        wait(lambda b: "visitor" in b.find_element(By.ID, "guest-list").text)

        browser.get(server.url("/guest"))
        wait(EC.element_to_be_clickable((By.ID, "guest-login-name"))).send_keys("visitor")
        browser.find_element(By.ID, "guest-login-password").send_keys("visitor123")
        browser.find_element(By.CSS_SELECTOR, "#guest-login button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "session")))
        self.assertEqual("visitor", browser.find_element(By.ID, "who").text)
        self.assertEqual("Shared with you", browser.find_element(By.CSS_SELECTOR, "main h1").text)
        browser.find_element(By.ID, "logout").click()
        wait(EC.element_to_be_clickable((By.ID, "guest-login-name")))
        browser.get(server.url("/ui/guest/index.html"))
        wait(EC.element_to_be_clickable((By.ID, "guest-login-name")))


if __name__ == "__main__":
    main()
