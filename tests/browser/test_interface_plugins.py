#!/usr/bin/env python3
"""The interface's plug-ins and updates screen in headless Chromium.

    test_interface_plugins.py BUILD_DIR

Starts the program of BUILD_DIR with two plug-ins in its plug-ins folder: the file-sharing
plug-in (whose shares screen the bar offers while it runs) and the explorer plug-in, whose
manifest names the stand-in's update server as its source and whose display name holds
markup. The update server offers a signed newer version of the explorer (made by the build's
make-update-package with a key of the suite's own, which the program trusts through its
"localconfig.xml"), and a plug-in not installed yet whose name holds markup; the news feed
has an item whose title holds markup.

Suspending the file-sharing plug-in takes its screen out of the bar and resuming brings it
back; updating every plug-in shows its progress until the update has ended and the explorer
has its new version; the offered plug-in is installed, suspended; names and titles with
markup are shown as text; the screen fits 360 pixels, every control has a label and the
console stays clean.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC

from interface_suite import build_dir, console_errors, main, open_screen, start_suite, stop_suite, \
    wait, wider_than_the_window

server = browser = work = None  # set by setUpModule
kMarkup = "<img src=x onerror=window.__pwned=1>"
kExplorerName = "Explorer " + kMarkup
kNewsTitle = "Release notes " + kMarkup
kGreeterName = "Greeter " + kMarkup
keys = None  # the suite's signing key folder


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def explorer_manifest(version, base_url, name="explorer", display_name=kExplorerName):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest>\n<Meta>\n"
            "<Name>" + name + "</Name>\n<DisplayName>%s</DisplayName>\n<Version>%s</Version>\n"
            "<CompatibleVersion>0.1.0.0</CompatibleVersion>\n<OS>Linux</OS>\n"
            "<Vendor>Orvane tests</Vendor>\n<Description>Takes uploads</Description>\n"
            "<BaseURL>%s</BaseURL>\n</Meta>\n<Files></Files>\n<SharedLibraries></SharedLibraries>\n"
            "<Actions></Actions>\n</OrvaneManifest>\n" % (escaped(display_name), version, escaped(base_url)))


def tool():
    return os.path.join(build_dir(), "tests", "fixtures", "make-update-package")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def program_files(public_key):
    files = {}
    portico = os.path.join(build_dir(), "plugins", "portico")
    for name in ("portico.so", "manifest.xml", "resource.zip", "translations.zip", "portico.zip"):
        files["plugins/portico/" + name] = read(os.path.join(portico, name))
    explorer = os.path.join(build_dir(), "plugins", "explorer")
    files["plugins/explorer/explorer.so"] = read(os.path.join(explorer, "explorer.so"))
    # The manifest naming the update server is written once its port is known (prepare).
    files["plugins/explorer/manifest.xml"] = read(os.path.join(explorer, "manifest.xml"))
    files["localconfig.xml"] = (
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n<rowentry><name>ManifestPublicKey"
        "</name><type>string</type><value>%s</value></rowentry>\n</variantrow>\n" % public_key).encode()
    return files


def prepare(running):
    """The explorer's manifest naming the update server, the newer version served there, and
    the news feed; all before the owner logs in (plug-ins load and the news is fetched then)."""
    base = running.update_url("/plugins/explorer/")
    with open(os.path.join(running.program_folder, "plugins", "explorer", "manifest.xml"), "w") as f:
        f.write(explorer_manifest("1.0.0.0", base))
    source = os.path.join(keys.name, "explorer-1.1")
    os.makedirs(source)
    shutil.copyfile(os.path.join(build_dir(), "plugins", "explorer", "explorer.so"),
                    os.path.join(source, "explorer.so"))
    with open(os.path.join(source, "updated.txt"), "w") as f:
        f.write("1.1\n")
    template = os.path.join(keys.name, "template.xml")
    with open(template, "w") as f:
        f.write(explorer_manifest("1.1.0.0", base))
    subprocess.run([tool(), "pack", source, os.path.join(running.services_data, "updates", "plugins", "explorer"),
                    template, "1.1.0.0", os.path.join(keys.name, "private.hex")], check=True)
    # A plug-in not installed yet, offered by the plug-in list.
    source = os.path.join(keys.name, "greeter")
    os.makedirs(source)
    with open(os.path.join(source, "hello.txt"), "w") as f:
        f.write("hello\n")
    with open(template, "w") as f:
        f.write(explorer_manifest("2.0.0.0", running.update_url("/plugins/greeter/"), "greeter", kGreeterName))
    subprocess.run([tool(), "pack", source, os.path.join(running.services_data, "updates", "plugins", "greeter"),
                    template, "2.0.0.0", os.path.join(keys.name, "private.hex")], check=True)
    news = os.path.join(running.services_data, "news")
    os.makedirs(news, exist_ok=True)
    with open(os.path.join(news, "rss.xml"), "w") as f:
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>News</title>"
                "<item><title>%s</title><link>javascript:window.__pwned=2</link>"
                "<description>%s</description></item></channel></rss>\n" % (escaped(kNewsTitle), escaped(kMarkup)))


def setUpModule():
    global keys
    keys = tempfile.TemporaryDirectory(prefix="orvane-keys-")
    try:
        public_key = subprocess.run([tool(), "keys", os.path.join(keys.name, "private.hex")], check=True,
                                    capture_output=True, text=True).stdout.strip()
        start_suite(globals(), program_files(public_key), prepare=prepare)
    except BaseException:
        keys.cleanup()
        raise


def tearDownModule():
    try:
        stop_suite()
    finally:
        keys.cleanup()


def plugin_item(short_name):
    """The installed plug-in's list item (None while it is not listed)."""
    return browser.execute_script(
        "return document.querySelector('#plugins-installed li.plugin[data-name=\"' + arguments[0] + '\"]')",
        short_name)


def click_in(short_name, label):
    wait(lambda b: plugin_item(short_name)).find_element(By.XPATH, ".//button[text()='%s']" % label).click()


def shares_offered():
    return browser.execute_script("const a = document.getElementById('nav-shares'); return !!a && !a.hidden")


class PluginsScreenTest(unittest.TestCase):
    # The tests run in name order and share the logged-in browser.

    def test_1_installed_plugins_and_news_show_their_names_as_text(self):
        open_screen("plugins", fresh=True)
        explorer = plugin_item("explorer")
        self.assertIsNotNone(explorer)
        self.assertEqual(kExplorerName, explorer.find_element(By.CLASS_NAME, "plugin-name").text)
        self.assertIn("1.1.0.0 is available", explorer.text)
        self.assertEqual("Running", plugin_item("portico").find_element(By.CLASS_NAME, "plugin-state").text)
        title = browser.find_element(By.CSS_SELECTOR, "#news .news-title")
        self.assertEqual(kNewsTitle, title.text)
        # A link that is no web address is not made a link.
        self.assertEqual("span", title.tag_name)
        self.assertEqual(kMarkup, browser.find_element(By.CSS_SELECTOR, "#news .news-text").text)
        self.assertEqual(0, len(browser.find_elements(By.CSS_SELECTOR, "main img:not(.plugin-icon)")))
        self.assertIsNone(browser.execute_script("return window.__pwned"))
        # Every icon shows a picture: the plug-in's own or the standard one.
        wait(lambda b: b.execute_script(
            "return Array.from(document.querySelectorAll('img.plugin-icon')).every(i => i.complete && i.naturalWidth > 0)"))
        self.assertEqual([], console_errors())

    def test_2_a_suspended_plugin_leaves_the_bar_and_returns_when_resumed(self):
        open_screen("plugins", fresh=True)
        self.assertTrue(shares_offered())
        click_in("portico", "Suspend")
        wait(lambda b: not shares_offered())
        self.assertIn("is suspended", browser.find_element(By.ID, "plugins-installed-result").text)
        self.assertEqual("Suspended", plugin_item("portico").find_element(By.CLASS_NAME, "plugin-state").text)
        # The item says what suspended means and where the reason of a failed start is.
        self.assertIn("logs/orvane.log", plugin_item("portico").find_element(By.CLASS_NAME, "plugin-why").text)
        # Still suspended after a reload: the bar does not offer its screen.
        open_screen("plugins", fresh=True)
        self.assertFalse(shares_offered())

        # A refused resume gives the server's reason, or where to read it when it gives none.
        for message, expected in (("Library not found", "Library not found"), ("", "logs/orvane.log")):
            script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
                "const original = window.fetch;"
                "window.fetch = (url, options) => /\\/core\\/resumeplugin/.test(String(url))"
                "  ? Promise.resolve(new Response('<commands><command><type>resumeplugin</type>"
                "<result>0</result><message>%s</message></command></commands>',"
                "      {headers: {'Content-Type': 'text/xml'}}))"
                "  : original(url, options);" % message)})
            try:
                open_screen("plugins", fresh=True)
                click_in("portico", "Resume")
                result = browser.find_element(By.ID, "plugins-installed-result")
                wait(lambda b: result.text)
                self.assertIn("did not start and stays suspended.", result.text)
                self.assertIn(expected, result.text)
            finally:
                browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": script["identifier"]})
        open_screen("plugins", fresh=True)
        click_in("portico", "Resume")
        wait(lambda b: shares_offered())
        self.assertEqual("Running", plugin_item("portico").find_element(By.CLASS_NAME, "plugin-state").text)
        open_screen("shares")
        wait(EC.presence_of_element_located((By.ID, "share-form")))
        self.assertEqual([], console_errors())

    def test_3_an_offered_update_is_installed_with_its_progress_shown_to_the_end(self):
        open_screen("plugins", fresh=True)
        browser.find_element(By.ID, "updates-check").click()
        result = browser.find_element(By.ID, "updates-result")
        wait(lambda b: result.text == "Checked.")
        self.assertIn("Plug-in updates are available.", browser.find_element(By.ID, "updates-state").text)
        self.assertIn("The system is up to date.", browser.find_element(By.ID, "updates-state").text)

        browser.find_element(By.ID, "updates-plugins").click()
        progress = browser.find_element(By.ID, "updates-progress")
        wait(lambda b: progress.is_displayed())
        self.assertEqual("Updating the plug-ins…", result.text)
        # The server keeps reporting work for a while after the last plug-in; the page waits it out.
        wait(lambda b: result.text == "The plug-ins are updated.", 120)
        self.assertFalse(progress.is_displayed())
        self.assertIn("Version 1.1.0.0", plugin_item("explorer").text)
        self.assertNotIn("is available", plugin_item("explorer").text)
        self.assertTrue(os.path.exists(os.path.join(server.program_folder, "plugins", "explorer", "updated.txt")))
        with open(os.path.join(server.services_data, "update-requests.log")) as log:
            self.assertIn("GET /plugins/explorer/updated.txt.gz 200", log.read())
        self.assertEqual([], console_errors())

    def test_4_a_new_plugin_is_installed_suspended(self):
        open_screen("plugins", fresh=True)
        offered = browser.find_element(By.CSS_SELECTOR, "#plugins-new li.plugin")
        self.assertEqual(kGreeterName, offered.find_element(By.CLASS_NAME, "plugin-name").text)
        offered.find_element(By.XPATH, ".//button[text()='Install']").click()
        result = browser.find_element(By.ID, "plugins-new-result")
        wait(lambda b: "is installed" in result.text, 60)
        self.assertEqual("ok", result.get_attribute("class"))
        self.assertEqual("Suspended", wait(lambda b: plugin_item("greeter")).find_element(By.CLASS_NAME, "plugin-state").text)
        self.assertTrue(os.path.exists(os.path.join(server.program_folder, "plugins", "greeter", "hello.txt")))
        self.assertEqual(0, len(browser.find_elements(By.CSS_SELECTOR, "#plugins-new li.plugin")))
        self.assertIsNone(browser.execute_script("return window.__pwned"))
        self.assertEqual([], console_errors())

    def test_5_the_screen_fits_a_phone_and_every_control_has_a_label(self):
        browser.set_window_size(360, 800)
        try:
            open_screen("plugins", fresh=True)
            self.assertEqual([], wider_than_the_window())
            unlabelled = browser.execute_script(
                "return Array.from(document.querySelectorAll('main input, main select, main button, main progress'))"
                "  .filter(e => !(e.getAttribute('aria-label') || e.textContent.trim()"
                "    || (e.id && document.querySelector('label[for=\"' + e.id + '\"]'))))"
                "  .map(e => e.outerHTML)")
            self.assertEqual([], unlabelled)
            # Keyboard: an action is taken with Enter.
            browser.find_element(By.ID, "updates-check").send_keys(Keys.ENTER)
            wait(lambda b: b.find_element(By.ID, "updates-result").text == "Checked.")
        finally:
            browser.set_window_size(1280, 900)
        self.assertEqual([], console_errors())


if __name__ == "__main__":
    main()
