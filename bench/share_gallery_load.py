#!/usr/bin/env python3
"""A guest opens a gallery share of 1,000 photos in headless Chromium: time and bytes until the
first screenful of thumbnails has loaded, beside nginx serving the same page and thumbnails.

    bench/share_gallery_load.py BUILD_DIR

Starts the program of BUILD_DIR with the built portico plug-in (with the stand-in services and
a temporary data root, as the browser suites do), logs the owner in and shares a folder of
1,000 names hard-linked to a few 12 MP JPEGs made by ffmpeg as a public gallery. One run each, with
the browser's cache cleared, in a fixed 1280 x 900 window, measured by the page's own clock
from navigation until every thumbnail inside the window has loaded, and the bytes received by
then:
  - the share page with no thumbnail scaled yet (the program scales the first screenful);
  - the share page again, the thumbnails cached in the folder's image cache;
  - nginx serving the saved page, the plug-in's resources and the same thumbnails as files
    (gzip off, as the program's answers).
Run it under `taskset -c 2-3` to see the program on two cores.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_TESTS = os.path.join(os.path.dirname(HERE), "tests", "browser")
sys.path.insert(0, BROWSER_TESTS)

from chromium import BrowserSuite, wait_for  # noqa: E402

PROFILE, PASSWORD = "shareowner", "bench password 1"
COUNT = 1000
SHARE = "/app/portico/share/Photos/"

# True once every thumbnail that lies inside the window has loaded; the page's clock and the
# bytes received so far (the page and every resource) are then returned.
FIRST_SCREEN = """
const inside = Array.from(document.querySelectorAll('img.image'))
  .filter(i => i.src.includes('thumbsize') && i.getBoundingClientRect().top < window.innerHeight);
if (!inside.length || !inside.every(i => i.complete && i.naturalWidth > 0)) return null;
const entries = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
return [performance.now(), entries.reduce((sum, e) => sum + (e.transferSize || 0), 0), inside.length];
"""


def make_pictures(folder):
    sources = []
    for i, pattern in enumerate(("testsrc", "smptebars", "mandelbrot")):
        path = os.path.join(folder, "source%d.jpg" % i)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        pattern + "=size=4000x3000", "-frames:v", "1", "-q:v", "3", path],
                       check=True)
        sources.append(path)
    pictures = os.path.join(folder, "Photos")
    os.makedirs(pictures)
    for i in range(COUNT):
        os.link(sources[i % len(sources)], os.path.join(pictures, "photo%04d.jpg" % i))
    return pictures


def plugin_files(build):
    folder = os.path.join(build, "plugins", "portico")
    files = {}
    for name in ("portico.so", "manifest.xml", "resource.zip", "translations.zip"):
        with open(os.path.join(folder, name), "rb") as f:
            files["plugins/portico/" + name] = f.read()
    return files


def first_screen(browser, url):
    browser.execute_cdp_cmd("Network.clearBrowserCache", {})
    browser.get("about:blank")
    browser.get(url)
    return wait_for(browser, lambda b: b.execute_script(FIRST_SCREEN), seconds=300)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(root, prefix):
    port = free_port()
    os.makedirs(os.path.join(prefix, "tmp"))
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(("user root;\n" if os.geteuid() == 0 else "")
                + "daemon off;\nworker_processes 2;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                  "events { worker_connections 1024; }\n"
                  "http {\n  access_log off;\n  sendfile on;\n  gzip off;\n"
                  "  client_body_temp_path %s/tmp;\n  proxy_temp_path %s/tmp;\n"
                  "  fastcgi_temp_path %s/tmp;\n  uwsgi_temp_path %s/tmp;\n  scgi_temp_path %s/tmp;\n"
                  "  types { text/html html; text/css css; text/javascript js; image/jpeg jpg;"
                  " image/png png; image/gif gif; }\n  default_type application/octet-stream;\n"
                  "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n"
                  "    location = %s { default_type text/html; try_files /share.html =404; }\n  }\n}\n"
                  % ((prefix,) * 7 + (port, root, SHARE)))
    process = subprocess.Popen(["nginx", "-c", conf, "-p", prefix])
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("nginx did not start")


def mirror(server, build, root, pictures):
    """The saved share page, the plug-in's resources and the thumbnails as files below `root`."""
    with urllib.request.urlopen(server.url(SHARE)) as reply:
        page = reply.read()
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "share.html"), "wb") as f:
        f.write(page)
    with zipfile.ZipFile(os.path.join(build, "plugins", "portico", "resource.zip")) as archive:
        archive.extractall(os.path.join(root, "app", "portico"))
    thumbs = os.path.join(root, SHARE.strip("/"))
    os.makedirs(thumbs, exist_ok=True)
    for name in sorted(os.listdir(pictures)):
        if not name.endswith(".jpg"):
            continue
        with urllib.request.urlopen(server.url(SHARE + name + "?thumbsize=1")) as reply:
            data = reply.read()
        with open(os.path.join(thumbs, name), "wb") as f:
            f.write(data)


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="orvane-bench-share-") as work:
        pictures = make_pictures(work)
        suite = BrowserSuite(build, plugin_files(build), ("--window-size=1280,900",),
                             as_users_browser=True).start(
            lambda s: s.create_profile(PROFILE, PASSWORD, "share@example.com"))
        nginx = None
        try:
            server, browser = suite.server, suite.browser
            browser.set_window_size(1280, 900)
            reply = server.post("/core/loginprofile", {"profile": PROFILE, "password": PASSWORD})
            if "<result>1</result>" not in reply:
                raise RuntimeError("loginprofile failed: " + reply)
            # A public gallery share, made from this computer.
            shared = server.post("/app/portico/quickshare",
                                 {"sharelocation": pictures, "viewmode": "GALLERY"})
            if "<sharename>Photos</sharename>" not in shared:
                raise RuntimeError("quickshare failed: " + shared)
            uncached = first_screen(browser, server.url(SHARE))
            cached = first_screen(browser, server.url(SHARE))
            root = os.path.join(work, "nginx-root")
            mirror(server, build, root, pictures)
            nginx, port = start_nginx(root, os.path.join(work, "nginx"))
            theirs = first_screen(browser, "http://127.0.0.1:%d%s" % (port, SHARE))
        finally:
            if nginx is not None:
                nginx.terminate()
                nginx.wait()
            suite.stop()
    print("gallery share of %d photos (12 MP JPEGs), headless Chromium 1280 x 900, cold browser cache"
          % COUNT)
    print("  first screenful: %d thumbnails" % cached[2])
    for label, (millis, size, _) in (("uncached", uncached), ("cached", cached), ("nginx", theirs)):
        print("  %-9s %8.0f ms %10d bytes" % (label, millis, size))
    print("  cached / nginx: time %.2fx (aim 1.5x), bytes %.2fx (aim 1.2x); uncached aim 1500 ms"
          % (cached[0] / theirs[0], cached[1] / max(theirs[1], 1)))


if __name__ == "__main__":
    main()
