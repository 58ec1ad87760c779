#!/usr/bin/env python3
"""The owner's shares screen of the file-sharing plug-in in headless Chromium.

    test_portico_owner.py BUILD_DIR

Starts the program of BUILD_DIR with the built portico plug-in in its plug-ins folder and the
owner logged in: the bar offers the shares screen; a folder is shared from the files screen;
a share named with markup is added and shown as text; a name its link cannot carry is
refused beside the field with the reason, and one with characters a link escapes opens; a share
renamed in its edit form keeps its size limit and what else the form does not show; a guest is granted a share and the
right to add files, and uploads two files into it from the guest page; a guest's large uploads into a share it may only read, and into
one whose size limit is full, show the refusal's reason every time; the history is paged; a pre-cache shows its progress up to the total, and
another is cancelled; the screen fits a 360 px window and the console stays clean.
"""
import os
import re
import sqlite3
import subprocess
import unittest
from urllib.parse import quote, unquote

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

from interface_suite import (build_dir, console_errors, kProfile, log_in, main, open_screen, start_suite,
                             stop_suite, wait, wider_than_the_window)

server = browser = work = None  # set by setUpModule
kMarkup = "<img src=x onerror=window.__pwned=1>"


def plugin_files():
    folder = os.path.join(build_dir(), "plugins", "portico")
    files = {}
    for name in ("portico.so", "manifest.xml", "resource.zip", "translations.zip", "portico.zip"):
        with open(os.path.join(folder, name), "rb") as f:
            files["plugins/portico/" + name] = f.read()
    return files


def setUpModule():
    start_suite(globals(), plugin_files())


def tearDownModule():
    stop_suite()


def fetch(target, body=None):
    """The text of a request made by the page (with the owner's cookies)."""
    script = ("fetch(arguments[0], arguments[1] ? {method: 'POST', body: new URLSearchParams(arguments[1])}"
              " : {}).then(r => r.text()).then(arguments[2])")
    return browser.execute_async_script(script, target, body)


def share_item(name):
    """The list item of the share of that name (None while the list is not shown)."""
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('#share-list li.share'))"
        "  .find(li => li.querySelector('.share-name').textContent === arguments[0]) || null", name)


def guest_id(name):
    """The id of the guest of that name, as the owner's guest list gives it."""
    guests = fetch("/core/getguestuserlist")
    return guests.split("<username>%s</username>" % name)[0].rsplit("<userid>", 1)[1].split("<")[0]


def share_id(name):
    """The id of the share of that name, as the plug-in's share list gives it."""
    shares = fetch("/app/portico/getshares")
    return shares.split("<sharename>%s</sharename>" % name)[0].rsplit("<shareid>", 1)[1].split("<")[0]


def log_in_as_guest(name, password):
    """Logs the guest in on the guest page: its log-in replaces the owner's cookies."""
    browser.get(server.url("/guest"))
    wait(EC.element_to_be_clickable((By.ID, "guest-login-name"))).send_keys(name)
    browser.find_element(By.ID, "guest-login-password").send_keys(password)
    browser.find_element(By.CSS_SELECTOR, "#guest-login button[type=submit]").click()


def open_guest_share(name):
    """Opens the share of that name from the guest page's list; the share's file input."""
    wait(lambda b: name in b.find_element(By.ID, "guest-shares").text)
    wait(lambda b: [e for e in b.find_elements(By.CSS_SELECTOR, "#guest-listing button")
                    if e.text == name])[0].click()
    return wait(EC.presence_of_element_located((By.ID, "guest-upload-files")))


class SharesScreenTest(unittest.TestCase):
    def test_a_folder_is_shared_from_the_files_screen(self):
        open_screen("files?path=" + os.path.join(work.name, "files"), fresh=True)
        wait(EC.visibility_of_element_located((By.ID, "nav-shares")))
        row = wait(lambda b: [r for r in b.find_elements(By.CSS_SELECTOR, "table.listing tbody tr")
                              if r.find_element(By.CSS_SELECTOR, ".col-name").text == "sub folder"])[0]
        row.find_element(By.XPATH, ".//button[text()='Share']").click()
        wait(lambda b: "Shared:" in row.text)
        self.assertIn("/app/portico/share/sub%20folder/", row.text)
        open_screen("shares")
        self.assertIsNotNone(wait(lambda b: share_item("sub folder")))
        self.assertEqual([], console_errors())

    def test_a_share_named_with_markup_shows_as_text(self):
        # The file's name holds markup too; the stored share name has its tags removed.
        hostile = os.path.join(work.name, "files", "<img src=x onerror=window.__pwned=1>.txt")
        open_screen("shares", fresh=True)
        browser.find_element(By.ID, "share-name").send_keys("Hostile" + kMarkup)
        browser.find_element(By.ID, "share-path").send_keys(hostile)
        Select(browser.find_element(By.ID, "share-mode")).select_by_value("LIST")
        browser.find_element(By.CSS_SELECTOR, "#share-form button[type=submit]").click()
        item = wait(lambda b: share_item("Hostile"))
        self.assertEqual(hostile, item.find_element(By.CLASS_NAME, "hint").text)
        self.assertEqual([], browser.find_elements(By.CSS_SELECTOR, "#share-list img"))
        self.assertIsNone(browser.execute_script("return window.__pwned"))
        self.assertEqual([], console_errors())

    def test_the_link_the_screen_shows_opens_the_share_page(self):
        # The link the owner copies (and the e-mail carries: the screen sends the same text),
        # opened as a guest's browser would: a host a browser accepts, at most one port.
        folder = os.path.join(work.name, "linked")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "linked note.txt"), "wb") as f:
            f.write(b"linked")
        fields = {"sharename": "Linked", "sharelocation": folder, "viewmode": "LIST"}
        share_id = fetch("/app/portico/addshare", fields).split("<shareid>")[1].split("<")[0]
        fetch("/app/portico/updateshare", dict(fields, shareid=share_id, allowpublicaccess="1"))
        open_screen("shares", fresh=True)
        item = wait(lambda b: share_item("Linked"))
        link = item.find_element(By.CSS_SELECTOR, "a[href*='/app/portico/share/']").get_attribute("href")
        self.assertRegex(link, r"^https?://[^/:]+(:\d+)?/app/portico/share/Linked/$")
        self.assertEqual(link, unquote(fetch("/app/portico/geturlforemail?sharename=Linked").strip()))
        try:
            browser.get(link)
            wait(EC.presence_of_element_located((By.CSS_SELECTOR, "a[title='linked note.txt']")))
        finally:
            open_screen("shares", fresh=True)

    def test_a_name_its_link_cannot_carry_is_refused_beside_the_field(self):
        # A name its link cannot carry is refused with the reason; names with characters a
        # link must escape are taken, and their links open the share's page.
        folder = os.path.join(work.name, "named")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "named note.txt"), "wb") as f:
            f.write(b"named")
        open_screen("shares", fresh=True)
        name = browser.find_element(By.ID, "share-name")
        browser.find_element(By.ID, "share-path").send_keys(folder)
        submit = browser.find_element(By.CSS_SELECTOR, "#share-form button[type=submit]")
        error = browser.find_element(By.ID, "share-name-error")
        for refused, reason in (("a/b", 'without "/"'), ("..", 'other than "." and ".."'), ("  ", "Give the share a name")):
            with self.subTest(name=refused):
                name.clear()
                name.send_keys(refused)
                submit.click()
                wait(lambda b: reason in error.text)
                self.assertEqual("true", name.get_attribute("aria-invalid"))
        self.assertNotIn(folder, [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#share-list .hint")])
        Select(browser.find_element(By.ID, "share-mode")).select_by_value("LIST")
        carried = "Café & Bob's #1"
        name.clear()
        name.send_keys(carried)
        submit.click()
        item = wait(lambda b: share_item(carried))
        self.assertEqual("", error.text)
        item.find_element(By.CSS_SELECTOR, "input[type=checkbox][id^=public-]").click()
        link = item.find_element(By.CSS_SELECTOR, "a[href*='/app/portico/share/']").get_attribute("href")
        # The public flag is stored before the guest's browser opens the link.
        wait(lambda b: b.execute_async_script(
            "fetch('/app/portico/getshares').then(r => r.text()).then(text => {"
            "  const doc = new DOMParser().parseFromString(text, 'application/xml');"
            "  const share = Array.from(doc.querySelectorAll('share'))"
            "    .find(s => s.querySelector('sharename').textContent === arguments[0]);"
            "  arguments[1](!!share && share.querySelector('allowpublicaccess').textContent === '1');"
            "})", carried))
        try:
            browser.get(link)
            wait(EC.presence_of_element_located((By.CSS_SELECTOR, "a[title='named note.txt']")))
        finally:
            open_screen("shares", fresh=True)

    def test_saving_a_share_keeps_what_its_edit_form_does_not_show(self):
        # A share limited to 1 KiB, with picture sizes and public access of its own, renamed on
        # the screen: the limit and the rest stay as stored.
        folder = os.path.join(work.name, "capped")
        os.makedirs(folder, exist_ok=True)
        fields = {"sharename": "Capped", "sharelocation": folder, "sharesizelimit": "1", "viewsize": "2",
                  "thumbsize": "3"}
        share_id = fetch("/app/portico/addshare", fields).split("<shareid>")[1].split("<")[0]
        fetch("/app/portico/setallowpublicaccess?shareid=%s&allowpublicaccess=1" % share_id)
        open_screen("shares", fresh=True)
        item = wait(lambda b: share_item("Capped"))
        item.find_element(By.XPATH, ".//button[text()='Edit']").click()
        name = wait(lambda b: item.find_element(By.ID, "edit-name-" + share_id))
        name.clear()
        name.send_keys("Capped renamed")
        item.find_element(By.CSS_SELECTOR, "form button[type=submit]").click()
        wait(lambda b: share_item("Capped renamed"))
        database = os.path.join(server.data_root, "profiles", kProfile, "plugindata", "portico", "portico.db")
        with sqlite3.connect(database) as db:
            stored = db.execute("SELECT SHARENAME, SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, ALLOWPUBLICACCESS FROM SHARE"
                                " WHERE SHAREID = ?", (int(share_id),)).fetchone()
        self.assertEqual(("Capped renamed", 1, 2, 3, 1), stored)
        self.assertEqual([], console_errors())

    def test_the_page_header_setting_shows_the_standard_picture_as_a_label(self):
        # A text of the owner's is shown as it is; the stored default as the field's label.
        for stored, shown in (("Our pictures", "Our pictures"), ("DEFAULT_IMAGE", "")):
            with self.subTest(stored=stored):
                fetch("/app/portico/setcustomheader?customheader=" + quote(stored))
                open_screen("shares", fresh=True)
                header = wait(EC.presence_of_element_located((By.ID, "setting-header")))
                # The field is filled once both settings have answered.
                wait(lambda b: b.execute_script(
                    "return Promise.all([fetch('/app/portico/showgs'), fetch('/app/portico/getcustomheader')])"
                    ".then(() => new Promise((r) => setTimeout(() => r(true), 200)))"))
                wait(lambda b: header.get_attribute("value") == shown)
                self.assertNotIn("DEFAULT_IMAGE", header.get_attribute("value"))
                self.assertEqual("The standard picture", header.get_attribute("placeholder"))

    def test_a_guest_is_granted_a_share_with_write_mode(self):
        added = fetch("/core/addguestuser", {"guestusername": "porticoguest", "guestpassword": "guest pass 1"})
        self.assertIn("porticoguest", added)
        folder = os.path.join(work.name, "granted")
        os.makedirs(folder, exist_ok=True)
        fetch("/app/portico/addshare", {"sharename": "Granted", "sharelocation": folder})
        open_screen("shares", fresh=True)
        item = wait(lambda b: share_item("Granted"))
        item.find_element(By.XPATH, ".//button[text()='Guests']").click()
        add = wait(lambda b: item.find_element(By.XPATH, ".//button[text()='Add']"))
        add.click()
        write = wait(lambda b: item.find_element(By.CSS_SELECTOR, ".share-guests input[type=checkbox]"))
        self.assertIn("porticoguest", item.text)
        self.assertFalse(write.is_selected())
        write.click()
        access = "/app/portico/getuseraccessforshare?shareid=%s&userid=%s" % (
            share_id("Granted"), guest_id("porticoguest"))
        wait(lambda b: "<writemode>1</writemode>" in fetch(access))
        self.assertEqual([], console_errors())

    def test_a_guest_uploads_two_files_into_a_share_it_may_write_to(self):
        fetch("/core/addguestuser", {"guestusername": "uploader", "guestpassword": "guest pass 2"})
        folder = os.path.join(work.name, "dropbox")
        os.makedirs(folder, exist_ok=True)
        fetch("/app/portico/addshare", {"sharename": "Dropbox", "sharelocation": folder})
        share, guest = share_id("Dropbox"), guest_id("uploader")
        fetch("/app/portico/addusertoshare?shareid=%s&userid=%s" % (share, guest))
        fetch("/app/portico/setuseraccessforshare?shareid=%s&userid=%s&write=1" % (share, guest))
        names = ["first note.txt", "second & last.txt"]
        sources = os.path.join(work.name, "to-upload")
        os.makedirs(sources, exist_ok=True)
        for i, name in enumerate(names):
            with open(os.path.join(sources, name), "wb") as f:
                f.write(b"guest upload %d\n" % i * (1000 * (i + 1)))
        try:
            log_in_as_guest("uploader", "guest pass 2")
            upload = open_guest_share("Dropbox")
            upload.send_keys("\n".join(os.path.join(sources, name) for name in names))
            # The listing is drawn anew after the uploads: read it by id each time.
            listing = "const l = document.getElementById('guest-listing'); return l ? l.textContent : ''"
            wait(lambda b: all(name in b.execute_script(listing) for name in names), 60)
            for name in names:
                with open(os.path.join(sources, name), "rb") as want, open(os.path.join(folder, name), "rb") as got:
                    self.assertEqual(want.read(), got.read())
            self.assertEqual([], console_errors())
        finally:
            logout = browser.find_elements(By.ID, "logout")
            if logout and logout[0].is_displayed():
                logout[0].click()
                wait(EC.element_to_be_clickable((By.ID, "guest-login-name")))
            log_in()

    def test_a_guest_sees_why_its_large_uploads_are_refused_every_time(self):
        # A share the guest may only read and one whose size limit is full: each refusal is
        # answered before the file is read, while the browser still sends it.
        fetch("/core/addguestuser", {"guestusername": "refused", "guestpassword": "guest pass 3"})
        guest = guest_id("refused")
        reasons = {"Readable": "No upload access for the user",
                   "Filled": "Unable to upload file(s). Size Limit Exceeded"}
        folders = {}
        for name in reasons:
            folder = folders[name] = os.path.join(work.name, name.lower())
            os.makedirs(folder, exist_ok=True)
            fields = {"sharename": name, "sharelocation": folder}
            if name == "Filled":
                fields["sharesizelimit"] = "1"  # KiB, and the folder holds two
                with open(os.path.join(folder, "full.bin"), "wb") as f:
                    f.write(b"f" * 2048)
            fetch("/app/portico/addshare", fields)
            share = share_id(name)
            fetch("/app/portico/addusertoshare?shareid=%s&userid=%s" % (share, guest))
            fetch("/app/portico/setuseraccessforshare?shareid=%s&userid=%s&write=%d"
                  % (share, guest, 1 if name == "Filled" else 0))
        sources = os.path.join(work.name, "too-much")
        os.makedirs(sources, exist_ok=True)
        names = []
        for attempt in range(1, 4):
            for size in (2, 8):
                names.append("%d MB, try %d.bin" % (size, attempt))
                with open(os.path.join(sources, names[-1]), "wb") as f:
                    f.write(b"u" * (size << 20))
        # The share page's own upload (one request per file), and a fetch of a form as any page
        # may send it.
        post = ("const form = new FormData();"
                "form.append('file', new Blob([new Uint8Array(arguments[1] << 20)]), 'f.bin');"
                "fetch(arguments[0], {method: 'POST', body: form, credentials: 'same-origin'})"
                "  .then(r => r.text()).then(arguments[2], e => arguments[2]('failed: ' + e.message))")
        try:
            log_in_as_guest("refused", "guest pass 3")
            for name, reason in reasons.items():
                with self.subTest(share=name):
                    browser.get(server.url("/guest"))
                    upload = open_guest_share(name)
                    upload.send_keys("\n".join(os.path.join(sources, n) for n in names))
                    outcomes = "#guest-upload-list [role=status]"
                    wait(lambda b: [e.get_attribute("class") for e in b.find_elements(By.CSS_SELECTOR, outcomes)]
                         == ["error"] * len(names), 120)
                    self.assertEqual(["Not uploaded: " + reason] * len(names),
                                     [e.text for e in browser.find_elements(By.CSS_SELECTOR, outcomes)])
                    target = "/upload?appname=portico&sharename=%s&dirname=%s" % (name, name)
                    for size in (2, 8, 2, 8, 2, 8):
                        self.assertIn(reason, browser.execute_async_script(post, target, size))
                    self.assertEqual([], [n for n in os.listdir(folders[name]) if n.endswith(".bin") and n != "full.bin"])
            self.assertEqual([], console_errors())
        finally:
            browser.get(server.url("/guest"))
            logout = wait(EC.presence_of_element_located((By.ID, "logout")))
            if logout.is_displayed():
                logout.click()
                wait(EC.element_to_be_clickable((By.ID, "guest-login-name")))
            log_in()

    def test_the_history_is_paged_and_fits_a_narrow_window(self):
        database = os.path.join(server.data_root, "profiles", kProfile, "plugindata", "portico", "portico.db")
        with sqlite3.connect(database) as db:
            db.execute("DELETE FROM HISTORY")  # what earlier tests downloaded or uploaded
            db.executemany("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD)"
                           " VALUES (1, ?, ?, 2048, -1, 'Anonymous', 0)",
                           [("/srv/file%02d.txt" % i, "2021-01-01 10:%02d:00" % i) for i in range(25)])
        open_screen("shares", fresh=True)
        history = browser.find_element(By.ID, "share-history")
        wait(lambda b: "1–10 of 25" in history.text)
        self.assertIn("/srv/file24.txt", history.text)  # newest first
        history.find_element(By.XPATH, ".//button[text()='Next']").click()
        wait(lambda b: "11–20 of 25" in history.text)
        self.assertIn("/srv/file14.txt", history.text)
        Select(browser.find_element(By.ID, "history-filter")).select_by_value("UL")
        wait(lambda b: "Nothing was downloaded or uploaded yet." in history.text)
        browser.set_window_size(360, 800)
        try:
            open_screen("shares", fresh=True)
            wait(lambda b: share_item("sub folder") or share_item("Granted") or True)
            self.assertEqual([], wider_than_the_window())
        finally:
            browser.set_window_size(1280, 900)
        self.assertEqual([], console_errors())

    def test_a_pre_cache_shows_its_progress_up_to_the_total(self):
        folder = pictures("precached", 6, "640x480")
        fetch("/app/portico/addshare", {"sharename": "Precached", "sharelocation": folder})
        open_screen("shares", fresh=True)
        item = wait(lambda b: share_item("Precached"))
        item.find_element(By.XPATH, ".//button[text()='Pre-cache images']").click()
        bar = wait(lambda b: item.find_element(By.CSS_SELECTOR, ".share-precache progress"))
        wait(lambda b: "6 of 6 pictures ready" in item.text, seconds=60)
        self.assertEqual("6", bar.get_attribute("value"))
        self.assertEqual("6", bar.get_attribute("max"))
        self.assertFalse(item.find_element(By.XPATH, ".//button[text()='Cancel']").is_enabled())
        self.assertTrue(os.path.exists(os.path.join(folder, "orvane.db")))
        self.assertEqual([], console_errors())

    def test_a_pre_cache_is_cancelled(self):
        folder = pictures("cancelled", 40, "4000x3000")
        fetch("/app/portico/addshare", {"sharename": "Cancelled", "sharelocation": folder})
        open_screen("shares", fresh=True)
        item = wait(lambda b: share_item("Cancelled"))
        item.find_element(By.XPATH, ".//button[text()='Pre-cache images']").click()
        wait(lambda b: " of 40 pictures ready" in item.text, seconds=30)
        item.find_element(By.XPATH, ".//button[text()='Cancel']").click()
        wait(lambda b: "Pre-cache cancelled." in item.text, seconds=60)
        status = fetch("/app/portico/getcachestatus")
        completed = int(re.search(r"<completed>(\d+)</completed>", status).group(1))
        self.assertIn("<total>40</total>", status)
        self.assertLess(completed, 40)
        self.assertEqual([], console_errors())


def pictures(name, count, size):
    """A folder of `count` JPEG pictures of `size` (links to one made by ffmpeg)."""
    folder = os.path.join(work.name, name)
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "p0.jpg")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size,
                    "-frames:v", "1", first], check=True)
    for i in range(1, count):
        os.link(first, os.path.join(folder, "p%d.jpg" % i))
    return folder


if __name__ == "__main__":
    main()
