/*
 * Tests SqliteDB, which holds a connection and runs its subclass's initDB on opening, and
 * SQLLogCallback, which words row changes as log lines. TestDB supplies the schema check and
 * reports the state, while Capture redirects a Poco logger into a list so that the tests can read
 * what was logged. Errors from opening reach the caller as exceptions, whereas a failed reKey
 * returns false and logs the reason.
 */
#include "orvane/storage/SqliteDB.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3Statement.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <string>
#include <vector>

using namespace Orvane::Test;
using Orvane::Misc::SQLLogCallback;
using Orvane::Misc::SqliteDB;

namespace {

// Keeps the texts of the messages logged to it.
class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override { texts.push_back(message.getText()); }
    std::vector<std::string> texts;
};

// Captures a logger's output for the life of the object.
struct Capture {
    // The old channel and level are saved by the initialisers, before the body replaces them. The
    // default level lets everything through, trace messages included.
    explicit Capture(Poco::Logger& logger, int level = Poco::Message::PRIO_TRACE)
        : logger(logger),
          oldChannel(logger.getChannel()),
          oldLevel(logger.getLevel()),
          channel(new CaptureChannel)
    {
        logger.setChannel(channel);
        logger.setLevel(level);
    }
    // Loggers are shared by the whole process, so without this later tests would go on logging
    // into this capture.
    ~Capture()
    {
        logger.setChannel(oldChannel);
        logger.setLevel(oldLevel);
    }
    Poco::Logger& logger;
    Poco::AutoPtr<Poco::Channel> oldChannel;
    int oldLevel;
    Poco::AutoPtr<CaptureChannel> channel;
};

// A database with one table; counts its schema checks and answers what it is told.
class TestDB : public SqliteDB {
public:
    // The mutex is recursive, so the lock also succeeds when the calling thread holds it already.
    // The table is created only if it is missing, which lets an existing file be opened again.
    bool initDB() override
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        ++inits;
        if (!_db->TableExists("CONFIG")) _db->ExecuteUpdate("CREATE TABLE CONFIG(NAME TEXT)");
        return answer;
    }
    // Returns -1 both when there is no connection object and when the query throws, as on a closed
    // connection; 0 means an open database with an empty table.
    int rows()
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (!_db) return -1;
        try {
            return _db->ExecuteScalar("SELECT count(*) FROM CONFIG");
        } catch (const wxSQLite3Exception&) {
            return -1;
        }
    }
    // A borrowed pointer: _db keeps holding the connection, and the result is null before the
    // first open.
    wxSQLite3Database* connection() { return _db.get(); }
    // Needs an open database, as it goes straight through _db.
    void installLogHook() { _db->SetUpdateHook(&_sqlLogCallback); }
    int inits = 0;
    bool answer = true;
};

}  // namespace

TEST(SqliteDB, OpenRunsInitAndReopensAnotherFile)
{
    TempDir dir;
    TestDB db;
    EXPECT_EQ(db.rows(), -1);
    EXPECT_TRUE(db.openDB(dir.file("a.db"), ""));
    EXPECT_EQ(db.inits, 1);
    EXPECT_EQ(db.rows(), 0);
    // Opening a second file on the same object must let go of the first, which the handle counts
    // below confirm.
    EXPECT_TRUE(db.openDB(dir.file("b.db"), "key"));
    EXPECT_EQ(db.inits, 2);
    EXPECT_EQ(openHandles(dir.file("a.db")), 0);
    EXPECT_EQ(openHandles(dir.file("b.db")), 1);
    db.closeDB();
    // Closing twice must do no harm.
    db.closeDB();
    EXPECT_EQ(openHandles(dir.file("b.db")), 0);
    EXPECT_EQ(db.rows(), -1);
}

TEST(SqliteDB, FalseFromInitKeepsTheConnectionOpen)
{
    TempDir dir;
    TestDB db;
    db.answer = false;
    // The false comes from initDB, not from the open, so the caller still has a working
    // connection.
    EXPECT_FALSE(db.openDB(dir.file("a.db"), ""));
    EXPECT_EQ(db.rows(), 0);
}

TEST(SqliteDB, OpenErrorsReachTheCaller)
{
    TempDir dir;
    {
        TestDB db;
        db.openDB(dir.file("k.db"), "right");
    }
    TestDB db;
    try {
        db.openDB(dir.file("k.db"), "wrong");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), 26);
    }
    // The schema check is not reached when the open throws.
    EXPECT_EQ(db.inits, 0);
    ASSERT_NE(db.connection(), nullptr) << "the closed connection stays held";
    EXPECT_FALSE(db.connection()->IsOpen());
    // The object exists but is closed, so -1 comes from the caught exception here and not from the
    // null check.
    EXPECT_EQ(db.rows(), -1);
}

TEST(SqliteDB, ReKey)
{
    TempDir dir;
    // This is the logger that reKey writes its errors to.
    Capture capture(Poco::Logger::get("UserManager"));
    TestDB db;
    EXPECT_FALSE(db.reKey("new"));
    EXPECT_TRUE(capture.channel->texts.empty()) << "nothing to log without a connection";

    const std::string path = dir.file("p.db");
    ASSERT_TRUE(db.openDB(path, "old"));
    EXPECT_TRUE(db.reKey("new"));
    EXPECT_EQ(db.rows(), 0);
    {
        // An unfinished statement makes the re-key fail. The single text below is from this call,
        // so the successful re-key before it logged nothing.
        wxSQLite3Statement pending = db.connection()->PrepareStatement("SELECT 1");
        EXPECT_FALSE(db.reKey("other"));
    }
    ASSERT_EQ(capture.channel->texts.size(), 1u);
    EXPECT_EQ(capture.channel->texts[0],
              "SQLITE_BUSY[]: cannot re-key a database with statements in progress");
    db.closeDB();
    // The refused change to "other" left the file under "new". The old key therefore fails, and
    // the same object can still open the file afterwards.
    EXPECT_THROW(db.openDB(path, "old"), wxSQLite3Exception);
    EXPECT_TRUE(db.openDB(path, "new"));
}

TEST(SQLLogCallback, TraceLines)
{
    // 18, 9 and 23 are SQLite's codes for INSERT, DELETE and UPDATE.
    EXPECT_EQ(SQLLogCallback::describe(18, "main", "CONFIG", 5),
              "SQL:INSERT row 5 in table CONFIG of database main");
    EXPECT_EQ(SQLLogCallback::describe(9, "main", "T", -1),
              "SQL:DELETE row -1 in table T of database main");
    EXPECT_EQ(SQLLogCallback::describe(23, "aux", "T", 2),
              "SQL:UPDATE row 2 in table T of database aux");
    // For another code both the verb and the word "row" are left out.
    EXPECT_EQ(SQLLogCallback::describe(7, "main", "T", 2), "SQL:2 in table T of database main");

    TempDir dir;
    Capture capture(Poco::Logger::root());
    TestDB db;
    ASSERT_TRUE(db.openDB(dir.file("l.db"), ""));
    // Takes row 1 without a trace, which is why the logged insert below reports row 2.
    db.connection()->ExecuteUpdate("INSERT INTO CONFIG VALUES ('unlogged')");
    EXPECT_TRUE(capture.channel->texts.empty()) << "openDB installs no hook";
    db.installLogHook();
    db.connection()->ExecuteUpdate("INSERT INTO CONFIG VALUES ('logged')");
    EXPECT_EQ(capture.channel->texts,
              std::vector<std::string>{"SQL:INSERT row 2 in table CONFIG of database main"});
}
