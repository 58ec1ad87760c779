/*
 * Checks prepared statements: binding, repeated execution, parameter lookup and who owns the
 * underlying SQLite statement. A statement is prepared on the fixture's connection, bound with
 * indexes starting at 1, executed, and can then be bound and run again. Copying or assigning moves
 * the SQLite statement, while a result set made from a prepared statement merely borrows it. To
 * see this from outside, the fixture's connection can count the statements SQLite still holds.
 */
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

using namespace Orvane::Test;

namespace {

// Exposes the raw handle so that tests can count SQLite's live statements.
class HandleDatabase : public wxSQLite3Database {
public:
    int liveStatements()
    {
        int count = 0;
        // A null start asks SQLite for the connection's first statement, and null comes back after
        // the last. Finalized statements are no longer listed, so leaks and early finalizing both
        // change the count.
        for (sqlite3_stmt* s = sqlite3_next_stmt(GetDatabaseHandle(), nullptr); s;
             s = sqlite3_next_stmt(GetDatabaseHandle(), s))
            ++count;
        return count;
    }
};

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Open(dir.file("s.db"), "");
        db.ExecuteUpdate("CREATE TABLE v(i INTEGER, b INTEGER, r REAL, t TEXT, x BLOB)");
    }
    TempDir dir;
    HandleDatabase db;
};

}  // namespace

TEST_F(StatementTest, PreparedOnceRunsManyTimes)
{
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO v(i, t) VALUES (?, ?)");
    for (int i = 0; i < 5; ++i) {
        // No Reset is needed between rounds: ExecuteUpdate leaves the statement ready to be bound
        // again. SQLite would refuse to bind one that is still in the middle of a run.
        insert.Bind(1, i);
        insert.Bind(2, "row " + std::to_string(i));
        EXPECT_EQ(insert.ExecuteUpdate(), 1);
    }
    EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM v"), 5);
    EXPECT_EQ(db.ExecuteScalar("SELECT sum(i) FROM v"), 10);
}

TEST_F(StatementTest, EveryBindKindRoundTrips)
{
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO v VALUES (?, ?, ?, ?, ?)");
    // Contains a zero and a 255 byte, so a copy that stopped at zero or changed high bytes would
    // show up in the hex text.
    const unsigned char blob[] = {0, 1, 2, 255};
    // 1LL << 40 does not fit in 32 bits, so a narrowing on the way in or out would change it.
    insert.Bind(1, 1LL << 40);
    insert.BindBool(2, true);
    insert.Bind(3, 2.5);
    insert.Bind(4, std::string("text"));
    insert.Bind(5, blob, 4);
    insert.ExecuteUpdate();
    // The second row replaces all five bindings through other overloads. This matters because
    // SQLite keeps bound values from one run to the next.
    insert.Bind(1, 7L);
    insert.BindNull(2);
    // An int bound for a REAL column is stored as -3.0 and reads back as -3.
    insert.Bind(3, -3);
    insert.Bind(4, "c text");
    insert.BindZeroBlob(5, 3);
    insert.ExecuteUpdate();
    // Without this the next run would insert the second row's values once more.
    insert.ClearBindings();
    insert.ExecuteUpdate();

    wxSQLite3ResultSet rows =
        db.ExecuteQuery("SELECT i, b, r, t, hex(x), typeof(b), typeof(t) FROM v ORDER BY rowid");
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetInt64(0), 1LL << 40);
    EXPECT_TRUE(rows.GetBool(1));
    EXPECT_DOUBLE_EQ(rows.GetDouble(2), 2.5);
    EXPECT_EQ(rows.GetAsString(3), "text");
    EXPECT_EQ(rows.GetAsString(4), "000102FF");
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetInt(0), 7);
    EXPECT_EQ(rows.GetAsString(5), "null");
    EXPECT_EQ(rows.GetInt(2), -3);
    EXPECT_EQ(rows.GetAsString(3), "c text");
    // Three zero bytes appear as six hex digits.
    EXPECT_EQ(rows.GetAsString(4), "000000");
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetAsString(6), "null") << "ClearBindings binds NULL everywhere";
    EXPECT_FALSE(rows.NextRow());
}

TEST_F(StatementTest, BindOutOfRangeNamesTheKind)
{
    // There is one parameter, so only index 1 is valid; 0 and 2 test both sides of it.
    wxSQLite3Statement stmt = db.PrepareStatement("SELECT ?");
    const unsigned char blob[] = {1};
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { stmt.Bind(0, 1); }, "SQLITE_RANGE[]: Error binding int param"},
        {[&] { stmt.Bind(2, 1LL); }, "SQLITE_RANGE[]: Error binding int64 param"},
        {[&] { stmt.Bind(2, 1.0); }, "SQLITE_RANGE[]: Error binding double param"},
        {[&] { stmt.Bind(2, "s"); }, "SQLITE_RANGE[]: Error binding string param"},
        {[&] { stmt.Bind(2, blob, 1); }, "SQLITE_RANGE[]: Error binding blob param"},
        {[&] { stmt.BindBool(2, true); }, "SQLITE_RANGE[]: Error binding int param"},
        {[&] { stmt.BindNull(2); }, "SQLITE_RANGE[]: Error binding NULL param"},
        {[&] { stmt.BindZeroBlob(2, 1); }, "SQLITE_RANGE[]: Error binding zero blob param"}};
    for (const auto& c : cases) EXPECT_EQ(failure(c.first), c.second);
}

TEST_F(StatementTest, ParametersAndText)
{
    wxSQLite3Statement stmt = db.PrepareStatement("SELECT :name, ?, @other");
    EXPECT_EQ(stmt.GetParamCount(), 3);
    // Parameters are numbered from 1 in order of appearance, and the nameless ? takes number 2.
    // Therefore 0 is free to mean "not found".
    EXPECT_EQ(stmt.GetParamIndex(":name"), 1);
    EXPECT_EQ(stmt.GetParamIndex("@other"), 3);
    EXPECT_EQ(stmt.GetParamIndex(":none"), 0);
    EXPECT_EQ(stmt.GetParamName(1), ":name");
    EXPECT_EQ(stmt.GetParamName(2), "");
    EXPECT_EQ(stmt.GetSQL(), "SELECT :name, ?, @other");
}

TEST_F(StatementTest, EmptyStatementIsNotAccessible)
{
    wxSQLite3Statement empty;
    const std::string message = "WXSQLITE_ERROR[]: Statement not accessible";
    EXPECT_EQ(failure([&] { empty.Bind(1, 1); }), message);
    EXPECT_EQ(failure([&] { empty.GetSQL(); }), message);
    // The message differs because ExecuteUpdate looks for a connection before it looks at the
    // statement, and a default-constructed object has neither.
    EXPECT_EQ(failure([&] { empty.ExecuteUpdate(); }), "WXSQLITE_ERROR[]: No Database opened");
    EXPECT_NO_THROW(empty.Reset());
    EXPECT_NO_THROW(empty.Finalize());

    wxSQLite3Statement first = db.PrepareStatement("SELECT 1");
    wxSQLite3Statement second(first);
    EXPECT_EQ(failure([&] { first.GetSQL(); }), message) << "copying hands the statement over";
    EXPECT_EQ(second.GetSQL(), "SELECT 1");
    second.Finalize();
    EXPECT_EQ(failure([&] { second.GetSQL(); }), message);
    // The one statement passed between first and second was finalized exactly once, and nothing is
    // left on the connection.
    EXPECT_EQ(db.liveStatements(), 0);
}

TEST_F(StatementTest, AssigningOverAStatementFinalizesIt)
{
    wxSQLite3Statement stmt = db.PrepareStatement("SELECT 1");
    EXPECT_EQ(db.liveStatements(), 1);
    stmt = db.PrepareStatement("SELECT 2");
    // A count of 2 would mean that the statement "SELECT 1" had leaked.
    EXPECT_EQ(db.liveStatements(), 1) << "the statement held before is finalized";
    EXPECT_EQ(stmt.GetSQL(), "SELECT 2");
}

TEST_F(StatementTest, QueryResultLeavesTheStatementToItsOwner)
{
    db.ExecuteUpdate("INSERT INTO v(i) VALUES (1), (2), (3)");
    wxSQLite3Statement select = db.PrepareStatement("SELECT i FROM v WHERE i >= ? ORDER BY i");
    // The second round shows that the statement survived the first round's result set, both its
    // explicit Finalize and its destruction.
    for (int round = 0; round < 2; ++round) {
        select.Bind(1, 2);
        {
            wxSQLite3ResultSet rows = select.ExecuteQuery();
            ASSERT_TRUE(rows.NextRow());
            EXPECT_EQ(rows.GetInt(0), 2);
            rows.Finalize();  // not owned: nothing to finalize
        }
        EXPECT_EQ(db.liveStatements(), 1);
        // The query stopped at its first row, so the statement must be reset before the next round
        // can bind to it.
        select.Reset();
    }
    // A failing step: the statement is reset and the reset's (extended) code is reported.
    db.ExecuteUpdate("CREATE TABLE u(id INTEGER PRIMARY KEY)");
    // Running the same insert twice makes the second run collide with the row from the first.
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO u VALUES (1)");
    EXPECT_EQ(insert.ExecuteUpdate(), 1);
    try {
        insert.ExecuteUpdate();
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        // 1555 = 19 + 6 * 256, so the primary code below is 19, and the full code has no name in
        // the message.
        EXPECT_EQ(e.GetExtendedErrorCode(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
        EXPECT_EQ(e.GetErrorCode(), 19);
        EXPECT_EQ(e.GetMessage(), "UNKNOWN_ERROR[]: UNIQUE constraint failed: u.id");
    }
}
