// The tray program's logic on the headless shell, with a runner that answers as a test says
// and a driven clock.

#include "RunAtStartup.h"
#include "TrayLauncher.h"

#include "orvane/platform/Registry.h"

#include "support/ManualClock.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using Orvane::Util::ManualClock;
using Orvane::Platform::HeadlessShell;
using Orvane::Platform::Menu;
using Orvane::Platform::MenuItem;
using Orvane::Tray::LaunchOptions;
using Orvane::Tray::TrayLauncher;

namespace {

// One queued notification or alert, its fields in the order of the out-parameters that take()
// fills.
struct Item {
    std::string key, text, link;
};

/// A runner whose answers the test sets; it records the calls that act.
class FakeRunner : public Tray::RunnerAccess {
public:
    void start(const Data::VariantRow& settings, std::function<void()>) override
    {
        // The callback is ignored and the settings are reduced to their number of fields, counted
        // on a copy. A row with three fields is recorded as "start 3", so tests see how many
        // settings were handed over, not which.
        Data::VariantRow row = settings;
        int fields = 0;
        for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex())
            ++fields;
        calls.push_back("start " + std::to_string(fields));
    }
    bool startupEnded() override { return ended; }
    bool startupDone() override { return done; }
    bool needsRestart() override { return needsRestartFlag; }
    bool shutdownRequested() override { return shutdown; }
    bool restartRequested() override { return restartFlag; }
    bool restart() override
    {
        // Recorded before the answer is given, so a restart that fails through launcherStarts =
        // false still shows up in the call text.
        calls.push_back("restart");
        return launcherStarts;
    }
    void stop() override { calls.push_back("stop"); }
    bool isNetworkEnabled() override { return networkEnabled; }
    void enableNetwork(bool enable) override
    {
        calls.push_back(std::string("enableNetwork ") + (enable ? "on" : "off"));
    }
    bool isNetworkOnline() override { return online; }
    bool isIdle() override { return idle; }
    bool needsUserAttention() override { return attention; }
    void logout() override { calls.push_back("logout"); }
    bool showUIOnLaunch() override { return showUI; }
    void showUIOnLaunch(bool show) override
    {
        calls.push_back(std::string("showUIOnLaunch ") + (show ? "on" : "off"));
    }
    bool showNotifications() override { return notifications; }
    void showNotifications(bool show) override
    {
        calls.push_back(std::string("showNotifications ") + (show ? "on" : "off"));
    }
    void HTTPAccess(int level) override { calls.push_back("HTTPAccess " + std::to_string(level)); }
    void networkSpeedLimit(unsigned int limit) override
    {
        calls.push_back("networkSpeedLimit " + std::to_string(limit));
    }
    bool firstTimeRun() override { return firstRun; }
    std::string getShareApp() override
    {
        // A query that is recorded, unlike the flag queries above, so that a test can count how
        // often it was asked.
        calls.push_back("getShareApp");
        return shareApp;
    }
    bool getNextNotificationItem(std::string& key, std::string& text, std::string& link) override
    {
        return take(notificationQueue, key, text, link);
    }
    bool getNextAlertItem(std::string& key, std::string& text, std::string& link) override
    {
        return take(alertQueue, key, text, link);
    }
    std::string getHomePageURL() override { return "http://127.0.0.1:10001"; }
    void generateHotKeyEvent(const std::string& key) override { calls.push_back("hotKey " + key); }

    /// The recorded calls, joined by "; ".
    std::string callText() const
    {
        std::string text;
        for (const std::string& call : calls) text += (text.empty() ? "" : "; ") + call;
        return text;
    }

    // The setters above record their call here and leave the fields below as they are. After
    // showNotifications(true) the fake still answers with the old `notifications`, so a test that
    // sees the new state sees what the launcher keeps itself.
    std::vector<std::string> calls;
    bool ended = false, done = false, needsRestartFlag = false, shutdown = false,
         restartFlag = false, launcherStarts = true;
    bool networkEnabled = true, online = true, idle = true, attention = false;
    bool showUI = true, notifications = true, firstRun = false;
    std::string shareApp = "none";
    std::deque<Item> notificationQueue, alertQueue;

private:
    static bool take(std::deque<Item>& queue, std::string& key, std::string& text,
                     std::string& link)
    {
        // An empty queue leaves the three strings untouched. Otherwise the front item is copied
        // out before it is popped, so each item is handed out once and in the order it was pushed.
        if (queue.empty()) return false;
        key = queue.front().key;
        text = queue.front().text;
        link = queue.front().link;
        queue.pop_front();
        return true;
    }
};

/// A menu as text: entries joined by " | ", a sub-menu in braces; "*" checked, "~" grayed,
/// "!" the default entry.
std::string menuText(const std::vector<MenuItem>& items, int defaultId)
{
    std::string text;
    for (const MenuItem& item : items) {
        if (!text.empty()) text += " | ";
        // A separator is written as "-" without id or marks, so it skips the rest of the loop
        // body.
        if (item.kind == MenuItem::SEPARATOR) {
            text += "-";
            continue;
        }
        text += item.label;
        // A sub-menu shows its label and its entries but not its own id, as in "&Orvane Network
        // {&Enable 1028 | &Disable 1029*}". The default id is passed down, so an entry inside
        // could be marked too.
        if (item.kind == MenuItem::SUBMENU) {
            text += " {" + menuText(item.items, defaultId) + "}";
            continue;
        }
        text += " " + std::to_string(item.id);
        // The marks follow the id in a fixed order, checked, grayed, default, which the expected
        // strings rely on.
        if (item.checked) text += "*";
        if (item.grayed) text += "~";
        if (item.id == defaultId) text += "!";
    }
    return text;
}

std::string menuText(const Menu& menu) { return menuText(menu.items, menu.defaultId); }

// Holds a launcher together with the headless shell, fake runner and driven clock around it. Tests
// change the runner's fields, let time pass with shell.tick(), then compare the calls that shell
// and runner recorded.
class TrayLauncherTest : public ::testing::Test {
protected:
    // Sends the configuration folder to a temporary one before a launcher exists, so that stored
    // values and the autostart entry are written there and start out absent for each test.
    TrayLauncherTest() { env.set("XDG_CONFIG_HOME", config.path()); }

    /// A launcher on the shell and runner, started.
    TrayLauncher& launch(const std::vector<std::string>& args = {"orvane"},
                         const std::string& folder = "/opt/orvane")
    {
        // On a second launch the new launcher is constructed before reset() destroys the old one,
        // and started after that. A test that needs the old one gone before construction has to
        // call launcher.reset() first.
        launcher.reset(new TrayLauncher(shell, runner, LaunchOptions::parse(args), out, folder,
                                        [this](const std::string& url) { opened.push_back(url); }));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns a reference.
        EXPECT_TRUE(launcher->start());
        return *launcher;
    }
    /// Launches and lets the first tick see start-up done; the calls so far are forgotten.
    void launchRunning(const std::vector<std::string>& args = {"orvane"})
    {
        launch(args);
        // Set after start(), so the single tick below is the one that sees start-up done. The icon
        // still shows the starting state when this returns; the next tick changes it. That one
        // tick also counts towards the even ticks on which alerts come.
        runner.done = true;
        shell.tick();
        shell.clearCalls();
        runner.calls.clear();
    }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i) shell.tick();
    }
    /// A stored value of the maker's key ("-" when absent).
    std::string stored(const std::string& name)
    {
        // Opens the key anew for each call, so the answer reflects what has been stored by then
        // and not an earlier reading.
        CRegistry key;
        key.Open(CRegistry::MAKER, "Orvane", "Kestrova");
        std::string value;
        return key.Read(name, value, "") ? value : "-";
    }
    std::string entryPath() const { return config.file("autostart/orvane.desktop"); }

    TempDir config;
    ScopedEnv env;
    ManualClock clock;
    HeadlessShell shell;
    FakeRunner runner;
    std::ostringstream out;
    // Addresses the launcher asked to open; the opener passed in launch() adds them here instead
    // of starting a browser.
    std::vector<std::string> opened;
    // Declared last and so destroyed first, while the shell, runner, stream and address list it
    // was built with still exist.
    std::unique_ptr<TrayLauncher> launcher;
};

}  // namespace

// Counts the settings that reach the runner: a folder and two ports make three, a folder alone
// makes one, and with "/nobrowser" after the three none are handed over.
TEST_F(TrayLauncherTest, StartPutsTheStartingIconUpAndHandsTheLaunchSettingsOver)
{
    struct Case {
        std::vector<std::string> args;
        std::string start;
    };
    const Case cases[] = {
        {{"orvane", "/data", "80", "90"}, "start 3"},
        {{"orvane", "/data", "80", "90", "/nobrowser"}, "start 0"},
        {{"orvane", "/data"}, "start 1"},
    };
    for (const Case& c : cases) {
        HeadlessShell fresh;
        FakeRunner freshRunner;
        TrayLauncher tray(fresh, freshRunner, LaunchOptions::parse(c.args), out, "/opt/orvane",
                          nullptr);
        ASSERT_TRUE(tray.start());
        EXPECT_EQ(c.start, freshRunner.callText());
        // Only the two ends of the call list are pinned: the icon goes up first and the toasts are
        // prepared last. What the shell is asked in between is left open.
        EXPECT_EQ("addIcon 131 Orvane Starting up", fresh.calls().front());
        EXPECT_EQ("prepareToasts", fresh.calls().back());
    }
}

// Covers two points of failure. Without an icon the runner is never started, so there is nothing
// to stop; without toasts it has been started already, so it must be stopped and the icon taken
// away.
TEST_F(TrayLauncherTest, WhatCannotBeMadeEndsTheProgramWithOneAndStopsAStartedPlatform)
{
    shell.failIcon(true);
    TrayLauncher noIcon(shell, runner, LaunchOptions(), out, "/opt/orvane", nullptr);
    EXPECT_FALSE(noIcon.start());
    EXPECT_EQ(1, noIcon.exitCode());
    // The second launcher uses the same runner, so this empty record is also what lets the later
    // comparison begin with "start 0".
    EXPECT_EQ("", runner.callText());

    HeadlessShell noToasts;
    noToasts.failToasts(true);
    TrayLauncher tray(noToasts, runner, LaunchOptions(), out, "/opt/orvane", nullptr);
    EXPECT_EQ(1, tray.run());
    EXPECT_EQ("start 0; stop", runner.callText());
    EXPECT_FALSE(noToasts.iconShown());
}

// Several conditions hold at once in most rows, which fixes their rank. Idle comes before
// everything else: the third row is disabled, offline and wanting attention, yet shows "Not Logged
// In". Disabled and offline each hide attention, and attention comes before plain online.
TEST_F(TrayLauncherTest, TheIconShowsTheFirstStateOfTheTableThatHolds)
{
    struct Case {
        bool enabled, idle, online, attention;
        int icon;
        std::string tooltip;
    };
    const Case cases[] = {
        {false, false, true, true, 134, "Orvane (Logged In, Network Disabled)"},
        {true, false, false, true, 134, "Orvane (Logged In, Unable to Connect)"},
        {false, true, false, true, 131, "Orvane (Not Logged In)"},
        {true, true, true, true, 131, "Orvane (Not Logged In)"},
        {true, false, true, true, 135, "Orvane (Logged in, Orvane Events need Attention)"},
        {true, false, true, false, 107, "Orvane (Logged In, Online)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        HeadlessShell fresh;
        FakeRunner state;
        state.networkEnabled = c.enabled;
        state.idle = c.idle;
        state.online = c.online;
        state.attention = c.attention;
        state.done = true;
        TrayLauncher tray(fresh, state, LaunchOptions(), out, "/opt/orvane", nullptr);
        ASSERT_TRUE(tray.start());
        // Two ticks are needed: the first sees start-up done and keeps the starting icon, the
        // second applies the state from the table.
        fresh.tick();
        fresh.tick();
        EXPECT_EQ(c.icon, fresh.icon());
        EXPECT_EQ(c.tooltip, fresh.tooltip());
    }
}

// An icon or tool-tip is sent to the shell when it differs from the one shown, so ticks without a
// change must leave the call list empty.
TEST_F(TrayLauncherTest, TheShellIsAskedOnlyWhenIconOrToolTipChange)
{
    launchRunning();
    runner.idle = false;
    shell.tick();
    EXPECT_EQ((std::vector<std::string>{"setIcon 107", "setTooltip Orvane (Logged In, Online)"}),
              shell.calls());
    shell.clearCalls();
    ticks(3);
    EXPECT_TRUE(shell.calls().empty());
    // The same icon with another tool-tip.
    runner.online = false;
    // The calls are not cleared between this tick and the next. Going offline sends icon 134 and a
    // tool-tip; disabling the network keeps 134, so just the tool-tip is added to the same list.
    shell.tick();
    runner.networkEnabled = false;
    shell.tick();
    EXPECT_EQ(
        (std::vector<std::string>{"setIcon 134", "setTooltip Orvane (Logged In, Unable to Connect)",
                                  "setTooltip Orvane (Logged In, Network Disabled)"}),
        shell.calls());
}

// Separates three moments: a tick before start-up is done, the tick that sees it done, and the one
// after. "/nobrowser" and a runner that answers false to showUIOnLaunch() are each enough to keep
// the browser closed.
TEST_F(TrayLauncherTest, TheTickThatSeesStartUpDoneOpensTheBrowserAndTheIconFollowsOneLater)
{
    struct Case {
        std::vector<std::string> args;
        bool showUI;
        std::size_t opened;
    };
    const Case cases[] = {
        {{"orvane"}, true, 1},
        {{"orvane", "/nobrowser"}, true, 0},
        {{"orvane"}, false, 0},
    };
    for (const Case& c : cases) {
        // The address list belongs to the fixture and not to the row, so the address opened by the
        // first row would otherwise be counted in the later ones.
        opened.clear();
        HeadlessShell fresh;
        FakeRunner state;
        state.showUI = c.showUI;
        TrayLauncher tray(fresh, state, LaunchOptions::parse(c.args), out, "/opt/orvane",
                          [this](const std::string& url) { opened.push_back(url); });
        ASSERT_TRUE(tray.start());
        fresh.tick();
        EXPECT_TRUE(opened.empty());
        fresh.clearCalls();
        state.done = true;
        fresh.tick();
        EXPECT_EQ(c.opened, opened.size());
        if (c.opened) {
            EXPECT_EQ("http://127.0.0.1:10001", opened[0]);
        }
        // The tick that sees start-up done registers the hot key and leaves icon and tool-tip
        // alone, hence a list with one call and the old tool-tip below.
        EXPECT_EQ((std::vector<std::string>{"registerHotKey"}), fresh.calls());
        EXPECT_EQ("Orvane Starting up", fresh.tooltip());
        fresh.tick();
        EXPECT_EQ("Orvane (Not Logged In)", fresh.tooltip());
    }
    // The stream is shared by all rows, so this proves that the line was printed at least once,
    // not once per row.
    EXPECT_NE(std::string::npos, out.str().find("Orvane is running: open http://127.0.0.1:10001"));
}

// A restart needed at start-up is asked for before the stop, while one requested later comes after
// it. The exit code is 1 when the restart after the stop cannot start the launcher program, and 0
// in the other rows.
TEST_F(TrayLauncherTest, RestartAndStopComeInTheOrderOfTheirPath)
{
    struct Case {
        std::string name;
        bool seen;  // start-up seen before the request
        bool needsRestart, shutdown, restart, launcherStarts;
        std::string calls;
        int exitCode;
    };
    const Case cases[] = {
        {"restart need at start-up", false, true, false, false, true, "restart; stop", 0},
        {"shutdown before start-up", false, false, true, false, true, "stop", 0},
        {"restart request later", true, false, false, true, true, "stop; restart", 0},
        {"shutdown request later", true, false, true, false, true, "stop", 0},
        {"no launcher program", true, false, false, true, false, "stop; restart", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessShell fresh;
        FakeRunner state;
        TrayLauncher tray(fresh, state, LaunchOptions(), out, "/opt/orvane", nullptr);
        ASSERT_TRUE(tray.start());
        // Rows with `seen` spend a tick on start-up first. In the others the same tick meets both
        // the finished start-up and the request, which is the path taken at start-up.
        if (c.seen) {
            state.done = true;
            fresh.tick();
        }
        // Drops "start 0" from the record, so the expected text holds just the calls made by the
        // deciding tick.
        state.calls.clear();
        state.done = true;
        state.needsRestartFlag = c.needsRestart;
        state.shutdown = c.shutdown;
        state.restartFlag = c.restart;
        state.launcherStarts = c.launcherStarts;
        fresh.tick();
        EXPECT_EQ(c.calls, state.callText());
        EXPECT_TRUE(fresh.quitCalled());
        EXPECT_EQ(c.exitCode, fresh.quitCode());
        EXPECT_FALSE(fresh.iconShown());
        // A tick after the quit must add nothing, or the platform would be stopped or restarted
        // twice.
        fresh.tick();
        EXPECT_EQ(c.calls, state.callText());
    }
}

// Neither startupDone() nor startupEnded() turns true here, so the launcher goes on waiting. Items
// are still shown meanwhile, and a shutdown request is obeyed without start-up having finished.
TEST_F(TrayLauncherTest, AStartUpThatNeverFinishesKeepsTheStartingIconAndStillShowsItems)
{
    launch();
    runner.notificationQueue.push_back({"k", "Welcome", "http://127.0.0.1:10001/a"});
    runner.alertQueue.push_back({"k", "Look", "http://127.0.0.1:10001/b"});
    // Four ticks are enough for both queues: the toast appears on the first and, with a stay of
    // five ticks, is still up on the fourth; the alert appears on the second.
    ticks(4);
    EXPECT_EQ(131, shell.icon());
    EXPECT_EQ("Orvane Starting up", shell.tooltip());
    EXPECT_EQ("Welcome", shell.toast().text);
    ASSERT_EQ(1u, shell.alerts().size());
    EXPECT_EQ("Look", shell.alerts().begin()->second.text);
    runner.shutdown = true;
    shell.tick();
    EXPECT_TRUE(shell.quitCalled());
    EXPECT_TRUE(shell.alerts().empty());
}

// Start-up that has ended without being done counts as a failure: the platform is stopped and the
// loop ends with 1, in contrast to the endless wait of the test above.
TEST_F(TrayLauncherTest, AStartUpThatEndsUndoneStopsWithOne)
{
    launch();
    runner.ended = true;
    shell.tick();
    EXPECT_EQ("start 0; stop", runner.callText());
    EXPECT_EQ(1, shell.quitCode());
}

TEST_F(TrayLauncherTest, TheShareApplicationIsCheckedOnceAfterSixtyWholeSeconds)
{
    runner.shareApp = "portico";
    launchRunning();
    runner.idle = false;
    // The count starts with the tick that first finds the runner not idle, so the clock is moved
    // after this tick and not before it.
    shell.tick();  // the first log-in seen
    clock.advanceSeconds(60);
    // The clock moves in microseconds here: 60.999999 seconds are still 60 whole ones and nothing
    // is stored. The one microsecond added next makes 61, and the check runs on the following
    // tick.
    clock.advance(999999);
    shell.tick();
    EXPECT_EQ("-", stored("ShareApp"));
    clock.advance(1);
    shell.tick();
    EXPECT_EQ("portico", stored("ShareApp"));
    // Logging out and in again neither repeats the check nor starts the count anew.
    runner.idle = true;
    shell.tick();
    runner.idle = false;
    // A changed answer makes a second check visible: "zuzevorizo" would replace "portico" in the
    // store, as a found name overwrites an earlier one.
    runner.shareApp = "zuzevorizo";
    clock.advanceSeconds(120);
    shell.tick();
    EXPECT_EQ("portico", stored("ShareApp"));
    int asked = 0;
    // The comparison adds 1 for a matching call and 0 for another, so `asked` is the number of
    // times the runner was asked.
    for (const std::string& call : runner.calls) asked += call == "getShareApp";
    EXPECT_EQ(1, asked);
}

// A found name overwrites whatever is stored, while "none" never displaces a name. With nothing
// stored, "none" is itself written, which is why the value must be readable after each row.
TEST(ShareAppTest, NoneReplacesOnlyAnAbsentValueOrNone)
{
    TempDir config;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", config.path());
    struct Case {
        std::string stored;  // "-": absent
        std::string found;
        std::string after;
    };
    const Case cases[] = {
        {"-", "none", "none"},
        {"none", "none", "none"},
        {"portico", "none", "portico"},
        {"zuzevorizo", "none", "zuzevorizo"},
        {"-", "portico", "portico"},
        {"none", "zuzevorizo", "zuzevorizo"},
        {"portico", "zuzevorizo", "zuzevorizo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " " + c.found);
        CRegistry key;
        key.Open(CRegistry::MAKER, "Orvane", "Kestrova");
        if (c.stored == "-")
            key.Delete("ShareApp");
        else
            key.Write("ShareApp", c.stored);
        // Closed before the call and opened again after it, so that the result is read through a
        // freshly opened key.
        key.Close();
        CheckShareApp(c.found);
        key.Open(CRegistry::MAKER, "Orvane", "Kestrova");
        std::string value;
        EXPECT_TRUE(key.Read("ShareApp", value, ""));
        EXPECT_EQ(c.after, value);
    }
}

TEST_F(TrayLauncherTest, AToastStaysFiveTicksAndACommandsToastRestartsTheCountdown)
{
    launchRunning();
    for (const char* text : {"one", "two", "three"})
        runner.notificationQueue.push_back({"k", text, std::string("http://h/") + text});
    // The tick that shows a toast, five more until it is hidden, the next takes another.
    std::vector<std::string> seen;
    // "one" appears on tick 1 and is hidden on tick 6. That tick leaves the place empty, and "two"
    // is taken on tick 7, so a new toast can come every six ticks.
    for (int tick = 1; tick <= 7; ++tick) {
        shell.tick();
        seen.push_back(shell.toastShown() ? shell.toast().text : "");
    }
    EXPECT_EQ((std::vector<std::string>{"one", "one", "one", "one", "one", "", "two"}), seen);

    // Two ticks of the stay of "two" are used up before the command, so three would remain. The
    // command's toast takes its place and starts again at five.
    shell.tick();
    shell.tick();
    shell.choose(1028);
    EXPECT_EQ("Network Enabled", shell.toast().text);
    // The toast of a command carries the link of the last item taken.
    EXPECT_EQ("http://h/two", shell.toast().link);
    ticks(4);
    // Had the countdown gone on from the old toast, it would have ended on the third of these four
    // ticks. Still being shown here proves the fresh start; the fifth tick hides it.
    EXPECT_TRUE(shell.toastShown());
    shell.tick();
    EXPECT_FALSE(shell.toastShown());
    shell.tick();
    EXPECT_EQ("three", shell.toast().text);
}

// Uses launch() and not launchRunning(), whose extra tick would shift the odd and even ticks
// traced here. The newest alert is looked up with rbegin(), since alerts are ordered by their id
// and later ones sort last.
TEST_F(TrayLauncherTest, AlertsComeOnEvenTicksAtMostTenOpenAndAClosedOneFreesAPlace)
{
    launch();
    for (int i = 1; i <= 14; ++i)
        runner.alertQueue.push_back(
            {"k", "alert " + std::to_string(i), "http://h/" + std::to_string(i)});
    shell.tick();
    EXPECT_TRUE(shell.alerts().empty());
    shell.tick();
    ASSERT_EQ(1u, shell.alerts().size());
    const HeadlessShell::Window first = shell.alerts().begin()->second;
    EXPECT_EQ("Orvane Alert", first.title);
    EXPECT_EQ(200, first.x);
    EXPECT_EQ(200, first.y);
    shell.tick();
    EXPECT_EQ(1u, shell.alerts().size());
    shell.tick();
    ASSERT_EQ(2u, shell.alerts().size());
    // Each alert is placed 20 further right and down for each one already open: the first at 200,
    // the second at 200 + 20 * 1 = 220.
    EXPECT_EQ(220, shell.alerts().rbegin()->second.x);
    EXPECT_EQ(220, shell.alerts().rbegin()->second.y);

    // After one of two is closed, the next takes the place for one open alert.
    shell.userClosesAlert(shell.alerts().begin()->first);
    shell.tick();
    shell.tick();
    ASSERT_EQ(2u, shell.alerts().size());
    EXPECT_EQ("alert 3", shell.alerts().rbegin()->second.text);
    // The place follows from the number open and not from the number shown so far. One alert was
    // left, so the third gets 220, the same as the second.
    EXPECT_EQ(220, shell.alerts().rbegin()->second.x);

    // 22 ticks hold 11 even ones, which take alerts 4 to 14. With two open, alerts 4 to 11 fill
    // the eight free places, and 12 to 14 are taken without being shown.
    ticks(2 * 11);
    EXPECT_EQ(10u, shell.alerts().size());
    EXPECT_EQ("alert 11", shell.alerts().rbegin()->second.text);
    // Taken and dropped while ten are open.
    EXPECT_TRUE(runner.alertQueue.empty());
    shell.userClosesAlert(shell.alerts().begin()->first);
    runner.alertQueue.push_back({"k", "late", "http://h/late"});
    ticks(2);
    EXPECT_EQ(10u, shell.alerts().size());
    EXPECT_EQ("late", shell.alerts().rbegin()->second.text);
    // Closing one left nine open, so the new one stands at 200 + 20 * 9 = 380.
    EXPECT_EQ(200 + 20 * 9, shell.alerts().rbegin()->second.x);
}

// The alert is clicked after another notification has been taken, which shows that it keeps its
// own link and does not use that of the latest item.
TEST_F(TrayLauncherTest, EachToastAndAlertOpensTheLinkItWasShownWith)
{
    launch();
    runner.notificationQueue.push_back({"k", "note", "http://h/note"});
    runner.alertQueue.push_back({"k", "alert", "http://h/alert"});
    runner.notificationQueue.push_back({"k", "later", "http://h/later"});
    ticks(2);
    const int alert = shell.alerts().begin()->first;
    // Ticks 3 to 7: "note", up since the first tick, is hidden on the sixth, and "later" is taken
    // on the seventh.
    ticks(5);
    EXPECT_EQ("later", shell.toast().text);
    shell.clickAlert(alert);
    shell.clickToast();
    EXPECT_EQ((std::vector<std::string>{"http://h/alert", "http://h/later"}), opened);
}

// With notifications off, items are still taken from both queues and dropped, so they do not pile
// up and appear later. Commands reach the runner as usual but bring up no toast.
TEST_F(TrayLauncherTest, WithNotificationsOffNothingIsShownButCommandsStillAct)
{
    runner.notifications = false;
    launchRunning();
    runner.notificationQueue.push_back({"k", "note", ""});
    runner.alertQueue.push_back({"k", "alert", ""});
    ticks(2);
    shell.choose(1028);
    shell.choose(1036);
    EXPECT_FALSE(shell.toastShown());
    EXPECT_TRUE(shell.alerts().empty());
    EXPECT_TRUE(runner.notificationQueue.empty());
    EXPECT_TRUE(runner.alertQueue.empty());
    EXPECT_EQ("enableNetwork on; HTTPAccess 1", runner.callText());
    // Switched on from the menu: the next item shows.
    shell.choose(1031);
    runner.notificationQueue.push_back({"k", "now", ""});
    shell.tick();
    EXPECT_EQ("now", shell.toast().text);
}

TEST_F(TrayLauncherTest, TheMenuBeforeAndAfterStartUp)
{
    // Before start-up is seen, the network entry is a grayed plain item with id 0 in place of a
    // sub-menu, and the three options are grayed and unchecked whatever the runner would answer.
    launch();
    EXPECT_EQ("Open... 32773! | &Orvane Network 0~ | - | &Start at log-in 1026~ | "
              "&Open Browser on Launch 1030~ | &Show Notifications 1031~ | - | &About 104 | "
              "&Shutdown 105",
              menuText(shell.openMenu()));
    // "Open..." does nothing before start-up, as does activation.
    EXPECT_TRUE(shell.choose(32773));
    EXPECT_TRUE(shell.activate());
    EXPECT_TRUE(opened.empty());

    runner.done = true;
    // These answers are set before start-up is seen, so the menu takes its first check marks from
    // them. With showUI off no browser opens either, which leaves the list empty for the count at
    // the end.
    runner.networkEnabled = false;
    runner.showUI = false;
    shell.tick();
    shell.tick();
    EXPECT_EQ("Open... 32773! | &Orvane Network {&Enable 1028 | &Disable 1029*} | - | "
              "&Start at log-in 1026 | &Open Browser on Launch 1030 | "
              "&Show Notifications 1031* | - | &About 104 | &Shutdown 105",
              menuText(shell.openMenu()));
    // The four choices flip their marks although the fake's fields stay as they were, so the marks
    // come from what the launcher remembers.
    shell.choose(1028);
    shell.choose(1026);
    shell.choose(1030);
    shell.choose(1031);
    EXPECT_EQ("Open... 32773! | &Orvane Network {&Enable 1028* | &Disable 1029} | - | "
              "&Start at log-in 1026* | &Open Browser on Launch 1030* | "
              "&Show Notifications 1031 | - | &About 104 | &Shutdown 105",
              menuText(shell.openMenu()));
    EXPECT_TRUE(shell.activate());
    // The one address comes from the activation, which is ignored before start-up and opens the
    // home page after it.
    EXPECT_EQ(1u, opened.size());
}

// Sends command ids straight to the shell, whether or not the menu shows them. An unknown id is
// reported as not handled and must cause no call, also when it lies between known ones, as 1035
// does.
TEST_F(TrayLauncherTest, TheCommandTable)
{
    launchRunning();
    struct Case {
        int id;
        bool handled;
        std::string calls;
        std::string toast;
    };
    const Case cases[] = {
        {106, true, "logout", "Profile Logged out"},
        {1032, true, "networkSpeedLimit 0", ""},
        {1033, true, "networkSpeedLimit 15000", ""},
        {1034, true, "networkSpeedLimit 30000", ""},
        {1035, false, "", ""},
        {1036, true, "HTTPAccess 1", "Orvane Web Access set to Local only"},
        {1037, true, "HTTPAccess 10", "Orvane Web Access set to All"},
        {1038, true, "networkSpeedLimit 50000", ""},
        {1039, true, "networkSpeedLimit 70000", ""},
        {1040, true, "networkSpeedLimit 100000", ""},
        {1041, true, "networkSpeedLimit 200000", ""},
        {1042, true, "networkSpeedLimit 500000", ""},
        {1043, true, "networkSpeedLimit 1000000", ""},
        {1030, true, "showUIOnLaunch off", ""},
        {1031, true, "showNotifications off", ""},
        {1044, false, "", ""},
        {0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        runner.calls.clear();
        shell.clearCalls();
        EXPECT_EQ(c.handled, shell.choose(c.id));
        EXPECT_EQ(c.calls, runner.callText());
        const std::string toast = c.toast.empty() ? "" : "showToast " + c.toast;
        // Compares the first shell call, or an empty text when there was none, so a row without a
        // toast also proves that the command asked nothing of the shell.
        EXPECT_EQ(toast, shell.calls().empty() ? "" : shell.calls()[0]);
    }
    // The table switched notifications off with 1031. They are switched on again here, as no
    // command below could show its toast otherwise.
    shell.choose(1031);

    // "&Disable" twice: its toast only the first time; "&Enable" every time.
    std::vector<std::string> toasts;
    // The runner's networkEnabled stays true throughout, so the missing toast of the second 1029
    // depends on what the launcher remembers of the first.
    for (int id : {1028, 1029, 1029, 1028, 1028}) {
        shell.clearCalls();
        shell.choose(id);
        toasts.push_back(shell.calls().empty() ? "" : shell.calls()[0]);
    }
    EXPECT_EQ(
        (std::vector<std::string>{"showToast Network Enabled", "showToast Network Disabled", "",
                                  "showToast Network Enabled", "showToast Network Enabled"}),
        toasts);

    shell.clearCalls();
    shell.choose(104);
    EXPECT_EQ("showAbout About Orvane: Orvane version: 2.33.0.15716", shell.calls()[0]);
    // The launch itself opened the home page, so the list is emptied before command 107 is
    // counted.
    opened.clear();
    shell.choose(107);
    EXPECT_EQ(1u, opened.size());
}

TEST_F(TrayLauncherTest, ShutdownTakesEverythingDownAndEndsTheLoopWithZero)
{
    launchRunning();
    runner.alertQueue.push_back({"k", "a", ""});
    runner.alertQueue.push_back({"k", "b", ""});
    // launchRunning() used the first tick, so these are ticks 2 to 5; the two even ones among them
    // bring up both alerts.
    ticks(4);
    ASSERT_EQ(2u, shell.alerts().size());
    shell.pressHotKey();
    EXPECT_EQ("hotKey PRINTSCREEN", runner.callText());
    // The menu's shutdown acts within the call, without waiting for a tick: the platform is
    // stopped, the alerts, toast and icon go away, and the loop is asked to end with 0.
    EXPECT_TRUE(shell.choose(105));
    EXPECT_EQ("hotKey PRINTSCREEN; stop", runner.callText());
    EXPECT_TRUE(shell.alerts().empty());
    EXPECT_FALSE(shell.iconShown());
    EXPECT_FALSE(shell.toastShown());
    EXPECT_TRUE(shell.quitCalled());
    EXPECT_EQ(0, shell.quitCode());
    // Nothing acts any more.
    shell.choose(1028);
    shell.tick();
    EXPECT_EQ("hotKey PRINTSCREEN; stop", runner.callText());
}

// Create() keeps 128 characters of a tool-tip and SetTooltipText() keeps 127. An icon that was
// never created refuses changes, whereas one the shell refused accepts them and passes nothing on.
TEST(SystemTrayTest, ToolTipsAreCutToTheirLongestAndARefusedIconReportsSuccess)
{
    HeadlessShell shell;
    CSystemTray tray(shell);
    EXPECT_EQ("", tray.GetTooltipText());
    EXPECT_FALSE(tray.SetIcon(107));
    // 200 characters.
    const std::string longText = std::string(193, 'a') + std::string(5, 'b') + "\xC3\xA9\xC3\xA9";
    ASSERT_TRUE(tray.Create(longText, 131));
    EXPECT_EQ(longText.substr(0, 128), shell.tooltip());
    ASSERT_TRUE(tray.SetTooltipText(longText));
    EXPECT_EQ(longText.substr(0, 127), shell.tooltip());
    EXPECT_EQ(longText.substr(0, 127), tray.GetTooltipText());
    // Characters, not bytes, are counted.
    const std::string accents = std::string(126, 'x') + "\xC3\xA9\xC3\xA9";
    tray.SetTooltipText(accents);
    EXPECT_EQ(std::string(126, 'x') + "\xC3\xA9", shell.tooltip());
    EXPECT_TRUE(tray.RemoveIcon());
    EXPECT_FALSE(shell.iconShown());

    HeadlessShell refusing;
    refusing.failIcon(true);
    CSystemTray refused(refusing);
    EXPECT_FALSE(refused.Create("tip", 131));
    // Forgets the calls of the refused Create(), so the empty list at the end speaks for the three
    // later calls alone.
    refusing.clearCalls();
    EXPECT_TRUE(refused.SetIcon(107));
    EXPECT_TRUE(refused.SetTooltipText("other"));
    EXPECT_TRUE(refused.RemoveIcon());
    EXPECT_TRUE(refusing.calls().empty());
}

// The entry is added by itself on a first run; afterwards it changes through the menu's 1026,
// which takes it away when present and adds it when absent. A launch from another folder rewrites
// an entry that exists.
TEST_F(TrayLauncherTest, TheLogOnStartIsAddedOnTheFirstRunOnlyAndFollowsAMovedFolder)
{
    // The first run of an installation adds it.
    runner.firstRun = true;
    launchRunning();
    EXPECT_TRUE(GetRunAtStartup());
    EXPECT_EQ("http://127.0.0.1:10001", stored("HomePageURL"));
    EXPECT_EQ("/opt/orvane/", stored("Location"));
    // The user removes it; later runs do not bring it back.
    shell.choose(1026);
    EXPECT_FALSE(Poco::File(entryPath()).exists());
    runner.firstRun = false;
    // With the entry removed and firstRun false, a new launcher must leave it absent.
    launchRunning();
    EXPECT_FALSE(GetRunAtStartup());
    shell.choose(1026);
    EXPECT_TRUE(GetRunAtStartup());

    // Present, it follows the folder the program runs from.
    launcher.reset();
    // The space in the folder matters: the command line in the entry has to be quoted so that
    // splitting it gives back the launcher's path as one argument and "/nobrowser" as another.
    launch({"orvane"}, "/srv/moved here");
    std::string exec;
    ASSERT_TRUE(CRegistry::entryExec(readFile(entryPath()), exec));
    std::vector<std::string> args;
    ASSERT_TRUE(CRegistry::splitExec(exec, args));
    EXPECT_EQ((std::vector<std::string>{"/srv/moved here/launcher", "/nobrowser"}), args);
}

TEST_F(TrayLauncherTest, TheLogOnEntryIsValidAndNamesTheLauncherOfAnOddFolder)
{
    // The name holds a quote, dollar sign, backquote, backslash and percent sign, each with a
    // meaning of its own in the Exec line of a desktop entry. The folder is not created, as the
    // path is all that is passed on.
    const std::string folder = config.file("a \"b\" $c `d` \\e %f");
    SetRunAtStartup(true, folder);
    const std::string text = readFile(entryPath());
    // A position of 0 means that the text begins with these lines, so their order is fixed as
    // well.
    EXPECT_EQ(0u, text.find("[Desktop Entry]\nType=Application\nName=Orvane\nExec="));
    // Needs the desktop-file-validate program on the machine. The output is checked along with the
    // exit code, so a mere warning fails the test too.
    const ToolResult validation = runTool("desktop-file-validate", {entryPath()});
    EXPECT_EQ(0, validation.exitCode) << validation.out << validation.err;
    EXPECT_EQ("", validation.out + validation.err);
    std::string exec;
    ASSERT_TRUE(CRegistry::entryExec(text, exec));
    std::vector<std::string> args;
    ASSERT_TRUE(CRegistry::splitExec(exec, args));
    // Reading the entry back must yield the folder name unchanged, which shows that writing and
    // splitting treat the special characters as exact opposites.
    EXPECT_EQ((std::vector<std::string>{folder + "/launcher", "/nobrowser"}), args);
    // A value of exactly the "absent" marker counts as absent.
    CRegistry key;
    key.Open(CRegistry::RUN, "Orvane", "Kestrova");
    key.Write("Orvane", "__no_result_found");
    key.Close();
    EXPECT_FALSE(GetRunAtStartup());
}
