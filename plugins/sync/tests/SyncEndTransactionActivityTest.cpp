// The commit activity on its own: the order of its steps, what it leaves alone, and when it
// saves the store.

#include "SyncEndTransactionActivity.h"
#include "SyncOperationsTestSupport.h"

#include <Poco/File.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;
using SyncTest::fileRecord;
using SyncTest::hasLogLine;
using SyncTest::logText;
using SyncTest::sqlite;

namespace {

class CommitActivity : public ::testing::Test {
protected:
    CommitActivity() : clientStage(server.stage + "/pc1"), store(new DataSync::DataSyncStore())
    {
        Poco::File(clientStage).createDirectories();
        EXPECT_TRUE(server.db.loadDataStore("SYNCSERVER", *store));
    }

    /// Runs the commit of the store's dirty records on this thread. `committed` is the
    /// saved records as each call of the commit's completion saw them.
    void run(bool stopFirst = false)
    {
        SyncServer::SyncEndTransactionActivity activity(server.db, store, clientStage,
                                                        server.cache);
        activity.setOnCommitted(
            [this] { committed.push_back(sqlite(server.dbPath, "select FULLPATH from OBJECT;")); });
        if (stopFirst) activity.requestStop();
        activity.run();
    }

    std::string cacheTree() const
    {
        return OT::runTool("find", {server.cache, "-mindepth", "1"}).out;
    }

    SyncTest::ServerFolder server;
    const std::string clientStage;
    std::shared_ptr<DataSync::DataSyncStore> store;
    std::vector<std::string> committed;
};

// A file whose staged copy is missing keeps its cache copy; the store is still saved.
TEST_F(CommitActivity, MissingStagedFileKeepsTheCacheCopy)
{
    OT::writeFile(server.cache + "/c.txt", "old");
    ASSERT_TRUE(store->addNewRecord(fileRecord("c.txt", 3)));
    OT::CapturedLog log("SETA");
    run();
    EXPECT_EQ("old", OT::readFile(server.cache + "/c.txt"));
    EXPECT_TRUE(hasLogLine(log, "SETA Error. Failed to moved c.txt")) << logText(log);
    EXPECT_TRUE(hasLogLine(log, "SETA Completed"));
    EXPECT_EQ("c.txt", sqlite(server.dbPath, "select FULLPATH from OBJECT;"));
    // Told once, with the transaction already in the store.
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, committed);
}

// A symbolic link in the cache that leads out is never followed: nothing outside is removed,
// created or written.
TEST_F(CommitActivity, LinkOutOfTheCacheIsLeftAlone)
{
    OT::TempDir outside;
    OT::writeFile(outside.file("victim.txt"), "keep");
    ASSERT_EQ(0, symlink(outside.path().c_str(), (server.cache + "/out").c_str()));
    server.store({fileRecord("out", 0, 0), fileRecord("out\\victim.txt", 4)});
    ASSERT_TRUE(server.db.loadDataStore("SYNCSERVER", *store));
    ASSERT_TRUE(store->deleteRecord(server.db.objectGetByFullPath("out\\victim.txt")));
    ASSERT_TRUE(store->addNewRecord(fileRecord("out\\new", 0, 0)));
    ASSERT_TRUE(store->addNewRecord(fileRecord("out\\put.txt", 3)));
    Poco::File(clientStage + "/out").createDirectories();
    OT::writeFile(clientStage + "/out/put.txt", "bad");

    OT::CapturedLog log("SETA");
    run();
    EXPECT_EQ(outside.file("victim.txt") + "\n",
              OT::runTool("find", {outside.path(), "-mindepth", "1"}).out);
    EXPECT_EQ("keep", OT::readFile(outside.file("victim.txt")));
    EXPECT_TRUE(Poco::File(clientStage + "/out/put.txt").exists());
    EXPECT_TRUE(
        hasLogLine(log, "SETA Failed to remove from Cache : " + server.cache + "/out/victim.txt"))
        << logText(log);
    EXPECT_TRUE(hasLogLine(log, "SETA Error. Failed to create directory out\\new"));
    EXPECT_TRUE(hasLogLine(log, "SETA Error. Failed to moved out\\put.txt"));
}

// A stop request before a record ends the run: no save and no completion line.
TEST_F(CommitActivity, StopRequestSkipsTheSave)
{
    ASSERT_TRUE(store->addNewRecord(fileRecord("d", 0, 0)));
    OT::CapturedLog log("SETA");
    run(true);
    EXPECT_TRUE(hasLogLine(log, "SETA Stopping SyncEndTransactionActivity .... "));
    EXPECT_FALSE(hasLogLine(log, "SETA Completed"));
    EXPECT_EQ("0", sqlite(server.dbPath, "select count(*) from OBJECT;"));
    EXPECT_EQ("", cacheTree());
    EXPECT_TRUE(committed.empty());
}

// Nothing to do: the two lines, and the database is not written.
TEST_F(CommitActivity, NoDirtyRecordsTouchesNothing)
{
    OT::CapturedLog log("SETA");
    run();
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) lines.push_back(line.text);
    EXPECT_EQ((std::vector<std::string>{"SETA Starting.... ", "SETA Completed"}), lines);
    EXPECT_EQ("", server.status());
}

}  // namespace
