#!/usr/bin/env python3
"""Pictures and uploads through fixture pages in a real browser (headless Chromium).

    test_files_pages.py BUILD_DIR

Starts the program of BUILD_DIR with the fixture pages as the interface archive "fixtures"
and the WebDAV suite's stand-in of the plug-in "zuzevorizo" (the default upload service; it
allows an upload into the folder named by the query field "dir"), creates the owner's
profile and logs the browser in through the login page. Then: the gallery page lists a
folder of JPEGs made by ffmpeg with "getfilelist" and every thumbnail it shows loads; a file
chosen in the upload page's form arrives in the folder whole.
"""
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

from chromium import start_chromium, wait_for
from orvane_server import OrvaneServer, ui_archive

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = None
PROFILE, PASSWORD = "dora", "secret-pass1"
server = None
browser = None
profile = None


def setUpModule():
    global server, browser, profile
    with open(os.path.join(BUILD_DIR, "tests", "e2e", "webdav", "webdav_standin.so"), "rb") as f:
        standin = f.read()
    files = {"fixtures.zip": ui_archive(os.path.join(HERE, "fixture", "pages")),
             "domain.so": standin}
    server = OrvaneServer(BUILD_DIR, program_files=files).start()
    try:
        data = urllib.parse.urlencode({"profile": PROFILE, "password": PASSWORD,
                                       "email": "dora@example.com", "displayname": PROFILE})
        with urllib.request.urlopen(server.url("/core/createprofile"), data.encode(),
                                    timeout=60) as reply:
            created = reply.read().decode()
        if "<result>1</result>" not in created:
            raise RuntimeError("createprofile failed: " + created)
        profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
        browser = start_chromium(profile.name)
        browser.get(server.url("/ui/fixtures/login.html"))
        logged_in = browser.execute_async_script(
            "post('/core/loginprofile', {profile: arguments[0], password: arguments[1]})"
            "  .then(arguments[2])", PROFILE, PASSWORD)
        if "<result>1</result>" not in logged_in:
            raise RuntimeError("loginprofile failed: " + logged_in)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    global server, browser, profile
    try:
        if browser is not None:
            browser.quit()
            browser = None
    finally:
        if profile is not None:
            profile.cleanup()
            profile = None
        if server is not None:
            s, server = server, None
            s.stop()


class FilesPagesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-pictures-")
        self.addCleanup(self.folder.cleanup)

    def test_the_gallery_lists_a_folder_and_every_thumbnail_loads(self):
        sizes = {"a.jpg": "640x480", "b.jpg": "300x600", "c.jpeg": "1200x900"}
        for name, size in sizes.items():
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=" + size, "-frames:v", "1",
                            os.path.join(self.folder.name, name)], check=True)
        with open(os.path.join(self.folder.name, "notes.txt"), "w") as f:
            f.write("not a picture")

        browser.get(server.url("/ui/fixtures/gallery.html?")
                    + urllib.parse.urlencode({"path": self.folder.name}))
        state = wait_for(browser, lambda b: b.find_element(By.ID, "state").text != "listing"
                         and b.find_element(By.ID, "state").text)
        self.assertEqual("shown 3", state)
        images = browser.execute_script(
            "return [...document.images].map(i => [i.alt, i.naturalWidth, i.naturalHeight])")
        self.assertEqual(sorted(sizes), sorted(alt for alt, _, _ in images))
        for alt, width, height in images:
            # Thumbnails fit in 128 x 128, keeping the picture's shape.
            self.assertTrue(0 < width <= 128 and 0 < height <= 128, (alt, width, height))
            self.assertEqual(128, max(width, height), alt)

    def test_a_file_chosen_in_a_form_uploads(self):
        source = tempfile.TemporaryDirectory(prefix="orvane-upload-")
        self.addCleanup(source.cleanup)
        chosen = os.path.join(source.name, "report.bin")
        data = bytes((i * 7919) % 251 for i in range(200000)) + b"\r\n--\r\n"
        with open(chosen, "wb") as f:
            f.write(data)

        browser.get(server.url("/ui/fixtures/upload.html?")
                    + urllib.parse.urlencode({"dir": self.folder.name}))
        browser.find_element(By.ID, "file").send_keys(chosen)
        browser.find_element(By.ID, "send").click()
        wait_for(browser, lambda b: b.current_url.startswith(server.url("/upload?")))
        self.assertEqual("OK", browser.find_element(By.TAG_NAME, "body").text)
        with open(os.path.join(self.folder.name, "report.bin"), "rb") as f:
            self.assertEqual(data, f.read())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
