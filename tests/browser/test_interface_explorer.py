#!/usr/bin/env python3
"""The files screen's file operations in headless Chromium.

    test_interface_explorer.py BUILD_DIR

Starts the program of BUILD_DIR with the explorer plug-in in its plug-ins folder and the
owner logged in. On the files screen the owner makes a folder, renames it, copies a file into
it (its status shown until the copy has ended) and deletes the copy's source; the folder on
disk follows each step and the console stays clean.
"""
import os
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from interface_suite import build_dir, console_errors, main, open_screen, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule


def explorer_files():
    folder = os.path.join(build_dir(), "plugins", "explorer")
    files = {}
    for name in ("explorer.so", "manifest.xml", "translations.zip"):
        with open(os.path.join(folder, name), "rb") as f:
            files["plugins/explorer/" + name] = f.read()
    return files


def setUpModule():
    start_suite(globals(), program_files=explorer_files())


def tearDownModule():
    stop_suite()


def names():
    # Read in one step in the page: the listing is drawn anew after each operation, and an
    # element found a moment before may already be gone.
    return sorted(browser.execute_script(
        "return Array.from(document.querySelectorAll('#listing td.col-name'), e => e.innerText);"))


def row_button(name, label):
    return browser.find_element(By.CSS_SELECTOR, "button[aria-label='%s %s']" % (label, name))


def answer(text):
    """Fills the in-place question of a row and confirms it."""
    field = browser.find_element(By.CSS_SELECTOR, "form.ask .ask-field")
    field.clear()
    field.send_keys(text)
    browser.find_element(By.CSS_SELECTOR, "form.ask .ask-ok").click()


class ExplorerScreenTest(unittest.TestCase):

    def test_owner_makes_renames_copies_and_deletes(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        wait(lambda b: b.find_elements(By.ID, "new-folder-name"))
        wait(lambda b: b.find_elements(By.CSS_SELECTOR, "button[aria-label='Rename hello.txt']"))

        browser.find_element(By.ID, "new-folder-name").send_keys("made here")
        browser.find_element(By.CSS_SELECTOR, "#new-folder button[type=submit]").click()
        wait(lambda b: "made here" in names())
        self.assertTrue(os.path.isdir(os.path.join(folder, "made here")))

        wait(lambda b: b.find_elements(By.CSS_SELECTOR, "button[aria-label='Rename made here']"))
        row_button("made here", "Rename").click()
        answer("renamed")
        wait(lambda b: "renamed" in names() and "made here" not in names())
        self.assertTrue(os.path.isdir(os.path.join(folder, "renamed")))

        wait(lambda b: b.find_elements(By.CSS_SELECTOR, "button[aria-label='Copy hello.txt']"))
        row_button("hello.txt", "Copy").click()
        answer(os.path.join(folder, "renamed"))
        wait(lambda b: "finished" in b.find_element(By.ID, "file-ops-status").text, 60)
        with open(os.path.join(folder, "hello.txt"), "rb") as f:
            original = f.read()
        with open(os.path.join(folder, "renamed", "hello.txt"), "rb") as f:
            self.assertEqual(original, f.read())

        wait(lambda b: b.find_elements(By.CSS_SELECTOR, "button[aria-label='Delete hello.txt']"))
        row_button("hello.txt", "Delete").click()
        browser.find_element(By.CSS_SELECTOR, "form.ask .ask-ok").click()
        wait(lambda b: "hello.txt" not in names())
        self.assertFalse(os.path.exists(os.path.join(folder, "hello.txt")))

        # A name that would leave the folder is refused and said so.
        row_button("renamed", "Rename").click()
        answer("../outside")
        wait(lambda b: b.find_element(By.ID, "file-ops-status").get_attribute("class") == "error")
        self.assertFalse(os.path.exists(os.path.join(work.name, "outside")))
        self.assertEqual([], console_errors())


if __name__ == "__main__":
    main()
