#!/usr/bin/env python3
"""The interface's first start and log-in screens in headless Chromium.

    test_interface_login.py BUILD_DIR

Starts the program of BUILD_DIR with no profile. The first start creates the profile through
the screen (refusals beside their fields, the directory's refusal of the e-mail address too)
and logs in; the lock brings the log-in form back, which refuses a wrong password; the page
cannot read the login cookie. The password changes on the settings screen, and the next
log-in takes the new one.
"""
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import kPassword, kProfile, main, open_screen, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule
owner_password = kPassword


def setUpModule():
    start_suite(globals(), owner=False)


def tearDownModule():
    stop_suite()


class LoginScreenTest(unittest.TestCase):
    # The tests run in name order and share the browser.

    def test_1_first_start_creates_a_profile_and_logs_in(self):
        browser.get(server.url("/"))
        name = wait(EC.element_to_be_clickable((By.ID, "create-profile")))
        self.assertEqual(server.url("/ui/core/index.html"), browser.current_url)
        # Refusals show beside the field they concern.
        name.send_keys("ab")
        browser.find_element(By.ID, "create-password").send_keys(owner_password)
        browser.find_element(By.ID, "create-password2").send_keys(owner_password + "x")
        browser.find_element(By.CSS_SELECTOR, "#create-form button[type=submit]").click()
        self.assertIn("4 to 20", browser.find_element(By.ID, "create-profile-error").text)
        self.assertIn("differ", browser.find_element(By.ID, "create-password2-error").text)
        name.clear()
        name.send_keys(kProfile)
        again = browser.find_element(By.ID, "create-password2")
        again.clear()
        again.send_keys(owner_password)
        browser.find_element(By.ID, "create-displayname").send_keys("Browser Owner")
        browser.find_element(By.ID, "create-hint").send_keys("the horse")
        # The directory needs the e-mail address: the form asks for it and checks its form;
        # the directory's own reason for one the browser takes shows beside it too.
        email = browser.find_element(By.ID, "create-email")
        self.assertEqual("true", email.get_attribute("required"))
        for value, says in (("", "Give the e-mail address."),
                            ("not-an-email", "Give an e-mail address such as name@example.com."),
                            ("a" * 250 + "@example.com", "Failed to Create ID. Orvane DS Rejected Request: Bad Email")):
            email.clear()
            email.send_keys(value)
            browser.find_element(By.CSS_SELECTOR, "#create-form button[type=submit]").click()
            wait(lambda b: b.find_element(By.ID, "create-email-error").text == says, 60)
            self.assertEqual("", browser.find_element(By.ID, "create-error").text)
        email.clear()
        email.send_keys("owner@example.com")
        browser.find_element(By.CSS_SELECTOR, "#create-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 90)
        self.assertEqual("Browser Owner", browser.find_element(By.ID, "who").text)

        # Lock the session: the log-in form comes back with the name; a wrong password is
        # refused beside the password field; the right one logs in again.
        browser.find_element(By.ID, "lock").click()
        password = wait(EC.element_to_be_clickable((By.ID, "login-password")))
        self.assertEqual(kProfile, browser.find_element(By.ID, "login-profile").get_attribute("value"))
        password.send_keys("wrong password 1")
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(lambda b: b.find_element(By.ID, "login-password-error").text)
        password.clear()
        password.send_keys(owner_password)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 60)
        # The cookie is the server's (HttpOnly): the page cannot read it.
        self.assertEqual("", browser.execute_script("return document.cookie"))

    def test_2_password_change_then_log_in_with_the_new_one(self):
        global owner_password
        open_screen("settings")
        self.assertEqual("Browser Owner", browser.find_element(By.ID, "setting-displayname").get_attribute("value"))
        new = owner_password + " changed"
        browser.find_element(By.ID, "password-old").send_keys("not the password")
        browser.find_element(By.ID, "password-new").send_keys(new)
        browser.find_element(By.ID, "password-again").send_keys(new)
        browser.find_element(By.CSS_SELECTOR, "#password-form button[type=submit]").click()
        wait(lambda b: b.find_element(By.ID, "password-old-error").text)
        old = browser.find_element(By.ID, "password-old")
        old.clear()
        old.send_keys(owner_password)
        browser.find_element(By.CSS_SELECTOR, "#password-form button[type=submit]").click()
        wait(lambda b: "changed" in b.find_element(By.ID, "password-result").text)
        owner_password = new
        browser.find_element(By.ID, "lock").click()
        wait(EC.element_to_be_clickable((By.ID, "login-password"))).send_keys(owner_password)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 60)


if __name__ == "__main__":
    main()
