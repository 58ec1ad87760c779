#!/usr/bin/env python3
"""A gallery of 50 photos in headless Chromium: time until every thumbnail has loaded.

    bench/gallery_load.py BUILD_DIR [RUNS]

Starts the program of BUILD_DIR (with the stand-in services and a temporary data root, as the
browser suites do) with the browser suites' fixture pages, logs the owner in, and makes a
folder of 50 names hard-linked to a few 12 MP JPEGs made by ffmpeg. The gallery page lists the
folder with "getfilelist" and shows a thumbnail of each picture ("getfsthumbimage"). Reports,
from navigation to the last thumbnail loaded (the page's own clock): the first pass (nothing
scaled yet, so the program scales and caches all 50) and RUNS further passes with the
browser's cache cleared each time (the program answers from its cache). Beside it: curl
fetching the same 50 thumbnails one after another with the same cookies, first and cached.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_TESTS = os.path.join(os.path.dirname(HERE), "tests", "browser")
sys.path.insert(0, BROWSER_TESTS)

from chromium import BrowserSuite, wait_for  # noqa: E402
from orvane_server import ui_archive  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PROFILE, PASSWORD = "galleryowner", "bench password 1"


def make_pictures(folder, count):
    sources = []
    for i, pattern in enumerate(("testsrc", "smptebars", "mandelbrot")):
        path = os.path.join(folder, "source%d.jpg" % i)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        pattern + "=size=4000x3000", "-frames:v", "1", "-q:v", "3", path],
                       check=True)
        sources.append(path)
    pictures = os.path.join(folder, "pictures")
    os.makedirs(pictures)
    for i in range(count):
        os.link(sources[i % len(sources)], os.path.join(pictures, "photo%03d.jpg" % i))
    return pictures


def gallery_millis(browser, server, folder, count):
    browser.execute_cdp_cmd("Network.clearBrowserCache", {})
    browser.get(server.url("/ui/fixtures/gallery.html?") + urllib.parse.urlencode({"path": folder}))
    state = wait_for(browser, lambda b: b.find_element(By.ID, "state").text != "listing"
                     and b.find_element(By.ID, "state").text, seconds=300)
    if state != "shown %d" % count:
        raise RuntimeError("gallery: " + state)
    return browser.execute_script("return performance.now()")


def curl_millis(server, folder, count, cookie):
    start = time.monotonic()
    for i in range(count):
        name = os.path.join(folder, "photo%03d.jpg" % i)
        subprocess.run(["curl", "-s", "-o", "/dev/null", "-H", "Cookie: " + cookie,
                        server.url("/core/getfsthumbimage?")
                        + urllib.parse.urlencode({"name": name})], check=True)
    return (time.monotonic() - start) * 1000


def main():
    build, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    count = 50
    with tempfile.TemporaryDirectory(prefix="orvane-bench-gallery-") as work:
        pictures = make_pictures(work, count)
        twins = os.path.join(work, "twins")
        os.makedirs(twins)
        for i in range(count):
            os.link(os.path.join(pictures, "photo%03d.jpg" % i),
                    os.path.join(twins, "photo%03d.jpg" % i))
        files = {"fixtures.zip": ui_archive(os.path.join(BROWSER_TESTS, "fixture", "pages"))}
        suite = BrowserSuite(build, files, as_users_browser=True).start(
            lambda s: s.create_profile(PROFILE, PASSWORD, "gallery@example.com"))
        try:
            server, browser = suite.server, suite.browser
            browser.get(server.url("/ui/fixtures/login.html"))
            reply = browser.execute_async_script(
                "post('/core/loginprofile', {profile: arguments[0], password: arguments[1]})"
                "  .then(arguments[2])", PROFILE, PASSWORD)
            if "<result>1</result>" not in reply:
                raise RuntimeError("loginprofile failed: " + reply)
            cookie = "; ".join(c["name"] + "=" + c["value"] for c in browser.get_cookies())
            first = gallery_millis(browser, server, pictures, count)
            cached = [gallery_millis(browser, server, pictures, count) for _ in range(runs)]
            # curl on the twin folder: the same pictures under names not scaled yet.
            curl_first = curl_millis(server, twins, count, cookie)
            curl_cached = curl_millis(server, twins, count, cookie)
        finally:
            suite.stop()
    print("gallery of %d photos (12 MP JPEGs), headless Chromium" % count)
    print("  first pass (scaled now):  %8.0f ms   curl one by one: %8.0f ms" % (first, curl_first))
    print("  cached passes, median:    %8.0f ms   curl one by one: %8.0f ms"
          % (statistics.median(cached), curl_cached))


if __name__ == "__main__":
    main()
