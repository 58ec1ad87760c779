// The lock, transaction and upload steps of a sync cycle against the fake sync server.

#include "clients/sync/FSWorker.h"
#include "clients/sync/SyncRecordList.h"
#include "SyncFakeServer.h"
#include "SyncTestSupport.h"

#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Message.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecordPtr;
using Orvane::SyncTest::PlannedReply;
using Orvane::SyncTest::commandReply;
using Orvane::SyncTest::fileRecord;

/// A worker whose steps the test calls on its own thread, with a connector of its own.
class TransactionWorker : public Orvane::Sync::FSWorker {
public:
    TransactionWorker(const std::string& syncPath, const std::string& dataPath,
                      const boost::shared_ptr<FSSyncDB>& db)
        : FSWorker(syncPath, dataPath, db)
    {
    }

    // Sets by hand what the steps read and then makes a new connector from it. The new connector
    // has no session even if the worker was logged in before, which the unlock test relies on. The
    // worker's own login flag is not touched here.
    void configure(const std::string& url, bool embedded, const std::string& os)
    {
        _config = {{{"url", url},
                    {"profile", "me"},
                    {"sha1password", "x"},
                    {"hostname", "client-1"},
                    {"friendlyname", "pc & co"},
                    {"os", os}}};
        // The blanks and the "&" in the friendly name make escaping visible: "pc & co" must show
        // up in the requests as "pc%20%26%20co", or the query would break apart at the "&".
        _clientName = "client-1";
        _friendlyName = "pc & co";
        _embedded = embedded;
        // Switched in one direction only: configuring the same worker as embedded later does not
        // turn the queue's mode back.
        if (!embedded) _noticeQueue.embeddedMode(false);
        _connector = std::make_shared<Orvane::OrvaneConnector>(_config, false);
    }
    // Asks the connector directly instead of going through doLock, whose own login also changes
    // the sync interval.
    bool logIn()
    {
        _authenticated = _connector->Authenticate();
        return _authenticated;
    }

    using FSWorker::doBeginTransaction;
    using FSWorker::doEndTransaction;
    using FSWorker::doLock;
    using FSWorker::doSendFiles;
    using FSWorker::doUnlock;
    using FSWorker::getCheckSum;
    using FSWorker::serverPathForm;

    // These accessors hand out references, so a test can set the state an earlier step would have
    // left, run one step alone and then read what it changed.
    bool& authenticated() { return _authenticated; }
    bool& lockHeld() { return _lockHeld; }
    int& interval() { return _syncInterval; }
    std::string& uploadPath() { return _uploadPath; }
    std::string& serverStatus() { return _serverStatus; }
    std::string& downloadBasePath() { return _downloadBasePath; }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& uploads() { return _uploadRecords; }
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& staged() { return _stagedRecords; }
    // Nothing in this class takes the request back, so a test that uses it does so as its last
    // step.
    void requestStop() { _stopRequested = true; }
};

/// The CRC-32 text of the bytes, as the server answers it.
std::string crcText(const std::string& bytes)
{
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(bytes.data(), static_cast<unsigned>(bytes.size()));
    // Decimal text of the 32-bit value; the worker compares it with its own checksum as the server
    // would send it.
    return std::to_string(crc.checksum());
}

std::string base64(const std::string& bytes)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Without this the encoder breaks its output into lines; the planned body has to be one
    // unbroken text.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // The encoder holds back the last incomplete group of three bytes until it is closed, so the
    // text may be read only after this.
    encoder.close();
    return out.str();
}

/// The bytes a fake logged as Latin-1 text (each character one byte).
std::string loggedBytes(const std::string& utf8)
{
    // Turns two-byte UTF-8 sequences back into single bytes. Byte 0xE9 is logged as C3 A9: (C3 &
    // 03) << 6 gives C0, A9 & 3F gives 29, together E9. Two bits of the first byte are enough
    // because Latin-1 ends at 0xFF. A lone high byte at the very end is copied as it is, so
    // nothing past the end is read.
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80 || i + 1 >= utf8.size()) {
            bytes += static_cast<char>(c);
        } else {
            bytes += static_cast<char>(((c & 0x03) << 6) | (utf8[i + 1] & 0x3f));
            ++i;
        }
    }
    return bytes;
}

/// A begintransaction reply as the server writes it: the status set and the staged files.
std::string beginReply(const std::string& status,
                       const std::vector<Orvane::DataSync::DataSyncRecordPtr>& staged)
{
    // The staged records go in without a check of their paths, so a test can have the server send
    // one that the worker must leave out. Flattening comes last, once status and record list are
    // both in the message.
    Orvane::Data::MessagePtr message =
        Orvane::Util::MessageUtil::createNewMessage("syncserver", "BEGINTRANSACTION");
    (*message)["DataSync"]["RemoteStatus"] = status;
    message->setRawData(Orvane::Sync::recordListRawData(staged));
    Orvane::Data::RawDataPtr flat;
    message->flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()),
                       static_cast<std::size_t>(flat->getTotalBytes()));
}

/// A planned binary reply; `length` replaces its Content-Length ("" sends none).
PlannedReply binaryReply(const std::string& bytes, const char* length = nullptr)
{
    // A flattened message holds arbitrary bytes, so it is planned as base64, with a header that
    // marks it as such. A null length adds no Content-Length to the plan, which differs from the
    // empty text.
    PlannedReply reply{200, base64(bytes), {{"X-Fake-Body-Base64", "1"}}};
    if (length) reply.headers.emplace_back("Content-Length", length);
    return reply;
}

std::string queryValue(const std::string& target, const std::string& name)
{
    for (const auto& parameter : Poco::URI(target).getQueryParameters())
        if (parameter.first == name) return parameter.second;
    return "<none>";
}

// Leaves the query out, so requests can be told apart by their path alone.
std::string pathOf(const std::string& target) { return Poco::URI(target).getPath(); }

// Gives each test its own folder, store and worker, while the fake server is shared by the whole
// suite. A test sets up state with logIn, localFile and the worker's accessors, plans the replies,
// runs one step and then looks at stepRequests and the log.
class TransactionStepsTest : public ::testing::Test {
protected:
    TransactionStepsTest() : fake(Orvane::SyncTest::sharedFakeSyncServer()), syncLog("Sync")
    {
        // The server outlives a single test, so replies planned by an earlier one are dropped
        // first.
        fake.plan({});
        // The sync folder is a subfolder and the store's file lies beside it, so the database is
        // not part of the synced tree.
        Poco::File(dir.file("sync")).createDirectory();
        db.reset(new FSSyncDB);
        EXPECT_TRUE(db->openDB(dir.file("syncclient.db"), ""));
        worker.reset(new TransactionWorker(dir.file("sync"), dir.path(), db));
    }
    // The application's queue is shared by the whole process and the lock test turns its embedded
    // mode off. Restoring it here also covers a test that ended early.
    ~TransactionStepsTest() override { Orvane::AppNotificationQueue()->embeddedMode(true); }

    /// Configures the worker and logs it in; the login's requests are forgotten.
    void logIn(bool embedded = true, const std::string& os = "")
    {
        // The order matters: the new connector first, then the login reply whose cookie "sid=k"
        // the later requests must carry, then an empty plan and a drained request list. A test
        // therefore plans its step's replies after calling this. A failing ASSERT leaves this
        // helper only, not the test that called it.
        worker->configure(fake.url(), embedded, os);
        fake.plan({{"/core/loginprofile", {{200, commandReply("1"), {{"Set-Cookie", "sid=k"}}}}}});
        ASSERT_TRUE(worker->logIn());
        fake.plan({});
        fake.newRequests();
    }

    /// The requests since the last call, below "/app/sync/" or "/upload" only.
    std::vector<Orvane::Test::FakeRequest> stepRequests()
    {
        // Fetching the new requests uses them up, including those the filter drops. Tests also
        // call this just to forget what has been sent so far.
        std::vector<Orvane::Test::FakeRequest> found;
        for (const auto& request : fake.newRequests())
            if (request.path.find("/app/sync/") == 0 || request.path.find("/upload") == 0)
                found.push_back(request);
        return found;
    }

    // Compares the whole text and the priority with the lines the fixture has captured since the
    // test began, so a line from an earlier part of the same test counts too.
    bool logged(const std::string& text, Poco::Message::Priority priority)
    {
        for (const auto& line : syncLog.lines())
            if (line.text == text && line.priority == priority) return true;
        return false;
    }
    // For lines whose beginning or end the test does not pin; the priority is not looked at.
    bool loggedPart(const std::string& part)
    {
        for (const auto& line : syncLog.lines())
            if (line.text.find(part) != std::string::npos) return true;
        return false;
    }

    /// A local file of the sync folder.
    void localFile(const std::string& relative, const std::string& bytes)
    {
        // Parent folders are made on the way, so "docs/sub/f.txt" needs no preparation.
        const std::string path = dir.file("sync/" + relative);
        Poco::File(Poco::Path(path).parent()).createDirectories();
        Orvane::Test::writeFile(path, bytes);
    }

    // Members are destroyed in reverse order: the worker goes first, then the test's hold on the
    // store, and the folder with their files after both. Moving dir below them would delete the
    // files while they are still in use.
    Orvane::SyncTest::FakeSyncServer& fake;
    Orvane::Util::ManualClock clock;
    Orvane::Test::CapturedLog syncLog;
    Orvane::Test::TempDir dir;
    boost::shared_ptr<FSSyncDB> db;
    std::unique_ptr<TransactionWorker> worker;
};

// Carries neither a version nor an upload path, as the lock was not given.
const char* const kLockBusy =
    "<lockstatus><lock><success>false</success><reason>busy</reason></lock></lockstatus>";

// The version is the one part that varies; the upload path is fixed, and the lock test looks for
// the same text in the worker.
std::string lockGranted(const std::string& version)
{
    return "<lockstatus><lock><success>true</success><reason></reason><syncversion>" + version +
           "</syncversion><uploadpath>/srv/stage/client-1</uploadpath></lock></lockstatus>";
}

TEST_F(TransactionStepsTest, TheLockIsTakenOnlyByALoggedInWorkerFromAServerOfVersionTwo)
{
    struct Case {
        const char* what;
        bool loggedIn;
        std::string login;  ///< the login's result when not logged in
        std::string lockReply;
        bool result;
        bool authenticated;
        int interval;  ///< 7: left as it was
        bool lockHeld;
        std::string line;
        Poco::Message::Priority priority;
        std::string notice;
    };
    // Three outcomes are easy to mix up. A busy server leaves login and interval alone. An empty
    // body costs the worker its login. With version 3 the step fails but the lock counts as held,
    // because the server did grant it before the version was judged.
    const std::vector<Case> cases = {
        {"not logged in: logs in, no lock yet", false, "1", "", false, true, 60, false, "",
         Poco::Message::PRIO_TRACE, ""},
        {"not logged in, login refused", false, "0", "", false, false, 240, false, "",
         Poco::Message::PRIO_TRACE, "Failed to Login!"},
        {"granted", true, "", lockGranted("2"), true, true, 60, true, "", Poco::Message::PRIO_TRACE,
         ""},
        {"busy", true, "", kLockBusy, false, true, 7, false, "LOCK failed. Server says: busy",
         Poco::Message::PRIO_TRACE, ""},
        {"version 3", true, "", lockGranted("3"), false, true, 240, true,
         "Bad Sync Protocol Version from Server: 3", Poco::Message::PRIO_ERROR,
         "Failure: Incompatible Version"},
        {"empty body", true, "", "", false, false, 7, false, "", Poco::Message::PRIO_TRACE, ""},
    };
    Orvane::AppNotificationQueue()->embeddedMode(false);
    std::string title, message, link;
    // Empties the shared queue of notices left by earlier tests, so the first case finds just its
    // own.
    while (Orvane::AppNotificationQueue()->getNextItem(title, message, link)) {
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new worker, as the lock flag and the login would otherwise carry over
        // from the case before.
        worker.reset(new TransactionWorker(dir.file("sync"), dir.path(), db));
        worker->configure(fake.url(), true, "");
        // Must come before the plan below, since logging in clears the plan.
        if (c.loggedIn) logIn();
        fake.plan({{"/core/loginprofile", {{200, commandReply(c.login), {}}}},
                   {"/app/sync/lock", {{200, c.lockReply, {}}}}});
        fake.newRequests();
        // A value the step does not set itself (it uses 60 and 240), so a 7 afterwards proves the
        // interval was left alone.
        worker->interval() = 7;
        // A log of its own for each case, so a line from an earlier case cannot satisfy the search
        // below.
        Orvane::Test::CapturedLog log("Sync");

        EXPECT_EQ(c.result, worker->doLock());
        EXPECT_EQ(c.authenticated, worker->authenticated());
        EXPECT_EQ(c.interval, worker->interval());
        EXPECT_EQ(c.lockHeld, worker->lockHeld());
        const std::vector<Orvane::Test::FakeRequest> requests = stepRequests();
        if (c.loggedIn) {
            ASSERT_EQ(1u, requests.size());
            EXPECT_EQ("/app/sync/lock?friendly=pc%20%26%20co&name=client-1", requests[0].path);
            EXPECT_EQ("sid=k", requests[0].header("Cookie"));
        } else {
            EXPECT_TRUE(requests.empty()) << "a cycle never locks in the call that logs in";
        }
        // Includes the version 3 case: the path is taken from the reply even though the step
        // fails.
        if (c.lockHeld) {
            EXPECT_EQ("/srv/stage/client-1", worker->uploadPath());
        }
        if (!c.line.empty()) {
            bool found = false;
            for (const auto& line : log.lines())
                found |= line.text == c.line && line.priority == c.priority;
            EXPECT_TRUE(found) << c.line;
        }
        // Takes at most one notice; a surplus one would stay queued and show up in the next case.
        const bool noticed = Orvane::AppNotificationQueue()->getNextItem(title, message, link);
        EXPECT_EQ(!c.notice.empty(), noticed);
        if (noticed) {
            EXPECT_EQ("Orvane Sync", title);
            EXPECT_EQ(c.notice, message);
        }
    }
}

TEST_F(TransactionStepsTest, AStandaloneWorkerNoticesAWrongVersionInItsOwnQueue)
{
    worker->configure(fake.url(), false, "");
    logIn(false);
    fake.plan({{"/app/sync/lock", {{200, lockGranted("3"), {}}}}});
    EXPECT_FALSE(worker->doLock());
    std::string title, message, link;
    // Read from the worker itself, not from the application's queue. The two modes use separate
    // texts: "Versions" here, "Version" in the table above.
    ASSERT_TRUE(worker->getNextNotice(title, message, link));
    EXPECT_EQ("Orvane Sync", title);
    EXPECT_EQ("Failure: Incompatible Versions", message);
}

TEST_F(TransactionStepsTest, UnlockReleasesTheLockWhateverTheServerSays)
{
    struct Case {
        const char* what;
        std::string reply;
        bool failureLine;
    };
    // Result and flag are the same in all three cases; the error line alone tells a refusal apart.
    // A reply with no unlock element in it is not taken as a refusal.
    const std::vector<Case> cases = {
        {"released", "<unlockstatus><unlock><success>true</success></unlock></unlockstatus>",
         false},
        {"refused", "<unlockstatus><unlock><success>false</success></unlock></unlockstatus>", true},
        {"empty list", "<unlockstatus></unlockstatus>", false},
    };
    logIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.plan({{"/app/sync/unlock", {{200, c.reply, {}}}}});
        // Set by hand, as no lock step has run; otherwise the check that the flag is cleared would
        // prove nothing.
        worker->lockHeld() = true;
        Orvane::Test::CapturedLog log("Sync");
        EXPECT_TRUE(worker->doUnlock());
        EXPECT_FALSE(worker->lockHeld());
        bool line = false;
        for (const auto& l : log.lines())
            line |= l.text == "UNLOCKED Server FAILED, ignoring" &&
                    l.priority == Poco::Message::PRIO_ERROR;
        EXPECT_EQ(c.failureLine, line);
        const auto requests = stepRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("/app/sync/unlock?friendly=pc%20%26%20co&name=client-1", requests[0].path);
    }

    // Logged out: nothing is sent, and the lock is still taken as held.
    worker->configure(fake.url(), true, "");
    // The fresh connector has no session, so the step fails while preparing the request. The
    // server was told nothing, and so the flag has to stay.
    worker->lockHeld() = true;
    EXPECT_FALSE(worker->doUnlock());
    EXPECT_TRUE(worker->lockHeld());
    EXPECT_TRUE(stepRequests().empty());
    EXPECT_TRUE(
        logged("Orvane::Sync::FSWorker::doUnlockERROR Preparing HTTP", Poco::Message::PRIO_ERROR));
}

/// The client store: "a.txt", folder "docs", "docs\b.txt" and the tombstone of "old.txt",
/// made by "client-1" in that order; the versions of the first and of the last record.
std::pair<Poco::Int64, Poco::Int64> seedClientStore(FSSyncDB& db)
{
    std::pair<Poco::Int64, Poco::Int64> versions;
    // ASSERT macros return without a value and cannot stand in a function that returns one, hence
    // the lambda. If one fails, the rest of the seeding is skipped and the versions stay 0, with
    // the failure already recorded.
    [&] {
        Orvane::DataSync::DataSyncStore store;
        ASSERT_TRUE(db.loadDataStore("client-1", store));
        ASSERT_TRUE(store.addNewRecord(fileRecord("a.txt", 2048)));
        ASSERT_TRUE(store.addNewRecord(fileRecord("docs", 0, 0)));
        ASSERT_TRUE(store.addNewRecord(fileRecord("docs\\b.txt", 50)));
        FSSyncRecordPtr old = fileRecord("old.txt", 9);
        ASSERT_TRUE(store.addNewRecord(old));
        // Added and then deleted, so the tombstone carries the newest version in the store.
        ASSERT_TRUE(store.deleteRecord(old));
        int count = 0;
        ASSERT_TRUE(db.saveDataStore(store, count));
        // Read after the save. The tests build status texts from these, "client-1,<version>;",
        // which say up to which of client-1's versions a side knows the records: the first covers
        // a.txt alone, the second all four.
        versions.first = store.getRecord(fileRecord("a.txt")->getID())->getUpdateVersion();
        versions.second = store.getRecord(old->getID())->getUpdateVersion();
        }();
    return versions;
}

std::vector<std::string> fullPaths(const std::vector<Orvane::DataSync::DataSyncRecordPtr>& list)
{
    std::vector<std::string> paths;
    for (const auto& record : list)
        paths.push_back(Orvane::Sync::asFileRecord(record).getFullPath());
    return paths;
}

TEST_F(TransactionStepsTest, BeginTransactionReadsTheStagedFilesAndComputesTheUploads)
{
    // The server claims to know client-1's records up to a.txt, so a.txt must be missing from the
    // uploads and the three later ones present.
    const std::string firstOnly = "client-1," + std::to_string(seedClientStore(*db).first) + ";";
    logIn();
    FSSyncRecordPtr escaping = fileRecord("x", 3);
    // Changed after construction, so name, parent and id still belong to "x" and only the full
    // path leads out of the folder.
    escaping->setFullPath("..\\x");
    const std::string reply =
        beginReply(firstOnly, {fileRecord("docs\\b.txt", 20), escaping, fileRecord("a.txt", 2048)});
    fake.plan({{"/app/sync/begintransaction", {binaryReply(reply)}}});

    ASSERT_TRUE(worker->doBeginTransaction());
    EXPECT_EQ(firstOnly, worker->serverStatus());
    EXPECT_EQ((std::vector<std::string>{"docs\\b.txt", "a.txt"}), fullPaths(worker->staged()));
    // The store has 50 bytes for this file and the reply 20: the staged size must come from the
    // reply, as it tells how much of the file has already arrived.
    EXPECT_EQ(20, Orvane::Sync::asFileRecord(worker->staged()[0]).getSize());
    // One bad record is dropped with a line in the log and does not fail the step.
    EXPECT_TRUE(loggedPart("Invalid record in delta: ..\\x"));
    // Everything after the first record, the folder and the tombstone included.
    EXPECT_EQ((std::vector<std::string>{"docs", "docs\\b.txt", "old.txt"}),
              fullPaths(worker->uploads()));
    const auto requests = stepRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/app/sync/begintransaction?friendly=pc%20%26%20co&name=client-1", requests[0].path);

    // No staged files: the uploads come from the store all the same.
    fake.plan({{"/app/sync/begintransaction", {binaryReply(beginReply("", {}))}}});
    ASSERT_TRUE(worker->doBeginTransaction());
    EXPECT_TRUE(worker->staged().empty());
    EXPECT_EQ(4u, worker->uploads().size());
}

TEST_F(TransactionStepsTest, ABeginTransactionReplyThatIsNotExactlyAMessageFailsTheStep)
{
    const std::string good = beginReply("client-1,1;", {fileRecord("a.txt", 5)});
    // Ten bytes off in either direction: one length promises more than the body has, the other
    // cuts the message short.
    const std::string longer = std::to_string(good.size() + 10);
    const std::string shorter = std::to_string(good.size() - 10);
    struct Case {
        const char* what;
        PlannedReply reply;
        int limit;  ///< "MaxSyncReplyBytes" (0: the default)
    };
    // The last two cases set the bound one byte below the reply's size. With no Content-Length
    // there is nothing to judge beforehand, so the bound must also hold for the bytes as they are
    // read.
    const std::vector<Case> cases = {
        {"refused by the server",
         {200, "<result><code>0</code><message>begintransaction</message></result>", {}},
         0},
        {"Content-Length beyond the body", binaryReply(good, longer.c_str()), 0},
        {"Content-Length short of the body", binaryReply(good, shorter.c_str()), 0},
        {"no Content-Length", binaryReply(good, ""), 0},
        {"cut short", binaryReply(good.substr(0, good.size() / 2)), 0},
        {"longer than the replies' bound", binaryReply(good), static_cast<int>(good.size()) - 1},
        {"longer than the bound, no Content-Length", binaryReply(good, ""),
         static_cast<int>(good.size()) - 1},
    };
    // With records in the store, a step that went on after a bad reply would compute uploads, and
    // the check for an empty list would catch it.
    seedClientStore(*db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting is shared by the process. The loop body uses EXPECT only, so a failed check
        // still reaches the reset after the loop.
        Orvane::Settings()->getConfigEx()->setValue("MaxSyncReplyBytes", c.limit);
        // Needed for each case, since every failed step here ends the login.
        logIn();
        fake.plan({{"/app/sync/begintransaction", {c.reply}}});
        worker->uploads().clear();
        Orvane::Test::CapturedLog log("Sync");
        EXPECT_FALSE(worker->doBeginTransaction());
        EXPECT_FALSE(worker->authenticated());
        EXPECT_TRUE(worker->uploads().empty());
        bool seen = false;
        // The line must begin with the step's name, which rules out an error that came from some
        // other step.
        for (const auto& line : log.lines())
            seen |= line.priority == Poco::Message::PRIO_ERROR &&
                    line.text.find("Orvane::Sync::FSWorker::doBeginTransaction") == 0;
        EXPECT_TRUE(seen);
    }
    Orvane::Settings()->getConfigEx()->setValue("MaxSyncReplyBytes", 0);
}

TEST_F(TransactionStepsTest, EndTransactionSendsEveryRecordAndLogsTheUploadsItCommitted)
{
    struct Case {
        const char* what;
        std::string result;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"result 1", "1", true},
        {"result true", "true", true},
        {"refused", "0", false},
    };
    // The version of the last record, the tombstone: the status the client must report for itself
    // once all four records are sent.
    const std::string clientStatus = "client-1," + std::to_string(seedClientStore(*db).second) +
                                     ";";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The activity list is kept in the store between cases; without this the refused case
        // would still see the entries of the accepted ones.
        ASSERT_TRUE(db->activityDeleteAll());
        logIn();
        fake.plan({{"/app/sync/begintransaction", {binaryReply(beginReply("", {}))}},
                   {"/app/sync/endtransaction", {{200, commandReply(c.result, "busy"), {}}}}});
        // Run for its effect: the empty status in the reply makes all four seeded records uploads,
        // which the end transaction then sends.
        ASSERT_TRUE(worker->doBeginTransaction());
        // Set after the begin step, which overwrites it with the reply's status. The made-up value
        // must come back as "LocalStatus" below.
        worker->serverStatus() = "SYNCSERVER,4;";
        // Forgets the begin request, so that exactly one request is left to look at.
        stepRequests();

        EXPECT_EQ(c.accepted, worker->doEndTransaction());
        const auto requests = stepRequests();
        ASSERT_EQ(1u, requests.size());
        const Orvane::Test::FakeRequest& request = requests[0];
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/app/sync/endtransaction?friendly=pc%20%26%20co&name=client-1", request.path);
        EXPECT_EQ("application/x-www-form-urlencoded", request.contentType);
        // The fake logs each body byte as a character, so high bytes take two bytes in the log.
        // They are folded back first, or neither the length nor the message would match.
        const std::string body = loggedBytes(request.body);
        EXPECT_EQ(std::to_string(body.size()), request.header("Content-Length"));
        EXPECT_EQ("", request.header("Transfer-Encoding"));

        Orvane::Data::Message sent(reinterpret_cast<const unsigned char*>(body.data()),
                                   body.size());
        EXPECT_EQ("sync", sent.getToService());
        EXPECT_EQ("ENDTRANSACTION", sent.getOperation());
        Orvane::Data::VariantRow& row = sent["DataSync"];
        EXPECT_EQ("DeltaList", row["Operation"].getString());
        EXPECT_EQ("FSDATASTORE", row["StoreName"].getString());
        // The row is written from the server's side: "Remote" is the client with its own status,
        // "Local" is the server with the status it gave.
        EXPECT_EQ(clientStatus, row["RemoteStatus"].getString());
        EXPECT_EQ("SYNCSERVER,4;", row["LocalStatus"].getString());
        EXPECT_EQ("client-1", row["RemotePeer"].getString());
        EXPECT_EQ("SYNCSERVER", row["LocalPeer"].getString());
        std::vector<FSSyncRecordPtr> records;
        ASSERT_TRUE(
            Orvane::Sync::readRecordList(Orvane::Data::RawDataPtr(new Orvane::Data::RawData(
                                             sent.getRawData(), sent.getRawDataLen(), false)),
                                         records));
        std::vector<std::string> paths;
        // The mark shows that the deletion itself travels, not just the path of the deleted file.
        for (const auto& record : records)
            paths.push_back(record->getFullPath() + (record->isDeleted() ? " (gone)" : ""));
        EXPECT_EQ((std::vector<std::string>{"a.txt", "docs", "docs\\b.txt", "old.txt (gone)"}),
                  paths);

        std::vector<Orvane::Sync::FSActivityPtr> activities;
        ASSERT_TRUE(db->activityCollectionGet(activities));
        std::vector<std::string> messages;
        for (const auto& activity : activities) {
            // Uploads (kind 2) and the deletion that reached the server (kind 4).
            messages.push_back(std::to_string(activity->getType()) + " " + activity->getMessage());
            EXPECT_EQ(2, activity->getLevel());
            EXPECT_EQ("pc", activity->getFriendly());
            EXPECT_EQ(2020, activity->year());
        }
        // Sorted because the order in which activities are stored is not what this test is about.
        std::sort(messages.begin(), messages.end());
        if (c.accepted) {
            // Four records give three activities, as the folder gets none. The sizes are those of
            // the seeded records: 2048 bytes print as "2.00 KB" and 50 as "50 B".
            EXPECT_EQ((std::vector<std::string>{"2 a.txt (2.00 KB)", "2 docs\\b.txt (50 B)",
                                                "4 old.txt"}),
                      messages);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_TRUE(logged("FS END TRANSACTION FAILED: busy", Poco::Message::PRIO_ERROR));
        }
    }
}

/// One request of an upload as the table reads it: "checksum N", "skip", "upload OFFSET".
std::vector<std::string> uploadTrail(const std::vector<Orvane::Test::FakeRequest>& requests)
{
    // A path it does not know is put in as it stands, so an unexpected request shows up in the
    // comparison instead of vanishing. An upload from the start reads "upload 0", a resumed one
    // "upload 39".
    std::vector<std::string> trail;
    for (const auto& request : requests) {
        const std::string path = pathOf(request.path);
        if (path == "/app/sync/getchecksum")
            trail.push_back("checksum " + queryValue(request.path, "length"));
        else if (path == "/app/sync/skipupload")
            trail.push_back("skip");
        else if (path == "/upload")
            trail.push_back("upload " + request.header("Offset"));
        else
            trail.push_back(path);
    }
    return trail;
}

TEST_F(TransactionStepsTest, FilesAreUploadedWholeResumedOrTakenOverFromTheStage)
{
    // The letters run from A to Z and repeat, so an offset wrong by one changes the bytes sent.
    const std::string hundred = [] {
        std::string bytes;
        for (int i = 0; i < 100; ++i) bytes += static_cast<char>('A' + i % 26);
        return bytes;
    }();
    // As long as the other text but of other content, so the checksum alone can tell the two
    // apart.
    const std::string stale = std::string(100, 'z');
    struct Case {
        const char* what;
        std::string local;       ///< the local file's bytes
        std::string stagedPath;  ///< "" for no staged copy
        Poco::Int64 stagedSize;
        std::string remoteCrc;  ///< what getchecksum answers ("-" refuses)
        std::vector<std::string> trail;
        std::string uploaded;  ///< the bytes of the upload's part
    };
    // With 40 bytes staged and a matching checksum over them, the upload starts at offset 39, one
    // byte before the staged end, and sends the last 61 of 100 bytes. Any doubt, be it a
    // different, refused or empty checksum, leads back to offset 0. No checksum is asked for at
    // all when 4 bytes of a 10-byte file are staged, when the staged copy is larger than the file,
    // or when its path differs in case.
    const std::vector<Case> cases = {
        {"no staged copy", hundred, "", 0, "", {"upload 0"}, hundred},
        {"complete copy with the same content",
         hundred,
         "f.txt",
         100,
         crcText(hundred),
         {"checksum 100", "skip"},
         ""},
        {"complete copy of a stale version",
         hundred,
         "f.txt",
         100,
         crcText(stale),
         {"checksum 100", "upload 0"},
         hundred},
        {"complete copy whose checksum fails",
         hundred,
         "f.txt",
         100,
         "-",
         {"checksum 100", "upload 0"},
         hundred},
        {"partial copy of the same content: resumed",
         hundred,
         "f.txt",
         40,
         crcText(hundred.substr(0, 40)),
         {"checksum 40", "upload 39"},
         hundred.substr(39)},
        {"partial copy of other content",
         hundred,
         "f.txt",
         40,
         crcText(stale.substr(0, 40)),
         {"checksum 40", "upload 0"},
         hundred},
        {"partial copy, empty checksum",
         hundred,
         "f.txt",
         40,
         "",
         {"checksum 40", "upload 0"},
         hundred},
        {"staged copy of 0 bytes",
         hundred,
         "f.txt",
         0,
         crcText(""),
         {"checksum 0", "upload 0"},
         hundred},
        {"10-byte file, 4 bytes staged",
         hundred.substr(0, 10),
         "f.txt",
         4,
         crcText(hundred.substr(0, 4)),
         {"upload 0"},
         hundred.substr(0, 10)},
        {"staged copy larger than the file",
         hundred,
         "f.txt",
         120,
         crcText(hundred),
         {"upload 0"},
         hundred},
        {"staged copy differing in case",
         hundred,
         "F.txt",
         40,
         crcText(hundred.substr(0, 40)),
         {"upload 0"},
         hundred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Logging in also empties the plan, so nothing is left over from the previous case.
        logIn();
        localFile("d/f.txt", c.local);
        // Stands in for the lock and begin steps, which do not run here.
        worker->uploadPath() = "/srv/stage/client-1";
        worker->uploads() = {fileRecord("d\\f.txt", static_cast<Poco::Int64>(c.local.size()))};
        worker->staged().clear();
        if (!c.stagedPath.empty())
            worker->staged() = {fileRecord("d\\" + c.stagedPath, c.stagedSize)};
        // "-" stands for a refused request (result 0), whereas an empty text is a successful
        // answer without a checksum. Both must end in a full upload.
        const PlannedReply checksum = c.remoteCrc == "-"
                                          ? PlannedReply{200, commandReply("0"), {}}
                                          : PlannedReply{200, commandReply("1", c.remoteCrc), {}};
        // The skip reply is planned for all cases, so it is the trail and not the plan that shows
        // whether the worker asked for it.
        fake.plan({{"/app/sync/getchecksum", {checksum}},
                   {"/app/sync/skipupload", {{200, commandReply("1"), {}}}}});

        EXPECT_TRUE(worker->doSendFiles());
        const auto requests = stepRequests();
        EXPECT_EQ(c.trail, uploadTrail(requests));
        for (const auto& request : requests) {
            const std::string path = pathOf(request.path);
            if (path == "/app/sync/getchecksum") {
                // The path sent is relative to the sync folder and uses "/", though the record
                // holds "d\f.txt".
                EXPECT_EQ("d/f.txt", queryValue(request.path, "fullpath"));
                EXPECT_EQ("0", queryValue(request.path, "download"));
            } else if (path == "/app/sync/skipupload") {
                EXPECT_EQ("/app/sync/skipupload?friendly=pc%20%26%20co&name=client-1&fullpath="
                          "d%2Ff.txt&size=100",
                          request.path);
            } else if (path == "/upload") {
                EXPECT_EQ("/srv/stage/client-1/d", queryValue(request.path, "path"));
                EXPECT_EQ("sync", queryValue(request.path, "appname"));
                const std::string body = loggedBytes(request.body);
                // Anchored on both sides, by the blank line that ends the part's headers and the
                // line break after its data, so surplus or missing bytes fail as well.
                EXPECT_NE(std::string::npos, body.find("\r\n\r\n" + c.uploaded + "\r\n"))
                    << "the part holds the bytes from the offset on";
            }
        }
        // A refused checksum costs the shortcut, not the login.
        EXPECT_TRUE(worker->authenticated());
    }
}

TEST_F(TransactionStepsTest, FoldersTombstonesAndFailedUploadsDoNotStopTheLoop)
{
    logIn();
    localFile("one.txt", "first");
    localFile("two.txt", "second");
    worker->uploadPath() = "/srv/stage/client-1";
    // Used for its id alone. fileRecord makes live records, so the tombstone is built from a
    // header that carries this id.
    FSSyncRecordPtr live = fileRecord("gone.txt", 4);
    const Orvane::DataSync::DataSyncRecord header(live->getID(), 1, "client-1", 1, "client-1", 1);
    FSSyncRecordPtr gone(new Orvane::Sync::FSSyncRecord(header, 1, "gone.txt", "", "gone.txt", 4,
                                                        1000, "", "", "pc"));
    // The folder and the tombstone come first: if either stopped the loop or was sent as a file,
    // the trail of two uploads would differ.
    worker->uploads() = {fileRecord("folder", 0, 0), gone, fileRecord("one.txt", 5),
                         fileRecord("two.txt", 6)};
    // One failing reply is planned, so it meets one.txt; two.txt gets the fake's usual answer and
    // succeeds.
    fake.plan({{"/upload", {{500, "Failed", {}}}}});
    EXPECT_TRUE(worker->doSendFiles());
    EXPECT_EQ((std::vector<std::string>{"upload 0", "upload 0"}), uploadTrail(stepRequests()));
    EXPECT_TRUE(logged("FS Upload FAILED: " + dir.file("sync/one.txt"), Poco::Message::PRIO_ERROR));
    EXPECT_TRUE(logged("FS Upload OK: " + dir.file("sync/two.txt"), Poco::Message::PRIO_TRACE));

    // A file reached through a link out of the sync folder does not go up.
    Orvane::Test::TempDir outside;
    Orvane::Test::writeFile(outside.file("secret.txt"), "secret");
    // The record's size of 6 matches "secret" and its path is well formed, so the link is what
    // keeps the file from going up.
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), dir.file("sync/out").c_str()));
    worker->uploads() = {fileRecord("out\\secret.txt", 6), fileRecord("two.txt", 6)};
    EXPECT_TRUE(worker->doSendFiles());
    EXPECT_EQ((std::vector<std::string>{"upload 0"}), uploadTrail(stepRequests()));
    EXPECT_TRUE(
        logged("FS Upload FAILED: " + dir.file("sync/out/secret.txt"), Poco::Message::PRIO_ERROR));

    // A file whose size is no longer the record's changed after the scan: it is not sent (the
    // server would refuse it), the others are.
    localFile("growing.bin", "written so far, and more");
    // The record says 7 bytes and the file has 24. This is logged as a trace line and not as an
    // error, as the file is merely put off.
    worker->uploads() = {fileRecord("growing.bin", 7), fileRecord("two.txt", 6)};
    EXPECT_TRUE(worker->doSendFiles());
    EXPECT_EQ((std::vector<std::string>{"upload 0"}), uploadTrail(stepRequests()));
    EXPECT_TRUE(
        logged("FS Upload deferred, changed since the scan: " + dir.file("sync/growing.bin"),
               Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(worker->authenticated());

    // A file that cannot be read ends the loop; the end transaction still follows.
    worker->uploads() = {fileRecord("missing.txt", 5), fileRecord("two.txt", 6)};
    EXPECT_TRUE(worker->doSendFiles());
    // two.txt is not tried either. Unlike a failed upload, an unreadable file also ends the login,
    // yet the step still returns true.
    EXPECT_TRUE(stepRequests().empty());
    EXPECT_FALSE(worker->authenticated());

    // A stop is noticed before the next file.
    worker->authenticated() = true;
    worker->uploads() = {fileRecord("two.txt", 6)};
    worker->requestStop();
    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_TRUE(stepRequests().empty());
}

TEST_F(TransactionStepsTest, ServerPathsFollowTheModeAndTheServersSystem)
{
    struct Case {
        const char* what;
        bool embedded;
        std::string os;
        std::string folder;    ///< the upload's "path"
        std::string checksum;  ///< getchecksum's "fullpath" with download=1
    };
    // An embedded worker uses "/" whatever the server's system is. A standalone one uses "/" for
    // "ORVANE_LINUX" and "\" for Windows, and an empty text counts as Windows too. The base path
    // is converted along with the rest: "/srv/cache" becomes "\srv\cache".
    const std::vector<Case> cases = {
        {"embedded", true, "", "/srv/stage/client-1/docs/sub", "/srv/cache/docs/sub/f.txt"},
        {"standalone, Linux server", false, "ORVANE_LINUX", "/srv/stage/client-1/docs/sub",
         "/srv/cache/docs/sub/f.txt"},
        {"standalone, os empty", false, "", "\\srv\\stage\\client-1\\docs\\sub",
         "\\srv\\cache\\docs\\sub\\f.txt"},
        {"standalone, Windows server", false, "ORVANE_WIN32", "\\srv\\stage\\client-1\\docs\\sub",
         "\\srv\\cache\\docs\\sub\\f.txt"},
    };
    localFile("docs/sub/f.txt", "12345");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logIn(c.embedded, c.os);
        worker->uploadPath() = "/srv/stage/client-1";
        worker->downloadBasePath() = "/srv/cache";
        worker->uploads() = {fileRecord("docs\\sub\\f.txt", 5)};
        // With no staged copy the upload asks for no checksum, so the two requests below are the
        // upload and then the explicit checksum, in that order.
        worker->staged().clear();
        EXPECT_TRUE(worker->doSendFiles());
        std::string crc;
        fake.plan({{"/app/sync/getchecksum", {{200, commandReply("1", "77"), {}}}}});
        // The last argument selects the download side, which takes downloadBasePath as its base
        // and sends download=1. The 3 is the number of bytes to cover, sent as start=0 and
        // length=3.
        EXPECT_TRUE(worker->getCheckSum(fileRecord("docs\\sub\\f.txt", 5), 3, crc, true));
        EXPECT_EQ("77", crc);
        const auto requests = stepRequests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ(c.folder, queryValue(requests[0].path, "path"));
        EXPECT_EQ(c.checksum, queryValue(requests[1].path, "fullpath"));
        // The separators are escaped too, so the expected path goes through the same encoding
        // before the whole request is compared.
        EXPECT_EQ("/app/sync/getchecksum?friendly=pc%20%26%20co&download=1&fullpath=" +
                      Orvane::syncEncode(c.checksum) + "&name=client-1&start=0&length=3",
                  requests[1].path);
    }
}

}  // namespace
