/*
 * Exercises a small KEY, NAME, VALUE store kept in the SQLite file ini.db, both through
 * IniConfigManager and from outside with the sqlite3 tool, so what a read answers can be held
 * against what the file contains. A manager gets its file either from init(), which takes the
 * folder from the shared Config, or from openDB() with an explicit path. Tests that use init()
 * therefore set up the shared Config with a temporary folder first. File modes, concurrent writers
 * and a path that cannot be opened are covered as well.
 */
#include "orvane/settings/Config.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"
#include "support/FileModeSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

using Orvane::Misc::IniConfigManager;
using Orvane::Test::CapturedLog;
using Orvane::Test::TempDir;

namespace {

// The mask 07777 drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A
// failed stat gives 0, which no test here expects, so a missing file fails the comparison.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Runs the statement in a separate process, which sees only what has reached the file. The tool's
// trailing newline is kept, hence expected texts such as "0\n".
std::string sqlite(const std::string& file, const std::string& sql)
{
    Orvane::Test::ToolResult result = Orvane::Test::runTool("sqlite3", {file, sql});
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

}  // namespace

TEST(IniConfigManagerTest, WithoutAConnectionReadsGiveDefaultsAndWritesDoNothing)
{
    IniConfigManager ini;
    EXPECT_EQ("dflt", ini.getConfigValue("ORVANE", "X", "dflt"));
    EXPECT_FALSE(ini.doesConfigExist("ORVANE", "X"));
    // Neither init() nor openDB() has run, so this write is dropped and the next read still gives
    // the default.
    ini.setConfigValue("ORVANE", "X", "1");
    EXPECT_EQ("dflt", ini.getConfigValue("ORVANE", "X", "dflt"));
}

TEST(IniConfigManagerTest, InitCreatesTheTableInTheDataRoot)
{
    TempDir dir;
    // With this mask a file created with the usual 0666 would end up as 0644, so the 0600 below
    // has to come from the store itself.
    Orvane::Test::ScopedUmask umask(022);
    Orvane::Settings()->getConfig()->init(dir.path());
    IniConfigManager ini;
    ini.init();
    const std::string file = dir.file("ini.db");
    ASSERT_TRUE(Poco::File(file).exists());
    EXPECT_EQ(0600, Orvane::Test::modeOf(file)) << "it holds the remembered login";
    EXPECT_EQ("0\n", sqlite(file, "select count(*) from CONFIG;"));
    EXPECT_NE(std::string::npos, sqlite(file, ".schema CONFIG").find("PRIMARY KEY(KEY, NAME)"));
    EXPECT_EQ("none", ini.getConfigValue("Settings", "Language", "none"));
}

// "ini.db" holds the remembered login's database key: the file and the journal SQLite
// writes beside it are the user's alone, whatever the umask and however they were left.
TEST(IniConfigManagerTest, InitKeepsTheStoreAndItsJournalOwnerOnly)
{
    TempDir dir;
    Orvane::Settings()->getConfig()->init(dir.path());
    const std::string file = dir.file("ini.db");
    const std::string journal = file + "-journal";
    // A mask of 0 takes nothing away, so any looser mode asked for at creation would stay visible.
    const mode_t previous = ::umask(0);
    {
        // This manager is gone before the mode is changed, so the second one starts from a file
        // left by an earlier run.
        IniConfigManager ini;
        ini.init();
        ini.setConfigValue("PROFILE", "LVAL", "c2VjcmV0");
    }
    EXPECT_EQ(0600, modeOf(file));

    // A store and a crash's journal left readable are tightened at the next start.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    // An empty journal gives SQLite nothing to roll back, so the store's content is not touched by
    // it.
    Orvane::Test::writeFile(journal, "");
    ASSERT_EQ(0, ::chmod(journal.c_str(), 0644));
    {
        IniConfigManager ini;
        ini.init();
        EXPECT_EQ(0600, modeOf(file));
        EXPECT_EQ(0600, modeOf(journal));
        ::unlink(journal.c_str());
        // A journal made while writing takes the store's mode.
        wxSQLite3Database db;
        db.Open(file, "");
        // The update inside an open transaction makes SQLite write the journal, so its mode is
        // read before Rollback() ends the transaction.
        db.Begin();
        db.ExecuteUpdate("UPDATE CONFIG SET VALUE = 'x'");
        EXPECT_EQ(0600, modeOf(journal));
        db.Rollback();
    }
    ::umask(previous);
}

TEST(IniConfigManagerTest, ValuesRoundTripAndTheSecondWriteWins)
{
    TempDir dir;
    const std::string file = dir.file("ini.db");
    {
        IniConfigManager ini;
        ini.openDB(file, "");
        ini.setConfigValue("ORVANE", "TRACELEVEL_CHANGED", "0");
        ini.setConfigValue("ORVANE", "TRACELEVEL_CHANGED", "1");
        EXPECT_EQ("1", ini.getConfigValue("ORVANE", "TRACELEVEL_CHANGED", "0"));
        EXPECT_TRUE(ini.doesConfigExist("ORVANE", "TRACELEVEL_CHANGED"));
        EXPECT_FALSE(ini.doesConfigExist("ORVANE", "OTHER"));

        // A single quote would end an SQL literal if it were pasted in as it is, so key, name and
        // value all carry one. The sqlite3 query further down doubles the quotes to find the same
        // row.
        ini.setConfigValue("it's", "o'clock", "don't 'quote'");
        EXPECT_EQ("don't 'quote'", ini.getConfigValue("it's", "o'clock", ""));
        // A stored empty value differs from a missing one: the read gives "" and not the default.
        ini.setConfigValue("Settings", "Empty", "");
        EXPECT_EQ("", ini.getConfigValue("Settings", "Empty", "dflt"));
    }
    // One row holding "1" shows that the second write replaced the first instead of adding a row.
    EXPECT_EQ("1|1\n", sqlite(file, "select count(*), VALUE from CONFIG where "
                                    "KEY='ORVANE' and NAME='TRACELEVEL_CHANGED';"));
    EXPECT_EQ("don't 'quote'\n",
              sqlite(file, "select VALUE from CONFIG where KEY='it''s' and NAME='o''clock';"));

    // A value NULL in the file reads as the empty text; reopening keeps everything.
    sqlite(file, "insert into CONFIG values ('N', 'V', NULL);");
    IniConfigManager again;
    again.openDB(file, "");
    EXPECT_EQ("", again.getConfigValue("N", "V", "dflt"));
    EXPECT_EQ("1", again.getConfigValue("ORVANE", "TRACELEVEL_CHANGED", "0"));
}

TEST(IniConfigManagerTest, ThreadsWritingTheSameNewValueLoseNothingAndLogNothing)
{
    TempDir dir;
    const std::string file = dir.file("ini.db");
    CapturedLog log("UserManager");
    IniConfigManager ini;
    ini.openDB(file, "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // All four threads share one manager and the same 25 keys, so they race to create each row
        // and then to replace it. The 100 writes must leave 25 rows; which thread's value remains
        // is not checked.
        threads.emplace_back([&ini, t] {
            for (int i = 0; i < 25; ++i) {
                ini.setConfigValue("K" + std::to_string(i), "N", std::to_string(t));
                ini.getConfigValue("K" + std::to_string(i), "N", "");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ("25\n", sqlite(file, "select count(*) from CONFIG;"));
}

TEST(IniConfigManagerTest, AnUnusableDataRootLogsOnUserManagerAndGivesDefaults)
{
    TempDir dir;
    CapturedLog log("UserManager");
    IniConfigManager ini;
    // The parent folders do not exist, so the file cannot be opened and the first error is logged
    // here.
    ini.openDB(dir.file("missing/folder/ini.db"), "");
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);

    EXPECT_EQ("dflt", ini.getConfigValue("Settings", "Language", "dflt"));
    ASSERT_EQ(2u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[1].priority);
    EXPECT_FALSE(ini.doesConfigExist("Settings", "Language"));
    ini.setConfigValue("Settings", "Language", "english");
    // Every call on the unopened store adds one line: the open and the read made two,
    // doesConfigExist and setConfigValue make it four.
    EXPECT_EQ(4u, log.lines().size());
}
