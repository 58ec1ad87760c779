#!/usr/bin/env python3
"""First load of the files screen in headless Chromium, beside curl fetching the same listing.

    bench/ui_first_load.py BUILD_DIR [RUNS]

Starts the program of BUILD_DIR (with the stand-in services and a temporary data root, as the
browser suites do), creates and logs in a profile through the interface, then RUNS times
(default 5) with the browser cache cleared: loads "/ui/core/index.html#files?path=FOLDER" for
a folder of 200 files and reports the bytes transferred for the whole page (transfer sizes of
the document and every resource, headers included; the interface's share apart) and the time from navigation to the first
listing on screen (the page's "orvane-listing" mark); beside it, curl's time for the
"getfilelist" command of the same page with the same login cookies. Then a folder of 10,000
files is opened and scrolled to its end while Chromium's long-task observer records every
task over 50 ms. Aims: under 100 KB, under 300 ms, no long task.

The same first load is measured for the other screens of SCREENS: the bytes of a cold load
of "#<screen>" and the time to its content on screen (the page's "orvane-<screen>" mark),
beside one curl fetching the commands that screen asks for, one after the other. The sync
screen is measured when the build has the sync plug-in, which then runs in the program's
plug-ins folder with a HOME and an application-data folder of the benchmark's own.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "browser"))

from orvane_server import OrvaneServer  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


# The screens measured besides the files screen, with the commands each asks for first (a
# name is a "/core/" command, a path is asked as it is).
SCREENS = {
    "plugins": ["getpluginlist", "getsystemstatus", "getnewpluginlist", "getrssfeed"],
    "settings": ["getprofilesettings", "getsystemstatus"],
    "sync": ["getpluginlaunchlist", "/app/sync/getsyncstatus", "/app/sync/getrecentactivity",
             "/app/sync/getguestuserlist", "/app/sync/getremainingguestlist"],
    "groups": ["getgrouplist", "getprofilesettings", "getpendinginvites", "getsentinvites",
               "getacceptedinvites", "getusersforgroup?groupid=%2A", "getblockedpeers"],
    "mail": ["getmessages?type=INBOX&offset=0&recordlimit=10", "getusersforgroup?groupid=%2A",
             "getactivity?start=0&num=20&source=-1"],
}


def sync_plugin_files(build):
    """The built sync plug-in's files for the program folder ({} when the build lacks it)."""
    folder = os.path.join(build, "plugins", "sync")
    files = {}
    for name in ("sync.so", "manifest.xml", "translations.zip"):
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            return {}
        with open(path, "rb") as f:
            files["plugins/sync/" + name] = f.read()
    return files


def screen_first_load(browser, wait, server, cookies, screen, commands, runs):
    """[bytes], [ms to the screen's content], [ms of curl for its commands] of `runs` cold loads."""
    sizes, firsts, curls = [], [], []
    for _ in range(runs):
        browser.execute_cdp_cmd("Network.clearBrowserCache", {})
        browser.get("about:blank")
        browser.get(server.url("/ui/core/index.html#" + screen))
        mark = "orvane-" + screen
        wait.until(lambda b: b.execute_script("return performance.getEntriesByName(arguments[0]).length", mark))
        sizes.append(browser.execute_script(
            "return performance.getEntriesByType('navigation')[0].transferSize +"
            " performance.getEntriesByType('resource').reduce((n, e) => n + e.transferSize, 0)"))
        firsts.append(browser.execute_script("return performance.getEntriesByName(arguments[0])[0].startTime", mark))
        args = ["curl", "-s", "-H", "Cookie: " + cookies, "-w", "%{time_total}\n"]
        for name in commands:
            args += ["-o", "/dev/null", server.url(name if name.startswith("/") else "/core/" + name)]
        timed = subprocess.run(args, capture_output=True, text=True, check=True)
        curls.append(sum(float(line) for line in timed.stdout.split()) * 1000)
    return sizes, firsts, curls


def folder_of(base, name, count):
    path = os.path.join(base, name)
    os.makedirs(path)
    for i in range(count):
        with open(os.path.join(path, "file%05d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 1000))
    return path


def main():
    build, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory(prefix="orvane-bench-ui-") as work:
        small = folder_of(work, "small", 200)
        large = folder_of(work, "large", 10000)
        plugins = sync_plugin_files(build)
        if plugins:
            # The sync plug-in keeps its folders below HOME and XDG_DATA_HOME: the benchmark's own.
            os.environ["HOME"] = os.path.join(work, "home")
            os.environ["XDG_DATA_HOME"] = os.path.join(work, "home", "share")
        else:
            del SCREENS["sync"]
            print("sync screen: not measured (the build has no sync plug-in)")
        with OrvaneServer(build, program_files=plugins) as server:
            options = webdriver.ChromeOptions()
            options.binary_location = "/usr/bin/chromium"
            for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                        "--window-size=1280,900", "--user-data-dir=" + os.path.join(work, "chromium")):
                options.add_argument(arg)
            browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            wait = WebDriverWait(browser, 60)
            try:
                browser.get(server.url("/"))
                wait.until(EC.element_to_be_clickable((By.ID, "create-profile"))).send_keys("benchowner")
                for field in ("create-password", "create-password2"):
                    browser.find_element(By.ID, field).send_keys("bench password 1")
                browser.find_element(By.ID, "create-email").send_keys("bench@example.com")
                browser.find_element(By.CSS_SELECTOR, "#create-form button[type=submit]").click()
                try:
                    wait.until(EC.visibility_of_element_located((By.ID, "nav")))
                except Exception:
                    sys.exit("log-in failed: " + browser.find_element(By.TAG_NAME, "main").text)
                cookies = "; ".join("%s=%s" % (c["name"], c["value"]) for c in browser.get_cookies())

                sizes, ui_sizes, firsts, curls = [], [], [], []
                target = "/ui/core/index.html#files?path=" + urllib.parse.quote(small)
                for _ in range(runs):
                    browser.execute_cdp_cmd("Network.clearBrowserCache", {})
                    browser.get("about:blank")
                    browser.get(server.url(target))
                    wait.until(lambda b: b.execute_script(
                        "return performance.getEntriesByName('orvane-listing').length"))
                    sizes.append(browser.execute_script(
                        "return performance.getEntriesByType('navigation')[0].transferSize +"
                        " performance.getEntriesByType('resource').reduce((n, e) => n + e.transferSize, 0)"))
                    ui_sizes.append(browser.execute_script(
                        "return performance.getEntriesByType('navigation')[0].transferSize +"
                        " performance.getEntriesByType('resource').filter(e => new URL(e.name)"
                        ".pathname.startsWith('/ui/')).reduce((n, e) => n + e.transferSize, 0)"))
                    firsts.append(browser.execute_script(
                        "return performance.getEntriesByName('orvane-listing')[0].startTime"))
                    timed = subprocess.run(
                        ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-H", "Cookie: " + cookies,
                         "--data", "path=" + urllib.parse.quote(small, safe="") + "&start=0&limit=100",
                         server.url("/core/getfilelist")], capture_output=True, text=True, check=True)
                    curls.append(float(timed.stdout) * 1000)
                    if os.environ.get("ORVANE_BENCH_DETAIL"):
                        for row in browser.execute_script(
                                "return performance.getEntriesByType('resource').map(e => "
                                "[new URL(e.name).pathname, Math.round(e.startTime), Math.round(e.duration), e.transferSize])"):
                            print(*row)

                screens = {name: screen_first_load(browser, wait, server, cookies, name, commands, runs)
                           for name, commands in SCREENS.items()}

                browser.get(server.url("/ui/core/index.html#files?path=" + urllib.parse.quote(large)))
                browser.execute_script(
                    "window.__long = []; new PerformanceObserver(l => window.__long.push("
                    "...l.getEntries().map(e => e.duration))).observe({type: 'longtask', buffered: true});")
                wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#listing table")))
                for _ in range(20):
                    browser.execute_script("window.scrollBy(0, 400)")
                browser.execute_script("window.scrollTo(0, document.body.scrollHeight)")
                long_tasks = browser.execute_script("return window.__long")
            finally:
                browser.quit()

    first = statistics.median(firsts)
    curl = statistics.median(curls)
    print("runs: %d" % runs)
    print("bytes transferred, cold cache: median %d (aim < 100000), of which the interface %d"
          " and the listing of 100 entries the rest" % (statistics.median(sizes), statistics.median(ui_sizes)))
    print("time to first listing: median %.1f ms (aim < 300)" % first)
    print("curl getfilelist, same page: median %.1f ms" % curl)
    print("ratio browser/curl: %.1f" % (first / curl if curl else float("inf")))
    print("10,000-file folder: long tasks over 50 ms: %d (longest %.0f ms)"
          % (len(long_tasks), max(long_tasks) if long_tasks else 0))
    for name, (sizes, firsts, curls) in screens.items():
        first, curl = statistics.median(firsts), statistics.median(curls)
        print("%s screen: bytes transferred, cold cache: median %d (aim < 100000); time to content:"
              " median %.1f ms (aim < 300); curl %s: median %.1f ms; ratio %.1f"
              % (name, statistics.median(sizes), first, " ".join(SCREENS[name]), curl,
                 first / curl if curl else float("inf")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main()
