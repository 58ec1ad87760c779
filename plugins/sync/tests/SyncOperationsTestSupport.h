#pragma once
// What the suites of the sync operations share: a server data folder with its stage and
// cache folders and an open server database, and records stored as the server's own.

#include "SyncServerDB.h"
#include "clients/sync/tests/SyncTestSupport.h"

#include "orvane/profile/DataSyncStore.h"
#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvane {
namespace SyncTest {

/// A server data folder ("stage", "cache") and its database "syncserver.db".
class ServerFolder {
public:
    ServerFolder()
        : stage(dir.path() + "/stage"),
          cache(dir.path() + "/cache"),
          dbPath(dir.file("syncserver.db"))
    {
        Poco::File(stage).createDirectories();
        Poco::File(cache).createDirectories();
        EXPECT_TRUE(db.openDB(dbPath, ""));
    }

    /// Adds the records to the server store as changes made by the server itself.
    void store(const std::vector<Sync::FSSyncRecordPtr>& records)
    {
        DataSync::DataSyncStore store;
        ASSERT_TRUE(db.loadDataStore("SYNCSERVER", store));
        for (const Sync::FSSyncRecordPtr& record : records) ASSERT_TRUE(store.addNewRecord(record));
        int written = 0;
        ASSERT_TRUE(db.saveDataStore(store, written));
    }

    /// The server store's status-set text.
    std::string status()
    {
        std::string text;
        db.statusSetGet(text);
        return text;
    }

    Test::TempDir dir;
    const std::string stage;
    const std::string cache;
    const std::string dbPath;
    SyncServer::SyncServerDB db;
};

/// Whether the capture holds a line of exactly that text.
inline bool hasLogLine(const Test::CapturedLog& log, const std::string& text)
{
    for (const auto& line : log.lines()) {
        if (line.text == text) return true;
    }
    return false;
}

/// The lines of the capture, one per line, for failure messages.
inline std::string logText(const Test::CapturedLog& log)
{
    std::string all;
    for (const auto& line : log.lines()) all += line.text + "\n";
    return all;
}

}  // namespace SyncTest
}  // namespace Orvane
