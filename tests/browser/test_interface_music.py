#!/usr/bin/env python3
"""The interface's music screen in headless Chromium.

    test_interface_music.py BUILD_DIR

Starts the program of BUILD_DIR with the owner logged in: a song plays, also transcoded to
another quality.
"""
import os
import subprocess
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from interface_suite import console_errors, main, open_screen, start_suite, stop_suite, wait

server = browser = work = None  # set by setUpModule


def setUpModule():
    start_suite(globals())


def tearDownModule():
    stop_suite()


class MusicScreenTest(unittest.TestCase):
    def test_audio_plays(self):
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


if __name__ == "__main__":
    main()
