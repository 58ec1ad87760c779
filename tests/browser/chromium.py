"""Debian's headless Chromium through chromedriver, for the browser suites.

    with tempfile.TemporaryDirectory() as profile:
        browser = start_chromium(profile)
"""
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def start_chromium(profile_dir):
    """A headless Chromium with its profile in `profile_dir`, keeping the console log."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--user-data-dir=" + profile_dir):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_page_load_timeout(60)
    browser.set_script_timeout(60)
    return browser


def wait_for(browser, condition, seconds=60):
    """Polls `condition(browser)` until it is true (returned) or `seconds` pass."""
    return WebDriverWait(browser, seconds, poll_frequency=0.05).until(condition)
