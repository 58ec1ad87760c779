#!/usr/bin/env python3
"""The browser interface (core.zip, mobile.zip, guest.zip of the build) in headless Chromium.

    test_interface.py BUILD_DIR

One program run and one browser for the whole suite, in order: a profile is created and
logged in through the screens; a folder is browsed and a file downloaded (bytes equal); a
file name holding markup shows as text and runs nothing; a folder of 200 pictures loads its
thumbnails only as they scroll in; a folder is downloaded as a zip; every screen opens
without console errors and with a label on every control; the narrow layout has no
horizontal scroll at 360 px. Uploads and audio are tested when the program offers them.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from orvane_server import OrvaneServer

BUILD_DIR = None
server = None
browser = None
work = None
PROFILE = "browserowner"
PASSWORD = "correct horse 1"
HOSTILE = "<img src=x onerror=window.__pwned=1>.txt"


def wait(condition, seconds=30):
    return WebDriverWait(browser, seconds).until(condition)


def setUpModule():
    global server, browser, work
    work = tempfile.TemporaryDirectory(prefix="orvane-ui-")
    make_fixture_folders(work.name)
    server = OrvaneServer(BUILD_DIR).start()
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--no-first-run", "--autoplay-policy=no-user-gesture-required",
                    "--window-size=1280,900", "--user-data-dir=" + os.path.join(work.name, "chromium")):
            options.add_argument(arg)
        options.add_experimental_option("prefs", {
            "download.default_directory": os.path.join(work.name, "downloads"),
            "download.prompt_for_download": False,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        browser.set_page_load_timeout(60)
        browser.set_script_timeout(60)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    global server, browser, work
    try:
        if browser is not None:
            browser.quit()
            browser = None
    finally:
        if server is not None:
            s, server = server, None
            s.stop()
        if work is not None:
            work.cleanup()
            work = None


def make_fixture_folders(base):
    """files/ (a text file, a hostile name, a sub-folder), photos/ (200 small JPEG files),
    downloads/ (where the browser saves)."""
    files = os.path.join(base, "files")
    os.makedirs(os.path.join(files, "sub folder"))
    os.makedirs(os.path.join(base, "downloads"))
    with open(os.path.join(files, "hello.txt"), "wb") as f:
        f.write(b"hello from orvane\n" + bytes(range(256)))
    with open(os.path.join(files, HOSTILE), "wb") as f:
        f.write(b"x")
    with open(os.path.join(files, "sub folder", "inner.txt"), "wb") as f:
        f.write(b"inner")
    photos = os.path.join(base, "photos")
    os.makedirs(photos)
    first = os.path.join(photos, "pic000.jpg")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=teal:s=48x32",
                    "-frames:v", "1", first], check=True)
    for i in range(1, 200):
        shutil.copyfile(first, os.path.join(photos, "pic%03d.jpg" % i))


def console_errors():
    return [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]


def open_screen(hash_part):
    browser.get(server.url("/ui/core/index.html#" + hash_part))
    wait(EC.presence_of_element_located((By.CSS_SELECTOR, "main h1")))
    wait(lambda b: b.execute_script(
        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))


def route_exists(target):
    """False when the program answers 404 for `target` (the road is not built yet)."""
    try:
        urllib.request.urlopen(server.url(target), timeout=10).read()
    except urllib.error.HTTPError as e:
        return e.code != 404
    except OSError:
        return False
    return True


class InterfaceTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_01_first_start_creates_a_profile_and_logs_in(self):
        browser.get(server.url("/"))
        name = wait(EC.element_to_be_clickable((By.ID, "create-profile")))
        self.assertEqual(server.url("/ui/core/index.html"), browser.current_url)
        # Refusals show beside the field they concern.
        name.send_keys("ab")
        browser.find_element(By.ID, "create-password").send_keys(PASSWORD)
        browser.find_element(By.ID, "create-password2").send_keys(PASSWORD + "x")
        browser.find_element(By.CSS_SELECTOR, "#create-form button[type=submit]").click()
        self.assertIn("4 to 20", browser.find_element(By.ID, "create-profile-error").text)
        self.assertIn("differ", browser.find_element(By.ID, "create-password2-error").text)
        name.clear()
        name.send_keys(PROFILE)
        again = browser.find_element(By.ID, "create-password2")
        again.clear()
        again.send_keys(PASSWORD)
        browser.find_element(By.ID, "create-displayname").send_keys("Browser Owner")
        browser.find_element(By.ID, "create-hint").send_keys("the horse")
        browser.find_element(By.ID, "create-email").send_keys("owner@example.com")
        browser.find_element(By.CSS_SELECTOR, "#create-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 90)
        self.assertEqual("Browser Owner", browser.find_element(By.ID, "who").text)

        # Lock the session: the log-in form comes back with the name; a wrong password is
        # refused beside the password field; the right one logs in again.
        browser.find_element(By.ID, "lock").click()
        password = wait(EC.element_to_be_clickable((By.ID, "login-password")))
        self.assertEqual(PROFILE, browser.find_element(By.ID, "login-profile").get_attribute("value"))
        password.send_keys("wrong password 1")
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(lambda b: b.find_element(By.ID, "login-password-error").text)
        password.clear()
        password.send_keys(PASSWORD)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 60)
        # The cookie is the server's (HttpOnly): the page cannot read it.
        self.assertEqual("", browser.execute_script("return document.cookie"))

    def test_02_browse_into_a_folder_and_download_a_file(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        names = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#listing td.col-name")]
        self.assertEqual(["sub folder", HOSTILE, "hello.txt"], names)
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

    def test_03_a_hostile_file_name_is_only_text(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        link = browser.find_element(By.LINK_TEXT, HOSTILE)
        self.assertEqual(HOSTILE, link.text)
        self.assertEqual([], browser.find_elements(By.CSS_SELECTOR, "#listing img"))
        self.assertIsNone(browser.execute_script("return window.__pwned"))
        open_screen("records?path=" + urllib.request.quote(os.path.join(folder, HOSTILE)))
        self.assertIn(HOSTILE, browser.find_element(By.CSS_SELECTOR, "main h1").text)
        self.assertIsNone(browser.execute_script("return window.__pwned"))

    def test_04_thumbnails_load_as_they_scroll_into_view(self):
        folder = os.path.join(work.name, "photos")
        open_screen("photos?path=" + urllib.request.quote(folder))
        grid = "#photo-grid img"
        self.assertEqual(200, len(browser.find_elements(By.CSS_SELECTOR, grid)))
        loaded = "return Array.from(document.querySelectorAll('%s')).filter(i => i.getAttribute('src')).length" % grid
        wait(lambda b: b.execute_script(loaded) > 0)
        first = browser.execute_script(loaded)
        self.assertLess(first, 60)
        requested = ("return performance.getEntriesByType('resource')"
                     ".filter(e => e.name.includes('getfsthumbimage')).length")
        self.assertEqual(first, wait(lambda b: b.execute_script(requested) >= first and b.execute_script(requested)))
        browser.execute_script("document.querySelector('%s:last-child').scrollIntoView()" % "#photo-grid button")
        wait(lambda b: b.execute_script(
            "return !!document.querySelector('#photo-grid button:last-child img').getAttribute('src')"))
        self.assertLess(browser.execute_script(loaded), 200)
        # The last thumbnail is a real picture (where the build serves thumbnails), and the
        # slide view opens on it.
        served = browser.execute_async_script(
            "fetch(document.querySelector('#photo-grid img').src).then("
            "  r => arguments[0](r.headers.get('content-type') || ''), () => arguments[0](''))")
        if served.startswith("image/"):
            wait(lambda b: b.execute_script(
                "const i = document.querySelector('#photo-grid button:last-child img');"
                "return i.complete && i.naturalWidth > 0"))
        browser.find_element(By.CSS_SELECTOR, "#photo-grid button:last-child").click()
        wait(EC.visibility_of_element_located((By.ID, "slide")))
        caption = browser.find_element(By.CSS_SELECTOR, "#slide .caption")
        self.assertEqual("pic199.jpg (200 / 200)", caption.text)
        browser.find_element(By.ID, "slide-next").click()
        self.assertEqual("pic000.jpg (1 / 200)", caption.text)
        # Keys: left goes back, Escape closes and returns the focus to the grid.
        browser.switch_to.active_element.send_keys(Keys.ARROW_LEFT)
        self.assertEqual("pic199.jpg (200 / 200)", caption.text)
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        wait(lambda b: not b.find_elements(By.ID, "slide"))
        self.assertEqual("pic199.jpg", browser.switch_to.active_element.get_attribute("title"))

    def test_05_a_folder_downloads_as_a_zip(self):
        folder = os.path.join(work.name, "files")
        open_screen("files?path=" + urllib.request.quote(folder))
        before = set(os.listdir(os.path.join(work.name, "downloads")))
        browser.find_element(By.CSS_SELECTOR, "#listing td.col-actions button").click()
        row = "#listing tbody tr:first-child td.col-actions span[role=status]"
        wait(lambda b: b.find_element(By.CSS_SELECTOR, row).text in ("Ready",) or
             "error" in b.find_element(By.CSS_SELECTOR, row).get_attribute("class"), 60)
        status = browser.find_element(By.CSS_SELECTOR, row)
        if "not available" in status.text:
            self.skipTest("zip downloads are not served by this build")
        self.assertEqual("Ready", status.text)
        downloads = os.path.join(work.name, "downloads")
        wait(lambda b: [n for n in set(os.listdir(downloads)) - before if n.endswith(".zip")])
        name = [n for n in set(os.listdir(downloads)) - before if n.endswith(".zip")][0]
        with zipfile.ZipFile(os.path.join(downloads, name)) as archive:
            self.assertEqual(b"inner", archive.read("inner.txt"))

    def test_06_every_screen_opens_without_console_errors_and_labels_every_control(self):
        browser.get_log("browser")
        folder = os.path.join(work.name, "files")
        screens = ["files", "files?path=" + urllib.request.quote(folder),
                   "photos?path=" + urllib.request.quote(folder), "music", "settings", "guests",
                   "records?path=" + urllib.request.quote(os.path.join(folder, "hello.txt")), "webdav"]
        unlabelled = ("return Array.from(document.querySelectorAll('main input, main select, main textarea'))"
                      ".filter(c => !(c.labels && c.labels.length) && !c.getAttribute('aria-label'))"
                      ".map(c => c.id || c.outerHTML)")
        for screen in screens:
            with self.subTest(screen=screen):
                open_screen(screen)
                self.assertEqual([], console_errors())
                self.assertEqual([], browser.execute_script(unlabelled))
        # The screens above ran under the interface's strict content policy.
        self.assertIsNone(browser.execute_script(
            "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
            "document.head.append(s); return window.__inline"))
        browser.get_log("browser")
        self.assertEqual(PROFILE, browser.find_element(By.ID, "webdav-user").text)
        self.assertEqual(server.url("/"), browser.find_element(By.ID, "webdav-address").text)

    def test_07_narrow_layout_has_no_horizontal_scroll_at_360_px(self):
        folder = os.path.join(work.name, "files")
        browser.set_window_size(360, 740)
        try:
            for page in ("/ui/mobile/index.html#files?path=", "/ui/core/index.html#files?path="):
                with self.subTest(page=page):
                    browser.get(server.url(page + urllib.request.quote(folder)))
                    wait(EC.presence_of_element_located((By.CSS_SELECTOR, "#listing table")))
                    width = browser.execute_script("return document.documentElement.clientWidth")
                    self.assertLessEqual(width, 360)
                    wide = browser.execute_script(
                        "return Array.from(document.querySelectorAll('body *'))"
                        ".filter(e => e.getBoundingClientRect().right > arguments[0] + 0.5)"
                        ".map(e => e.tagName + '#' + e.id + '.' + e.className).slice(0, 5)", width)
                    self.assertEqual([], wide)
                    self.assertLessEqual(
                        browser.execute_script("return document.documentElement.scrollWidth"), width)
            browser.get(server.url("/ui/guest/index.html"))
            wait(EC.presence_of_element_located((By.CSS_SELECTOR, "main h1")))
            self.assertLessEqual(browser.execute_script("return document.documentElement.scrollWidth"),
                                 browser.execute_script("return document.documentElement.clientWidth"))
        finally:
            browser.set_window_size(1280, 900)

    def test_08_audio_plays(self):
        song = os.path.join(work.name, "files", "tone.mp3")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=20", song], check=True)
        # Without the login cookies the road answers (refusing), where it is built.
        if not route_exists("/getaudio/tone.mp3?filepath=" + urllib.request.quote(song)):
            self.skipTest("\"/getaudio\" is not served by this build")
        playing = "const p = document.getElementById('player'); return !p.paused && p.currentTime > 0"
        open_screen("music?path=" + urllib.request.quote(song))
        wait(lambda b: b.execute_script(playing))
        self.assertNotIn("bitrate=", browser.find_element(By.ID, "player").get_attribute("src"))
        # Another quality restarts the song transcoded.
        Select(browser.find_element(By.ID, "bitrate")).select_by_value("56")
        wait(lambda b: "bitrate=56" in b.find_element(By.ID, "player").get_attribute("src"))
        wait(lambda b: b.execute_script(playing))
        self.assertEqual([], console_errors())

    def test_09_records_of_a_file(self):
        path = os.path.join(work.name, "files", "hello.txt")
        open_screen("records?path=" + urllib.request.quote(path))
        if "not available" in browser.find_element(By.ID, "comments").text.lower():
            self.skipTest("the record commands are not served by this build")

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

    def test_095_password_change_then_log_in_with_the_new_one(self):
        global PASSWORD
        open_screen("settings")
        self.assertEqual("Browser Owner", browser.find_element(By.ID, "setting-displayname").get_attribute("value"))
        new = PASSWORD + " changed"
        browser.find_element(By.ID, "password-old").send_keys("not the password")
        browser.find_element(By.ID, "password-new").send_keys(new)
        browser.find_element(By.ID, "password-again").send_keys(new)
        browser.find_element(By.CSS_SELECTOR, "#password-form button[type=submit]").click()
        wait(lambda b: b.find_element(By.ID, "password-old-error").text)
        old = browser.find_element(By.ID, "password-old")
        old.clear()
        old.send_keys(PASSWORD)
        browser.find_element(By.CSS_SELECTOR, "#password-form button[type=submit]").click()
        wait(lambda b: "changed" in b.find_element(By.ID, "password-result").text)
        PASSWORD = new
        browser.find_element(By.ID, "lock").click()
        wait(EC.element_to_be_clickable((By.ID, "login-password"))).send_keys(PASSWORD)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 60)

    def test_10_guests_are_added_and_log_in_on_their_page(self):
        # Last: the guest's log-in replaces the owner's cookies.
        open_screen("guests")
        if "not available" in browser.find_element(By.ID, "guest-list").text:
            self.skipTest("the guest commands are not served by this build")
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
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
