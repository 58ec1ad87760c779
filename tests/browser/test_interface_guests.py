#!/usr/bin/env python3
"""The interface's guests screen and the guests' page in headless Chromium.

    test_interface_guests.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in: a guest is added (an empty form, a
bad name, a short password, one without a digit and a taken name refused beside their fields,
each with the rule it breaks) and logs in and out on the guests' page.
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
        password = browser.find_element(By.ID, "guest-password")

        def add(guest, secret):
            name.clear()
            name.send_keys(guest)
            password.clear()
            password.send_keys(secret)
            browser.find_element(By.CSS_SELECTOR, "#guest-form button[type=submit]").click()

        def errors(b):
            return [b.find_element(By.ID, "guest-name-error").text, b.find_element(By.ID, "guest-password-error").text]

        # Each refusal names the rule it breaks, beside its field.
        for guest, secret, says in (
                ("", "", ["Give the guest a name.", "Use at least 8 characters."]),
                ("bad name", "visitor123", ["Use letters and digits only.", ""]),
                ("visitor", "visit1", ["", "Use at least 8 characters."]),
                ("visitor", "visitorpass", ["", "Include a digit (before any letter outside ASCII)."])):
            with self.subTest(guest=guest, secret=secret):
                add(guest, secret)
                wait(lambda b: errors(b) == says)
        self.assertNotIn("visitor", browser.find_element(By.ID, "guest-list").text)
        add("visitor", "visitor123")
        wait(lambda b: "visitor" in b.find_element(By.ID, "guest-list").text)
        add("visitor", "visitor456")
        wait(lambda b: errors(b) == ["A guest named visitor is already there.", ""])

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
