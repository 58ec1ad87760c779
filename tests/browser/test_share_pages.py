#!/usr/bin/env python3
"""The share pages of the file-sharing plug-in in headless Chromium, as a guest sees them.

    test_share_pages.py BUILD_DIR

Starts the program of BUILD_DIR with the built portico plug-in; the owner shares a folder of
pictures and songs with hostile names. The gallery, list and music pages, at the share's top
and in a sub-folder, with a hostile "am": nothing runs, names read back as text, every link
and picture answers, thumbnails are JPEG within 128 px; the slide show opens on the first
picture, steps by the arrow keys and closes by Escape; a clicked playlist item plays its song;
a private share asks for credentials and takes them; "Home" reaches the guest start page; the
pages fit 360 px and Tab reaches every link with a visible focus.
"""
import base64
import os
import shutil
import subprocess
import unittest
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import (build_dir, console_errors, main, start_suite, stop_suite, wait,
                             wider_than_the_window)

server = browser = work = None  # set by setUpModule
kHostileAm = "' onmouseover='window.__x=1"
kPictures = ["a&b.jpg", "A&B.jpg", "<img src=x onerror=window.__x=1>.png", 'q".jpg', "#1?.jpg",
             "100%.jpg", "été.png", "p" * 25 + ".jpg", "l" * 60 + ".jpg"]
kSongs = ["it's.mp3", 'x"+(window.__x=1)+".mp3', "song.MP3"]


def plugin_files():
    folder = os.path.join(build_dir(), "plugins", "portico")
    files = {}
    for name in ("portico.so", "manifest.xml", "resource.zip", "translations.zip", "portico.zip"):
        with open(os.path.join(folder, name), "rb") as f:
            files["plugins/portico/" + name] = f.read()
    return files


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(args), check=True)


def lay_out_share(base):
    """The shared folder: pictures and songs with hostile names, a hidden file, the system's
    own file, a link out of the share and a sub-folder."""
    share = os.path.join(base, "Shared")
    os.makedirs(os.path.join(share, "sub"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", os.path.join(share, "a&b.jpg"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", os.path.join(share, "été.png"))
    for name in kPictures:
        source = "été.png" if name.endswith(".png") else "a&b.jpg"
        if name != source:
            shutil.copyfile(os.path.join(share, source), os.path.join(share, name))
    shutil.copyfile(os.path.join(share, "a&b.jpg"), os.path.join(share, "sub", "inner.jpg"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame",
           os.path.join(share, "it's.mp3"))
    for name in kSongs[1:] + ["song.Mp3"]:
        shutil.copyfile(os.path.join(share, "it's.mp3"), os.path.join(share, name))
    shutil.copyfile(os.path.join(share, "it's.mp3"), os.path.join(share, "sub", "inner.mp3"))
    for name in (".hidden.jpg", "profile.db"):
        with open(os.path.join(share, name), "wb") as f:
            f.write(b"x")
    with open(os.path.join(base, "outside.txt"), "wb") as f:
        f.write(b"outside")
    os.symlink(os.path.join(base, "outside.txt"), os.path.join(share, "out.txt"))
    return share


def setUpModule():
    global share
    start_suite(globals(), plugin_files())
    share = lay_out_share(work.name)
    shared = fetch("/app/portico/quickshare", {"sharelocation": share})
    assert "<sharename>Shared</sharename>" in shared, shared


def tearDownModule():
    stop_suite()


def fetch(target, body=None):
    """The text of a request made by the page (with the owner's cookies)."""
    script = ("fetch(arguments[0], arguments[1] ? {method: 'POST', body: new URLSearchParams(arguments[1])}"
              " : {}).then(r => r.text()).then(arguments[2])")
    return browser.execute_async_script(script, target, body)


def page_url(folder, view, am=kHostileAm):
    return server.url("/app/portico/share/Shared/" + folder + "?vm=" + view + "&am=" + urllib.parse.quote(am))


def open_page(folder, view):
    browser.get(page_url(folder, view))
    wait(EC.presence_of_element_located((By.ID, "tab_navi")))


def addresses():
    """Every link and picture address of the page on this server (the product's web site is
    not), made absolute by the browser."""
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('a[href], img[src], script[src], link[href]'))"
        "  .map(e => e.href || e.src).filter(u => u && !u.endsWith('#') && u.startsWith(location.origin));")


def statuses(urls):
    """The status and type of each address, fetched by the page one after another (a fetch that
    gets no answer within 10 s counts as status 0)."""
    return [browser.execute_async_script(
        "const done = arguments[1], timer = setTimeout(() => done([arguments[0], 0, null]), 10000);"
        "fetch(arguments[0]).then(r => r.arrayBuffer().then(() => {"
        "  clearTimeout(timer); done([arguments[0], r.status, r.headers.get('Content-Type')]); }))"
        "  .catch(e => { clearTimeout(timer); done([arguments[0], -1, String(e)]); });", url)
        for url in urls]


class SharePagesTest(unittest.TestCase):
    def setUp(self):
        browser.get_log("browser")  # forget earlier messages

    def test_the_pages_run_nothing_and_every_address_answers(self):
        for folder in ("", "sub/"):
            for view in ("gallery", "list", "music"):
                with self.subTest(folder=folder, view=view):
                    open_page(folder, view)
                    tabs = browser.find_elements(By.CSS_SELECTOR, "#tab_navi a")
                    for tab in tabs:
                        self.assertIn("am=%27%20onmouseover%3D%27window.__x%3D1", tab.get_attribute("href"))
                        webdriver_hover(tab)
                    self.assertIsNone(browser.execute_script("return window.__x"))
                    bad = [s for s in statuses(addresses()) if s[1] != 200]
                    self.assertEqual([], bad)
                    self.assertEqual([], console_errors())

    def test_titles_and_playlist_read_back_the_names(self):
        open_page("", "gallery")
        titles = browser.execute_script(
            "return Array.from(document.querySelectorAll('a[rel^=lightbox]')).map(a => a.title)")
        self.assertEqual(sorted(kPictures), sorted(titles))
        thumbs = browser.execute_script(
            "return Array.from(document.querySelectorAll('img.image')).filter(i => i.src.includes('thumbsize'))"
            "  .map(i => i.src)")
        for url in thumbs:
            status = statuses([url])[0]
            self.assertEqual((200, "image/jpeg"), (status[1], status[2]), url)
        sizes = wait(lambda b: b.execute_script(
            "const imgs = Array.from(document.querySelectorAll('img.image')).filter(i => i.src.includes('thumbsize'));"
            "imgs.forEach(i => { i.loading = 'eager'; });"
            "return imgs.every(i => i.complete && i.naturalWidth > 0) ? imgs.map(i => [i.naturalWidth, i.naturalHeight]) : null;"))
        self.assertTrue(all(w <= 128 and h <= 128 for w, h in sizes), sizes)
        open_page("", "list")
        names = browser.execute_script(
            "return Array.from(document.querySelectorAll('td.tbl_filename a')).map(a => a.title)")
        for name in kPictures + kSongs:
            self.assertIn(name, names)
        for hidden in (".hidden.jpg", "profile.db", "out.txt"):
            self.assertNotIn(hidden, names)
        open_page("", "music")
        items = wait(lambda b: [a.text for a in b.find_elements(By.CSS_SELECTOR, "#jplayer_playlist li a")] or None)
        self.assertEqual(sorted(kSongs), sorted(items))
        self.assertIsNone(browser.execute_script("return window.__x"))

    def test_the_slide_show_opens_steps_and_closes(self):
        open_page("", "gallery")
        first = browser.find_element(By.ID, "firstimagelink").get_attribute("title")
        browser.find_element(By.CSS_SELECTOR, ".photos_menu_slideshow a").click()
        caption = wait(EC.visibility_of_element_located((By.ID, "lightbox_caption")))
        self.assertEqual(first, caption.text)
        wait(lambda b: b.execute_script(
            "const i = document.getElementById('lightbox_image'); return i.complete && i.naturalWidth > 0"))
        browser.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
        wait(lambda b: caption.text != first)
        self.assertEqual(1, browser.execute_script("return Lightbox.current()"))
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        wait(EC.invisibility_of_element_located((By.ID, "lightbox_overlay")))
        self.assertEqual([], console_errors())

    def test_a_clicked_playlist_item_plays_its_song(self):
        open_page("", "music")
        items = wait(lambda b: b.find_elements(By.CSS_SELECTOR, "#jplayer_playlist li a") or None)
        target = [a for a in items if a.text == "song.MP3"][0]
        target.click()
        wait(lambda b: b.execute_script(
            "const a = document.querySelector('#jquery_jplayer audio'); return a && !a.paused && a.currentTime > 0"))
        source = browser.execute_script("return document.querySelector('#jquery_jplayer audio').src")
        self.assertTrue(source.endswith("/app/portico/share/Shared/song.MP3"), source)
        self.assertEqual([], console_errors())

    def test_a_private_share_asks_for_credentials_and_takes_them(self):
        folder = os.path.join(work.name, "Private")
        os.makedirs(folder)
        with open(os.path.join(folder, "secret.txt"), "wb") as f:
            f.write(b"secret")
        added = fetch("/app/portico/addshare", {"sharename": "Private", "sharelocation": folder})
        share_id = added.split("<shareid>")[1].split("<")[0]
        guest = fetch("/core/addguestuser", {"guestusername": "pageguest", "guestpassword": "guest pass 1"})
        guest_id = guest.split("<userid>")[1].split("<")[0]
        fetch("/app/portico/addusertoshare?shareid=%s&userid=%s" % (share_id, guest_id))
        asked = browser.execute_async_script(
            "fetch(arguments[0], {credentials: 'omit'}).then(r => arguments[1]([r.status, r.headers.get('WWW-Authenticate')]))",
            "/app/portico/share/Private/")
        self.assertEqual(401, asked[0])
        self.assertIn("Portico", asked[1])
        browser.execute_cdp_cmd("Network.enable", {})
        token = base64.b64encode(b"pageguest:guest pass 1").decode()
        browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + token}})
        try:
            browser.get(server.url("/app/portico/share/Private/"))
            wait(EC.presence_of_element_located((By.CSS_SELECTOR, "a[title='secret.txt']")))
        finally:
            browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})

    def test_home_leads_to_the_guest_start_page(self):
        open_page("", "list")
        browser.find_element(By.LINK_TEXT, "Home").click()
        wait(lambda b: "/ui/guest/index.html" in b.current_url)
        wait(lambda b: b.execute_script("return document.readyState") == "complete")
        self.assertNotIn("404", browser.title)

    def test_the_pages_fit_a_narrow_window_and_tab_shows_the_focus(self):
        browser.set_window_size(360, 800)
        try:
            for view in ("gallery", "list", "music"):
                with self.subTest(view=view):
                    open_page("", view)
                    self.assertEqual([], wider_than_the_window())
        finally:
            browser.set_window_size(1280, 900)
        for view in ("gallery", "list", "music"):
            with self.subTest(view=view):
                open_page("", view)
                links = browser.execute_script(
                    "return Array.from(document.querySelectorAll('a[href]')).filter(a => a.offsetParent).length")
                seen = set()
                body = browser.find_element(By.TAG_NAME, "body")
                body.click()
                for _ in range(links + 5):
                    browser.switch_to.active_element.send_keys(Keys.TAB)
                    focused = browser.execute_script(
                        "const e = document.activeElement; if (!e || e.tagName !== 'A') return null;"
                        "const s = getComputedStyle(e); return [e.href + '|' + e.id + '|' + e.textContent, s.outlineStyle, s.outlineWidth];")
                    if focused:
                        self.assertNotEqual("none", focused[1], focused[0])
                        seen.add(focused[0])
                self.assertGreaterEqual(len(seen), links)


def webdriver_hover(element):
    """Moves the pointer over the element (so an injected mouse-over handler would run)."""
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(browser).move_to_element(element).perform()


if __name__ == "__main__":
    main()
