// The profile database's kept statements: reuse without stale rows or held locks, nested use
// of one text, eviction, texts of several statements, and their release before the
// connection is re-keyed or closed.

#include "ConfigDbFixture.h"
#include "profile/ConfigDbStatements.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Path.h>

#include <unistd.h>

#include <climits>

namespace Orvane {
namespace Test {
namespace {

using Misc::ConfigDbStatements;

/// The number of this process's descriptors open on the file.
int descriptorsOn(const std::string& path)
{
    const std::string wanted = Poco::Path(path).absolute().toString();
    int count = 0;
    for (Poco::DirectoryIterator it(std::string("/proc/self/fd")), end; it != end; ++it) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(it->path().c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == wanted) ++count;
    }
    return count;
}

class ConfigDbStatementsTest : public ConfigDbFixture {};

TEST_F(ConfigDbStatementsTest, RepeatedReadSeesOtherWritersAndHoldsNoLock)
{
    db.setConfigValue("S", "N", "one");
    db.setConfigValue("S", "M", "other");
    ASSERT_EQ("one", db.getConfigValue("S", "N", ""));
    // The read stopped at its first row; its statement must not keep the file locked.
    const ToolResult write =
        runTool("sqlite3", {path, "UPDATE CONFIG SET VALUE='two' WHERE KEY='S' AND NAME='N';"});
    ASSERT_EQ(0, write.exitCode) << write.err;
    EXPECT_EQ("two", db.getConfigValue("S", "N", ""));
    db.setConfigValue("S", "N", "three");
    EXPECT_EQ("three", db.getConfigValue("S", "N", ""));
}

TEST_F(ConfigDbStatementsTest, ReKeyAndCloseReleaseTheStatements)
{
    Data::PeerPtr peer(new Data::Peer(Data::PeerID("alice@home.example"), "alice@example.com",
                                      "Alice", "Home", Data::RawDataPtr(), "", 0));
    ASSERT_TRUE(db.peerAdd(peer));
    ASSERT_TRUE(db.peerGet(peer->getPeerID()));
    db.setConfigValue("S", "N", "one");
    ASSERT_EQ("one", db.getConfigValue("S", "N", ""));

    // Re-keying refuses a connection with statements: the kept ones go first, and the
    // queries run on the new connection afterwards.
    ASSERT_TRUE(db.reKey("secret")) << (log.lines().empty() ? "" : log.lines().back().text);
    ASSERT_TRUE(db.peerGet(peer->getPeerID()));
    EXPECT_EQ("Alice", db.peerGet(peer->getPeerID())->getName());
    EXPECT_EQ("one", db.getConfigValue("S", "N", ""));

    // A connection closed with statements left would keep its file open.
    db.closeDB();
    EXPECT_EQ(0, descriptorsOn(path));
    ASSERT_TRUE(db.openDB(path, "secret"));
    EXPECT_EQ("one", db.getConfigValue("S", "N", ""));
}

class KeptStatementsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.Open(dir.file("kept.db"), "");
        connection.ExecuteUpdate("CREATE TABLE T (X INTEGER UNIQUE);");
        connection.ExecuteUpdate("INSERT INTO T VALUES (1); INSERT INTO T VALUES (2);");
    }

    /// The rows of T, as "1,2,...".
    std::string rows(const char* sql = "select X from T order by X;")
    {
        std::string out;
        ConfigDbStatements::Use use = statements.take(connection, sql);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) out += (out.empty() ? "" : ",") + rs.GetAsString(0);
        return out;
    }

    TempDir dir;
    wxSQLite3Database connection;
    ConfigDbStatements statements{2};
};

TEST_F(KeptStatementsTest, NestedUseOfOneTextGetsItsOwnStatement)
{
    std::vector<std::string> inner;
    {
        ConfigDbStatements::Use outer = statements.take(connection, "select X from T order by X;");
        wxSQLite3ResultSet rs = outer.statement().ExecuteQuery();
        while (rs.NextRow()) inner.push_back(rs.GetAsString(0) + ":" + rows());
    }
    EXPECT_EQ((std::vector<std::string>{"1:1,2", "2:1,2"}), inner);
    EXPECT_EQ("1,2", rows());
}

TEST_F(KeptStatementsTest, BoundedByCapacityAndRebindable)
{
    for (int value : {3, 4, 5}) {
        ConfigDbStatements::Use use = statements.take(connection, "INSERT INTO T VALUES (?);");
        use.statement().Bind(1, value);
        EXPECT_EQ(1, use.statement().ExecuteUpdate());
    }
    EXPECT_EQ("1,2,3,4,5", rows());
    EXPECT_EQ("5", rows("select X from T where X > 4;"));
    EXPECT_EQ("1", rows("select X from T where X < 2;"));
    EXPECT_EQ(2u, statements.size());
    EXPECT_EQ("1,2,3,4,5", rows());
}

TEST_F(KeptStatementsTest, UpdatesRunEveryStatementAndSurviveErrors)
{
    EXPECT_EQ(1,
              statements.update(connection, "INSERT INTO T VALUES (3); INSERT INTO T VALUES (4);"));
    EXPECT_EQ("1,2,3,4", rows());
    EXPECT_THROW(statements.update(connection, "INSERT INTO T VALUES (4);"), wxSQLite3Exception);
    EXPECT_EQ(1, statements.update(connection, "DELETE FROM T WHERE X = 4;"));
    EXPECT_EQ(1, statements.update(connection, "INSERT INTO T VALUES (4);"));
    EXPECT_EQ(3, statements.update(connection, "UPDATE T SET X = X + 10 WHERE X > 1;"));
    EXPECT_EQ("1,12,13,14", rows());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
