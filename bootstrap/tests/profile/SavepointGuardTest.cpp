// The scoped savepoint: kept on release, undone otherwise, nesting, no transaction left open.

#include "orvane/profile/SavepointGuard.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using Orvane::Misc::SavepointGuard;

namespace {

// The directory is declared before the database, so the database object is destroyed first, while
// the directory holding its file still exists.
class SavepointGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Open(dir.file("sp.db"));
        db.ExecuteUpdate("CREATE TABLE T (V INTEGER);");
    }
    int rows() { return db.ExecuteScalar("SELECT count(*) FROM T;"); }

    Orvane::Test::TempDir dir;
    wxSQLite3Database db;
};

TEST_F(SavepointGuardTest, ReleaseKeepsTheWork)
{
    {
        SavepointGuard guard(db);
        db.ExecuteUpdate("INSERT INTO T VALUES (1);");
        guard.release();
    }
    EXPECT_EQ(1, rows());
    // Autocommit is on only when no transaction is open. The guard was the outermost here, so its
    // release had to commit as well.
    EXPECT_TRUE(db.GetAutoCommit());
}

TEST_F(SavepointGuardTest, ExceptionUndoesTheWorkAndClosesTheTransaction)
{
    try {
        // Stack unwinding destroys the guard before the handler's body runs, so the insert is
        // already undone when the rows are counted.
        SavepointGuard guard(db);
        db.ExecuteUpdate("INSERT INTO T VALUES (1);");
        throw std::runtime_error("midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, rows());
    EXPECT_TRUE(db.GetAutoCommit());
}

TEST_F(SavepointGuardTest, OuterRollbackUndoesAReleasedInnerOne)
{
    {
        SavepointGuard outer(db);
        db.ExecuteUpdate("INSERT INTO T VALUES (1);");
        {
            SavepointGuard inner(db);
            db.ExecuteUpdate("INSERT INTO T VALUES (2);");
            inner.release();
        }
        // Both rows are visible here, but releasing the inner guard only merged its work into the
        // outer one. The outer guard is never released, so its destructor removes both.
        EXPECT_EQ(2, rows());
    }
    EXPECT_EQ(0, rows());
    EXPECT_TRUE(db.GetAutoCommit());
}

TEST_F(SavepointGuardTest, InnerRollbackKeepsTheOuterWork)
{
    {
        SavepointGuard outer(db);
        db.ExecuteUpdate("INSERT INTO T VALUES (1);");
        {
            SavepointGuard inner(db);
            db.ExecuteUpdate("INSERT INTO T VALUES (2);");
            // The inner guard's destructor still runs at the closing brace after this explicit
            // rollback, and must not touch the outer row.
            inner.rollback();
            EXPECT_FALSE(db.GetAutoCommit());  // the outer one is still open
        }
        outer.release();
    }
    EXPECT_EQ(1, rows());
    // The value shows which row survived, which the count alone would not.
    EXPECT_EQ(1, db.ExecuteScalar("SELECT V FROM T;"));
    EXPECT_TRUE(db.GetAutoCommit());
}

TEST_F(SavepointGuardTest, InsideAnOpenTransactionReleaseLeavesItToTheCaller)
{
    // The transaction belongs to the caller, so the guard's release must not commit it: autocommit
    // stays off and the caller's rollback still removes the row.
    db.Begin();
    {
        SavepointGuard guard(db);
        db.ExecuteUpdate("INSERT INTO T VALUES (1);");
        guard.release();
    }
    EXPECT_FALSE(db.GetAutoCommit());
    db.Rollback();
    EXPECT_EQ(0, rows());
}

}  // namespace
