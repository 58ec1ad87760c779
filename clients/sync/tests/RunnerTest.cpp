/*
 * Exercises FSAppRunner with its home, data and icon directories in temporary places, from the
 * first run's folder setup through identity and configuration to starting and stopping. Several
 * tests build a second runner on the same data directory to see what survives the first. The
 * configuration tests write through setConfig() and read back through getConfig() and straight
 * from the database file. The last tests need the shared fake server, since a configured client
 * really runs and connects to it.
 */
#include "clients/sync/FSAppRunner.h"
#include "SyncFakeServer.h"
#include "SyncTestSupport.h"

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using Orvane::Sync::FSAppRunner;
using Orvane::SyncConfigList;

class RunnerTest : public ::testing::Test {
protected:
    // The variables must be set before a test builds a runner, because the sync folder and the
    // desktop link are looked for under this home.
    RunnerTest()
    {
        env.set("HOME", home.path());
        env.set("XDG_CONFIG_HOME", home.file("config"));
        Poco::File(data.path()).createDirectories();
    }

    std::string syncFolder() const { return home.file("Documents/OrvaneSync"); }
    std::string desktopLink() const { return home.file("Desktop/OrvaneSync"); }
    // Queries the database file directly, so a check does not rest on what the runner reports
    // about itself.
    std::string sqlite(const std::string& sql) const
    {
        return Orvane::SyncTest::sqlite(data.file("syncclient.db"), sql);
    }
    static bool isLink(const std::string& path)
    {
        // lstat looks at the link itself; stat would follow it and report the folder behind it.
        struct stat facts;
        return ::lstat(path.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode);
    }

    Orvane::Test::TempDir home;
    Orvane::Test::TempDir data;
    Orvane::Test::TempDir icons;
    // Members are destroyed in reverse order, so this goes before the directories its variables
    // point to.
    Orvane::Test::ScopedEnv env;
};

TEST_F(RunnerTest, FriendlyNamesKeepTheHostNamesAsciiLettersAndDigits)
{
    // The fallback name varies, so it is matched by pattern: one of these words followed by 3 to
    // 30 digits.
    const std::regex constellation(
        "(andromeda|antlia|aquila|ara|auriga|bootes|caelum|canis|carina|cassiopeia|centaurus|"
        "draco|lyra|orion|pavo|pegasus)[0-9]{3,30}");
    struct Case {
        const char* node;
        const char* expected;  ///< nullptr: a constellation name and digits
    };
    // "ws-01.lab" loses its dash and dot and gives "ws01lab". The two UTF-8 bytes of the accented
    // letter are dropped, which leaves "hst". In the last three cases no letter or digit remains,
    // so a name has to be made up.
    for (const Case& c : std::vector<Case>{{"ws-01.lab", "ws01lab"},
                                           {"h\xC3\xB6st", "hst"},
                                           {"--..", nullptr},
                                           {"\xC3\xA9\xC3\xA9", nullptr},
                                           {"", nullptr}}) {
        const std::string name = FSAppRunner::friendlyNameFor(c.node);
        if (c.expected) {
            EXPECT_EQ(c.expected, name) << c.node;
        } else {
            EXPECT_TRUE(std::regex_match(name, constellation)) << c.node << " gave " << name;
        }
    }
}

TEST_F(RunnerTest, TheFirstRunPreparesTheSyncFolderAndTheDesktopLink)
{
    Poco::File(home.file("Desktop")).createDirectories();
    // The runner gets this directory as its icon source, and the icon is expected to turn up in
    // the sync folder.
    Orvane::Test::writeFile(icons.file("sync.ico"), "icon");
    {
        // The block ends this runner before its files are checked and before a second one opens
        // the same data directory.
        FSAppRunner runner(icons.path(), data.path(), true);
        EXPECT_EQ(syncFolder(), runner.getSyncPath());
    }
    EXPECT_EQ("[.ShellClassInfo]\nIconFile=sync.ico\nIconIndex=0\nInfoTip=Orvane Sync Folder. "
              "Contents of this folder will be synced with your Orvane Sync Server.\n",
              Orvane::Test::readFile(syncFolder() + "/desktop.ini"));
    EXPECT_EQ("icon", Orvane::Test::readFile(syncFolder() + "/sync.ico"));
    ASSERT_TRUE(isLink(desktopLink()));
    // readlink prints a newline after the target, and cutting the output to the folder's length
    // removes it.
    EXPECT_EQ(
        syncFolder(),
        Poco::File(desktopLink()).path() == desktopLink()
            ? Orvane::Test::runTool("readlink", {desktopLink()}).out.substr(0, syncFolder().size())
            : std::string());

    // Later runs write nothing: a removed link and a changed desktop.ini stay as they are.
    Poco::File(desktopLink()).remove();
    Orvane::Test::writeFile(syncFolder() + "/desktop.ini", "mine");
    // Uses the same home and data directory, so it finds the folder already prepared by the first
    // runner.
    FSAppRunner again(icons.path(), data.path(), true);
    EXPECT_EQ("mine", Orvane::Test::readFile(syncFolder() + "/desktop.ini"));
    EXPECT_FALSE(isLink(desktopLink()));
}

TEST_F(RunnerTest, TheDesktopLinkIsMadeOnlyBesideNothingOfItsName)
{
    // No desktop folder: no link, and no desktop folder made.
    {
        FSAppRunner runner("", data.path(), true);
    }
    EXPECT_FALSE(Poco::File(home.file("Desktop")).exists());

    // As the test above shows, a run that finds desktop.ini writes nothing. It is removed here so
    // that the next runner prepares the folder again and comes to the link.
    Poco::File(syncFolder() + "/desktop.ini").remove();
    Poco::File(home.file("Desktop")).createDirectories();
    // An ordinary file now holds the link's name, and it must keep its contents.
    Orvane::Test::writeFile(desktopLink(), "a file of mine");
    {
        FSAppRunner runner("", data.path(), true);
    }
    EXPECT_EQ("a file of mine", Orvane::Test::readFile(desktopLink()));
}

TEST_F(RunnerTest, TheIdentityIsMadeOnceAndKept)
{
    std::string friendly, id;
    {
        FSAppRunner runner("", data.path(), true);
        const auto config = runner.getConfig().front();
        friendly = config.at("friendlyname");
        id = config.at("hostname");
    }
    EXPECT_FALSE(friendly.empty());
    // The host name is an identifier in UUID form, with lower-case hexadecimal groups of 8, 4, 4,
    // 4 and 12 digits.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    // A new runner on the same data directory must read both values back instead of making new
    // ones.
    FSAppRunner again("", data.path(), true);
    EXPECT_EQ(friendly, again.getConfig().front().at("friendlyname"));
    EXPECT_EQ(id, again.getConfig().front().at("hostname"));
}

TEST_F(RunnerTest, SetConfigStoresRowsAndEmptiesTheStoreOnlyForAnotherProfile)
{
    FSAppRunner runner("", data.path(), true);
    const std::string friendly = runner.getConfig().front().at("friendlyname");
    int seeded = 0;
    // Puts a file record and an activity into the store before each setConfig(), so both tables
    // have rows to lose. The counter gives the records different names, f1.txt to f4.txt.
    auto seed = [&] {
        Orvane::DataSync::DataSyncStore store;
        runner.getDatabase()->loadDataStore("me", store);
        store.addNewRecord(Orvane::SyncTest::fileRecord("f" + std::to_string(++seeded) + ".txt"));
        int count = 0;
        EXPECT_TRUE(runner.getDatabase()->saveDataStore(store, count));
        EXPECT_TRUE(runner.getDatabase()->activityAdd(
            Orvane::Sync::FSActivityPtr(new Orvane::Sync::FSActivity(2, 1, "m", "a.txt", "pc"))));
    };

    struct Case {
        const char* what;
        Orvane::SyncConfigRecord given;
        const char* kept;  ///< "1" when OBJECT and ACTIVITY keep rows, "0" when emptied
        std::string sha1;
        std::string friendlyAfter;
    };
    // Works out the expected digest with an outside tool. printf adds no newline, which would
    // change the hash, and the first 40 characters of the output are the digest without the file
    // name column.
    const std::string digest =
        Orvane::Test::runTool("sh", {"-c", "printf %s 'p&ss w0rd' | sha1sum"}).out.substr(0, 40);
    // The cases share one runner, so their order matters: the profile goes from empty to alice, to
    // alice again, then to bob. Only the last step replaces one named profile by another and
    // empties the store. The friendly name "box" stays when a later case leaves it out, while a
    // digest left out comes back empty.
    const std::vector<Case> cases = {
        {"first configuration keeps the store",
         {{"url", "http://127.0.0.1:1"}, {"profile", ""}, {"password", "p&ss w0rd"}},
         "1",
         digest,
         friendly},
        {"a profile set",
         {{"profile", "alice"}, {"sha1password", "abc"}, {"friendlyname", "box"}},
         "1",
         "abc",
         "box"},
        {"the same profile keeps the store", {{"profile", "alice"}}, "1", "", "box"},
        {"another profile empties it",
         {{"profile", "bob"}, {"remoteans", "rex"}, {"os", "ORVANE_WIN32"}},
         "0",
         "",
         "box"},
    };
    for (const Case& c : cases) {
        seed();
        runner.setConfig({c.given});
        const auto config = runner.getConfig().front();
        // The comparison prints 1 when the table has rows and 0 when it has none, whatever their
        // number.
        EXPECT_EQ(c.kept, sqlite("select count(*) > 0 from OBJECT;")) << c.what;
        EXPECT_EQ(c.kept, sqlite("select count(*) > 0 from ACTIVITY;")) << c.what;
        EXPECT_EQ(c.sha1, config.at("sha1password")) << c.what;
        // A plain password is turned into its digest; neither getConfig() nor the CONFIG table may
        // give it back.
        EXPECT_EQ("", config.at("password")) << c.what;
        EXPECT_EQ(c.friendlyAfter, config.at("friendlyname")) << c.what;
        // Values that the new configuration leaves out read back as empty and are not carried over
        // from the case before.
        EXPECT_EQ(c.given.count("profile") ? c.given.at("profile") : "", config.at("profile"));
        EXPECT_EQ(c.given.count("url") ? c.given.at("url") : "", runner.getServerURL()) << c.what;
        EXPECT_EQ(c.given.count("os") ? c.given.at("os") : "", config.at("os")) << c.what;
        EXPECT_EQ("", sqlite("select VALUE from CONFIG where NAME = 'password';")) << c.what;
    }
}

TEST_F(RunnerTest, OnlyAConfiguredClientRuns)
{
    Orvane::SyncTest::FakeSyncServer& fake = Orvane::SyncTest::sharedFakeSyncServer();
    fake.plan({});
    FSAppRunner runner("", data.path(), true);
    // start() reports success even without a configuration, so isRunning() is what tells whether
    // the client runs.
    EXPECT_TRUE(runner.start());
    EXPECT_FALSE(runner.isRunning());
    runner.setConfig({{{"url", fake.url()}, {"profile", ""}}});
    EXPECT_FALSE(runner.isRunning()) << "a url without a profile";
    // With both url and profile given, setConfig() sets the client running by itself, without
    // another start().
    runner.setConfig({{{"url", fake.url()}, {"profile", "me"}, {"sha1password", "x"}}});
    EXPECT_TRUE(runner.isRunning());
    EXPECT_TRUE(runner.stop());
    EXPECT_FALSE(runner.isRunning());
    // A stopped client keeps its configuration, so start() alone is enough to run it again.
    EXPECT_TRUE(runner.start());
    EXPECT_TRUE(runner.isRunning());
}

TEST_F(RunnerTest, CallsFromSeveralThreadsAreTakenOneAtATime)
{
    Orvane::SyncTest::FakeSyncServer& fake = Orvane::SyncTest::sharedFakeSyncServer();
    fake.plan({});
    FSAppRunner runner("", data.path(), true);
    runner.setConfig({{{"url", fake.url()}, {"profile", "me"}, {"sha1password", "x"}}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Thread 0 starts, thread 1 stops and thread 2 just asks, while all three also read the
        // state and the configuration. The results are not checked here, as they depend on the
        // order in which the calls get their turn.
        threads.emplace_back([&runner, t] {
            for (int i = 0; i < 5; ++i) {
                if (t == 0) runner.start();
                if (t == 1) runner.stop();
                runner.isRunning();
                runner.getConfig();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The last call taken from the threads may have been a stop, so this one settles the state
    // before the check.
    runner.start();
    EXPECT_TRUE(runner.isRunning());
}

}  // namespace
