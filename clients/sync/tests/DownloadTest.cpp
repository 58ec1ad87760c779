/*
 * Drives the download half of a sync pass one step at a time: first the delta request and what its
 * reply leaves in the worker, then the fetching of file contents into the cache folder. The
 * fixture ties a temporary folder, a database and a StepWorker to a shared fake server. A test
 * plans the replies by request path, calls a step, then checks its result, the worker's fields,
 * the logged requests or the files on disk. The plan has to be in place before the step runs, and
 * newRequests is drained first where earlier requests would blur the comparison.
 */
#include "DownloadTestSupport.h"
#include "SyncTestSupport.h"

#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Checksum.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Orvane::SyncTest::PlannedReply;
using Orvane::SyncTest::StepWorker;
using Orvane::SyncTest::deltaReply;
using Orvane::SyncTest::deltaReplyBody;
using Orvane::SyncTest::serverRecord;
using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecordPtr;
using Orvane::Test::FakeRequest;
using Orvane::Test::readFile;
using Orvane::Test::writeFile;

/// The fake logs bodies as Latin-1 text; this gives back their bytes.
std::string downloadLatin1Bytes(const std::string& utf8)
{
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // A lone lead byte at the very end is copied as it is, so the read of the next byte below
        // cannot run past the string.
        if (c < 0x80 || i + 1 == utf8.size()) {
            bytes += static_cast<char>(c);
        } else {
            // Only two-byte sequences are expected, since Latin-1 stops at 0xFF. The lead byte
            // gives the top two bits and the next byte the low six: C3 A9 becomes 0xC0 | 0x29 =
            // 0xE9.
            bytes += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        }
    }
    return bytes;
}

// Members are destroyed in reverse order of declaration, so the worker and the fixture's hold on
// the database go before the temporary folder they use.
class SyncDownloadTest : public ::testing::Test {
protected:
    SyncDownloadTest() : fake(Orvane::SyncTest::sharedFakeSyncServer())
    {
        Poco::File(dir.file("sync")).createDirectory();
        Poco::File(dir.file("data")).createDirectory();
        // The download tests give this folder as the worker's base path, so the files put here are
        // the ones the fake hands out.
        Poco::File(dir.file("server")).createDirectory();
        db.reset(new FSSyncDB);
        EXPECT_TRUE(db->openDB(dir.file("syncclient.db"), ""));
        worker.reset(new StepWorker(dir.file("sync"), dir.file("data"), db));
        // connect clears the plan and drains the request log after logging in, so a test does not
        // see the login request.
        worker->connect(fake);
    }
    // The fake is shared between tests; without this a reply left over from one test could answer
    // a request of the next.
    ~SyncDownloadTest() override { fake.plan({}); }

    // With no argument this is the cache folder itself; cache("f") is data/.orvanecache/f below
    // the temporary folder.
    std::string cache(const std::string& path = "") const
    {
        return dir.file("data") + "/.orvanecache" + (path.empty() ? "" : "/" + path);
    }

    Orvane::SyncTest::FakeSyncServer& fake;
    Orvane::Test::TempDir dir;
    boost::shared_ptr<FSSyncDB> db;
    std::unique_ptr<StepWorker> worker;
};

TEST_F(SyncDownloadTest, DeltaRequestCarriesTheStoreStatusAndTakesTheReply)
{
    // The status saved here must come back as RemoteStatus in the posted message, which the last
    // check reads.
    ASSERT_TRUE(db->statusSetSave("client-1,5;"));
    // Made by this client at version 5. The reply's status set, "laptop,100;", has no entry for
    // client-1, so the record is expected among the uploads.
    const FSSyncRecordPtr mine = serverRecord("notes.txt", 3, 1, false, "client-1", 5);
    ASSERT_TRUE(db->objectAdd(mine));
    fake.plan({{"/app/sync/getsyncdelta",
                {deltaReply(deltaReplyBody({serverRecord("a\\b.txt", 4)}, "/srv/cache"))}}});

    bool gotDelta = false;
    EXPECT_TRUE(worker->doGetSyncDelta(gotDelta));
    EXPECT_TRUE(gotDelta);
    EXPECT_TRUE(worker->deltaWasReceived());
    EXPECT_EQ(std::vector<std::string>{"a\\b.txt"}, worker->deltaPaths());
    EXPECT_EQ(std::vector<std::string>{"notes.txt"}, worker->uploadPaths());
    EXPECT_EQ("/srv/cache", worker->basePath());
    EXPECT_EQ("laptop,100;", worker->serverStatus());
    EXPECT_EQ(60, worker->interval());

    const std::vector<FakeRequest> requests = fake.newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/app/sync/getsyncdelta?friendly=pc&name=client-1", requests[0].path);
    EXPECT_EQ("application/x-www-form-urlencoded", requests[0].contentType);
    EXPECT_EQ("sid=s1", requests[0].header("Cookie"));
    // The request is a binary message despite its form content type, so the logged text has to
    // become bytes again before Message can parse it.
    const std::string body = downloadLatin1Bytes(requests[0].body);
    Orvane::Data::Message sent(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    EXPECT_EQ("GETSYNCDELTA", sent.getOperation());
    EXPECT_EQ("client-1,5;", sent["DataSync"]["RemoteStatus"].getString());
}

TEST_F(SyncDownloadTest, DeltaOverTls)
{
    // The fixture's worker has already logged in at the plain address; a new one makes the login
    // and the delta request both use the TLS address.
    worker.reset(new StepWorker(dir.file("sync"), dir.file("data"), db));
    worker->connect(fake, false, fake.tlsUrl());
    fake.plan({{"/app/sync/getsyncdelta",
                {deltaReply(deltaReplyBody({serverRecord("t.txt", 1)}, "/srv"))}}});
    bool gotDelta = false;
    EXPECT_TRUE(worker->doGetSyncDelta(gotDelta));
    EXPECT_EQ(std::vector<std::string>{"t.txt"}, worker->deltaPaths());
    const std::vector<FakeRequest> requests = fake.newRequests();
    ASSERT_EQ(1u, requests.size());
    // The port shows which listener took the request, as the path would look the same on both.
    EXPECT_EQ(fake.tlsPort(), requests[0].port);
}

// Which replies are taken as a delta, and what each leaves in the worker.
TEST_F(SyncDownloadTest, DeltaRepliesTable)
{
    const std::string empty = deltaReplyBody({}, "/srv");
    struct Case {
        const char* name;
        PlannedReply reply;
        bool result;
        bool gotDelta;
        int interval;
        std::string base;  ///< DOWNLOADBASEPATH afterwards
        std::string notice;
        int limit = 0;  ///< "MaxSyncReplyBytes" (0: the default)
    };
    // An empty delta still counts as received, although the step returns false. A refusal and an
    // old protocol version raise the interval to 240, while replies that cannot be read leave it
    // at 60. The old version also queues a notice and still leaves its base path behind. The last
    // two cases set the bound to one byte less than the body, once with an announced length and
    // once without.
    const Case cases[] = {
        {"nothing new", deltaReply(empty), false, true, 60, "/srv", ""},
        {"refused", deltaReply(deltaReplyBody({}, "/srv", "2", "GETDELTAFAIL")), false, false, 240,
         "", ""},
        {"old protocol", deltaReply(deltaReplyBody({serverRecord("x", 1)}, "/srv", "1")), false,
         false, 240, "/srv", "Error: Incompatible Version"},
        {"length beyond the body", deltaReply(empty, static_cast<long long>(empty.size()) + 10),
         false, false, 60, "", ""},
        {"no length", deltaReply(empty, PlannedReply::kNoLength), false, false, 60, "", ""},
        {"not a message", PlannedReply{200, "<html/>", {}}, false, false, 60, "", ""},
        {"longer than the replies' bound", deltaReply(empty), false, false, 60, "", "",
         static_cast<int>(empty.size()) - 1},
        {"longer than the bound, no length", deltaReply(empty, PlannedReply::kNoLength), false,
         false, 60, "", "", static_cast<int>(empty.size()) - 1},
    };
    for (const Case& c : cases) {
        Orvane::Settings()->getConfigEx()->setValue("MaxSyncReplyBytes", c.limit);
        // A new worker for each case, so that the interval, base path and notices of the case
        // before cannot satisfy the checks.
        worker.reset(new StepWorker(dir.file("sync"), dir.file("data"), db));
        worker->connect(fake);
        fake.plan({{"/app/sync/getsyncdelta", {c.reply}}});
        bool gotDelta = false;
        EXPECT_EQ(c.result, worker->doGetSyncDelta(gotDelta)) << c.name;
        EXPECT_EQ(c.gotDelta, gotDelta) << c.name;
        EXPECT_EQ(c.gotDelta, worker->deltaWasReceived()) << c.name;
        EXPECT_EQ(c.interval, worker->interval()) << c.name;
        EXPECT_EQ(c.base, worker->basePath()) << c.name;
        // This holds for the old protocol case too, whose reply does carry a record.
        EXPECT_TRUE(worker->deltaPaths().empty()) << c.name;
        std::string title, message, extra;
        if (c.notice.empty()) {
            EXPECT_FALSE(worker->getNextNotice(title, message, extra)) << c.name;
        } else {
            ASSERT_TRUE(worker->getNextNotice(title, message, extra)) << c.name;
            EXPECT_EQ("Orvane Sync", title);
            EXPECT_EQ(c.notice, message);
        }
    }
    // The settings object outlives this test, and the last case left a bound one byte short of an
    // empty delta; 0 brings the default back.
    Orvane::Settings()->getConfigEx()->setValue("MaxSyncReplyBytes", 0);
}

// A hostile delta: each record that could name a place outside the sync folder is left out,
// and the valid one beside them is kept.
TEST_F(SyncDownloadTest, InvalidRecordsOfTheDeltaAreSkipped)
{
    // The path itself is valid and only the friendly name climbs upwards; the record is still
    // expected in the delta.
    FSSyncRecordPtr friendly = serverRecord("ok.txt", 2);
    friendly->setFriendly("../../x");
    // The first path climbs at once, the second goes one level down and two up, and the empty one,
    // marked deleted, would name the sync folder itself.
    const std::vector<FSSyncRecordPtr> records = {serverRecord("..\\x", 1),
                                                  serverRecord("a\\..\\..\\x", 1),
                                                  serverRecord("", 0, 1, true), friendly};
    fake.plan({{"/app/sync/getsyncdelta", {deltaReply(deltaReplyBody(records, "/srv"))}}});
    bool gotDelta = false;
    EXPECT_TRUE(worker->doGetSyncDelta(gotDelta));
    EXPECT_TRUE(gotDelta);
    EXPECT_EQ(std::vector<std::string>{"ok.txt"}, worker->deltaPaths());
}

// The download step over the states the cache may be in: what is asked of the server, and
// what the cache holds afterwards.
TEST_F(SyncDownloadTest, DownloadCasesTable)
{
    const std::string content = "0123456789abcdefghij";
    std::string prefixCrc;
    // The checksum covers the first 8 of the 20 bytes, the same part that the cached copy
    // "01234567" holds.
    writeFile(dir.file("server") + "/prefix", content.substr(0, 8));
    ASSERT_TRUE(Orvane::Util::getFileCRC(dir.file("server") + "/prefix", prefixCrc));
    struct Case {
        const char* name;
        std::string serverFile;  ///< "" when the server has none
        const char* cached;      ///< the cache copy before, nullptr when none
        std::vector<PlannedReply> checksum;
        // The two parts are joined by a space, so a request without a range ends in one.
        std::vector<std::string> requests;  ///< path before "?" and the Range header
        bool result;
        std::string after;  ///< the cache copy afterwards
    };
    // The size of the cached copy decides first. With 20 of 20 bytes it is kept without a request,
    // even though its content differs; with 26 it is fetched anew. With 8 bytes the server's
    // checksum is asked for: a match fetches from byte 8 on and keeps the prefix, while a mismatch
    // or a refused checksum fetches the whole file. A file the server lacks is asked for twice
    // before the step fails.
    const Case cases[] = {
        {"not cached", content, nullptr, {}, {"/core/downloadfile "}, true, content},
        {"complete in the cache",
         content,
         "01234567899999999999",
         {},
         {},
         true,
         "01234567899999999999"},
        {"prefix matches",
         content,
         "01234567",
         {{200, Orvane::SyncTest::commandReply("1", prefixCrc), {}}},
         {"/app/sync/getchecksum ", "/core/downloadfile bytes=8-"},
         true,
         content},
        {"prefix differs",
         content,
         "xxxxxxxx",
         {{200, Orvane::SyncTest::commandReply("1", prefixCrc), {}}},
         {"/app/sync/getchecksum ", "/core/downloadfile "},
         true,
         content},
        {"no server checksum",
         content,
         "01234567",
         {{200, Orvane::SyncTest::commandReply("0", "no"), {}}},
         {"/app/sync/getchecksum ", "/core/downloadfile "},
         true,
         content},
        {"longer in the cache",
         content,
         "0123456789abcdefghijKLMNOP",
         {},
         {"/core/downloadfile "},
         true,
         content},
        {"empty file", "", nullptr, {}, {"/core/downloadfile "}, true, ""},
        {"missing on the server",
         "-",
         nullptr,
         {},
         {"/core/downloadfile ", "/core/downloadfile "},
         false,
         ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since a copy left by the previous one would change which requests
        // are made.
        if (Poco::File(cache()).exists()) Poco::File(cache()).remove(true);
        Poco::File(cache()).createDirectories();
        const std::string server = dir.file("server") + "/f";
        if (Poco::File(server).exists()) Poco::File(server).remove();
        // A dash means no file on the server, whereas an empty string creates a file of zero
        // bytes.
        if (c.serverFile != "-") writeFile(server, c.serverFile);
        if (c.cached) writeFile(cache("f"), c.cached);
        FSSyncRecordPtr record = serverRecord("f", c.serverFile == "-" ? 5 : c.serverFile.size());
        // This attribute should make the cached file executable, which is checked below.
        record->setAttribs("x,");
        // Beside the file go a folder (type 0) and a deleted record; neither may cause a request
        // or leave anything in the cache.
        worker->setDelta({record, serverRecord("d", 0, 0), serverRecord("gone", 3, 1, true)}, "",
                         "", dir.file("server"));
        fake.plan({{"/app/sync/getchecksum", c.checksum}});
        fake.newRequests();

        EXPECT_EQ(c.result, worker->doDownloadFiles()) << c.name;
        std::vector<std::string> seen;
        // The query is cut off, leaving for example "/core/downloadfile bytes=8-".
        for (const FakeRequest& r : fake.newRequests())
            seen.push_back(r.path.substr(0, r.path.find('?')) + " " + r.header("Range"));
        EXPECT_EQ(c.requests, seen) << c.name;
        if (c.result) {
            EXPECT_EQ(c.after, readFile(cache("f"))) << c.name;
            // The cached file must carry the record's time, not that of the download. This and the
            // execute bit are also expected when the copy was already complete and nothing was
            // fetched.
            EXPECT_EQ(Poco::Timestamp::fromUtcTime(record->getModified()),
                      Poco::File(cache("f")).getLastModified())
                << c.name;
            EXPECT_TRUE(Poco::File(cache("f")).canExecute()) << c.name;
        }
        EXPECT_FALSE(Poco::File(cache("d")).exists()) << c.name;
        EXPECT_FALSE(Poco::File(cache("gone")).exists()) << c.name;
    }
}

TEST_F(SyncDownloadTest, ChecksumRequestNamesTheServerFile)
{
    writeFile(dir.file("server") + "/a b&c", "0123456789");
    Poco::File(cache()).createDirectories();
    // Four of the ten bytes are cached, which gives start=0 and length=4 in the request.
    writeFile(cache("a b&c"), "0123");
    worker->setDelta({serverRecord("a b&c", 10)}, "", "", dir.file("server"));
    // The refused checksum sends the step on to a full download, so it still succeeds.
    fake.plan({{"/app/sync/getchecksum", {{200, Orvane::SyncTest::commandReply("0"), {}}}}});
    EXPECT_TRUE(worker->doDownloadFiles());
    const std::vector<FakeRequest> requests = fake.newRequests();
    ASSERT_FALSE(requests.empty());
    // The space and the ampersand of the name must be encoded, or the ampersand would end the
    // fullpath parameter early.
    EXPECT_EQ("/app/sync/getchecksum?friendly=pc&download=1&fullpath=" +
                  Orvane::syncEncode(dir.file("server") + "/a b&c") +
                  "&name=client-1&start=0&length=4",
              requests[0].path);
}

// Embedded, the server path is used as formed; else it takes the server system's separator.
TEST_F(SyncDownloadTest, ServerPathOfADownload)
{
    struct Case {
        const char* os;
        bool embedded;
        const char* path;
    };
    // An unnamed system is treated like Windows when not embedded, so the base path's slashes are
    // turned as well as the record's own.
    const Case cases[] = {
        {"", true, "/srv/cache/a/b c.txt"},
        {"", false, "\\srv\\cache\\a\\b c.txt"},
        {"ORVANE_WIN32", false, "\\srv\\cache\\a\\b c.txt"},
        {"linux", false, "/srv/cache/a/b c.txt"},
    };
    for (const Case& c : cases) {
        worker->serverSystem(c.os, c.embedded);
        worker->setDelta({}, "", "", "/srv/cache");
        EXPECT_EQ(c.path, worker->remoteDownloadPath(*serverRecord("a\\b c.txt", 1)))
            << c.os << " " << c.embedded;
    }
}

TEST_F(SyncDownloadTest, CacheThatCannotBeMadeFailsTheStep)
{
    writeFile(dir.file("server") + "/one", "1");
    writeFile(dir.file("plain"), "not a folder");
    // The data path is a plain file, so no cache folder can be created below it.
    worker.reset(new StepWorker(dir.file("sync"), dir.file("plain"), db));
    worker->connect(fake);
    worker->setDelta({serverRecord("one", 1)}, "", "", dir.file("server"));
    EXPECT_FALSE(worker->doDownloadFiles());
    // A local failure must not cost the login, and it shows before anything is asked of the
    // server.
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_TRUE(fake.newRequests().empty());
}

TEST_F(SyncDownloadTest, StopBetweenFilesKeepsWhatWasFetched)
{
    writeFile(dir.file("server") + "/one", "1");
    worker->setDelta({serverRecord("one", 1)}, "", "", dir.file("server"));
    // The stop is set before the step begins, so it has to be noticed ahead of the first file: the
    // step fails and no request goes out.
    worker->requestStop();
    EXPECT_FALSE(worker->doDownloadFiles());
    EXPECT_TRUE(fake.newRequests().empty());
}

}  // namespace
