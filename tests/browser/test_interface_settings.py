#!/usr/bin/env python3
"""The interface's settings screen in headless Chromium.

    test_interface_settings.py BUILD_DIR

Starts the program of BUILD_DIR, with a small German catalogue added to the build's, and the
owner logged in. The settings are saved with the form token (a forged one is refused); the
language changes the interface's texts, and a text without a translation stays English. The
remote-access, relay and backup cards keep their changes after a real reload, refuse a forged
token beside their form, show names from other computers as text and fit 360 pixels; a refused
removal is shown beside the list. Of the computer's own settings (the system screen, whose
suite covers the other cards and the refused addresses), HTTPS access and networking on and
off are kept after a reload and a forged token is refused beside the network form.
"""
import io
import json
import os
import unittest
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

from interface_suite import build_dir, console_errors, kHostile, main, open_screen, start_suite, stop_suite, \
    wait, unlabelled_fields, wider_than_the_window

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals(), program_files={"translations.zip": translations_with_german()})


def tearDownModule():
    stop_suite()


# A few interface texts in German: enough to see the language change, and that a text
# without a translation stays English.
kGerman = """msgid ""
msgstr ""
"Language: de\\n"

msgid "Files"
msgstr "Dateien"

msgid "Settings"
msgstr "Einstellungen"

msgid "Language"
msgstr "Sprache"

msgid "Change language"
msgstr "Sprache wechseln"
"""


def translations_with_german():
    """The build's catalogue archive with "german.po" added."""
    built = os.path.join(build_dir(), "tray", "translations.zip")
    out = io.BytesIO()
    with zipfile.ZipFile(built) as source, zipfile.ZipFile(out, "w") as archive:
        for item in source.infolist():
            archive.writestr(item, source.read(item))
        archive.writestr("german.po", kGerman)
    return out.getvalue()


class SettingsScreenTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_1_settings_are_saved_with_the_form_token(self):
        open_screen("settings")
        # The form came with the token the system status handed out, beside the version and
        # the system's documents.
        self.assertTrue(browser.execute_script("return document.getElementById('settings-form').dataset.token"))
        self.assertRegex(browser.find_element(By.ID, "app-version").text, r"^\d+(\.\d+)+$")
        documents = browser.execute_async_script(
            "Promise.all(Array.from(document.querySelectorAll('#about a'), a => fetch(a.href).then("
            "  r => r.status + ' ' + r.headers.get('content-type')))).then(arguments[0])")
        self.assertEqual(["200 text/plain"] * 3, documents)
        result = browser.find_element(By.ID, "settings-result")

        def save(display_name):
            field = browser.find_element(By.ID, "setting-displayname")
            field.clear()
            field.send_keys(display_name)
            browser.find_element(By.CSS_SELECTOR, "#settings-form button[type=submit]").click()
            wait(lambda b: result.text)

        save("Owner Renamed")
        self.assertEqual(("ok", "Saved."), (result.get_attribute("class"), result.text))
        self.assertEqual("Owner Renamed", browser.find_element(By.ID, "who").text)
        open_screen("settings", fresh=True)
        self.assertEqual("Owner Renamed",
                         browser.find_element(By.ID, "setting-displayname").get_attribute("value"))

        # A token the server never handed out (or no longer accepts): refused beside the form,
        # nothing changed; the form has a fresh token for the next try.
        browser.execute_script("document.getElementById('settings-form').dataset.token = 'forged'")
        result = browser.find_element(By.ID, "settings-result")
        save("Forged Name")
        self.assertEqual("error", result.get_attribute("class"))
        self.assertIn("expired", result.text)
        wait(lambda b: b.execute_script(
            "return document.getElementById('settings-form').dataset.token !== 'forged'"))
        open_screen("settings", fresh=True)
        self.assertEqual("Owner Renamed",
                         browser.find_element(By.ID, "setting-displayname").get_attribute("value"))

    def test_2_the_language_changes_the_interface_texts(self):
        def choose(language):
            Select(browser.find_element(By.ID, "language")).select_by_value(language)
            browser.find_element(By.CSS_SELECTOR, "#language-form button[type=submit]").click()

        files = (By.CSS_SELECTOR, "#nav a[href='#files']")
        open_screen("settings")
        wait(lambda b: not b.find_elements(By.CSS_SELECTOR, "#language-form .busy"))
        offered = [o.get_attribute("value") for o in browser.find_elements(By.CSS_SELECTOR, "#language option")]
        self.assertEqual(["english", "german"], offered)
        self.assertEqual("Deutsch", browser.find_element(By.CSS_SELECTOR, "#language option[value=german]").text)
        shown = browser.find_element(By.ID, "setting-displayname").get_attribute("value")
        choose("german")
        wait(lambda b: b.find_element(*files).text == "Dateien")
        wait(EC.text_to_be_present_in_element((By.CSS_SELECTOR, "main h1"), "Einstellungen"))
        self.assertEqual("de", browser.execute_script("return document.documentElement.lang"))
        # A text the catalogue does not translate stays English; values stay as they are.
        self.assertEqual("Change password", browser.find_element(By.CSS_SELECTOR, "#password-form h2").text)
        self.assertEqual(shown, browser.find_element(By.ID, "setting-displayname").get_attribute("value"))
        # A new page starts in the server's language.
        open_screen("files", fresh=True)
        self.assertEqual("Dateien", browser.find_element(By.CSS_SELECTOR, "main h1").text)
        self.assertEqual("Dateien", browser.find_element(*files).text)
        self.assertEqual([], console_errors())
        open_screen("settings")
        wait(EC.presence_of_element_located((By.ID, "language")))
        choose("english")
        wait(lambda b: b.find_element(*files).text == "Files")


def submit(form):
    """Submits a card's form and returns its result line's class and text once it has one."""
    result = browser.find_element(By.ID, form + "-result")
    browser.execute_script("arguments[0].textContent = ''", result)
    browser.find_element(By.CSS_SELECTOR, "#%s-form button[type=submit]" % form).click()
    wait(lambda b: result.text)
    return result.get_attribute("class"), result.text


def checked(element_id):
    return browser.find_element(By.ID, element_id).is_selected()


def check(element_id, on):
    box = browser.find_element(By.ID, element_id)
    if box.is_selected() != on:
        box.click()


def type_into(element_id, text):
    box = browser.find_element(By.ID, element_id)
    box.clear()
    box.send_keys(text)


def page_text(element_id):
    return browser.execute_script("return document.getElementById(arguments[0]).textContent", element_id)


# A peer whose user name is markup, as another computer may send it.
kHostilePeer = kHostile.replace(".txt", "") + "~pc@127.0.0.1"


class AccessCardsTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser with SettingsScreenTest.

    def test_1_remote_access_and_relay_are_kept_after_a_reload(self):
        open_screen("settings", fresh=True)
        check("remoteaccess-enabled", True)
        check("remoteaccess-allowall", False)
        self.assertEqual(("ok", "Saved."), submit("remoteaccess"))
        for peer in ("friend~pc@127.0.0.1", kHostilePeer):
            type_into("remoteaccess-peer", peer)
            self.assertEqual(("ok", "Saved."), submit("remoteaccess-add"))
        check("relay-enabled", True)
        self.assertEqual(("ok", "Saved."), submit("relay"))

        open_screen("settings", fresh=True)
        self.assertEqual((True, False, True),
                         (checked("remoteaccess-enabled"), checked("remoteaccess-allowall"), checked("relay-enabled")))
        allowed = page_text("remoteaccess-allowed")
        self.assertIn("friend~pc@127.0.0.1", allowed)
        self.assertIn(kHostilePeer, allowed)
        self.assertFalse(browser.find_elements(By.CSS_SELECTOR, "#remoteaccess-allowed img"))
        self.assertIsNone(browser.execute_script("return window.__pwned"))

        # Removed, switched off: gone after the next reload too.
        browser.find_element(By.CSS_SELECTOR, "#remoteaccess-allowed li:first-child button").click()
        wait(lambda b: page_text("remoteaccess-allowed").count("~pc@127.0.0.1") == 1)
        check("relay-enabled", False)
        self.assertEqual(("ok", "Saved."), submit("relay"))
        open_screen("settings", fresh=True)
        self.assertEqual(1, page_text("remoteaccess-allowed").count("~pc@127.0.0.1"))
        self.assertFalse(checked("relay-enabled"))

        # Not an identity at all: refused beside the form.
        type_into("remoteaccess-peer", "not an identity")
        self.assertEqual(("error", "The computer was not added."), submit("remoteaccess-add"))
        self.assertEqual([], console_errors())

    def test_2_a_forged_token_is_refused_beside_the_remote_access_form(self):
        open_screen("settings", fresh=True)
        before = checked("remoteaccess-enabled")
        browser.execute_script("document.getElementById('settings-access').dataset.token = 'forged'")
        check("remoteaccess-enabled", not before)
        kind, text = submit("remoteaccess")
        self.assertEqual("error", kind)
        self.assertIn("expired", text)
        wait(lambda b: b.execute_script("return document.getElementById('settings-access').dataset.token !== 'forged'"))
        open_screen("settings", fresh=True)
        self.assertEqual(before, checked("remoteaccess-enabled"))

    def test_3_the_history_shows_names_as_text_and_is_deleted(self):
        added = browser.execute_async_script(
            "fetch('/core/addremoteaccesshistoryitem', {method: 'POST', credentials: 'same-origin',"
            "  headers: {'Content-Type': 'application/x-www-form-urlencoded'},"
            "  body: 'peerid=' + encodeURIComponent(arguments[0])}).then(r => r.text()).then(arguments[1])",
            kHostilePeer)
        self.assertIn("<result>1</result>", added)
        open_screen("settings", fresh=True)
        self.assertIn(kHostilePeer, page_text("remotehistory-list"))
        self.assertFalse(browser.find_elements(By.CSS_SELECTOR, "#remotehistory-list img"))
        self.assertIsNone(browser.execute_script("return window.__pwned"))
        browser.find_element(By.ID, "remotehistory-clear").click()
        wait(lambda b: "Nobody" in page_text("remotehistory-list"))
        open_screen("settings", fresh=True)
        self.assertIn("Nobody", page_text("remotehistory-list"))

    def test_4_the_data_folder_is_copied_into_an_existing_folder_only(self):
        target = os.path.join(work.name, "backup")
        os.makedirs(target, exist_ok=True)
        open_screen("settings", fresh=True)
        self.assertTrue(browser.find_element(By.ID, "backup-size").text)
        for folder, outcome in [
            (os.path.join(work.name, "no such folder"), "error"),
            (target, "ok"),
        ]:
            with self.subTest(folder=folder):
                type_into("backup-folder", folder)
                self.assertEqual(outcome, submit("backup")[0])
        wait(lambda b: b.find_element(By.ID, "backup-state-result").text == "The copy has ended.")
        self.assertTrue(os.listdir(target))

    def test_5_the_store_account_is_linked_and_unlinked(self):
        store = os.path.join(server.services_data, "store")
        os.makedirs(store, exist_ok=True)
        with open(os.path.join(store, "accounts.json"), "w") as f:
            json.dump({"ann@example.org": {"password": "right one", "pass": "p-1", "apps": ""}}, f)
        open_screen("settings", fresh=True)
        type_into("store-username", "ann@example.org")
        type_into("store-password", "wrong one")
        self.assertEqual("error", submit("store")[0])
        type_into("store-password", "right one")
        browser.find_element(By.CSS_SELECTOR, "#store-form button[type=submit]").click()
        wait(lambda b: b.find_elements(By.ID, "store-user"))
        self.assertEqual("The account is linked.", browser.find_element(By.ID, "store-unlink-result").text)
        open_screen("settings", fresh=True)
        self.assertEqual("ann@example.org", browser.find_element(By.ID, "store-user").text)
        browser.find_element(By.ID, "store-unlink").click()
        wait(lambda b: b.find_elements(By.ID, "store-username"))
        open_screen("settings", fresh=True)
        self.assertTrue(browser.find_element(By.ID, "store-username").is_displayed())

    def test_6_the_screen_fits_a_phone_and_every_control_has_a_label(self):
        browser.set_window_size(360, 800)
        try:
            open_screen("settings", fresh=True)
            self.assertEqual([], wider_than_the_window())
            self.assertEqual([], unlabelled_fields())
        finally:
            browser.set_window_size(1280, 900)
        self.assertEqual([], console_errors())

    def test_7_a_card_whose_commands_the_server_lacks_is_not_shown(self):
        # The page's fetch answers "<unknownoperation>" for the relay's and the store's commands,
        # as a server without them would.
        script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "const original = window.fetch;"
            "window.fetch = (url, options) => /\\/core\\/(getrelaystatus|isorvanestorecredentialsset)/.test(String(url))"
            "  ? Promise.resolve(new Response('<unknownoperation/>', {headers: {'Content-Type': 'text/xml'}}))"
            "  : original(url, options);")})
        try:
            open_screen("settings", fresh=True)
            shown = [e.get_attribute("id") for e in browser.find_elements(By.CSS_SELECTOR, "#settings-access > section")]
        finally:
            browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        self.assertEqual(["remoteaccess-card", "remotehistory-card", "backup-card"], shown)

    def test_8_a_refused_removal_is_shown_beside_the_list(self):
        open_screen("settings", fresh=True)
        type_into("remoteaccess-peer", "leaving~pc@127.0.0.1")
        self.assertEqual(("ok", "Saved."), submit("remoteaccess-add"))
        # The server refuses the removal (as it does for an identity it no longer lists).
        script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "const original = window.fetch;"
            "window.fetch = (url, options) => /\\/core\\/removeremoteaccesslistitem/.test(String(url))"
            "  ? Promise.resolve(new Response('<commands><command><type>removeremoteaccesslistitem</type>"
            "<result>0</result><message></message></command></commands>', {headers: {'Content-Type': 'text/xml'}}))"
            "  : original(url, options);")})
        try:
            open_screen("settings", fresh=True)
            browser.find_element(By.XPATH, "//ul[@id='remoteaccess-allowed']/li[contains(., 'leaving~pc')]/button").click()
            wait(lambda b: page_text("remoteaccess-remove-result"))
        finally:
            browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        self.assertEqual("error", browser.find_element(By.ID, "remoteaccess-remove-result").get_attribute("class"))
        refused = page_text("remoteaccess-remove-result")
        self.assertIn("leaving~pc@127.0.0.1", refused)
        self.assertTrue(refused.endswith(" was not removed."), refused)
        open_screen("settings", fresh=True)
        self.assertIn("leaving~pc@127.0.0.1", page_text("remoteaccess-allowed"))


class SystemCardsTest(unittest.TestCase):
    # The settings of the computer itself (the system screen's cards) that the system suite
    # leaves alone: HTTPS access and networking on and off, kept after a real reload, and a
    # forged token refused beside the network form. Runs after the cards above; networking
    # is switched on again at the end.

    def test_1_https_and_networking_are_kept_after_a_reload(self):
        open_screen("system", fresh=True)
        before = (checked("system-https"), checked("system-network"))
        try:
            for https, network in [(not before[0], not before[1]), before]:
                with self.subTest(https=https, network=network):
                    check("system-https", https)
                    self.assertEqual(("ok", "Saved."), submit("access"))
                    check("system-network", network)
                    self.assertEqual(("ok", "Saved."), submit("network"))
                    open_screen("system", fresh=True)
                    self.assertEqual((https, network), (checked("system-https"), checked("system-network")))
        finally:
            open_screen("system", fresh=True)
            check("system-network", True)
            submit("network")
        self.assertEqual([], console_errors())

    def test_2_a_forged_token_is_refused_beside_the_network_form(self):
        open_screen("system", fresh=True)
        web = Select(browser.find_element(By.ID, "system-httpaccess"))
        before = web.first_selected_option.get_attribute("value")
        browser.execute_script("document.getElementById('system').dataset.token = 'forged'")
        web.select_by_value("local" if before == "all" else "all")
        kind, text = submit("network")
        self.assertEqual("error", kind)
        self.assertIn("expired", text)
        wait(lambda b: b.execute_script("return document.getElementById('system').dataset.token !== 'forged'"))
        open_screen("system", fresh=True)
        self.assertEqual(before, Select(browser.find_element(By.ID, "system-httpaccess")).first_selected_option
                         .get_attribute("value"))


if __name__ == "__main__":
    main()
