/*
 * Drives the points where SQLite calls back into C++: SQL functions, an authorizer, hooks and
 * collations, and also checks interruption, limits and library-wide switches. The fixture opens a
 * fresh database with three known rows, and the tests register small callback objects on it, run
 * SQL, then compare the query result or what the object recorded. The callback objects are locals
 * of a test while the connection belongs to the fixture, so they are destroyed before it. A
 * callback that refuses or fails is expected to surface as a wxSQLite3Exception from the call that
 * ran the SQL.
 */
#include "orvane/storage/wxSQLite3AggregateFunction.h"
#include "orvane/storage/wxSQLite3Authorizer.h"
#include "orvane/storage/wxSQLite3Collation.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3FunctionContext.h"
#include "orvane/storage/wxSQLite3Hook.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3ScalarFunction.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane::Test;

namespace {

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Open(dir.file("c.db"), "");
        // The texts are inserted out of order, so an unsorted read gives "bAc" and the collation
        // test can tell that a sort took place.
        db.ExecuteUpdate("CREATE TABLE n(v INTEGER, s TEXT); INSERT INTO n VALUES (1, 'b'), (2, "
                         "'A'), (3, 'c');");
    }
    // Reads column 0 without calling NextRow, because ExecuteQuery already stands on the first
    // row. Errors raised while that row is computed therefore leave through this helper too, which
    // the EXPECT_THROW checks rely on.
    std::string first(const std::string& sql)
    {
        wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
        return rows.GetAsString(0);
    }
    // Declared before db, so db is destroyed first, while the folder object still exists.
    TempDir dir;
    wxSQLite3Database db;
};

// Describes its arguments, exercising the context's readers.
class Describe : public wxSQLite3ScalarFunction {
public:
    void Evaluate(wxSQLite3FunctionContext& ctx) override
    {
        std::string out = std::to_string(ctx.GetArgCount());
        // The bound is deliberately <=, one past the last argument, to show that a bad index
        // yields type 5 (NULL) and the default text instead of an error.
        for (int i = 0; i <= ctx.GetArgCount(); ++i)
            out += "|" + std::to_string(ctx.GetArgType(i)) + ":" + ctx.GetString(i, "null");
        // Mixes a present and an absent argument: with 5 as argument 0 and nothing at index 9, the
        // sum is 5 + 100 = 105.
        out += "|" + std::to_string(ctx.GetInt64(0, -1) + ctx.GetInt(9, 100));
        // With three or more arguments the text built above is dropped and argument 2 itself
        // becomes the result.
        if (ctx.GetArgCount() > 2) {
            ctx.SetResultArg(2);
            return;
        }
        ctx.SetResult(out);
    }
};

// Throws something other than the wrapper's exception, to check that it is converted before it
// would have to pass through SQLite's C code.
class Thrower : public wxSQLite3ScalarFunction {
public:
    void Evaluate(wxSQLite3FunctionContext&) override { throw std::runtime_error("thrown inside"); }
};

class Sum : public wxSQLite3AggregateFunction {
public:
    void Accumulate(wxSQLite3FunctionContext& ctx) override
    {
        // The block belongs to one run of the aggregate and starts zeroed, so the sum needs no
        // initialisation. Both methods must ask for the same size to share the same total.
        auto* total = static_cast<long long*>(ctx.GetAggregateStruct(sizeof(long long)));
        *total += ctx.GetInt64(0);
    }
    void Conclude(wxSQLite3FunctionContext& ctx) override
    {
        auto* total = static_cast<long long*>(ctx.GetAggregateStruct(sizeof(long long)));
        // Puts the total and the step count in one text, so that a single query shows which of the
        // two starts again.
        ctx.SetResult(std::to_string(*total) + "/" + std::to_string(ctx.GetAggregateCount()));
    }
};

// Writes down each question it is asked and refuses deletes only. The tests read the entries back
// from this same object, so the connection must call it and not a copy.
class Recorder : public wxSQLite3Authorizer {
public:
    wxAuthorizationResult Decide(wxAuthorizationCode type, const std::string& arg1,
                                 const std::string& arg2, const std::string& arg3,
                                 const std::string& arg4) override
    {
        // The blanks are written even around empty texts, so an entry with an empty fourth text
        // ends in a blank. Expected strings must contain it.
        seen.push_back(AuthorizationCodeToString(type) + " " + arg1 + " " + arg2 + " " + arg3 +
                       " " + arg4);
        return type == AUTH_DELETE ? AUTH_DENY : AUTH_OK;
    }
    std::vector<std::string> seen;
};

class Hooks : public wxSQLite3Hook {
public:
    // Returning true turns the commit into a rollback, and false lets it through.
    bool CommitCallback() override { return vetoCommit; }
    void RollbackCallback() override { events.push_back("rollback"); }
    void UpdateCallback(wxUpdateType type, const std::string& database, const std::string& table,
                        long long rowid) override
    {
        // The type goes in as its SQLite action number: 18 for insert, 23 for update and 9 for
        // delete.
        events.push_back(std::to_string(type) + " " + database + "." + table + " " +
                         std::to_string(rowid));
    }
    bool vetoCommit = false;
    std::vector<std::string> events;
};

class Reverse : public wxSQLite3Collation {
public:
    // Swapping the operands reverses plain byte order, so 'c' (99) sorts before 'b' (98) and 'b'
    // before 'A' (65).
    int Compare(const std::string& a, const std::string& b) override { return b.compare(a); }
};

// Supplies a collation on demand: when a statement names an unknown one, it is registered under
// that name from inside the callback, and the statement can then go on.
class NeedsCollation : public wxSQLite3Database {
public:
    void SetNeededCollation(const std::string& name) override
    {
        asked.push_back(name);
        SetCollation(name, &reverse);
    }
    std::vector<std::string> asked;
    // Held as a member so that the address passed to SetCollation stays valid after the callback
    // returns.
    Reverse reverse;
};

}  // namespace

TEST_F(CallbackTest, ScalarFunctions)
{
    Describe describe;
    ASSERT_TRUE(db.CreateFunction("describe", -1, describe));
    // Two arguments give three entries, the last being the index past the end: 1:5 is the integer,
    // the first 5:null the SQL NULL, the second the missing argument.
    EXPECT_EQ(first("SELECT describe(5, NULL)"), "2|1:5|5:null|5:null|105");
    EXPECT_EQ(first("SELECT describe(1, 2, 'third')"), "third");
    Thrower thrower;
    ASSERT_TRUE(db.CreateFunction("thrower", 0, thrower));
    EXPECT_THROW(first("SELECT thrower()"), wxSQLite3Exception) << "caught at the boundary";
    // A refused registration is reported by the return value, not by an exception.
    EXPECT_FALSE(db.CreateFunction("bad", 1000, thrower)) << "SQLite refuses too many arguments";
}

TEST_F(CallbackTest, AggregateStepCountSpansQueries)
{
    Sum sum;
    ASSERT_TRUE(db.CreateFunction("mysum", 1, sum));
    EXPECT_EQ(first("SELECT mysum(v) FROM n"), "6/3");
    // The total starts again (2 + 3 = 5), but the count goes on from the first query: 3 steps + 2
    // steps = 5.
    EXPECT_EQ(first("SELECT mysum(v) FROM n WHERE v > 1"), "5/5");
}

TEST_F(CallbackTest, AuthorizerDecides)
{
    // Created before the authorizer is set, so creating the view leaves no entries in the
    // recording.
    db.ExecuteUpdate("CREATE VIEW w AS SELECT s FROM n");
    Recorder recorder;
    ASSERT_TRUE(db.SetAuthorizer(recorder));
    EXPECT_EQ(first("SELECT s FROM n WHERE v = 1"), "b");
    EXPECT_EQ(first("SELECT s FROM w WHERE s = 'c'"), "c");
    auto saw = [&](const std::string& entry) {
        return std::find(recorder.seen.begin(), recorder.seen.end(), entry) != recorder.seen.end();
    };
    EXPECT_TRUE(saw("SQLITE_READ n s main ")) << "null texts arrive as empty strings";
    EXPECT_TRUE(saw("SQLITE_READ n s main w")) << "the fourth text names the view";
    try {
        db.ExecuteUpdate("DELETE FROM n");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        // 23 is SQLITE_AUTH. The refusal comes while the DELETE is being compiled, so no row is
        // touched.
        EXPECT_EQ(e.GetErrorCode(), 23);
    }
    EXPECT_EQ(wxSQLite3Authorizer::AuthorizationCodeToString(wxSQLite3Authorizer::AUTH_FUNCTION),
              "SQLITE_FUNCTION");
    // 32 and -1 lie just outside the named codes at either end and must not index past the name
    // table.
    EXPECT_EQ(wxSQLite3Authorizer::AuthorizationCodeToString(32), "Unknown");
    EXPECT_EQ(wxSQLite3Authorizer::AuthorizationCodeToString(-1), "Unknown");
}

TEST_F(CallbackTest, ActionsBeyondTheAuthorizerCodesAreAllowedWithoutAsking)
{
    Recorder recorder;
    ASSERT_TRUE(db.SetAuthorizer(recorder));
    // SQLite asks about savepoints (32) and recursive queries (33) too.
    db.ExecuteUpdate("SAVEPOINT s");
    db.ExecuteUpdate("RELEASE s");
    EXPECT_EQ(first("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
                    "SELECT group_concat(x, '') FROM c"),
              "123");
    // Without this check the loop below would also pass on an empty recording.
    EXPECT_FALSE(recorder.seen.empty());
    // A code passed on to Decide without a name would be recorded as "Unknown ...", and rfind with
    // position 0 matches only at the start of the entry.
    for (const std::string& entry : recorder.seen)
        EXPECT_NE(0u, entry.rfind("Unknown", 0)) << entry;
}

TEST_F(CallbackTest, HooksSeeCommitsRollbacksAndRows)
{
    Hooks hooks;
    db.SetCommitHook(&hooks);
    db.SetRollbackHook(&hooks);
    db.SetUpdateHook(&hooks);
    db.ExecuteUpdate("INSERT INTO n VALUES (4, 'd')");
    db.ExecuteUpdate("UPDATE n SET s = 'e' WHERE v = 4");
    db.ExecuteUpdate("DELETE FROM n WHERE v = 4");
    hooks.vetoCommit = true;
    // The row is written before the commit is refused, so the update hook still reports it. Its
    // rowid is 4 again, although v is 5, because the earlier row 4 was deleted.
    EXPECT_THROW(db.ExecuteUpdate("INSERT INTO n VALUES (5, 'vetoed')"), wxSQLite3Exception);
    EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM n"), 3);
    EXPECT_EQ(hooks.events, (std::vector<std::string>{"18 main.n 4", "23 main.n 4", "9 main.n 4",
                                                      "18 main.n 4", "rollback"}));
    // vetoCommit is still true here, so the next insert would fail if the commit hook stayed
    // registered.
    db.SetCommitHook(nullptr);
    db.SetRollbackHook(nullptr);
    db.SetUpdateHook(nullptr);
    db.ExecuteUpdate("INSERT INTO n VALUES (6, 'unhooked')");
    EXPECT_EQ(hooks.events.size(), 5u);
}

TEST_F(CallbackTest, CollationsAndTheNeededCallback)
{
    Reverse reverse;
    db.SetCollation("reverse", &reverse);
    EXPECT_EQ(first("SELECT group_concat(s, '') FROM (SELECT s FROM n ORDER BY s COLLATE reverse)"),
              "cbA");
    db.SetCollation("reverse", nullptr);
    // Passing nullptr removed the name, so the same query that sorted above now fails.
    EXPECT_THROW(first("SELECT s FROM n ORDER BY s COLLATE reverse"), wxSQLite3Exception);

    NeedsCollation needs;
    needs.Open(dir.file("c.db"), "");
    needs.SetCollationNeededCallback();
    wxSQLite3ResultSet rows = needs.ExecuteQuery("SELECT s FROM n ORDER BY s COLLATE backwards");
    EXPECT_EQ(rows.GetAsString(0), "c");
    // Exactly one entry: the name is asked for once, and the collation registered in the callback
    // serves the query.
    EXPECT_EQ(needs.asked, std::vector<std::string>{"backwards"});
}

TEST_F(CallbackTest, InterruptStopsTheRunningStatement)
{
    class Interrupter : public wxSQLite3ScalarFunction {
    public:
        explicit Interrupter(wxSQLite3Database& db) : _db(db) {}
        void Evaluate(wxSQLite3FunctionContext& ctx) override
        {
            // Called from within the statement it stops, on the same thread, which makes the
            // moment of the interrupt predictable without a second thread.
            _db.Interrupt();
            ctx.SetResult(0);
        }
        wxSQLite3Database& _db;
    } interrupter(db);
    ASSERT_TRUE(db.CreateFunction("interrupt", 0, interrupter));
    try {
        // The WHERE clause calls the function for the rows of a long recursion, so SQLite has many
        // steps left in which to notice the interrupt.
        db.ExecuteUpdate(
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000) "
            "SELECT count(*) FROM c WHERE interrupt() = 0");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        // 9 is SQLITE_INTERRUPT.
        EXPECT_EQ(e.GetErrorCode(), 9);
    }
}

TEST_F(CallbackTest, ConnectionExtras)
{
    std::string type, collation;
    // Preset to true so that the false values checked below must have been written by the call.
    bool notNull = true, primaryKey = true, autoIncrement = true;
    db.GetMetaData("", "n", "s", &type, &collation, &notNull, &primaryKey, &autoIncrement);
    EXPECT_EQ(type, "TEXT");
    EXPECT_EQ(collation, "BINARY");
    EXPECT_FALSE(notNull || primaryKey || autoIncrement);
    EXPECT_THROW(db.GetMetaData("main", "n", "missing"), wxSQLite3Exception);

    // SetLimit returns the value in force before the call, here SQLite's default of 10 attached
    // databases.
    EXPECT_EQ(db.SetLimit(WXSQLITE_LIMIT_ATTACHED, 3), 10);
    EXPECT_EQ(db.GetLimit(WXSQLITE_LIMIT_ATTACHED), 3);
    // 10 is a limit SQLite itself knows (trigger depth), but the wrapper is expected to answer -1
    // for it and to name it "Unknown".
    EXPECT_EQ(db.GetLimit(static_cast<wxSQLite3LimitType>(10)), -1);
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_LENGTH), "SQLITE_LIMIT_LENGTH");
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_VARIABLE_NUMBER),
              "SQLITE_LIMIT_VARIABLE_NUMBER");
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(static_cast<wxSQLite3LimitType>(10)), "Unknown");

    db.EnableLoadExtension(true);
    EXPECT_THROW(db.LoadExtension(dir.file("no-such-extension")), wxSQLite3Exception);
    db.EnableLoadExtension(false);

    EXPECT_NO_THROW(wxSQLite3Database::InitializeSQLite());
    EXPECT_FALSE(wxSQLite3Database::IsSharedCacheEnabled());
    wxSQLite3Database::SetSharedCache(true);
    EXPECT_TRUE(wxSQLite3Database::IsSharedCacheEnabled());
    // Shared cache is a setting of the whole process, so it is switched back for the tests that
    // run after this one.
    wxSQLite3Database::SetSharedCache(false);
    EXPECT_FALSE(wxSQLite3Database::IsSharedCacheEnabled());
    EXPECT_TRUE(wxSQLite3Database::HasEncryptionSupport() &&
                wxSQLite3Database::HasMetaDataSupport() && wxSQLite3Database::HasLoadExtSupport() &&
                wxSQLite3Database::HasIncrementalBlobSupport());
}
