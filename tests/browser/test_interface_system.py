#!/usr/bin/env python3
"""The interface's system screen in headless Chromium.

    test_interface_system.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in. Each card's change is kept after a
real reload of the page; a forged form token is refused beside its form; an address added to
the refused ones can no longer reach the server; the screen fits 360 pixels.
"""
import socket
import unittest
import urllib.error
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from interface_suite import console_errors, main, open_screen, start_suite, stop_suite, wait, \
    unlabelled_fields, wider_than_the_window

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals())


def tearDownModule():
    stop_suite()


def own_address():
    """An address of this machine other than loopback (the program refuses no loopback
    client), or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(("192.0.2.1", 9))  # no packet is sent
            address = probe.getsockname()[0]
    except OSError:
        return None
    return None if address.startswith("127.") else address


def save(card):
    """Submits a card and returns its result line's class and text once it has one."""
    result = browser.find_element(By.ID, card + "-result")
    browser.execute_script("arguments[0].textContent = ''", result)
    browser.find_element(By.CSS_SELECTOR, "#%s-form button[type=submit]" % card).click()
    wait(lambda b: result.text)
    return result.get_attribute("class"), result.text


def value(element_id):
    element = browser.find_element(By.ID, element_id)
    if element.get_attribute("type") == "checkbox":
        return element.is_selected()
    return element.get_attribute("value")


def set_value(element_id, new):
    element = browser.find_element(By.ID, element_id)
    if element.tag_name == "select":
        Select(element).select_by_value(new)
    elif element.get_attribute("type") == "checkbox":
        if element.is_selected() != new:
            element.click()
    else:
        element.clear()
        element.send_keys(new)


class SystemScreenTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_1_each_card_keeps_its_change_after_a_reload(self):
        open_screen("system", fresh=True)
        cases = [  # card, {control: new value}
            ("ports", {"system-httpport": "10555", "system-udpport": "10556"}),
            ("loglevel", {"system-loglevel": "debug"}),
            ("access", {"system-remoteadmin": True}),
            ("network", {"system-speed": "250000", "system-httpaccess": "local"}),
            ("ipallowall", {"system-ipallowall": True}),
        ]
        for card, changes in cases:
            with self.subTest(card=card):
                for control, new in changes.items():
                    set_value(control, new)
                self.assertEqual(("ok", "Saved."), save(card))
        open_screen("system", fresh=True)
        for card, changes in cases:
            for control, new in changes.items():
                with self.subTest(control=control):
                    self.assertEqual(new, value(control))
        # The HTTPS switch, like the ports, takes effect at the next start: the card says so
        # beside what is in use now.
        state = browser.find_element(By.ID, "system-https-state").text
        self.assertTrue(state.startswith("In use now: HTTP only."), state)
        self.assertIn("applies at the next start", state)
        self.assertEqual([], console_errors())

    def test_2_a_forged_token_is_refused_beside_its_form(self):
        open_screen("system", fresh=True)
        browser.execute_script("document.getElementById('system').dataset.token = 'forged'")
        set_value("system-httpport", "10777")
        kind, text = save("ports")
        self.assertEqual("error", kind)
        self.assertIn("expired", text)
        # The screen has a fresh token: the next try goes through.
        wait(lambda b: b.execute_script("return document.getElementById('system').dataset.token !== 'forged'"))
        open_screen("system", fresh=True)
        self.assertEqual("10555", value("system-httpport"))

    def test_3_a_refused_address_cannot_reach_the_server(self):
        address = own_address()
        if address is None:
            self.skipTest("this machine has no address other than loopback")
        url = "http://%s:%d/core/getauthenticationinfo" % (address, server.http_port)
        # Every computer may open the server; the records decide.
        open_screen("system", fresh=True)
        set_value("system-httpaccess", "all")
        self.assertEqual(("ok", "Saved."), save("network"))
        with urllib.request.urlopen(url, timeout=10) as reply:
            self.assertEqual(200, reply.status)

        set_value("ip-start", address)
        set_value("ip-kind", "0")
        self.assertEqual(("ok", "Saved."), save("ip-add"))
        refused = browser.find_element(By.ID, "ip-denied")
        self.assertIn(address, refused.text)
        with self.assertRaises((urllib.error.URLError, ConnectionError, socket.timeout)):
            urllib.request.urlopen(url, timeout=10).read()

        # Removed again, the address is served.
        refused.find_element(By.CSS_SELECTOR, "button").click()
        # (the lists are drawn anew: read them from the page, not from an element found before)
        wait(lambda b: address not in b.execute_script("return document.getElementById('ip-denied').textContent"))
        with urllib.request.urlopen(url, timeout=10) as reply:
            self.assertEqual(200, reply.status)

    def test_4_the_screen_fits_a_phone_and_every_control_has_a_label(self):
        browser.set_window_size(360, 800)
        try:
            open_screen("system", fresh=True)
            self.assertEqual([], wider_than_the_window())
            self.assertEqual([], unlabelled_fields())
        finally:
            browser.set_window_size(1280, 900)
        self.assertEqual([], console_errors())


if __name__ == "__main__":
    main()
