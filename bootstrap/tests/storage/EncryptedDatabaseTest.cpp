// Encrypted database files as the disk, the sqlite3 tool and the independent oracle see them.

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Orvane::Test;

namespace {

// The explicit length keeps the closing zero byte, which belongs to the file's magic; the literal
// alone would give only 15 bytes.
const std::string Header("SQLite format 3\0", 16);

// A table of `rows` rows whose texts carry a recognisable marker.
void fill(wxSQLite3Database& db, int rows, const std::string& marker)
{
    db.ExecuteUpdate("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    // One transaction holds all the inserts; without it each row would be committed by itself.
    db.Begin();
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO t(v) VALUES (?)");
    for (int i = 0; i < rows; ++i) {
        // Parameters count from 1. The 150 dots make the rows long enough for a small row count to
        // spread over several pages.
        insert.Bind(1, marker + std::to_string(i) + std::string(150, '.'));
        insert.ExecuteUpdate();
    }
    db.Commit();
}

// Returns the SQLite error code met while opening and reading the file, or 0 when both succeed.
// The query makes sure a page is really read, since SQLite itself opens files lazily and a key
// mismatch shows only in page content.
int openError(const std::string& path, const std::string& key)
{
    wxSQLite3Database db;
    try {
        db.Open(path, key);
        db.ExecuteScalar("SELECT count(*) FROM sqlite_master");
    } catch (const wxSQLite3Exception& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// Kills and reaps a child process at the end of a scope.
struct Child {
    pid_t pid;
    ~Child() { stop(); }
    void stop()
    {
        // Only a real child may be signalled: fork gives 0 in the child and -1 on failure, and
        // kill treats those as a whole process group and as every process it may reach. Setting
        // pid to -1 afterwards makes a second stop, such as the destructor's, do nothing.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// In the child: changes every row and adds many in one transaction with a small cache, so that
// changed pages reach the file before the commit; then reports and waits to be killed.
[[noreturn]] void writeAndWait(const std::string& path, int reportFd)
{
    try {
        wxSQLite3Database db;
        db.Open(path, "secret");
        // Ten pages cannot hold the changes below, so SQLite has to spill dirty pages into the
        // file, and for that it must first write the old page images to the journal.
        db.ExecuteUpdate("PRAGMA cache_size = 10");
        db.Begin();
        db.ExecuteUpdate("UPDATE t SET v = 'uncommitted' || id");
        db.ExecuteUpdate(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO t(v) SELECT 'uncommitted' || hex(randomblob(150)) FROM n");
        // The byte goes out only after both statements have run, so the parent never looks too
        // early. _exit ends the child without running the test framework's exit code a second
        // time.
        if (::write(reportFd, "R", 1) != 1) ::_exit(3);
        for (;;) ::pause();  // the connection stays open with its transaction
    } catch (...) {
        ::_exit(2);
    }
}

}  // namespace

TEST(EncryptedDatabase, EmptyKeyMakesAnOrdinaryFile)
{
    TempDir dir;
    const std::string path = dir.file("plain.db");
    {
        wxSQLite3Database db;
        db.Open(path, "");
        EXPECT_FALSE(db.IsEncrypted());
        fill(db, 50, "plain-row-");
    }
    EXPECT_EQ(readFile(path).substr(0, 16), Header);
    EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT count(*) FROM t;"), "ok\n50\n");
}

TEST(EncryptedDatabase, FileIsCipherThatTheOracleDecrypts)
{
    // Two page sizes show that the codec follows the database's page size and is not tied to 4096.
    for (int pageSize : {4096, 1024}) {
        SCOPED_TRACE(pageSize);
        TempDir dir;
        const std::string path = dir.file("secret.db");
        {
            wxSQLite3Database db;
            db.Open(path, "secret");
            EXPECT_TRUE(db.IsEncrypted());
            // SQLite takes a new page size only while the database is still empty, so this has to
            // come before fill.
            db.ExecuteUpdate("PRAGMA page_size = " + std::to_string(pageSize));
            fill(db, 120, "visible-marker-");
            db.ExecuteUpdate("CREATE INDEX tv ON t(v)");
        }
        const std::string bytes = readFile(path);
        // Table and index each store the 120 texts of some 167 bytes, about 20 KB apiece. Together
        // that is about 40 KB, above the 32768 bytes of eight 4096-byte pages, so the searches
        // below cover a good number of pages.
        ASSERT_GT(bytes.size(), 8u * pageSize);
        EXPECT_EQ(bytes.size() % pageSize, 0u);
        EXPECT_EQ(bytes.find("SQLite format"), std::string::npos);
        EXPECT_EQ(bytes.find("visible-marker"), std::string::npos);
        EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

        const std::string plain = decryptWithOracle(path, "secret", dir.file("plain.db"));
        ASSERT_FALSE(plain.empty());
        // min over the LIKE results is 1 only if every row matches, so a single damaged text would
        // turn it into 0.
        EXPECT_EQ(sqliteTool(plain, "PRAGMA integrity_check; PRAGMA page_size; SELECT count(*), "
                                    "min(v LIKE 'visible-marker-%') FROM t;"),
                  "ok\n" + std::to_string(pageSize) + "\n120|1\n");

        // Reading it back through the codec, with a cold cache.
        wxSQLite3Database db;
        db.Open(path, "secret");
        // Rows are numbered 0 to 119. Those starting with 1 are 1, 10 to 19 and 100 to 119, which
        // makes 1 + 10 + 20 = 31.
        EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM t WHERE v LIKE 'visible-marker-1%'"), 31);
        wxSQLite3ResultSet check = db.ExecuteQuery("PRAGMA integrity_check");
        EXPECT_EQ(check.GetAsString(0), "ok");
    }
}

TEST(EncryptedDatabase, WrongKeyIsRefusedWithCode26)
{
    TempDir dir;
    const std::string keyed = dir.file("keyed.db");
    const std::string plain = dir.file("plain.db");
    {
        wxSQLite3Database db;
        db.Open(keyed, "right");
        fill(db, 10, "r");
        db.Close();
        db.Open(plain, "");
        fill(db, 10, "r");
    }
    // Taken before the refused attempts, to show afterwards that none of them changed a byte.
    const std::string before = readFile(keyed);
    EXPECT_EQ(openError(keyed, "wrong"), 26);
    EXPECT_EQ(openError(keyed, std::string(40, 'x')), 26);
    EXPECT_EQ(openError(plain, "any"), 26) << "a plain file opened with a key";
    EXPECT_EQ(openError(keyed, ""), 26) << "an encrypted file opened without key";
    EXPECT_EQ(openError(dir.file("new.db"), "any"), 0) << "a new file takes any key";
    EXPECT_EQ(openError(keyed, "right"), 0);
    EXPECT_EQ(readFile(keyed), before);

    wxSQLite3Database db;
    try {
        // Open itself must throw here, without waiting for a first query.
        db.Open(keyed, "wrong");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetMessage(), "SQLITE_NOTADB[]: file is encrypted or is not a database");
        EXPECT_EQ(e.GetExtendedErrorCode(), 26);
    }
    // A failed open leaves the object closed and without a key, not half open.
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.IsEncrypted());
}

TEST(EncryptedDatabase, TemporaryDataStaysInMemoryAndWalIsRefused)
{
    TempDir dir;
    wxSQLite3Database db;
    db.Open(dir.file("t.db"), "secret");
    fill(db, 5, "x");
    // 2 is SQLite's value for MEMORY: temporary tables and sorts do not go to files.
    EXPECT_EQ(db.ExecuteScalar("PRAGMA temp_store"), 2);
    wxSQLite3ResultSet mode = db.ExecuteQuery("PRAGMA journal_mode = WAL");
    EXPECT_EQ(mode.GetAsString(0), "delete");
    mode.Finalize();
    EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM t"), 5);
}

TEST(EncryptedDatabase, KilledWriterIsRolledBackUnderTheKeyOnly)
{
    TempDir dir;
    const std::string path = dir.file("crash.db");
    const std::string journal = path + "-journal";
    {
        wxSQLite3Database db;
        db.Open(path, "secret");
        fill(db, 300, "committed-row-");
    }
    const std::string committed = readFile(path);

    // The pipe lets the parent wait for the moment when the child's transaction is open and its
    // pages are written. The connection above is closed by now, as an SQLite connection must not
    // be carried across a fork.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    Child child{::fork()};
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) writeAndWait(path, report[1]);
    ::close(report[1]);
    char ready = 0;
    // Blocks until the child reports. As the parent has closed its own write end, a child that
    // dies early makes read return 0 instead of hanging the test.
    ASSERT_EQ(::read(report[0], &ready, 1), 1) << "the writer failed";
    ::close(report[0]);
    // Without spilled pages there would be nothing to roll back and the checks below would prove
    // nothing. Comparing inside ASSERT_TRUE keeps a failure from printing both files.
    ASSERT_TRUE(readFile(path) != committed) << "changed pages must have reached the file";
    // SIGKILL leaves SQLite no chance to roll back or to delete the journal. Waiting for the child
    // also ensures that its locks are gone and the files stand still before they are read.
    child.stop();

    const std::string crashed = readFile(path);
    const std::string hotJournal = readFile(journal);
    ASSERT_FALSE(hotJournal.empty());
    EXPECT_EQ(hotJournal.find("committed-row-"), std::string::npos)
        << "page images in the journal are encrypted";
    EXPECT_EQ(crashed.find("uncommitted"), std::string::npos);

    // A wrong key, or none, must not play the journal back.
    EXPECT_EQ(openError(path, "wrong"), 26);
    EXPECT_EQ(openError(path, ""), 26);
    EXPECT_EQ(readFile(path), crashed);
    EXPECT_EQ(readFile(journal), hotJournal);

    {
        wxSQLite3Database db;
        db.Open(path, "secret");
        // The first read under the right key rolls the journal back. Had the child's work
        // survived, there would be 300 + 3000 = 3300 rows, none of them starting with
        // "committed-row-".
        EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM t"), 300);
        EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM t WHERE v LIKE 'committed-row-%'"), 300);
        wxSQLite3ResultSet check = db.ExecuteQuery("PRAGMA integrity_check");
        EXPECT_EQ(check.GetAsString(0), "ok");
    }
    const std::string plain = decryptWithOracle(path, "secret", dir.file("plain.db"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(sqliteTool(plain, "PRAGMA integrity_check; SELECT count(*) FROM t;"), "ok\n300\n");
}
