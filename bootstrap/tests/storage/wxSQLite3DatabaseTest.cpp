/*
 * Checks the connection class and its close helpers: error codes and messages, SQL formatting,
 * updates and scalar queries, transactions, locking, and the files a connection leaves open or
 * creates. Most tests use a fixture that opens a database file with an empty CONFIG table; those
 * about closed or failing connections create their own. Error texts are compared whole through
 * failure(), so the wording of the wrapper's messages is part of what is fixed here. File effects
 * are observed from outside the connection, by counting the process's descriptors and reading file
 * modes.
 */
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"
#include "orvane/storage/wxSQLite3Table.h"
#include "orvane/storage/wxSQLite3Transaction.h"

#include "StorageTestSupport.h"
#include "support/FileModeSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

using namespace Orvane::Test;

namespace {

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("test.db");
        db.Open(path, "");
        db.ExecuteUpdate("CREATE TABLE CONFIG(ID INTEGER PRIMARY KEY, NAME TEXT, VALUE TEXT)");
    }
    TempDir dir;
    // Kept beside db because several tests need the file itself: to open a second connection on it
    // or to count the descriptors that refer to it.
    std::string path;
    wxSQLite3Database db;
};

}  // namespace

TEST(wxSQLite3Exception, MessageAndCodes)
{
    wxSQLite3Exception wrapper(WXSQLITE_ERROR, "No Database opened");
    EXPECT_EQ(wrapper.GetMessage(), "WXSQLITE_ERROR[]: No Database opened");
    // An extended code carries the primary code in its low byte: 266 = 10 + 1 * 256, so
    // GetErrorCode gives 10 while the message names the full 266.
    wxSQLite3Exception io(266, "disk");
    EXPECT_EQ(io.GetErrorCode(), 10);
    EXPECT_EQ(io.GetExtendedErrorCode(), 266);
    EXPECT_EQ(io.GetMessage(), "SQLITE_IOERR_READ[]: disk");

    // Names are looked up by the full code. 522 (10 + 2 * 256) and 3850 (10 + 15 * 256) have names
    // of their own, but 2067 (19 + 8 * 256) does not fall back to its primary code 19 and is
    // unknown. 1000 is the wrapper's own error, outside SQLite's codes.
    const std::pair<int, const char*> names[] = {{0, "SQLITE_OK"},
                                                 {1, "SQLITE_ERROR"},
                                                 {5, "SQLITE_BUSY"},
                                                 {14, "SQLITE_CANTOPEN"},
                                                 {23, "SQLITE_AUTH"},
                                                 {25, "SQLITE_RANGE"},
                                                 {26, "SQLITE_NOTADB"},
                                                 {100, "SQLITE_ROW"},
                                                 {101, "SQLITE_DONE"},
                                                 {522, "SQLITE_IOERR_SHORT_READ"},
                                                 {3850, "SQLITE_IOERR_LOCK"},
                                                 {2067, "UNKNOWN_ERROR"},
                                                 {27, "UNKNOWN_ERROR"},
                                                 {-1, "UNKNOWN_ERROR"},
                                                 {1000, "WXSQLITE_ERROR"}};
    for (const auto& n : names) EXPECT_EQ(wxSQLite3Exception::ErrorCodeAsString(n.first), n.second);
}

TEST(wxSQLite3StatementBuffer, FormatsWithSqliteQuoting)
{
    wxSQLite3StatementBuffer buffer;
    EXPECT_EQ(static_cast<const char*>(buffer), nullptr);
    // %q doubles the quotes inside a text but does not add the surrounding ones, so the format
    // string has to supply them.
    buffer.Format("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');", 3,
                  "it's", "ok");
    EXPECT_STREQ(buffer,
                 "INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (3, 'it''s', 'ok');");
    // %Q adds the quotes itself and turns a null pointer into the bare word NULL, while %s copies
    // the text unescaped. Formatting again replaces the former content. The cast gives the
    // variadic call a real char pointer.
    buffer.Format("%Q|%Q|%lld|%s", "a'b", static_cast<const char*>(nullptr), 1LL << 40, "raw'");
    EXPECT_STREQ(buffer, "'a''b'|NULL|1099511627776|raw'");
    buffer.Clear();
    EXPECT_EQ(static_cast<const char*>(buffer), nullptr);
}

TEST(wxSQLite3Database, ClosedConnectionRefusesWork)
{
    wxSQLite3Database db;
    EXPECT_FALSE(db.IsOpen());
    // All calls below must fail with this one text, so the check for an open connection comes
    // before any use of their arguments.
    const std::string closed = "WXSQLITE_ERROR[]: No Database opened";
    EXPECT_EQ(failure([&] { db.ExecuteUpdate("SELECT 1"); }), closed);
    EXPECT_EQ(failure([&] { db.ExecuteQuery("SELECT 1"); }), closed);
    EXPECT_EQ(failure([&] { db.PrepareStatement("SELECT 1"); }), closed);
    EXPECT_EQ(failure([&] { db.GetTable("SELECT 1"); }), closed);
    EXPECT_EQ(failure([&] { db.TableExists("x"); }), closed);
    EXPECT_EQ(failure([&] { db.Begin(); }), closed);
    EXPECT_EQ(failure([&] { db.GetLastRowId(); }), closed);
    EXPECT_EQ(failure([&] { db.ReKey("k"); }), closed);
    EXPECT_EQ(failure([&] { db.SetBusyTimeout(5); }), closed);
    // Closing a connection that was never opened must do nothing; an exception here would fail the
    // test.
    db.Close();
    EXPECT_EQ(wxSQLite3Database::GetVersion(), sqlite3_libversion());
}

TEST(wxSQLite3Database, OpenInMissingFolderFailsClosed)
{
    TempDir dir;
    wxSQLite3Database db;
    try {
        // SQLite creates a missing file but not a missing folder, so this open fails with 14,
        // SQLITE_CANTOPEN.
        db.Open(dir.file("missing/x.db"), "");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), 14);
        EXPECT_EQ(e.GetMessage(), "SQLITE_CANTOPEN[]: unable to open database file");
    }
    // After a failed open the object must count as closed, not as holding a half-opened handle.
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(DatabaseTest, UpdatesQueriesAndScalars)
{
    // The return value is the number of changed rows. The ids are given out as 1, 2 and 3, which
    // the last row id confirms.
    EXPECT_EQ(db.ExecuteUpdate(
                  "INSERT INTO CONFIG(NAME, VALUE) VALUES ('a', '1'), ('b', '2'), ('c', NULL)"),
              3);
    EXPECT_EQ(db.GetLastRowId(), 3);
    // Two rows match, 'b' and 'c'. The NULL in VALUE plays no part, since the filter looks at
    // NAME.
    EXPECT_EQ(db.ExecuteUpdate(std::string("UPDATE CONFIG SET VALUE = 'x' WHERE NAME <> 'a'")), 2);
    EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM CONFIG"), 3);
    EXPECT_EQ(db.ExecuteScalar("SELECT ' -12abc'"), -12) << "converted as atoi";
    // A NULL value reads as 0, whereas a query without any row is an error. Callers can tell "no
    // row" from zero, but not NULL from zero.
    EXPECT_EQ(db.ExecuteScalar("SELECT NULL"), 0);
    EXPECT_EQ(failure([&] { db.ExecuteScalar("SELECT 1 FROM CONFIG WHERE 0"); }),
              "WXSQLITE_ERROR[]: Invalid scalar query");
    EXPECT_EQ(failure([&] { db.ExecuteUpdate("INSERT INTO NOWHERE VALUES (1)"); }),
              "SQLITE_ERROR[]: no such table: NOWHERE");
    EXPECT_EQ(failure([&] { db.ExecuteQuery("SELEC 1"); }),
              "SQLITE_ERROR[]: near \"SELEC\": syntax error");
    wxSQLite3StatementBuffer sql;
    sql.Format("SELECT count(*) FROM CONFIG WHERE NAME = '%q'", "a");
    EXPECT_EQ(db.ExecuteScalar(sql), 1);
    // The code behind this is 1555 (19 + 6 * 256), which has no name in the wrapper's list. Hence
    // the prefix UNKNOWN_ERROR, with SQLite's own text after it.
    EXPECT_EQ(failure([&] { db.ExecuteUpdate("INSERT INTO CONFIG(ID) VALUES (1)"); }),
              "UNKNOWN_ERROR[]: UNIQUE constraint failed: CONFIG.ID");
}

TEST_F(DatabaseTest, TableExistsUsesLike)
{
    // The name is a LIKE pattern: ASCII case is ignored and % matches any run of characters, but
    // the pattern must cover the whole name, so "conf" does not find CONFIG.
    EXPECT_TRUE(db.TableExists("config"));
    EXPECT_TRUE(db.TableExists("CONF%"));
    EXPECT_TRUE(db.TableExists("config", "main"));
    EXPECT_FALSE(db.TableExists("conf"));
    EXPECT_FALSE(db.TableExists("config", "temp"));
    // An unknown database name is an error, not a plain "no".
    EXPECT_THROW(db.TableExists("config", "nodb"), wxSQLite3Exception);
}

TEST_F(DatabaseTest, CheckSyntaxWantsACompleteStatement)
{
    EXPECT_TRUE(db.CheckSyntax("SELECT 1;"));
    EXPECT_FALSE(db.CheckSyntax("SELECT 1"));
    // A semicolon inside an unclosed string, or inside a comment as below, does not end the
    // statement.
    EXPECT_FALSE(db.CheckSyntax(std::string("SELECT ';")));
    EXPECT_FALSE(db.CheckSyntax("SELECT 1 /* ; */"));
}

TEST_F(DatabaseTest, TransactionsAndGuard)
{
    EXPECT_TRUE(db.GetAutoCommit());
    for (auto type : {WXSQLITE_TRANSACTION_DEFAULT, WXSQLITE_TRANSACTION_DEFERRED,
                      WXSQLITE_TRANSACTION_IMMEDIATE, WXSQLITE_TRANSACTION_EXCLUSIVE}) {
        db.Begin(type);
        // Autocommit is off exactly while a transaction is open, which makes it the test for one.
        EXPECT_FALSE(db.GetAutoCommit());
        db.ExecuteUpdate("INSERT INTO CONFIG(NAME) VALUES ('rolled back')");
        db.Rollback();
    }
    db.Begin();
    db.ExecuteUpdate("INSERT INTO CONFIG(NAME) VALUES ('kept')");
    db.Commit();
    {
        // The block ends without Commit, so the guard's destructor rolls the insert back.
        wxSQLite3Transaction guard(&db);
        EXPECT_TRUE(guard.IsActive());
        db.ExecuteUpdate("INSERT INTO CONFIG(NAME) VALUES ('dropped by the guard')");
    }
    {
        wxSQLite3Transaction guard(&db, WXSQLITE_TRANSACTION_IMMEDIATE);
        db.ExecuteUpdate("INSERT INTO CONFIG(NAME) VALUES ('committed by the guard')");
        guard.Commit();
        EXPECT_FALSE(guard.IsActive());
    }
    {
        db.Begin();
        wxSQLite3Transaction nested(&db);  // a second begin fails: the guard stays inactive
        EXPECT_FALSE(nested.IsActive());
        // This works only because the inactive guard did not disturb the outer transaction.
        db.Rollback();
    }
    EXPECT_TRUE(db.GetAutoCommit());
    // Of all the inserts above just two rows may remain. The table starts on row 0, and SetRow
    // moves it to the next one.
    wxSQLite3Table names = db.GetTable("SELECT NAME FROM CONFIG ORDER BY ID");
    ASSERT_EQ(names.GetRowCount(), 2);
    EXPECT_EQ(names.GetAsString(0), "kept");
    names.SetRow(1);
    EXPECT_EQ(names.GetAsString(0), "committed by the guard");
}

TEST_F(DatabaseTest, BusyTimeoutBoundsTheWaitForALock)
{
    wxSQLite3Database other;
    other.Open(path, "");
    // A timeout of 0 makes the locked read fail at once with 5 (SQLITE_BUSY) instead of waiting.
    other.SetBusyTimeout(0);
    db.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    try {
        other.ExecuteScalar("SELECT count(*) FROM CONFIG");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), 5);
    }
    db.Rollback();
    // The connection that was refused stays usable once the lock is gone.
    EXPECT_EQ(other.ExecuteScalar("SELECT count(*) FROM CONFIG"), 0);
}

// Closing with a statement alive: SQLite keeps the connection until the statement goes, then
// the file is closed too.
TEST_F(DatabaseTest, CloseWithLiveStatementClosesTheFileLater)
{
    // Confirms that exactly one descriptor is open beforehand, so that the final 0 shows a real
    // close.
    ASSERT_EQ(openHandles(path), 1);
    {
        wxSQLite3Statement alive = db.PrepareStatement("SELECT * FROM CONFIG");
        db.Close();
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(openHandles(path), 1);
    }
    EXPECT_EQ(openHandles(path), 0);
}

TEST_F(DatabaseTest, ReopeningClosesTheFormerFile)
{
    const std::string second = dir.file("second.db");
    // Open on an already open connection closes the former file first; no Close is needed in
    // between.
    db.Open(second, "");
    EXPECT_EQ(openHandles(path), 0);
    EXPECT_EQ(openHandles(second), 1);
    db.Close();
    // A second Close must be harmless.
    db.Close();
    EXPECT_EQ(openHandles(second), 0);
}

TEST(wxSQLite3Database, NewDatabasesAndTheirJournalsAreOwnerOnly)
{
    TempDir dir;
    // With this mask a newly created file would normally get mode 0644, so finding 0600 shows that
    // the stricter mode was set on purpose.
    ScopedUmask umask(022);
    for (const std::string key : {"", "profile password"}) {
        SCOPED_TRACE(key);
        const std::string path = dir.file(key.empty() ? "ini.db" : "profile.db");
        wxSQLite3Database db;
        db.Open(path, key);
        db.ExecuteUpdate("CREATE TABLE t(v TEXT)");
        EXPECT_EQ(0600, modeOf(path));
        db.Begin();
        db.ExecuteUpdate("INSERT INTO t VALUES ('secret')");
        // The rollback journal exists only while the transaction is writing, so its mode has to be
        // read before the commit.
        EXPECT_EQ(0600, modeOf(path + "-journal"));
        db.Commit();
    }
    // A file that exists keeps the mode its owner gave it.
    writeFile(dir.file("shared.db"), "");
    // 0640 differs both from the owner-only mode and from what the mask would give, so any change
    // by Open would show. SQLite accepts the empty file as a new database.
    ASSERT_EQ(0, ::chmod(dir.file("shared.db").c_str(), 0640));
    wxSQLite3Database shared;
    shared.Open(dir.file("shared.db"), "");
    shared.ExecuteUpdate("CREATE TABLE t(v TEXT)");
    EXPECT_EQ(0640, modeOf(dir.file("shared.db")));
}
