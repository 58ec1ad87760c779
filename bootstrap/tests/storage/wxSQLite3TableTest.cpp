/*
 * Runs queries on a database file in a temporary folder and checks the in-memory tables they
 * return. One test reads a two-row result by name and by index, then provokes errors whose texts
 * must match exactly, and passes the result to a second table object. The other uses a default
 * value to tell refused number texts from accepted ones.
 */
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3Table.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Orvane::Test;

TEST(wxSQLite3Table, WholeResultInMemory)
{
    TempDir dir;
    wxSQLite3Database db;
    db.Open(dir.file("t.db"), "");
    wxSQLite3Table table =
        db.GetTable("SELECT 1 AS A, 'x' AS B, NULL AS C UNION ALL SELECT 2, ' 7', 2.75");
    EXPECT_EQ(table.GetRowCount(), 2);
    EXPECT_EQ(table.GetColumnCount(), 3);
    EXPECT_EQ(table.GetColumnName(1), "B");
    EXPECT_EQ(table.FindColumnIndex("C"), 2);
    EXPECT_EQ(table.GetInt("A"), 1);
    EXPECT_TRUE(table.IsNull("C"));
    EXPECT_EQ(table.GetAsString("C"), "");
    EXPECT_EQ(table.GetString("C", "null"), "null");
    EXPECT_EQ(table.GetInt("C", 9), 9);
    EXPECT_FALSE(table.GetBool("C"));
    // Row 0 is current without any SetRow call, so the reads above saw 1, 'x' and NULL.
    table.SetRow(1);
    EXPECT_EQ(table.GetInt("B"), 7) << "atoi skips leading blanks";
    EXPECT_DOUBLE_EQ(table.GetDouble(2), 2.75);
    EXPECT_TRUE(table.GetBool(0));

    EXPECT_EQ(failure([&] { table.SetRow(2); }), "WXSQLITE_ERROR[]: Invalid row index");
    EXPECT_EQ(failure([&] { table.SetRow(-1); }), "WXSQLITE_ERROR[]: Invalid row index");
    EXPECT_EQ(failure([&] { table.GetInt("a"); }), "WXSQLITE_ERROR[]: Invalid field name");
    EXPECT_EQ(failure([&] { table.FindColumnIndex(""); }), "WXSQLITE_ERROR[]: Invalid field name");
    EXPECT_EQ(failure([&] { table.GetAsString(3); }), "WXSQLITE_ERROR[]: Invalid field index");

    // Constructing from a table takes its result over: the source fails afterwards, while the new
    // object still has both rows.
    wxSQLite3Table other(table);
    EXPECT_EQ(failure([&] { table.GetRowCount(); }), "WXSQLITE_ERROR[]: Null Results pointer");
    EXPECT_EQ(other.GetRowCount(), 2);
    other.Finalize();
    EXPECT_EQ(failure([&] { other.GetAsString(0); }), "WXSQLITE_ERROR[]: Null Results pointer");

    EXPECT_EQ(failure([&] { db.GetTable("SELECT * FROM nowhere"); }),
              "SQLITE_ERROR[]: no such table: nowhere");
}

TEST(wxSQLite3Table, GetInt64AcceptsOnlySignAndDigits)
{
    TempDir dir;
    wxSQLite3Database db;
    db.Open(dir.file("t.db"), "");
    // A result of -1 means the text was refused. The 16-digit value is 2^53 + 1, which a double
    // would round to 9007199254740992, so a detour through floating point would show.
    const std::pair<const char*, long long> cases[] = {
        {"-42", -42}, {"9007199254740993", 9007199254740993LL},
        {"+5", -1},   {" 5", -1},
        {"1.5", -1},  {"", 0},
        {"-", 0},     {"12a", -1}};
    for (const auto& c : cases) {
        wxSQLite3Table table = db.GetTable("SELECT '" + std::string(c.first) + "'");
        EXPECT_EQ(table.GetInt64(0, -1), c.second) << "'" << c.first << "'";
    }
    wxSQLite3Table null = db.GetTable("SELECT NULL");
    EXPECT_EQ(null.GetInt64(0, 77), 77);
}
