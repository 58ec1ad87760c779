// Suspending, resuming and deleting plug-ins, resuming all of them, the installed-plug-in list
// and the storage events, through the command service with a profile logged in.

#include "usermanager/PluginFixture.h"

#include "orvane/util/Sleeper.h"
#include "runner/RunnerTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_pluginTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

/// Records each pause with whether peer networking was on at that moment.
class PauseRecorder {
public:
    // The source is process-wide and its lambda holds both this recorder and the network by
    // address, so the network has to outlive the recorder. A pause of 2000 ms taken while
    // networking is off is kept as "2000 off".
    explicit PauseRecorder(Data::NetworkManager& network)
    {
        Util::Sleeper::setSource([this, &network](long ms) {
            std::lock_guard<std::mutex> lock(_mutex);
            _pauses.push_back(std::to_string(ms) + (network.networkEnable() ? " on" : " off"));
        });
    }
    // Clears the source, since a later pause would otherwise call into a recorder that is gone.
    ~PauseRecorder() { Util::Sleeper::setSource(nullptr); }
    std::vector<std::string> take()
    {
        // The lock pairs with the one in the source: a pause may be reported from a thread other
        // than the test's.
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> taken;
        // Swapping empties the record, so each call returns just the pauses since the previous
        // one, and a test can check command by command.
        taken.swap(_pauses);
        return taken;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _pauses;
};

class PluginCommandsTest : public PluginFixture {
protected:
    // The key goes into the query as it stands, so a caller that needs reserved characters in it
    // has to percent-encode them first, as with "al%3Cpha%3E".
    Result command(const std::string& operation, const std::string& key)
    {
        return envelope(askQuery(operation, "plugin=" + key));
    }
};

TEST_F(PluginCommandsTest, KeysOutsideThePluginFoldersAreRefused)
{
    // A real plug-in lies in the folder so that a key wrongly resolved to it would leave a mark,
    // which the end of the test looks for.
    lay(programPlugins(), "alpha", Laid::Native);
    TempDir outside;
    // The directory has to exist for "plugins/link/x" to resolve to a real place outside;
    // otherwise the key could be refused merely because nothing is there.
    Poco::File(outside.file("x")).createDirectories();
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), "plugins/link"));
    for (const char* operation : {"suspendplugin", "resumeplugin", "deleteplugin"}) {
        // Each key leaves the folder differently: an absolute path, a step up through "..", a
        // sibling that merely shares the prefix "plugins", a link leading out, and the folder
        // itself with no plug-in named.
        for (const std::string& key :
             {std::string("/etc"), std::string("plugins/../x"), std::string("pluginsx/y"),
              std::string("plugins/link/x"), std::string("plugins/")}) {
            SCOPED_TRACE(std::string(operation) + " " + key);
            const Result r = command(operation, key);
            // The answer carries the operation's own name, so this is the command reporting
            // failure and not a reply of another type such as a refused role.
            EXPECT_EQ(operation, r.type);
            EXPECT_EQ("0", r.result);
            EXPECT_TRUE(logged(userLog, "Invalid Path : " + key));
        }
        // Markup in the key is escaped away, so it names no plug-in.
        EXPECT_EQ("0", command(operation, "plugins/al%3Cpha%3E/alpha.so").result);
        // Without "plugin" nothing happens.
        EXPECT_EQ("0", envelope(askQuery(operation, "")).result);
    }
    // Had the link been followed, the suspend would have put its mark here; the deletes are
    // covered by the folders still standing.
    EXPECT_FALSE(Poco::File(outside.file("x/.suspendplugin")).exists());
    EXPECT_FALSE(marked("plugins/alpha"));
    EXPECT_TRUE(Poco::File("/etc").exists());
}

TEST_F(PluginCommandsTest, SuspendResumeAndDeleteANativePlugin)
{
    const std::string key = lay(programPlugins(), "alpha", Laid::Native);
    // Plug-ins are loaded at log-in, so one laid while the profile is already logged in needs a
    // new log-in before it counts as loaded.
    relogin();
    ASSERT_TRUE(loaded(key));
    Data::NetworkManager& network = *service->getNetworkManager();
    // Networking is switched on first so that "off" in the record can come from the command alone,
    // and so that the later check shows it was switched back on.
    network.networkEnable(true);
    PauseRecorder pauses(network);

    // Stopped and unloaded while networking pauses, then marked.
    EXPECT_EQ("1", command("suspendplugin", key).result);
    // Exactly one pause is expected, taken while networking is off; a second pause or one with
    // networking on would change the vector.
    EXPECT_EQ(std::vector<std::string>{"2000 off"}, pauses.take());
    EXPECT_TRUE(network.networkEnable());
    EXPECT_FALSE(loaded(key));
    EXPECT_TRUE(marked("plugins/alpha"));
    // The activity says "loginplugin" although the folder is "alpha"; the dispatcher check further
    // down uses "alpha", so the two names must not be mixed up.
    EXPECT_TRUE(hasActivity("2/4 loginplugin App Suspended"));

    // Suspending what is not loaded still marks it, with a nameless activity.
    EXPECT_EQ("1", command("suspendplugin", key).result);
    // The networking pause happens even though there is no library left to unload.
    EXPECT_EQ(std::vector<std::string>{"2000 off"}, pauses.take());
    EXPECT_TRUE(logged(userLog, "Unable to unload the plugin for suspend"));
    // The two spaces after "2/4" are the empty name between its separators.
    EXPECT_TRUE(hasActivity("2/4  App Suspended"));

    EXPECT_EQ("1", command("resumeplugin", key).result);
    EXPECT_TRUE(loaded(key));
    EXPECT_FALSE(marked("plugins/alpha"));
    EXPECT_TRUE(hasActivity("2/4 loginplugin App Activated"));
    EXPECT_TRUE(Orvane::Dispatcher()->isRegistered("alpha"));

    // Resuming it again removes no more than the (absent) mark.
    const Result again = command("resumeplugin", key);
    // A resume of a loaded plug-in counts as a failure, unlike the repeated suspend above, which
    // answers 1.
    EXPECT_EQ("0", again.result);
    EXPECT_TRUE(logged(userLog, "Unable to resume, because plugin is already loaded"));

    // The delete runs the manifest's uninstall actions, pauses networking for the library.
    writeFile("plugins/alpha/manifest.xml",
              pluginManifest("alpha", "", actionXml("pre", "uninstall", "log", "bye alpha")));
    // The manifest was rewritten after the plug-in was loaded, so the "bye alpha" line shows that
    // the delete works from the file as it is on disk now.
    EXPECT_EQ("1", command("deleteplugin", key).result);
    EXPECT_EQ(std::vector<std::string>{"2000 off"}, pauses.take());
    EXPECT_TRUE(logged(rootLog, "LOG: bye alpha"));
    EXPECT_FALSE(loaded(key));
    EXPECT_FALSE(Poco::File("plugins/alpha").exists());
    EXPECT_TRUE(hasActivity("2/4 loginplugin App Uninstalled"));
    EXPECT_TRUE(registered().empty());
}

TEST_F(PluginCommandsTest, DeletingAScriptOrAnUnloadedPluginNeverPausesNetworking)
{
    const std::string web = lay(programPlugins(), "pages", Laid::Web);
    const std::string idle = lay(profilePlugins(), "idle", Laid::Native);
    // Writing the mark before the log-in keeps this native plug-in unloaded, while the script one
    // is loaded; the two assertions below pin down that starting point.
    writeFile(profilePlugins() + "idle/.suspendplugin", "...\n");
    relogin();
    ASSERT_TRUE(loaded(web));
    ASSERT_FALSE(loaded(idle));
    Data::NetworkManager& network = *service->getNetworkManager();
    network.networkEnable(true);
    PauseRecorder pauses(network);

    EXPECT_EQ("1", command("deleteplugin", web).result);
    EXPECT_EQ("1", command("deleteplugin", idle).result);
    // Nothing was taken between the two deletes, so this one check covers both.
    EXPECT_TRUE(pauses.take().empty());
    EXPECT_FALSE(Poco::File("plugins/pages").exists());
    EXPECT_FALSE(Poco::File(profilePlugins() + "idle").exists());
    EXPECT_TRUE(hasActivity("2/4 pages App Uninstalled"));
    // An unloaded plug-in is still named here by "idle", whereas suspending an unloaded one gives
    // a nameless activity.
    EXPECT_TRUE(hasActivity("2/4 idle App Uninstalled"));
}

TEST_F(PluginCommandsTest, AResumeThatFailsSuspendsAgain)
{
    // A null message means that some text is required but its wording is left open; an empty
    // string means that the message must be exactly empty. So "broken" has to explain itself,
    // while "stiff" and "stuck" answer 0 with no text.
    struct Row {
        const char* name;
        Laid what;
        const char* message;
        const char* activity;
    };
    const Row rows[] = {
        {"broken", Laid::Broken, nullptr, "3/4 Failed to load App: "},
        {"stiff", Laid::FailsInit, "", "3/4 Failed to load App: "},
        {"stuck", Laid::FailsStart, "", "3/4 Failed to load plugin: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string key = lay(programPlugins(), row.name, row.what);
        // The plug-in starts out suspended, and there is no new log-in here, so the resume is the
        // first attempt to load it.
        writeFile(std::string("plugins/") + row.name + "/.suspendplugin", "...\n");
        const Result r = command("resumeplugin", key);
        EXPECT_EQ("0", r.result);
        if (row.message) {
            EXPECT_EQ(row.message, r.message);
        } else {
            EXPECT_FALSE(r.message.empty());
        }
        EXPECT_TRUE(marked(std::string("plugins/") + row.name));
        EXPECT_FALSE(loaded(key));
        // The activity text ends with the key itself, so the expected line is the row's prefix
        // plus the key.
        EXPECT_TRUE(hasActivity(row.activity + key));
    }
    EXPECT_TRUE(registered().empty());
}

TEST_F(PluginCommandsTest, ResumeAllVisitsOnlyTheProgramsFolder)
{
    const std::string alpha = lay(programPlugins(), "alpha", Laid::Native);
    const std::string pages = lay(programPlugins(), "pages", Laid::Web);
    const std::string awake = lay(programPlugins(), "awake", Laid::Native);
    const std::string mine = lay(profilePlugins(), "mine", Laid::Native);
    // Three of the four are marked and "awake" is not, which gives the pass one plug-in that is
    // already loaded and one marked plug-in in the profile's folder that it must leave alone.
    for (const std::string& folder :
         {std::string("plugins/alpha"), std::string("plugins/pages"), profilePlugins() + "mine"})
        writeFile(folder + "/.suspendplugin", "...\n");
    relogin();
    ASSERT_EQ(std::vector<std::string>{awake}, registered());
    // Laid after the log-in so that the resume pass is the one to meet the half-finished folder;
    // ".installinprogress" is what makes it delete the folder instead of loading from it.
    lay(programPlugins(), "half", Laid::Native);
    writeFile("plugins/half/.installinprogress", "...\n");

    EXPECT_EQ("1", envelope(ask("resumeallplugins")).result);
    // The keys are expected in name order, not load order: "awake" was registered first but stands
    // second.
    EXPECT_EQ((std::vector<std::string>{alpha, awake, pages}), registered());
    EXPECT_FALSE(marked("plugins/alpha"));
    EXPECT_FALSE(marked("plugins/pages"));
    // The profile's own plug-in keeps its mark and stays unloaded, since the pass covers the
    // program's folder alone.
    EXPECT_TRUE(marked(profilePlugins() + "mine"));
    EXPECT_FALSE(loaded(mine));
    EXPECT_FALSE(Poco::File("plugins/half").exists());
    EXPECT_TRUE(logged(rootLog, "onResumeAllPlugins: Plugin plugins/half is partly installed, "
                                "deleting"));
    // Nothing suspended any more: a second pass loads nothing and still answers 1.
    EXPECT_EQ("1", envelope(ask("resumeallplugins")).result);
    EXPECT_EQ((std::vector<std::string>{alpha, awake, pages}), registered());
}

TEST_F(PluginCommandsTest, ThePluginListDescribesEveryPluginFolder)
{
    // Asked before anything is laid: with no plug-ins the answer is an empty element, compared as
    // text, so a self-closing form would fail.
    EXPECT_EQ("<plugins></plugins>", ask("getpluginlist"));

    // The manifest fields hold escaped markup so that the list has to escape it again: "A &amp; B"
    // must read back as "A & B" and the description as "<b>". A list that wrote the decoded text
    // raw would fail the well-formedness check.
    const std::string alpha =
        lay(programPlugins(), "alpha", Laid::Native,
            "<Vendor>A &amp; B</Vendor><HomePageURL>http://a.example/?x=1&amp;y=2</HomePageURL>"
            "<Description>&lt;b&gt;</Description>");
    lay(programPlugins(), "pages", Laid::Web);
    // This folder and the next must be left out of the list, one for its name and the other for
    // its manifest; each leaves its own log line, checked at the end.
    lay(programPlugins(), ".hidden", Laid::Native);
    lay(programPlugins(), "bare", Laid::Bare);
    lay(profilePlugins(), "mine", Laid::Native);
    writeFile(profilePlugins() + "mine/.suspendplugin", "...\n");
    relogin();
    // Unpacked after the login: neither loaded nor suspended.
    lay(programPlugins(), "late", Laid::Web);

    const std::string list = ask("getpluginlist");
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    // The four are "alpha", "pages", "mine" and "late".
    EXPECT_EQ("4", xmlText(list, "count(/plugins/plugin)"));
    // Finds an entry by its short name, so the checks do not depend on the order of the list.
    auto field = [&list](const std::string& shortname, const std::string& name) {
        return xmlText(list, "/plugins/plugin[shortname='" + shortname + "']/" + name);
    };
    EXPECT_EQ(alpha, field("alpha", "path"));
    EXPECT_EQ("plugins/alpha", field("alpha", "pluginpath"));
    EXPECT_EQ("The alpha", field("alpha", "displayname"));
    EXPECT_EQ("A & B", field("alpha", "vendor"));
    EXPECT_EQ("<b>", field("alpha", "description"));
    EXPECT_EQ("http://a.example/?x=1&y=2", field("alpha", "homepageurl"));
    EXPECT_EQ("1.0.0.0", field("alpha", "remoteversion"));
    EXPECT_EQ("no", field("alpha", "caninstall"));
    EXPECT_EQ("no", field("alpha", "suspended"));
    EXPECT_EQ("/app/loginplugin/", field("alpha", "url"));
    // A web plug-in's path is its folder with a trailing slash, while "pluginpath", as checked for
    // the native ones, has none.
    EXPECT_EQ("plugins/pages/", field("pages", "path"));
    EXPECT_EQ("yes", field("mine", "suspended"));
    EXPECT_EQ(profilePlugins() + "mine", field("mine", "pluginpath"));
    // The late one is listed as not suspended and marked for the next login.
    EXPECT_EQ("no", field("late", "suspended"));
    // Asking for the list has a side effect: a plug-in that is neither loaded nor marked gets the
    // mark. Its state is read before that, hence "no" in this answer and "yes" in the next.
    EXPECT_TRUE(marked("plugins/late"));
    EXPECT_FALSE(marked("plugins/alpha"));
    EXPECT_TRUE(logged(
        userLog, "------------- Patcher: Completed: Skipping Invalid Path : plugins/.hidden"));
    EXPECT_TRUE(logged(
        userLog, "------------- Patcher: Completed: Skipping Bad Manifest in Path : plugins/bare"));
    // From the next listing on it shows as suspended.
    EXPECT_EQ("yes", xmlText(ask("getpluginlist"), "/plugins/plugin[shortname='late']/suspended"));
}

TEST_F(PluginCommandsTest, ALogOutRacingAResumeLeavesNothingRegistered)
{
    const std::string key = lay(programPlugins(), "alpha", Laid::Native);
    // The presence of this empty file makes the plug-in read the profile as it starts and stops,
    // which brings its start and stop into contact with the log-out.
    writeFile("plugins/alpha/readprofile", "");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Marked before the log-in, so every round begins with nothing registered and the resume
        // is what would load the plug-in.
        writeFile("plugins/alpha/.suspendplugin", "...\n");
        relogin();
        ASSERT_TRUE(registered().empty());
        std::thread out([this] { profiles->logoutProfile(); });
        // The result is ignored because it depends on which side wins; what counts is the state
        // once both have finished.
        command("resumeplugin", key);  // before, during or after the log-out
        out.join();
        // Checked after the join, as the log-out may still be unloading before that.
        EXPECT_TRUE(registered().empty());
        EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("alpha"));
        // Logs in again for the next round. If the resume got as far as removing the mark, this
        // log-in may load the plug-in, which is why each round writes the mark anew and logs in
        // once more.
        ASSERT_EQ(
            "1",
            resultOf(ask("loginprofile", "profile=HARBOUR7&password=" + keyOf(kTyped))).result);
    }
}

namespace {

/// The longest a command may take below, log-outs and plug-in stops included: far more than
/// any needs on a loaded machine under a sanitizer, far less than a wait without end.
const std::chrono::seconds kAnswerBound(10);

/// Keeps `count` threads sending the command `make` builds, one after another each, as web
/// threads hand it to the service (Dispatcher::postStraight: "getauthenticationinfo" is
/// answered on the sending thread), until stop(); records each command answered late or not
/// at all.
class StraightTraffic {
public:
    // The threads call `make` at the same time on one shared function object, so it must not
    // change shared state without its own locking.
    StraightTraffic(int count, std::function<Data::MessagePtr()> make) : _make(std::move(make))
    {
        for (int i = 0; i < count; ++i) _threads.emplace_back([this] { send(); });
    }
    // Covers a test that leaves early through a failed assertion: destroying a thread that is
    // still joinable would end the whole process.
    ~StraightTraffic() { stop(); }

    // Each thread finishes the command it is in before it sees the flag, so this can wait for an
    // answer. A second call, as from the destructor after an explicit stop, finds nothing left to
    // join.
    void stop()
    {
        _stop = true;
        for (std::thread& thread : _threads)
            if (thread.joinable()) thread.join();
    }
    int answered() const { return _answered; }
    std::vector<std::string> late() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _late;
    }

private:
    // A command counts as answered with exactly one reply inside the bound; no reply and two
    // replies are both failures. Such a case is kept as text, for example "0 replies after 12000
    // ms", and the thread carries on with the next command.
    void send()
    {
        while (!_stop) {
            Data::MessagePtr m = _make();
            const auto started = std::chrono::steady_clock::now();
            System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyStraight(m);
            const std::size_t replies = collectReplies(*token).size();
            const auto took = std::chrono::steady_clock::now() - started;
            if (replies == 1 && took < kAnswerBound) {
                ++_answered;
                continue;
            }
            // Taken on the failure path alone; the counter is atomic, so the threads do not hold
            // each other up while all goes well.
            std::lock_guard<std::mutex> lock(_mutex);
            _late.push_back(
                std::to_string(replies) + " replies after " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                " ms");
        }
    }

    const std::function<Data::MessagePtr()> _make;
    std::atomic<bool> _stop{false};
    std::atomic<int> _answered{0};
    mutable std::mutex _mutex;
    std::vector<std::string> _late;
    std::vector<std::thread> _threads;
};

}  // namespace

TEST_F(PluginCommandsTest, StraightCommandsAreAnsweredThroughLogOutsLogInsAndPlugInChanges)
{
    // A plug-in that reads the profile as it starts and stops, and whose stop waits for a
    // thread of its own that reads it too; it unregisters as it stops, while the commands
    // below are in the service.
    const std::string key = lay(programPlugins(), "alpha", Laid::Native);
    writeFile("plugins/alpha/readprofile", "");
    // This file adds the stop that waits for a reading thread: if the log-out held a lock that the
    // reader needs while it waited for the stop, neither would get any further.
    writeFile("plugins/alpha/joinreader", "");
    relogin();
    ASSERT_TRUE(loaded(key));
    const std::string login = "profile=HARBOUR7&password=" + keyOf(kTyped);
    // Each step answered within the bound, with what it leaves behind.
    const struct {
        // The order matters, as each step starts from what the one before left. The log-out
        // unloads, the log-in loads again, the suspend needs a loaded plug-in, and the resume
        // clears the mark so that the next round's log-in can load it.
        const char* name;
        std::function<std::string()> step;
        bool loadedAfter;
    } steps[] = {
        {"log-out", [this] { return resultOf(ask("logoutprofile")).result; }, false},
        {"log-in", [&] { return resultOf(ask("loginprofile", login)).result; }, true},
        {"suspend", [&] { return command("suspendplugin", key).result; }, false},
        {"resume", [&] { return command("resumeplugin", key).result; }, true},
    };
    // Started once the plug-in is loaded and kept running through all 20 rounds of four steps, so
    // that 80 changes happen under traffic.
    StraightTraffic traffic(20, [] { return request("getauthenticationinfo"); });
    for (int round = 0; round < 20; ++round) {
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(s.name) + " in round " + std::to_string(round));
            const auto started = std::chrono::steady_clock::now();
            // An assertion, not an expectation: after a failed step the remaining ones would start
            // from the wrong state.
            ASSERT_EQ("1", s.step());
            EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerBound);
            EXPECT_EQ(s.loadedAfter, loaded(key));
        }
    }
    // Stopped before the results are read, so that commands still on their way are counted too.
    traffic.stop();
    EXPECT_EQ(std::vector<std::string>(), traffic.late());
    // Without this the test would also pass if no command had been sent at all.
    EXPECT_LT(0, traffic.answered());
}

/// A storage event from a sender with that source and role, handled before the next command's
/// answer comes back.
class StorageEventTest : public PluginCommandsTest {
protected:
    // With `fields` false the event is malformed: the available figure is a number instead of a
    // string and the used figure is absent.
    void post(const std::string& operation, int source, int role, bool fields = true)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("UserManager", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                                    static_cast<Data::AuthKey::AuthRole>(role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL));
        if (fields) {
            (*m)["PLUGADMIN"]["INTERNALDISKAVAILABLE"] = std::string("10");
            (*m)["PLUGADMIN"]["INTERNALDISKUSED"] = std::string("9");
        } else {
            (*m)["PLUGADMIN"]["INTERNALDISKAVAILABLE"] = 10;
        }
        Orvane::Dispatcher()->postMessage(m);
        ask("getorvanenewsupdate");  // answered after the event
    }
};

TEST_F(StorageEventTest, DiskFullStopsUnloadsAndSuspendsTheApplications)
{
    const std::string alpha = lay(programPlugins(), "alpha", Laid::Native);
    const std::string pages = lay(programPlugins(), "pages", Laid::Web);
    relogin();
    ASSERT_EQ((std::vector<std::string>{alpha, pages}), registered());

    // One event has the right role but the wrong source, the other the right source but too low a
    // role; both must be refused, so neither value is enough without the other.
    post("PLUG_DISKFULL", 70, 100);
    post("PLUG_DISKFULL", 100, 30);
    EXPECT_EQ((std::vector<std::string>{alpha, pages}), registered());
    EXPECT_TRUE(logged(userLog, "USM: Authentication Failed for OnPlugDiskFull"));
    // The sender is accepted this time, but the malformed figures make the handler log an error
    // before it has suspended anything.
    post("PLUG_DISKFULL", 100, 100, false);
    EXPECT_TRUE(logged(userLog, "Error Suspending plugin "));
    EXPECT_EQ((std::vector<std::string>{alpha, pages}), registered());

    post("PLUG_DISKFULL", 100, 100);
    // The figures are used over available, here 9 and 10 as posted.
    EXPECT_TRUE(logged(userLog, "---------DISK FULL: 9/10: Disabling Orvane Plugins ----------- "));
    EXPECT_TRUE(registered().empty());
    EXPECT_TRUE(marked("plugins/alpha"));
    EXPECT_TRUE(marked("plugins/pages"));
    EXPECT_TRUE(logged(userLog, "Suspended plugin: " + alpha));
    EXPECT_TRUE(hasActivity("3/1 Disk Full, Disabling Orvane Apps"));

    // With nothing loaded: the line only.
    const std::size_t before = activities().size();
    post("PLUG_DISKFULL", 100, 100);
    EXPECT_EQ(before, activities().size());
}

TEST_F(StorageEventTest, UserDataUnavailableMarksAndRestartsForANativePlugin)
{
    // The restart starts the program folder's launcher: here a recorder.
    writeFile("launcher", "#!/bin/sh\necho started > \"$(dirname \"$0\")/launched\"\n");
    // The script was written as a plain file, and without the executable bit it could not be
    // started. It writes "launched" beside itself, whatever the working directory.
    Poco::File("launcher").setExecutable(true);
    const std::string pages = lay(programPlugins(), "pages", Laid::Web);
    relogin();

    // With just a web plug-in loaded, the event marks it but neither unloads it nor asks for a
    // restart.
    post("USERDATADIRUNAVAILABLE", 100, 100);
    EXPECT_TRUE(marked("plugins/pages"));
    EXPECT_TRUE(loaded(pages));  // running until the restart
    EXPECT_FALSE(hasActivity("3/1 UserData Directory Unavailable. Please make it available and "
                             "restart "));
    EXPECT_FALSE(Poco::File("launched").exists());

    const std::string alpha = lay(programPlugins(), "alpha", Laid::Native);
    // The mark from the first half would otherwise keep "pages" from loading at the next log-in.
    Poco::File("plugins/pages/.suspendplugin").remove();
    relogin();
    ASSERT_TRUE(loaded(alpha));
    // The event from the wrong source comes first, while the absence of a mark can still prove
    // that it was ignored.
    post("USERDATADIRUNAVAILABLE", 70, 100);
    EXPECT_FALSE(marked("plugins/alpha"));
    post("USERDATADIRUNAVAILABLE", 100, 100);
    EXPECT_TRUE(marked("plugins/alpha"));
    EXPECT_TRUE(logged(userLog, "** Will Need Restart ** "));
    EXPECT_TRUE(hasActivity("3/1 UserData Directory Unavailable. Please make it available and "
                            "restart "));
    // The launcher runs as a process of its own, so its file may appear late: up to 500 waits of
    // 10 ms, about 5 seconds, ending as soon as it is there.
    for (int i = 0; i < 500 && !Poco::File("launched").exists(); ++i) ::usleep(10000);
    EXPECT_TRUE(Poco::File("launched").exists());
}

}  // namespace
