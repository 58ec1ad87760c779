// Password change and reset, what a wrong password does to the database on disk, and which
// secrets the logs never see.

#include "ProfileTestSupport.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The manager is given the digest of the typed password, not its text; resetPassword is the
// exception and takes the plain text.
const std::string kPasswordKey = keyOf("alice password");
const std::string kHint = "my cat";

// The loggers whose lines are checked for secrets, tapped before any dispatcher thread logs.
const std::vector<std::string> kLoggers = {"",           "UserManager",          "MessageUtil",
                                           "Dispatcher", "EventNotifierService", "Variant"};
// The lambda runs during static initialisation, before main, and after kLoggers, because objects
// of one file are initialised in the order they are defined. Moving it above the list would tap
// nothing reliably.
const bool kTapped = [] {
    for (const std::string& name : kLoggers) CapturedLog::tap(name);
    return true;
}();

class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layOutProfile(root, {"alice", kPasswordKey, "Alice", kHint, "alice@x.org"});
        std::string message;
        ASSERT_TRUE(profiles().loginProfile("alice", kPasswordKey, root.path(), true, message))
            << message;
        // The question is stored as plain text but the answer as its digest, so a check against a
        // new key has to hash the first and can compare the second directly.
        profiles().getConfigDB()->setConfigValue("PROFILE", "SECRETQN", "pet?");
        profiles().getConfigDB()->setConfigValue("PROFILE", "SECRETANS", keyOf("rex"));
    }

    Data::ProfileManager& profiles() { return owner.profiles; }

    /// Whether `key` opens the profile's database (checked by a fresh manager).
    bool opensWith(const std::string& key)
    {
        return profiles().authenticateProfile("alice", key, root.path());
    }

    // Declared before the owner so that it is destroyed after it: the manager lets go of its
    // database while the directory still exists.
    DataRoot root;
    TestOwner owner;
};

TEST_F(PasswordTest, ChangeReKeysAndAnnounces)
{
    // Both recorders have to exist before the change, or the messages it posts would be missed.
    Recorder events("EventNotifierService");
    Recorder sync("sync");
    const std::string newKey = keyOf("new password");
    // A wrong old key is refused. The counts of one further down cover this call too, so they also
    // show that a refusal announces nothing.
    EXPECT_FALSE(profiles().updatePassword(keyOf("not the old one"), newKey));
    ASSERT_TRUE(profiles().updatePassword(kPasswordKey, newKey));
    EXPECT_TRUE(opensWith(newKey));
    EXPECT_FALSE(opensWith(kPasswordKey));
    EXPECT_TRUE(profiles().authenticateCurrentProfile("alice", newKey));
    // "LVAL" holds the base64 text of the key; decoding it with the system tool checks the stored
    // form without the library's own decoder.
    EXPECT_EQ(newKey, runTool("base64", {"-d"}, root.ini("PROFILE", "LVAL") + "\n").out);

    const auto changed = eventsNamed(events, "BOOT_PROFILE_PASSWORD_CHANGED");
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(identityOf("alice").toString(), (*changed[0])["PROFILE"]["PEERID"].getString());
    const auto infos = sync.messages();
    // Where the event is checked for the peer's identity, the "sync" message is checked for the
    // new key itself, which its receiver gets in full.
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ("profileinfo", infos[0]->getOperation());
    EXPECT_EQ("alice", (*infos[0])["profile"]["name"].getString());
    EXPECT_EQ(newKey, (*infos[0])["profile"]["password"].getString());
    EXPECT_EQ(100, infos[0]->getAuthKey().authSource());
    EXPECT_EQ(100, infos[0]->getAuthKey().authRole());
    EXPECT_EQ(100, infos[0]->getAuthKey().authLocation());
}

TEST_F(PasswordTest, ChangeRefusesPasswordsDerivedFromTheSecrets)
{
    Recorder events("EventNotifierService");
    // In turn: the digest of the hint, the digest of the question, the stored answer and an empty
    // key. The manager sees only digests, so "my cat" as a new password can be recognised only by
    // hashing the hint and comparing.
    for (const std::string& refused : {keyOf(kHint), keyOf("pet?"), keyOf("rex"), std::string()}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(profiles().updatePassword(kPasswordKey, refused));
        // Asked in every round, so that a candidate wrongly accepted is reported under its own
        // trace and not by a later one.
        EXPECT_TRUE(profiles().authenticateCurrentProfile("alice", kPasswordKey));
    }
    // The loop asked the running session; this asks the database file, which must still have its
    // first key.
    EXPECT_TRUE(opensWith(kPasswordKey));
    EXPECT_TRUE(eventsNamed(events, "BOOT_PROFILE_PASSWORD_CHANGED").empty());
}

TEST_F(PasswordTest, ResetKeysWithTheDigestAndClearsTheSecrets)
{
    Recorder events("EventNotifierService");
    // An empty text is refused before anything changes, so the old key still opens the database.
    EXPECT_FALSE(profiles().resetPassword(""));
    EXPECT_TRUE(opensWith(kPasswordKey));

    const std::string plain = "3f2a9c1b-7d";
    ASSERT_TRUE(profiles().resetPassword(plain));
    // Ties keyOf to an independent SHA-1 of the plain text, 40 hex digits, so the checks below
    // really show that the reset keys the database with that digest.
    EXPECT_EQ(runTool("sha1sum", {}, plain).out.substr(0, 40), keyOf(plain));
    EXPECT_TRUE(opensWith(keyOf(plain)));
    EXPECT_FALSE(opensWith(kPasswordKey));
    // The fallback passed is "x", so an empty result cannot be the fallback: the question and the
    // answer read as empty after the reset.
    EXPECT_EQ("", profiles().getConfigDB()->getConfigValue("PROFILE", "SECRETQN", "x"));
    EXPECT_EQ("", profiles().getConfigDB()->getConfigValue("PROFILE", "SECRETANS", "x"));
    EXPECT_EQ(1u, eventsNamed(events, "BOOT_PROFILE_PASSWORD_CHANGED").size());
    // The remembered login follows the new key.
    EXPECT_EQ(keyOf(plain), runTool("base64", {"-d"}, root.ini("PROFILE", "LVAL") + "\n").out);

    // A full logout and login shows that the digest works as an ordinary login key and not only
    // within the session that made the reset.
    profiles().logoutProfile();
    std::string message;
    EXPECT_TRUE(profiles().loginProfile("alice", keyOf(plain), root.path(), false, message))
        << message;
    EXPECT_FALSE(profiles().resetPassword(""));
    profiles().logoutProfile();
    // Nobody is logged in here, and the refused call must leave the key on disk as it was.
    EXPECT_FALSE(profiles().resetPassword("abcdefgh-12"));
    EXPECT_TRUE(opensWith(keyOf(plain)));
}

TEST_F(PasswordTest, NoLogCarriesASecret)
{
    ASSERT_TRUE(kTapped);
    std::vector<std::unique_ptr<CapturedLog>> logs;
    // One capture for each tapped logger, opened before the first change so that the whole
    // sequence below is covered.
    for (const std::string& name : kLoggers) logs.emplace_back(new CapturedLog(name));
    Recorder events("EventNotifierService");
    Recorder sync("sync");
    const std::string newKey = keyOf("second password");
    const std::string plain = "0badc0de-42";
    ASSERT_TRUE(profiles().updatePassword(kPasswordKey, newKey));
    ASSERT_TRUE(profiles().resetPassword(plain));
    profiles().logoutProfile();
    std::string message;
    // Fails on purpose, with the key that is no longer valid. The database's complaint gives the
    // scan something to read, and as the old key is among the secrets, a line quoting the
    // attempted key would be caught.
    EXPECT_FALSE(profiles().loginProfile("alice", kPasswordKey, root.path(), true, message));
    EXPECT_TRUE(profiles().loginProfile("alice", keyOf(plain), root.path(), true, message));
    profiles().sendProfileInfo();
    profiles().logoutProfile();
    // Has to come before the logs are read: lines written while the messages are being delivered
    // would otherwise escape the scan.
    events.messages();  // every posted message delivered
    sync.messages();

    std::vector<std::string> secrets;
    // Each of the three keys is searched for in two forms, as it is and in base64; with the plain
    // reset text that makes 3 * 2 + 1 = 7 strings.
    for (const std::string& key : {kPasswordKey, newKey, keyOf(plain)}) {
        std::string encoded;
        Data::RawData::encode64(encoded, reinterpret_cast<const unsigned char*>(key.data()),
                                static_cast<Poco::UInt32>(key.size()));
        secrets.push_back(key);
        secrets.push_back(encoded);  // as "LVAL" holds it
    }
    secrets.push_back(plain);
    std::size_t lines = 0;
    for (const auto& log : logs) {
        for (const CapturedLog::Line& line : log->lines()) {
            ++lines;
            for (const std::string& secret : secrets) {
                EXPECT_EQ(std::string::npos, line.text.find(secret)) << line.text;
            }
        }
    }
    EXPECT_GT(lines, 0u);  // the capture works: the failed login logged the database's error
}

// Kills and reaps a child process at the end of a scope.
struct Child {
    // Above 0 only in the parent while there is a child to end. fork gives 0 in the child, and
    // stop() leaves -1 behind.
    pid_t pid;
    ~Child() { stop(); }
    // The kill has to precede the wait, because the child pauses for ever and waitpid would never
    // return. SIGKILL cannot be caught, so the child gets no chance to roll back or close its
    // database, just as in a crash. May be called again: the destructor then finds -1 and does
    // nothing.
    void stop()
    {
        // The guard matters: kill with 0 would signal the whole process group of the test, and
        // with -1 every process it may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// In the child: rewrites the profile's values and adds many rows in one transaction with a
// small cache, so that changed pages reach the file before the commit; reports, then waits
// to be killed.
[[noreturn]] void writeAndWait(const std::string& path, const std::string& key, int reportFd)
{
    // No exception may leave this function, or the child would go on running the parent's test
    // code. _exit also skips the exit handlers and static destructors copied from the parent.
    try {
        wxSQLite3Database db;
        db.Open(path, key);
        db.ExecuteUpdate("PRAGMA cache_size = 10");
        db.Begin();
        // Overwrites every configuration value, so that any of them read later tells whether the
        // transaction was rolled back.
        db.ExecuteUpdate("UPDATE CONFIG SET VALUE = 'uncommitted'");
        // 3000 rows with 300 hex digits each (150 random bytes) come to about 900,000 characters,
        // far more than ten pages of cache hold at the usual page sizes, so SQLite has to write
        // changed pages to the file early.
        db.ExecuteUpdate(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO ACTIVITY(DATE, LEVEL, SOURCE, MESSAGE) "
            "SELECT '2020-01-01 00:00:00', 2, 8, hex(randomblob(150)) FROM n");
        // Sent only after both statements have run, so the parent knows that the transaction is
        // open and uncommitted when it reads the byte.
        if (::write(reportFd, "R", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    } catch (...) {
        ::_exit(2);
    }
}

// A crash in mid-transaction leaves a journal that the next proper opening must roll back. The
// order here is essential: make the crash, copy both files, try the wrong key, compare, and only
// then use the right key, which changes the files.
TEST(ProfileDatabaseOnDisk, AWrongPasswordLeavesACrashedDatabaseAsItIs)
{
    DataRoot root;
    layOutProfile(root, {"alice", kPasswordKey, "Alice", kHint, "alice@x.org"});
    const std::string path = root.database("alice");
    const std::string journal = path + "-journal";
    {
        // The inner scope closes this connection before the fork; an SQLite connection must not be
        // carried into a child process.
        Misc::ConfigDb db;
        ASSERT_TRUE(db.openDB(path, kPasswordKey));
        for (int i = 0; i < 200; ++i) {
            db.activityAdd(Data::ActivityPtr(new Data::Activity(Data::Activity::LEVEL_INFO,
                                                                Data::Activity::SOURCE_LOGIN,
                                                                "committed " + std::to_string(i))));
        }
    }

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    Child child{::fork()};
    ASSERT_GE(child.pid, 0);
    // Only the child enters this call, and it never returns from it.
    if (child.pid == 0) writeAndWait(path, kPasswordKey, report[1]);
    ::close(report[1]);
    char ready = 0;
    // The parent has closed its own copy of the write end, so a child that dies early makes read
    // return 0 at once instead of blocking for ever.
    ASSERT_EQ(::read(report[0], &ready, 1), 1) << "the writer failed";
    ::close(report[0]);
    child.stop();
    // Without a journal there would be nothing to roll back and the comparisons below would prove
    // nothing.
    ASSERT_TRUE(Poco::File(journal).exists());
    const std::string crashedCopy = root.path() + "/crashed.db";
    const std::string journalCopy = root.path() + "/crashed.db-journal-copy";
    Poco::File(path).copyTo(crashedCopy);
    Poco::File(journal).copyTo(journalCopy);

    TestOwner owner;
    std::string message;
    EXPECT_FALSE(owner.profiles.authenticateProfile("alice", keyOf("wrong"), root.path()));
    EXPECT_FALSE(owner.profiles.loginProfile("alice", keyOf("wrong"), root.path(), false, message));
    EXPECT_EQ("Invalid Password. Password is Case Sensitive.", message);
    // cmp exits with 0 only when the files are equal byte for byte, so neither failed attempt has
    // touched the database or used up its journal.
    EXPECT_EQ(0, runTool("cmp", {path, crashedCopy}).exitCode);
    EXPECT_EQ(0, runTool("cmp", {journal, journalCopy}).exitCode);

    // The right key lets SQLite roll the journal back on opening; the reads below look for the
    // state before the crashed transaction.
    ASSERT_TRUE(owner.profiles.loginProfile("alice", kPasswordKey, root.path(), false, message))
        << message;
    Misc::ConfigDb& db = *owner.profiles.getConfigDB();
    // Would read "uncommitted" if the child's update had survived.
    EXPECT_EQ(identityOf("alice").toString(), db.getConfigValue("PROFILE", "PEERID", ""));
    std::vector<Data::ActivityPtr> activities;
    ASSERT_TRUE(db.activityCollectionGet(activities));
    // None of the child's 3000 rows may show up in this count.
    EXPECT_EQ(201u, activities.size());  // the 200 committed ones and the login
    owner.profiles.logoutProfile();

    wxSQLite3Database check;
    check.Open(path, kPasswordKey);
    wxSQLite3ResultSet result = check.ExecuteQuery("PRAGMA integrity_check");
    EXPECT_EQ("ok", result.GetAsString(0));
}

}  // namespace
