#!/usr/bin/env python3
"""The interface's files screen in headless Chromium.

    test_interface_files.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in. A folder is browsed (with the
keyboard too) and a file downloaded, bytes equal; a file name holding markup shows as text and
runs nothing, on the records screen too; a folder downloads as a zip; files are uploaded,
chosen and dropped, once the explorer plug-in is loaded, and a new folder's name is refused
with the rule it breaks.
"""
import os
import shutil
import unittest
import urllib.request
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import build_dir, console_errors, kHostile, kPassword, main, open_screen, start_suite, stop_suite, wait, wider_than_the_window

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals())


def tearDownModule():
    stop_suite()


class FilesScreenTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_1_browse_into_a_folder_and_download_a_file(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        names = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#listing td.col-name")]
        self.assertEqual(["sub folder", kHostile, "hello.txt"], names)
        crumbs = [e.text for e in browser.find_elements(By.CSS_SELECTOR, ".crumbs button")]
        self.assertEqual(["Computer", "/"] + folder.strip("/").split("/"), crumbs)

        # Keyboard: the folder opens with Enter.
        browser.find_element(By.CSS_SELECTOR, "#listing button.open").send_keys(Keys.ENTER)
        wait(lambda b: [e.text for e in b.find_elements(By.CSS_SELECTOR, "#listing td.col-name")] == ["inner.txt"])
        browser.back()
        link = wait(EC.element_to_be_clickable((By.LINK_TEXT, "hello.txt")))
        link.click()
        target = os.path.join(work.name, "downloads", "hello.txt")
        wait(lambda b: os.path.exists(target) and not os.path.exists(target + ".crdownload"))
        with open(os.path.join(folder, "hello.txt"), "rb") as a, open(target, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_2_a_hostile_file_name_is_only_text(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        link = browser.find_element(By.LINK_TEXT, kHostile)
        self.assertEqual(kHostile, link.text)
        self.assertEqual([], browser.find_elements(By.CSS_SELECTOR, "#listing img"))
        self.assertIsNone(browser.execute_script("return window.__pwned"))
        open_screen("records?path=" + urllib.request.quote(os.path.join(folder, kHostile)))
        self.assertIn(kHostile, browser.find_element(By.CSS_SELECTOR, "main h1").text)
        self.assertIsNone(browser.execute_script("return window.__pwned"))

    def test_3_a_folder_downloads_as_a_zip(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        before = set(os.listdir(os.path.join(work.name, "downloads")))
        browser.find_element(By.CSS_SELECTOR, "#listing td.col-actions button").click()
        row = "#listing tbody tr:first-child td.col-actions span[role=status]"
        wait(lambda b: b.find_element(By.CSS_SELECTOR, row).text in ("Ready",) or
             "error" in b.find_element(By.CSS_SELECTOR, row).get_attribute("class"), 60)
        status = browser.find_element(By.CSS_SELECTOR, row)
        self.assertEqual("Ready", status.text)
        downloads = os.path.join(work.name, "downloads")
        wait(lambda b: [n for n in set(os.listdir(downloads)) - before if n.endswith(".zip")])
        name = [n for n in set(os.listdir(downloads)) - before if n.endswith(".zip")][0]
        with zipfile.ZipFile(os.path.join(downloads, name)) as archive:
            self.assertEqual(b"inner", archive.read("inner.txt"))

    def log_in_again(self):
        """Logs out and in through the screens (the log-in loads the plug-ins anew)."""
        browser.find_element(By.ID, "logout").click()
        wait(EC.element_to_be_clickable((By.ID, "login-password"))).send_keys(kPassword)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 60)

    def test_4_uploads_are_offered_by_the_explorer_and_land_in_the_folder(self):
        plugin = os.path.join(build_dir(), "plugins", "explorer")
        uploads = os.path.join(work.name, "uploads")
        service = "return document.getElementById('listing').dataset.uploadService"
        # Without the plug-in nothing takes uploads: no panel.
        open_screen("files?path=" + urllib.request.quote(uploads))
        self.assertEqual("", wait(lambda b: b.execute_script(service) is not None and [b.execute_script(service)])[0])
        self.assertEqual([], browser.find_elements(By.ID, "upload"))

        # The plug-in in the profile's own plug-ins folder, loaded at the next log-in.
        settings = browser.execute_async_script(
            "fetch('/core/getprofilesettings').then(r => r.text()).then(arguments[0])")
        root = settings.split("<profileroot>")[1].split("</profileroot>")[0]
        target = os.path.join(root, "plugins", "explorer")
        os.makedirs(target)
        for name in ("explorer.so", "manifest.xml", "translations.zip"):
            shutil.copyfile(os.path.join(plugin, name), os.path.join(target, name))
        self.log_in_again()
        open_screen("files?path=" + urllib.request.quote(uploads))
        self.assertEqual("explorer", wait(lambda b: b.execute_script(service)))
        picker = browser.find_element(By.ID, "upload-files")

        sources = os.path.join(work.name, "to-upload")
        os.makedirs(sources)
        contents = {"big.bin": os.urandom(3 * 1024 * 1024 + 7), "note, with spaces.txt": b"a note\n"}
        for name, data in contents.items():
            with open(os.path.join(sources, name), "wb") as f:
                f.write(data)
        picker.send_keys("\n".join(os.path.join(sources, name) for name in contents))
        # A file dropped on the panel goes the same way.
        contents["dropped.bin"] = bytes(range(256)) * 4
        browser.execute_script(
            "const data = new DataTransfer();"
            "data.items.add(new File([new Uint8Array(arguments[0])], 'dropped.bin'));"
            "const zone = document.getElementById('upload-drop');"
            "for (const type of ['dragenter', 'dragover', 'drop'])"
            "  zone.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));",
            list(contents["dropped.bin"]))
        rows = "#upload-list li"
        wait(lambda b: len(b.find_elements(By.CSS_SELECTOR, rows + " .ok")) == 3, 60)
        self.assertEqual([], browser.find_elements(By.CSS_SELECTOR, rows + " .error"))
        # Every bar was moved to its end by the upload's progress events alone.
        self.assertEqual([True] * 3, browser.execute_script(
            "return Array.from(document.querySelectorAll('%s progress'), p => p.max > 0 && p.value === p.max)" % rows))
        wait(lambda b: sorted(e.text for e in b.find_elements(By.CSS_SELECTOR, "#listing td.col-name"))
             == sorted(contents))
        for name, data in contents.items():
            with open(os.path.join(uploads, name), "rb") as f:
                self.assertEqual(data, f.read(), name)
        self.assertEqual([], console_errors())
        # The panel and its rows fit the narrow layout.
        browser.set_window_size(360, 740)
        try:
            self.assertEqual([], wider_than_the_window())
        finally:
            browser.set_window_size(1280, 900)

    def test_5_new_folder_names_the_rule_a_name_breaks(self):
        # After test_4: the explorer plug-in makes folders.
        uploads = os.path.join(work.name, "uploads")
        open_screen("files?path=" + urllib.request.quote(uploads), fresh=True)
        name = wait(EC.element_to_be_clickable((By.ID, "new-folder-name")))
        status = browser.find_element(By.ID, "file-ops-status")
        for typed, says in (("..", 'Use a name other than "." and "..".'),
                            ("a/b", 'Use a name without "/".'),
                            ("x" * 300, "Use a name of at most 255 bytes (letters outside ASCII take two to four each)."),
                            ("made here", "Folder made here created.")):
            with self.subTest(name=typed[:10]):
                name.clear()
                name.send_keys(typed)
                browser.find_element(By.CSS_SELECTOR, "#new-folder button[type=submit]").click()
                wait(lambda b: status.text == says)
        self.assertEqual(["made here"], [n for n in os.listdir(uploads) if os.path.isdir(os.path.join(uploads, n))])


if __name__ == "__main__":
    main()
