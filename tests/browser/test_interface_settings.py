#!/usr/bin/env python3
"""The interface's settings screen in headless Chromium.

    test_interface_settings.py BUILD_DIR

Starts the program of BUILD_DIR, with a small German catalogue added to the build's, and the
owner logged in. The settings are saved with the form token (a forged one is refused); the
language changes the interface's texts, and a text without a translation stays English.
"""
import io
import os
import unittest
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

from interface_suite import build_dir, console_errors, main, open_screen, start_suite, stop_suite, wait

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


if __name__ == "__main__":
    main()
