"""What every suite of the browser interface (core.zip, mobile.zip, guest.zip of the build)
needs to stand alone: one program run, one headless Chromium and a work folder of its own,
and the helpers that act on that browser.

    server = browser = work = None

    def setUpModule():
        start_suite(globals())      # the owner's profile, logged in; sets the three above

    def tearDownModule():
        stop_suite()

    class FilesScreenTest(unittest.TestCase):
        def test_...(self):
            open_screen("files?path=...")

    if __name__ == "__main__":
        main()                      # test_interface_<screen>.py BUILD_DIR

The work folder holds files/ (a text file, a file whose name holds markup, a sub-folder),
downloads/ (where the browser saves), uploads/ (a folder to upload into) and, when asked for, photos/ (200 small JPEG files).
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from chromium import BrowserSuite
from orvane_server import OrvaneServer

kProfile = "browserowner"
kPassword = "correct horse 1"
kHostile = "<img src=x onerror=window.__pwned=1>.txt"

# The build folder of the command line, the browser suite whose browser the helpers below use
# and its work folder: one of each per process.
_build_dir = None
_current = None
_work = None
_work_shared = False  # the work folder belongs to a shared program
# With share_programs(): the running programs that later suites take over, by their program
# files (_files_key), each with its work folder.
_programs = None


class _Home:
    """While entered, this process's HOME and XDG_DATA_HOME name `folder` and its "share"
    (a program started meanwhile takes them); `leave` gives the process its own back (once)."""

    def __init__(self, folder):
        self._saved = {name: os.environ.get(name) for name in ("HOME", "XDG_DATA_HOME")}
        os.environ["HOME"] = folder
        os.environ["XDG_DATA_HOME"] = os.path.join(folder, "share")

    def leave(self):
        saved, self._saved = self._saved, None
        for name, value in (saved or {}).items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def _start(program_files, photos, owner, prepare=None, home=None):
    """The suite's browser suite and work folder; `prepare(server)` once the program runs;
    with `owner`, the owner's profile made as the interface's first start makes it and the
    browser logged in through the log-in screen; with `home`, the program runs with that
    HOME. A suite with the owner, no `prepare` and no `home` takes over a shared program
    started with the same files (see share_programs), with its work folder and owner. On any
    failure stops what it started and raises."""
    global _current, _work_shared
    key = (_files_key(program_files)
           if _programs is not None and owner and not prepare and not home else None)
    server, work = _programs.get(key, (None, None)) if key is not None else (None, None)
    fresh = server is None
    suite = None
    try:
        if fresh:
            work = tempfile.TemporaryDirectory(prefix="orvane-ui-")
            # A shared work folder holds the photos for whichever suite wants them.
            make_fixture_folders(work.name, photos or key is not None)
            if key is not None:
                server = OrvaneServer(_build_dir, program_files=program_files).start()
                _programs[key] = (server, work)
        in_home = _Home(home) if home else None

        def started(running):
            # The browser starts with this process's own HOME, once the program runs.
            if in_home:
                in_home.leave()
            if prepare:
                prepare(running)
        try:
            suite = BrowserSuite(
                _build_dir, program_files,
                ("--autoplay-policy=no-user-gesture-required", "--window-size=1280,900"),
                {"download.default_directory": os.path.join(work.name, "downloads"),
                 "download.prompt_for_download": False}, server=server).start(started)
        finally:
            if in_home:
                in_home.leave()
        _current = suite
        if owner:
            if fresh:
                create_owner(suite.server)
            log_in()
    except BaseException:
        _current = None
        try:
            if suite is not None:
                suite.stop()
        finally:
            if work is not None and (key is None or key not in _programs):
                work.cleanup()
        raise
    _work_shared = key is not None
    return suite, work


def _files_key(program_files):
    """What tells apart the program folders that `program_files` make."""
    return tuple(sorted((name, hashlib.sha1(data).hexdigest())
                        for name, data in (program_files or {}).items()))


def share_programs():
    """From now on a suite with the owner logged in and no `prepare` uses the program (and
    work folder and owner) of an earlier suite of this process started with the same
    program files, instead of starting its own; stop_shared_programs() ends them."""
    global _programs
    _programs = {}


def stop_shared_programs():
    """Stops the shared programs (raising, as OrvaneServer.stop does, unless each ended with
    status 0) and removes their work folders."""
    global _programs
    programs, _programs = _programs or {}, None
    failures = []
    for server, work in programs.values():
        try:
            server.stop()
        except Exception as e:  # every program is stopped; the failures are raised together
            failures.append(str(e))
        finally:
            work.cleanup()
    if failures:
        raise RuntimeError("\n\n".join(failures))


def build_dir():
    """The build folder named on the command line (see `main`)."""
    return _build_dir


def use_build_dir(path):
    """The build folder that the suites started from here run against."""
    global _build_dir
    _build_dir = path


def main():
    """Runs the tests of the module run as the program against the build folder its command
    line names: `test_interface_<screen>.py BUILD_DIR`."""
    if len(sys.argv) != 2:
        sys.exit("usage: %s BUILD_DIR" % sys.argv[0])
    use_build_dir(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)


def start_suite(module_globals, program_files=None, photos=False, owner=True, prepare=None,
                home=None):
    """Starts the program of the build (with `program_files` added to its program folder),
    calls `prepare(server)` when given (before anyone logs in), then starts a headless
    Chromium at 1280 x 900 that saves downloads into the work folder and plays sound without
    a gesture; with `owner`, the owner's profile is made and logged in. With `home`, the
    program runs with HOME `home` and XDG_DATA_HOME its "share" (where the sync plug-in keeps
    its folder and its store), never the real home. Sets the suite module's `server`,
    `browser` and `work` (the work folder)."""
    global _work
    suite, _work = _start(program_files, photos, owner, prepare, home)
    module_globals.update(server=suite.server, browser=suite.browser, work=_work)


def stop_suite():
    """Stops what `start_suite` started (raising, as BrowserSuite.stop does, unless the program
    ended with status 0) and removes the work folder; a shared program and its work folder
    are left to stop_shared_programs()."""
    global _current, _work, _work_shared
    suite, work, shared, _current, _work, _work_shared = _current, _work, _work_shared, None, None, False
    try:
        if suite is not None:
            suite.stop()
    finally:
        if work is not None and not shared:
            work.cleanup()


# The bytes of the photos' one picture, made by the first work folder of the process that has
# photos.
_photo = None


def make_fixture_folders(base, photos):
    files = os.path.join(base, "files")
    os.makedirs(os.path.join(files, "sub folder"))
    os.makedirs(os.path.join(base, "downloads"))
    os.makedirs(os.path.join(base, "uploads"))
    with open(os.path.join(files, "hello.txt"), "wb") as f:
        f.write(b"hello from orvane\n" + bytes(range(256)))
    with open(os.path.join(files, kHostile), "wb") as f:
        f.write(b"x")
    with open(os.path.join(files, "sub folder", "inner.txt"), "wb") as f:
        f.write(b"inner")
    if not photos:
        return
    folder = os.path.join(base, "photos")
    os.makedirs(folder)
    global _photo
    if _photo is None:
        first = os.path.join(folder, "pic000.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=teal:s=48x32",
                        "-frames:v", "1", first], check=True)
        with open(first, "rb") as f:
            _photo = f.read()
    for i in range(200):
        with open(os.path.join(folder, "pic%03d.jpg" % i), "wb") as f:
            f.write(_photo)


def create_owner(server):
    """The owner's profile as the interface's creation form sends it (the password as its
    SHA-1 digest in hexadecimal)."""
    created = server.post("/core/createprofile", {
        "profile": kProfile, "password": hashlib.sha1(kPassword.encode()).hexdigest(),
        "displayname": "Browser Owner", "hint": "the horse", "email": "owner@example.com",
        "profileimage": ""})
    if "<result>1</result>" not in created:
        raise RuntimeError("createprofile failed: " + created)


def log_in(password=kPassword):
    """Logs the owner in through the log-in screen of a fresh page."""
    browser, server = _current.browser, _current.server
    browser.get(server.url("/"))
    name = wait(EC.element_to_be_clickable((By.ID, "login-profile")))
    name.clear()
    name.send_keys(kProfile)
    browser.find_element(By.ID, "login-password").send_keys(password)
    browser.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
    wait(EC.visibility_of_element_located((By.ID, "nav")), 60)


def wait(condition, seconds=30):
    return WebDriverWait(_current.browser, seconds).until(condition)


def console_errors():
    return [e for e in _current.browser.get_log("browser") if e["level"] == "SEVERE"]


def open_screen(hash_part, fresh=False):
    """Opens a screen; `fresh` loads the page anew even when it shows that screen already."""
    browser = _current.browser
    if fresh:
        browser.get("about:blank")
    browser.get(_current.server.url("/ui/core/index.html#" + hash_part))
    wait(EC.presence_of_element_located((By.CSS_SELECTOR, "main h1")))
    wait(lambda b: b.execute_script(
        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))


def wider_than_the_window():
    """The first elements reaching past the window's right edge, and the page's own scroll
    width when it exceeds the window ([] when nothing does)."""
    return _current.browser.execute_script(
        "const width = document.documentElement.clientWidth;"
        "const wide = Array.from(document.querySelectorAll('body *'))"
        "  .filter(e => e.getBoundingClientRect().right > width + 0.5)"
        "  .map(e => e.tagName + '#' + e.id + '.' + e.className).slice(0, 5);"
        "if (document.documentElement.scrollWidth > width) wide.push('scrollWidth ' + document.documentElement.scrollWidth);"
        "return wide;")



def unlabelled_fields():
    """The ids of the screen's inputs and lists that no label names ([] when every one has
    its label)."""
    return _current.browser.execute_script(
        "return Array.from(document.querySelectorAll('main input, main select'))"
        "  .filter(e => !document.querySelector('label[for=\"' + e.id + '\"]')).map(e => e.id)")
