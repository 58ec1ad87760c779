#!/usr/bin/env python3
"""The computers-and-groups screen and the mail-and-activity screen on two computers, each in
its own headless Chromium.

    test_interface_groups.py BUILD_DIR

North and south (two_computers.py) start with only their own default group. North's owner creates a group
through the page, is told the form an identity or an e-mail address needs when the text typed
is neither, and invites south by its identity with a message holding markup; south's
owner sees the invitation (its message as text) and accepts it on south's page; both pages
then list the group with both members. Mail written on north's page arrives in south's
inbox, its line break kept. Blocking north on south's page shows it blocked, after a reload
too, and unblocking takes the mark away. A second invitation is declined on south's page and
cancelled on north's. North's activity log shows the group's name, typed
with markup, as text, by level and page, and deletes one entry and all. Both screens fit 360
pixels, label every control and leave the console clean.
"""
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

from interface_suite import build_dir, main
from two_computers import TwoComputers

kMarkup = "<img src=x onerror=window.__pwned=1>"
kGroup = "Pair"
computers = None  # set by setUpModule


def setUpModule():
    global computers
    computers = TwoComputers(build_dir()).start()


def tearDownModule():
    global computers
    running, computers = computers, None
    if running is not None:
        running.stop()


def open_screen(computer, name):
    """Opens the screen `name` anew and waits until it has drawn its cards."""
    computer.browser.get("about:blank")
    computer.browser.get(computer.server.url("/ui/core/index.html#" + name))
    computer.wait(EC.presence_of_element_located((By.CSS_SELECTOR, "#%s-screen" % name)), 60)
    computer.wait(lambda b: b.execute_script(
        "return !Array.from(document.querySelectorAll('main .busy')).some(e => e.offsetParent)"))


def item_text(computer, selector):
    """The texts of the elements `selector` finds ([] when none)."""
    return computer.browser.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0]), e => e.textContent)", selector)


kFindGroup = ("const li = Array.from(document.querySelectorAll('#groups-list li.group'))"
              ".find(li => li.querySelector('.group-name').textContent.trim() === arguments[0]) || null;")


def group_item(computer):
    """The list item of the group kGroup on the computer's groups screen (None while absent)."""
    return computer.browser.execute_script(kFindGroup + "return li", kGroup)


def members_of(computer):
    """The identities listed as members of kGroup and the group's summary line (None while
    the group is not listed); read in one go, as the screen redraws a list that changed."""
    return computer.browser.execute_script(
        kFindGroup + "if (!li) return null;"
        "return [Array.from(li.querySelectorAll('li.peer'), p => p.dataset.peerid), li.querySelector('.hint').textContent]",
        kGroup)


def unlabelled_controls(computer):
    """The controls of the main area without an accessible name (none expected)."""
    return computer.browser.execute_script(
        "return Array.from(document.querySelectorAll('main input, main select, main textarea, main button'))"
        ".filter(e => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())"
        ".map(e => e.outerHTML.slice(0, 80))")


def severe(computer):
    return [e for e in computer.browser.get_log("browser") if e["level"] == "SEVERE"]


def press_ok_to_questions(computer):
    computer.browser.execute_script("window.confirm = () => true")


def redrawn_again(steps, seconds=90):
    """Runs `steps()`, and again when the screen drew anew what it had found: the screens ask
    for their lists every five seconds and draw a list again when its answer changed (an
    entry's age passing a minute, a computer coming on line), and the group choice each time,
    which leaves the elements found before stale. `steps` finds its elements itself and ends
    with its one action; what it returns is returned."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return steps()
        except StaleElementReferenceException:
            if time.monotonic() > deadline:
                raise


def choose_group(computer, name):
    """Chooses the group `name` in the invitation form."""
    redrawn_again(lambda: Select(computer.browser.find_element(By.ID, "invite-group"))
                  .select_by_visible_text(name))


class GroupsScreensTest(unittest.TestCase):
    # The tests run in name order and build on each other: the group of the first is used by
    # the others.

    def test_1_north_invites_south_through_the_page_and_south_accepts_on_its_own(self):
        north, south = computers.north, computers.south
        open_screen(north, "groups")
        self.assertFalse(north.browser.find_element(By.ID, "nav-groups").get_attribute("hidden"))
        # The name as typed holds markup: the tag is dropped when stored, and the activity log
        # shows what was typed (test_4).
        north.browser.find_element(By.ID, "group-new-name").send_keys(kGroup + " " + kMarkup)
        north.browser.find_element(By.ID, "group-new-desc").send_keys("Both of us")
        # Created from the keyboard: Enter in the form sends it.
        north.browser.find_element(By.ID, "group-new-desc").send_keys(Keys.ENTER)
        north.wait(lambda b: group_item(north))
        # The screen's own re-reading can list the group before the answer to the form is shown.
        north.wait(lambda b: b.find_element(By.ID, "groups-result").text)
        self.assertIn("created", north.browser.find_element(By.ID, "groups-result").text)

        choose_group(north, kGroup)
        # The screen shows north's own identity in the form the other computer types.
        self.assertIn(north.peer_id, north.browser.find_element(By.ID, "own-identity").text)
        # What is not an identity, or not an e-mail address, is refused beside its field with
        # the form it needs, and nothing is sent.
        peer = north.browser.find_element(By.ID, "invite-peer")
        how = Select(north.browser.find_element(By.ID, "invite-how"))
        for way, field, typed, says in (
                ("peer", "invite-peer", "hello world", "Use the form name@domain, as its Groups screen shows it."),
                ("email", "invite-email", "hello world", "Give an e-mail address such as name@example.com.")):
            with self.subTest(way=way):
                how.select_by_value(way)
                north.browser.find_element(By.ID, field).send_keys(typed)
                north.browser.find_element(By.CSS_SELECTOR, "#invite-form button[type=submit]").click()
                north.wait(lambda b: b.find_element(By.ID, field + "-error").text == says)
                north.browser.find_element(By.ID, field).clear()
        how.select_by_value("peer")
        peer.send_keys(south.peer_id)
        north.browser.find_element(By.ID, "invite-message").send_keys("Join us " + kMarkup)
        north.browser.find_element(By.CSS_SELECTOR, "#invite-form button[type=submit]").click()
        north.wait(lambda b: "on its way" in b.find_element(By.ID, "invite-result").text)
        # The sent invitation is listed with a cancel button until south answers.
        north.wait(lambda b: south.name in " ".join(item_text(north, "#invites-sent li")))

        open_screen(south, "groups")

        def accept():
            # The screen asks for its lists again while open: the invitation appears by itself.
            invite = south.wait(lambda b: b.execute_script(
                "return document.querySelector('#invites-pending li.invite')"), 90)
            self.assertIn(kGroup, invite.text)
            self.assertIn("Join us", invite.text)
            self.assertEqual([], invite.find_elements(By.CSS_SELECTOR, ".invite-message img"))
            invite.find_element(By.CSS_SELECTOR, "img.group-picture")
            # The picture of the invitation as drawn now (a wait skips stale elements).
            south.wait(lambda b: b.execute_script(
                "const picture = document.querySelector('#invites-pending li.invite img.group-picture');"
                "return !!picture && picture.complete && picture.naturalWidth > 0"))
            # The invitations come first on the screen, and the bar counts the waiting one.
            self.assertEqual("invites", south.browser.execute_script(
                "return document.querySelector('#groups-screen > section').id"))
            self.assertEqual("1", south.browser.find_element(By.ID, "nav-groups").get_attribute("data-count"))
            invite.find_element(By.XPATH, ".//button[text()='Accept']").click()
        redrawn_again(accept)
        south.wait(lambda b: "Accepted" in b.find_element(By.ID, "invites-result").text)

        # Both pages list the group with the other computer as member, north as owner.
        for computer, other, own in ((north, south, "you own it"), (south, north, None)):
            # The member list and the group's count are read apart and meet on a later redraw.
            computer.wait(lambda b: (members_of(computer) or [[]])[0] == [other.peer_id]
                          and "members: 2" in members_of(computer)[1], 120)
            summary = members_of(computer)[1]
            self.assertIn("members: 2", summary)
            self.assertIn("owner north", summary)
            if own:
                self.assertIn(own, summary)
            else:
                self.assertNotIn("you own it", summary)
        self.assertIsNone(north.browser.execute_script("return window.__pwned"))
        self.assertIsNone(south.browser.execute_script("return window.__pwned"))

        # The owner is offered what can succeed: removing the member, not the group that still
        # has one (the reason is shown instead), and no hand-over; the member is offered none
        # of these.
        offered = computers.north.browser.execute_script(
            kFindGroup + "return li && [Array.from(li.querySelectorAll('button'), b => b.textContent),"
            " li.querySelector('.actions > p.hint') && li.querySelector('.actions > p.hint').textContent]",
            kGroup)
        self.assertIn("Remove from the group", offered[0])
        self.assertNotIn("Remove the group", offered[0])
        self.assertNotIn("Make owner", offered[0])
        self.assertEqual("Remove its other members first to remove the group.", offered[1])
        theirs = south.browser.execute_script(
            kFindGroup + "return li && Array.from(li.querySelectorAll('button'), b => b.textContent)", kGroup)
        self.assertNotIn("Remove from the group", theirs)
        self.assertNotIn("Make owner", theirs)

    def test_2_mail_written_on_north_arrives_on_souths_page(self):
        north, south = computers.north, computers.south
        open_screen(north, "mail")
        north.browser.find_element(By.ID, "mail-to").send_keys(south.peer_id)
        north.browser.find_element(By.ID, "mail-text").send_keys("Hello south\nsecond line " + kMarkup)
        north.browser.find_element(By.CSS_SELECTOR, "#mail-write button[type=submit]").click()
        north.wait(lambda b: "on its way" in b.find_element(By.ID, "mail-result").text)

        open_screen(south, "mail")
        self.assertEqual("INBOX", Select(south.browser.find_element(By.ID, "mail-folder")).first_selected_option
                         .get_attribute("value"))

        def mark_as_read():
            mail = south.wait(lambda b: b.execute_script(
                "return Array.from(document.querySelectorAll('#mail-list li.mail'))"
                ".find(li => li.textContent.includes('Hello south')) || null"), 90)
            text = mail.find_element(By.CSS_SELECTOR, ".mail-text")
            # The line break arrives as a break; the tag the server removes is gone, nothing runs.
            self.assertEqual(1, len(text.find_elements(By.TAG_NAME, "br")))
            self.assertEqual([], text.find_elements(By.TAG_NAME, "img"))
            self.assertIn("from north", mail.text.lower())
            self.assertIn("unread", mail.text)
            mail.find_element(By.XPATH, ".//button[text()='Mark as read']").click()
        redrawn_again(mark_as_read)
        south.wait(lambda b: "unread" not in b.execute_script(
            "return document.querySelector('#mail-list li.mail').textContent"))

        # North's copy leaves the folder of mail waiting to be sent once it is delivered.
        Select(north.browser.find_element(By.ID, "mail-folder")).select_by_value("DELIVERED")
        north.wait(lambda b: "Hello south" in b.find_element(By.ID, "mail-list").text, 90)
        self.assertIn("to south", north.browser.find_element(By.ID, "mail-list").text.lower())

    def test_3_blocking_north_on_souths_page_shows_it_blocked(self):
        north, south = computers.north, computers.south
        open_screen(south, "groups")
        selector = "#peers-list li.peer[data-peerid='%s']" % north.peer_id
        redrawn_again(lambda: south.wait(lambda b: b.find_element(By.CSS_SELECTOR, selector))
                      .find_element(By.XPATH, ".//button[text()='Block']").click())
        south.wait(lambda b: "is blocked" in b.find_element(By.ID, "peers-result").text)
        # A fresh page reads the mark from the server.
        open_screen(south, "groups")

        def unblock():
            item = south.wait(lambda b: b.find_element(By.CSS_SELECTOR, selector))
            self.assertEqual("blocked", item.find_element(By.CSS_SELECTOR, ".peer-state").text)
            # Unblocked from the keyboard: the button takes focus and Enter presses it.
            button = item.find_element(By.XPATH, ".//button[text()='Unblock']")
            south.browser.execute_script("arguments[0].focus()", button)
            button.send_keys(Keys.ENTER)
        redrawn_again(unblock)
        south.wait(lambda b: "is unblocked" in b.find_element(By.ID, "peers-result").text)
        self.assertNotEqual("blocked", south.browser.execute_script(
            "return document.querySelector(arguments[0]).textContent", selector + " .peer-state"))

    def test_4_norths_activity_log_shows_typed_names_as_text_and_deletes(self):
        north = computers.north
        open_screen(north, "mail")
        log = north.browser.find_element(By.ID, "activity-list")
        self.assertIn(kGroup + " " + kMarkup + " group created", log.text)
        self.assertEqual([], log.find_elements(By.CSS_SELECTOR, ".activity-message img"))
        entries = item_text(north, "#activity-list li.activity")
        self.assertGreaterEqual(len(entries), 2)  # the group, the invitation

        # Only failures and alarms: none of these.
        Select(north.browser.find_element(By.ID, "activity-level")).select_by_value("3")
        north.wait(lambda b: "empty" in b.find_element(By.ID, "activity-list").text)
        Select(north.browser.find_element(By.ID, "activity-level")).select_by_value("")
        north.wait(lambda b: len(item_text(north, "#activity-list li.activity")) == len(entries))

        redrawn_again(lambda: north.browser.find_element(By.CSS_SELECTOR, "#activity-list li.activity")
                      .find_element(By.XPATH, ".//button[text()='Delete']").click())
        north.wait(lambda b: len(item_text(north, "#activity-list li.activity")) == len(entries) - 1)
        press_ok_to_questions(north)
        north.browser.find_element(By.ID, "activity-clear").click()
        north.wait(lambda b: "empty" in b.find_element(By.ID, "activity-list").text)

    def test_5_every_screen_fits_360_pixels_labels_its_controls_and_keeps_the_console_clean(self):
        for computer in (computers.north, computers.south):
            computer.browser.set_window_size(360, 800)
            try:
                for name in ("groups", "mail"):
                    open_screen(computer, name)
                    wide = computer.browser.execute_script(
                        "const width = document.documentElement.clientWidth;"
                        "const wide = Array.from(document.querySelectorAll('main *'))"
                        ".filter(e => e.getBoundingClientRect().right > width + 0.5).map(e => e.tagName + '.' + e.className);"
                        "if (document.documentElement.scrollWidth > width) wide.push('page');"
                        "return wide.slice(0, 5);")
                    self.assertEqual([], wide, (computer.name, name))
                    self.assertEqual([], unlabelled_controls(computer), (computer.name, name))
                    self.assertIsNone(computer.browser.execute_script("return window.__pwned"))
            finally:
                computer.browser.set_window_size(1280, 900)
            self.assertEqual([], severe(computer), computer.name)

    def test_6_south_declines_an_invitation_and_north_cancels_its_copy(self):
        north, south = computers.north, computers.south
        open_screen(north, "groups")
        choose_group(north, "north Group")
        north.browser.find_element(By.ID, "invite-peer").send_keys(south.peer_id)
        north.browser.find_element(By.CSS_SELECTOR, "#invite-form button[type=submit]").click()
        north.wait(lambda b: "on its way" in b.find_element(By.ID, "invite-result").text)

        pending = "#invites-pending li.invite"
        open_screen(south, "groups")
        redrawn_again(lambda: south.wait(lambda b: b.execute_script(
            "return Array.from(document.querySelectorAll(arguments[0]))"
            ".find(li => li.textContent.includes('north Group')) || null", pending), 90)
            .find_element(By.XPATH, ".//button[text()='Decline']").click())
        south.wait(lambda b: "declined" in b.find_element(By.ID, "invites-result").text)
        self.assertEqual([], [text for text in item_text(south, pending) if "north Group" in text])

        sent = "#invites-sent li.invite"
        north.wait(lambda b: any("north Group" in text for text in item_text(north, sent)))
        north.browser.execute_script(
            "Array.from(document.querySelectorAll(arguments[0])).find(li => li.textContent.includes('north Group'))"
            ".querySelector('button').click()", sent)
        north.wait(lambda b: "cancelled" in b.find_element(By.ID, "invites-result").text)
        self.assertEqual([], [text for text in item_text(north, sent) if "north Group" in text])


if __name__ == "__main__":
    main()
