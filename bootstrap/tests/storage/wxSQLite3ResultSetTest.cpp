/*
 * Checks how query results are stepped, read and handed over. The fixture stores one row with a
 * value in each column and one that is NULL apart from its ID, so conversions and defaults can be
 * compared side by side. ExecuteQuery already runs the first step, and the first NextRow delivers
 * that row; the later calls advance. A result set owns its statement, and copying, finalizing or a
 * failing step leaves it empty, after which access throws.
 */
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3FunctionContext.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3ScalarFunction.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Orvane::Test;

namespace {

class ResultSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Open(dir.file("r.db"), "");
        // '12abc' and 3.9 are there to be read as integers, and the blob starts with a zero byte,
        // so reading it as a C string would lose its content.
        db.ExecuteUpdate(
            "CREATE TABLE PEERS(ID INTEGER PRIMARY KEY, NAME VARCHAR(20), SCORE REAL, DATA BLOB);"
            "INSERT INTO PEERS VALUES (1, '12abc', 3.9, x'00FF10');"
            "INSERT INTO PEERS VALUES (2, NULL, NULL, NULL);");
    }
    TempDir dir;
    wxSQLite3Database db;
};

// Fails on the value 2, so a query over it fails while stepping.
class FailOnTwo : public wxSQLite3ScalarFunction {
public:
    void Evaluate(wxSQLite3FunctionContext& ctx) override
    {
        // Rows with other values pass through unchanged, so the query can deliver row 1 before it
        // fails on row 2.
        if (ctx.GetInt(0) == 2)
            ctx.SetResultError("two is refused");
        else
            ctx.SetResult(ctx.GetInt(0));
    }
};

}  // namespace

TEST_F(ResultSetTest, EmptyResult)
{
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM PEERS WHERE ID > 9");
    EXPECT_TRUE(rows.Eof());
    // Asking for a row past the end returns false and does not throw or run the query again.
    EXPECT_FALSE(rows.NextRow());
    EXPECT_TRUE(rows.Eof());
    // The columns are known from the prepared statement, even without a row.
    EXPECT_EQ(rows.GetColumnCount(), 4);
}

TEST_F(ResultSetTest, ValuesConvertAsSqliteDoes)
{
    wxSQLite3ResultSet rows =
        db.ExecuteQuery("SELECT NAME, SCORE, ID, DATA FROM PEERS ORDER BY ID");
    EXPECT_FALSE(rows.Eof());
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetInt("NAME"), 12) << "leading numeric part of a text";
    EXPECT_EQ(rows.GetInt("SCORE"), 3) << "a real read as an integer is truncated";
    EXPECT_EQ(rows.GetString("SCORE"), "3.9");
    EXPECT_EQ(rows.GetStdString("ID"), "1");
    EXPECT_EQ(rows.GetInt64(2), 1);
    // These are SQLite's type codes: 1 integer, 2 real, 3 text, 4 blob and 5 NULL. They describe
    // the stored value, not the declared column type.
    EXPECT_EQ(rows.GetColumnType(0), 3);
    EXPECT_EQ(rows.GetColumnType(1), 2);
    EXPECT_EQ(rows.GetColumnType(2), 1);
    EXPECT_EQ(rows.GetColumnType(3), 4);
    // Preset to an impossible length, so the 3 below must come from the call.
    int len = -1;
    const unsigned char* blob = rows.GetBlob("DATA", len);
    ASSERT_EQ(len, 3);
    EXPECT_EQ(blob[1], 0xFF);

    ASSERT_TRUE(rows.NextRow());
    EXPECT_TRUE(rows.IsNull("NAME"));
    EXPECT_EQ(rows.GetColumnType(0), 5);
    // The readers without a default turn NULL into an empty text; those with one return the
    // caller's default. Only IsNull or the column type tells NULL from a stored empty text.
    EXPECT_EQ(rows.GetStdString("NAME"), "");
    EXPECT_EQ(rows.GetAsString("NAME"), "");
    EXPECT_EQ(rows.GetString("NAME", "none"), "none");
    EXPECT_EQ(rows.GetInt("NAME", -7), -7);
    EXPECT_EQ(rows.GetInt64("NAME", -8), -8);
    EXPECT_DOUBLE_EQ(rows.GetDouble("SCORE", 1.5), 1.5);
    EXPECT_FALSE(rows.GetBool("SCORE"));
    blob = rows.GetBlob("DATA", len);
    EXPECT_EQ(blob, nullptr);
    // The length is reset to 0 for NULL, so the 3 from the previous row does not linger beside a
    // null pointer.
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(rows.NextRow());
    EXPECT_TRUE(rows.Eof());
}

TEST_F(ResultSetTest, ColumnsByIndexAndName)
{
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT ID, NAME AS N, ID + 1 FROM PEERS");
    EXPECT_EQ(rows.FindColumnIndex("N"), 1);
    // A computed column is named after its expression text and has no declared type or origin, so
    // those come back empty. The alias N changes the column name but not the origin NAME.
    EXPECT_EQ(rows.GetColumnName(2), "ID + 1");
    EXPECT_EQ(rows.GetDeclaredColumnType(1), "VARCHAR(20)");
    EXPECT_EQ(rows.GetDeclaredColumnType(2), "");
    EXPECT_EQ(rows.GetDatabaseName(1), "main");
    EXPECT_EQ(rows.GetTableName(1), "PEERS");
    EXPECT_EQ(rows.GetOriginName(1), "NAME");
    EXPECT_EQ(rows.GetOriginName(2), "");
    EXPECT_EQ(rows.GetSQL(), "SELECT ID, NAME AS N, ID + 1 FROM PEERS");
    const std::string invalid = "WXSQLITE_ERROR[]: Invalid field index";
    EXPECT_EQ(failure([&] { rows.GetInt("n"); }), invalid) << "names compare with case";
    EXPECT_EQ(failure([&] { rows.GetInt(""); }), invalid);
    // Three columns give the indexes 0 to 2, so 3 and -1 are the nearest invalid ones. A name that
    // is not found ends in the same error.
    EXPECT_EQ(failure([&] { rows.GetInt(3); }), invalid);
    EXPECT_EQ(failure([&] { rows.GetAsString(-1); }), invalid);

    wxSQLite3ResultSet none;
    EXPECT_EQ(failure([&] { none.NextRow(); }), "WXSQLITE_ERROR[]: Statement not accessible");
    EXPECT_EQ(failure([&] { none.GetInt(0); }), "WXSQLITE_ERROR[]: Statement not accessible");
    EXPECT_NO_THROW(none.Finalize());
}

TEST_F(ResultSetTest, CopyAndAssignmentHandTheStatementOver)
{
    wxSQLite3ResultSet first = db.ExecuteQuery("SELECT ID FROM PEERS ORDER BY ID");
    // Copying moves ownership: from here on second holds the statement and first is empty, so the
    // two can never finalize it twice.
    wxSQLite3ResultSet second(first);
    EXPECT_THROW(first.NextRow(), wxSQLite3Exception);
    ASSERT_TRUE(second.NextRow());
    EXPECT_EQ(second.GetInt(0), 1);
    // Assignment takes over the new statement in the same way, and second drops the one it held.
    second = db.ExecuteQuery("SELECT 'other'");
    ASSERT_TRUE(second.NextRow());
    EXPECT_EQ(second.GetAsString(0), "other");
    second.Finalize();
    EXPECT_THROW(second.NextRow(), wxSQLite3Exception);
}

TEST_F(ResultSetTest, FailingStepThrowsAndDropsTheStatement)
{
    FailOnTwo function;
    ASSERT_TRUE(db.CreateFunction("failontwo", 1, function));
    // Ordering by the integer primary key needs no separate sort, so the function runs row by row.
    // ExecuteQuery computes only row 1, and the error waits for the second NextRow.
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT failontwo(ID) FROM PEERS ORDER BY ID");
    ASSERT_TRUE(rows.NextRow());
    EXPECT_EQ(rows.GetInt(0), 1);
    EXPECT_EQ(failure([&] { rows.NextRow(); }), "SQLITE_ERROR[]: two is refused");
    // The failed step has dropped the statement, so a retry reports a missing statement and not
    // the function's error again.
    EXPECT_EQ(failure([&] { rows.NextRow(); }), "WXSQLITE_ERROR[]: Statement not accessible");
}
