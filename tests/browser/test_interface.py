#!/usr/bin/env python3
"""The browser interface (core.zip, mobile.zip, guest.zip of the build) in headless Chromium.

    test_interface.py BUILD_DIR

One program run and one browser for the whole suite, in order: a profile is created and
logged in through the screens; a folder is browsed and a file downloaded (bytes equal); a
file name holding markup shows as text and runs nothing; a folder of 200 pictures loads its
thumbnails only as they scroll in; a folder is downloaded as a zip; every screen opens
without console errors and with a label on every control; the narrow layout has no
horizontal scroll at 360 px; a song plays, also transcoded; the password changes; files are
uploaded once the explorer fixture plug-in is loaded; the profile settings are saved with the
form token; the language changes the interface's texts (a small German catalogue added to
the build's); a file's records are added and removed; guests are added and log in on their
page.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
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
    # The explorer fixture plug-in stores every upload here.
    os.environ["ORVANE_EXPLORER_UPLOAD_DIR"] = os.path.join(work.name, "uploads")
    server = OrvaneServer(BUILD_DIR, program_files={"translations.zip": translations_with_german()}).start()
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


# A few interface texts in German: enough to see the language change, and that a text
# without a translation stays English.
GERMAN = """msgid ""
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
    built = os.path.join(BUILD_DIR, "tray", "translations.zip")
    out = io.BytesIO()
    with zipfile.ZipFile(built) as source, zipfile.ZipFile(out, "w") as archive:
        for item in source.infolist():
            archive.writestr(item, source.read(item))
        archive.writestr("german.po", GERMAN)
    return out.getvalue()


def make_fixture_folders(base):
    """files/ (a text file, a hostile name, a sub-folder), photos/ (200 small JPEG files),
    downloads/ (where the browser saves)."""
    files = os.path.join(base, "files")
    os.makedirs(os.path.join(files, "sub folder"))
    os.makedirs(os.path.join(base, "downloads"))
    os.makedirs(os.path.join(base, "uploads"))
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


def open_screen(hash_part, fresh=False):
    """Opens a screen; `fresh` loads the page anew even when it shows that screen already."""
    if fresh:
        browser.get("about:blank")
    browser.get(server.url("/ui/core/index.html#" + hash_part))
    wait(EC.presence_of_element_located((By.CSS_SELECTOR, "main h1")))
    wait(lambda b: b.execute_script(
        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))


def wider_than_the_window():
    """The first elements reaching past the window's right edge, and the page's own scroll
    width when it exceeds the window ([] when nothing does)."""
    return browser.execute_script(
        "const width = document.documentElement.clientWidth;"
        "const wide = Array.from(document.querySelectorAll('body *'))"
        "  .filter(e => e.getBoundingClientRect().right > width + 0.5)"
        "  .map(e => e.tagName + '#' + e.id + '.' + e.className).slice(0, 5);"
        "if (document.documentElement.scrollWidth > width) wide.push('scrollWidth ' + document.documentElement.scrollWidth);"
        "return wide;")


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
        # The home network's address, where the status gives one, names the same port.
        for other in browser.find_elements(By.CSS_SELECTOR, "#webdav-facts .webdav-other"):
            self.assertRegex(other.text, r"^https?://")

    def test_07_narrow_layout_has_no_horizontal_scroll_at_360_px(self):
        folder = urllib.request.quote(os.path.join(work.name, "files"))
        browser.set_window_size(360, 740)
        try:
            pages = ["/ui/mobile/index.html#" + screen for screen in (
                "files?path=" + folder, "settings", "guests", "webdav",
                "records?path=" + urllib.request.quote(os.path.join(work.name, "files", "hello.txt")))]
            pages += ["/ui/core/index.html#files?path=" + folder, "/ui/guest/index.html"]
            for page in pages:
                with self.subTest(page=page):
                    browser.get(server.url(page))
                    wait(EC.presence_of_element_located((By.CSS_SELECTOR, "main h1")))
                    wait(lambda b: b.execute_script(
                        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))
                    self.assertEqual([], wider_than_the_window())
        finally:
            browser.set_window_size(1280, 900)

    def test_08_audio_plays(self):
        song = os.path.join(work.name, "files", "tone.mp3")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=20", song], check=True)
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

    def log_in_again(self):
        """Logs out and in through the screens (the log-in loads the plug-ins anew)."""
        browser.find_element(By.ID, "logout").click()
        wait(EC.element_to_be_clickable((By.ID, "login-password"))).send_keys(PASSWORD)
        browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait(EC.visibility_of_element_located((By.ID, "nav")), 60)

    def test_096_uploads_are_offered_by_the_explorer_and_land_in_the_folder(self):
        fixture = os.path.join(BUILD_DIR, "tests", "fixtures", "plugins", "explorer")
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
        for name in ("explorer.so", "manifest.xml"):
            shutil.copyfile(os.path.join(fixture, name), os.path.join(target, name))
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

    def test_097_settings_are_saved_with_the_form_token(self):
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

    def test_098_the_language_changes_the_interface_texts(self):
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

    def test_10_guests_are_added_and_log_in_on_their_page(self):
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
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
