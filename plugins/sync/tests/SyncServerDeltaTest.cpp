// The delta a client lacks, the checksum of a staged or served file, and the guest check of a
// download from the cache.

#include "SyncServerDelta.h"
#include "SyncOperationsTestSupport.h"
#include "clients/sync/SyncRecordList.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/File.h>
#include <Poco/Net/NameValueCollection.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;
using SyncTest::fileRecord;
using SyncTest::hasLogLine;
using SyncTest::logText;

namespace {

/// A request's form from "name=value" pairs.
Poco::Net::NameValueCollection deltaForm(
    const std::vector<std::pair<std::string, std::string>>& fields)
{
    // Holds just the fields given, so a case can leave one out altogether, which is different from
    // giving it an empty value.
    Poco::Net::NameValueCollection form;
    for (const auto& field : fields) form.add(field.first, field.second);
    return form;
}

/// A "getsyncdelta" request with a token and the client's status text in its body.
Data::MessagePtr deltaRequest(const std::string& clientStatus)
{
    Data::MessagePtr request(new Data::Message("", "sync", "getsyncdelta"));
    Util::MessageUtil::addSyncProxy(request, "token-1");
    Data::Message body("", "sync", "GETSYNCDELTA");
    body["DataSync"]["RemoteStatus"] = clientStatus;
    // Two messages are nested: the inner one, with the status text, is flattened to bytes and
    // becomes the raw data of the outer one, which carries the token.
    Data::RawDataPtr flat;
    body.flatten(flat);
    request->setRawData(flat);
    return request;
}

/// The body of a raw reply, read back as a message.
Data::Message deltaBodyOf(const Data::MessagePtr& reply)
{
    // Undoes for a reply the nesting that deltaRequest makes for a request: the raw data is itself
    // a whole flattened message.
    return Data::Message(reply->getRawData(), reply->getRawDataLen());
}

// Calls answerSyncDelta directly on a fresh server folder and database. No real lock takes part: a
// callback that gives the same answer for every name stands for another client's hold.
class SyncDelta : public ::testing::Test {
protected:
    Data::MessagePtr ask(const Data::MessagePtr& request, const std::string& name,
                         bool heldByAnother = false)
    {
        Data::MessagePtr reply = SyncServer::answerSyncDelta(
            request, deltaForm({{"name", name}, {"friendly", "PC"}}), server.db,
            [&](const std::string&) { return heldByAnother; }, server.cache);
        EXPECT_TRUE(reply);
        return reply;
    }

    SyncTest::ServerFolder server;
};

// An empty status set gets the whole store, tombstones included, keyed by position, in a
// raw reply whose length header is its body's.
TEST_F(SyncDelta, EmptyStatusGetsTheWholeStore)
{
    std::vector<Sync::FSSyncRecordPtr> records;
    // Eleven records take the positions past one digit. As text, "10" sorts before "2", so a
    // reader going by text order would end with position 9, and the check below that f3 comes last
    // would fail.
    for (int i = 0; i < 11; ++i) records.push_back(fileRecord("f" + std::to_string(i), i));
    server.store(records);
    {
        DataSync::DataSyncStore store;
        ASSERT_TRUE(server.db.loadDataStore("SYNCSERVER", store));
        // Deleting marks the record and keeps it: the list read below still has 11 entries, one of
        // them deleted.
        ASSERT_TRUE(store.deleteRecord(server.db.objectGetByFullPath("f3")));
        int written = 0;
        // The answer is made from the database, not from this store, so the deletion has to be
        // saved before the delta is asked for.
        ASSERT_TRUE(server.db.saveDataStore(store, written));
    }

    Data::MessagePtr reply = ask(deltaRequest(""), "pc1");
    EXPECT_EQ("SyncProxyService", reply->getToService());
    EXPECT_EQ("SYNC", reply->getOperation());
    EXPECT_EQ("token-1", Util::MessageUtil::getSyncProxyToken(reply));
    Data::VariantRow& response = (*reply)["HTTPResponse"];
    EXPECT_EQ(200, response["Status"].getInt());
    EXPECT_EQ("application/octet-stream", response["Content-Type"].getString());
    // The length counts the whole flattened inner message, not just the records inside it.
    EXPECT_EQ(reply->getRawDataLen(), response["Content-Length"].getUInt32());

    Data::Message body = deltaBodyOf(reply);
    EXPECT_EQ("syncserver", body.getToService());
    EXPECT_EQ("GETDELTA", body.getOperation());
    Data::VariantRow& sync = body["DataSync"];
    // The eight fields read below are the full set, so adding one to the reply breaks this test.
    EXPECT_EQ(8, sync.getNumFields());
    EXPECT_EQ("DeltaList", sync["Operation"].getString());
    EXPECT_EQ("FSDATASTORE", sync["StoreName"].getString());
    EXPECT_EQ(server.status(), sync["RemoteStatus"].getString());
    EXPECT_EQ("", sync["LocalStatus"].getString());
    // Remote and local are meant from the client's side: remote is the server, local is the client
    // that asked.
    EXPECT_EQ("SYNCSERVER", sync["RemotePeer"].getString());
    EXPECT_EQ("pc1", sync["LocalPeer"].getString());
    EXPECT_EQ(server.cache, sync["DOWNLOADBASEPATH"].getString());
    EXPECT_EQ("2", sync["ORVANE_SYNC_PROTOCOL_VERSION"].getString());

    // The records lie one level deeper than the fields: the reply's raw data is a message, and
    // that message's own raw data is the record list.
    Data::RawDataPtr raw(new Data::RawData(body.getRawData(), body.getRawDataLen(), false));
    std::vector<Sync::FSSyncRecordPtr> delta;
    ASSERT_TRUE(Sync::readRecordList(raw, delta));
    ASSERT_EQ(11u, delta.size());
    int tombstones = 0;
    std::vector<std::string> paths;
    for (const Sync::FSSyncRecordPtr& record : delta) {
        paths.push_back(record->getFullPath());
        if (record->isDeleted()) ++tombstones;
    }
    EXPECT_EQ(1, tombstones);
    // The tombstone is the newest change: last.
    EXPECT_EQ("f3", paths.back());
}

// A client that has seen everything gets the eight fields and an empty record row.
TEST_F(SyncDelta, CurrentClientGetsAnEmptyRow)
{
    server.store({fileRecord("a.txt", 1)});
    // The status is read after the store was filled, so the client claims to know the very state
    // the server is in.
    Data::Message body = deltaBodyOf(ask(deltaRequest(server.status()), "pc1"));
    EXPECT_EQ("GETDELTA", body.getOperation());
    EXPECT_EQ(8, body["DataSync"].getNumFields());
    // The store is not loaded for it, yet its name and status set are the loaded store's.
    EXPECT_EQ("FSDATASTORE", body["DataSync"]["StoreName"].getString());
    EXPECT_EQ(server.status(), body["DataSync"]["RemoteStatus"].getString());
    Data::RawDataPtr raw(new Data::RawData(body.getRawData(), body.getRawDataLen(), false));
    Data::VariantRow row;
    // The raw data is not absent here: it reads as a row with no fields. That sets "nothing new"
    // apart from a failure, whose body has no raw data.
    ASSERT_TRUE(row.read(raw));
    EXPECT_EQ(0, row.getNumFields());
}

// A lock held by another client and every failure give GETDELTAFAIL, without rows.
TEST_F(SyncDelta, RefusalsAndFailuresGetDeltaFail)
{
    // One refusal or failure, with the start of the log line it must leave. A form field that is
    // absent is logged by its name, as in "Exception caught : name"; a lock held by another client
    // is no error and logs nothing.
    struct Case {
        const char* name;
        Data::MessagePtr request;
        std::vector<std::pair<std::string, std::string>> form;
        bool heldByAnother;
        std::string line;  // "" for none
    };
    Data::MessagePtr garbage(new Data::Message("", "sync", "getsyncdelta"));
    // Four bytes that cannot be read as a flattened message.
    garbage->setRawData(reinterpret_cast<const unsigned char*>("junk"), 4);
    const std::string handler = "Orvane::SyncServer::SyncServerPlugin::onGetSyncDelta";
    const Case cases[] = {
        {"held by another", deltaRequest(""), {{"name", "pc2"}}, true, ""},
        {"no name",
         deltaRequest(""),
         {{"friendly", "PC"}},
         false,
         handler + "Exception caught : name"},
        {"no body",
         Data::MessagePtr(new Data::Message("", "sync", "getsyncdelta")),
         {{"name", "pc1"}},
         false,
         handler + "Exception caught : "},
        {"body that is no message",
         garbage,
         {{"name", "pc1"}},
         false,
         handler + "Exception caught : "},
        {"status text that is no status set",
         deltaRequest("peer-without-version;"),
         {{"name", "pc1"}},
         false,
         handler + "Unknown Exception caught : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line left by an earlier case cannot satisfy this one.
        OT::CapturedLog log("Sync");
        // Called without the fixture's ask, which puts a name into every form and so could not
        // leave it out.
        Data::MessagePtr reply = SyncServer::answerSyncDelta(
            c.request, deltaForm(c.form), server.db,
            [&](const std::string&) { return c.heldByAnother; }, server.cache);
        ASSERT_TRUE(reply);
        Data::Message body = deltaBodyOf(reply);
        EXPECT_EQ("GETDELTAFAIL", body.getOperation());
        EXPECT_EQ("syncserver", body.getToService());
        EXPECT_EQ(0u, body.getRawDataLen());
        // No first row name means no rows at all, not even the DataSync row that a successful
        // answer carries.
        EXPECT_EQ(nullptr, body.getVariantTable().getFirstRowName());
        if (c.line.empty()) {
            EXPECT_TRUE(log.lines().empty()) << logText(log);
        } else {
            bool found = false;
            // Matches the beginning only: what follows the expected text, such as an exception's
            // own wording, is left open.
            for (const auto& line : log.lines()) found = found || line.text.find(c.line) == 0;
            EXPECT_TRUE(found) << logText(log);
        }
    }
}

/// Roots enabled, the server data folder the one root.
class ServerRootAccess : public Util::ProfileAccess {
public:
    explicit ServerRootAccess(const std::string& root) : _root(root) {}
    bool isProfileLoggedIn() const override { return true; }
    bool enableRoots() const override { return true; }
    // Gives the same single root whatever number is asked for. That root holds stage, cache and
    // cache2 alike, so a refusal of cache2 cannot come from this list and must come from the
    // narrower limit to one folder.
    std::vector<std::string> getRootPathList(int) const override { return {_root}; }

private:
    std::string _root;
};

// Lays out a staged file, a cache file and two decoys under an access object of its own. The
// access is process-wide, so the earlier one is kept and put back for later tests.
class SyncChecksum : public ::testing::Test {
protected:
    // The current access is read here, before the body installs the new one; read later, it would
    // be the test's own.
    SyncChecksum() : clientStage(server.stage + "/pc1"), before(Util::ProfileAccess::current())
    {
        Util::ProfileAccess::install(std::make_shared<ServerRootAccess>(server.dir.path()));
        Poco::File(clientStage + "/a").createDirectories();
        OT::writeFile(clientStage + "/a/b.txt", "hello");
        OT::writeFile(server.cache + "/c.txt", "hello world");
        // The name begins with "cache", so a plain text comparison with the cache folder's path
        // would let cache2/x through.
        Poco::File(server.dir.path() + "/cache2").createDirectories();
        OT::writeFile(server.dir.path() + "/cache2/x", "hello");
        // Has the same text as the staged file, so reading it by mistake would show up as the
        // known checksum 907060870.
        OT::writeFile(outside.file("secret"), "hello");
    }
    // The access the process had (the profile layer's, once installed) comes back.
    ~SyncChecksum() override { Util::ProfileAccess::install(before); }

    SyncTest::ServerFolder server;
    OT::TempDir outside;
    // Has to stay below server, since members are initialised in the order they are declared and
    // this one uses the stage path.
    const std::string clientStage;
    const std::shared_ptr<const Util::ProfileAccess> before;
};

// The CRC-32 of a range of a staged file or, with "download" 1, of a file of the cache;
// every path that leaves its folder and every bad field is result 0, unread.
TEST_F(SyncChecksum, Table)
{
    // Both links must exist for their cases to mean anything; without them the paths would be
    // refused simply because no such file is there.
    ASSERT_EQ(0, symlink(outside.file("secret").c_str(), (clientStage + "/link").c_str()));
    ASSERT_EQ(0, symlink(outside.path().c_str(), (server.cache + "/out").c_str()));
    struct Case {
        // With "download" 0 the path is taken from the client's stage folder, with 1 it is a full
        // path. What counts is where it ends: "../pc1/a/b.txt" leaves pc1 and returns, so it is
        // answered, while "a/../../../cache2/x" climbs from a through pc1 and stage to the data
        // folder and is refused, although that file exists.
        std::string fullpath;
        // Must be a single folder name: "pc1/a" with "b.txt" would reach the real staged file and
        // is still refused.
        std::string name;
        // A start of -1 gives the same checksum as 0.
        std::string start;
        // A length of -1 runs to the end of the file; 3 from the start of "hello" covers "hel".
        std::string length;
        std::string download;
        std::string crc;  // "" for result 0
    };
    // zlib.crc32(b"hello") == 907060870, (b"hel") == 3842765083,
    // (b"hello world") == 222957957.
    const Case cases[] = {
        {"a/b.txt", "pc1", "0", "-1", "0", "907060870"},
        {"a\\b.txt", "pc1", "-1", "-1", "0", "907060870"},
        {"a/b.txt", "pc1", "0", "3", "0", "3842765083"},
        {"a/missing.txt", "pc1", "0", "-1", "0", ""},
        {"../pc1/a/b.txt", "pc1", "0", "-1", "0", "907060870"},
        {"../../cache/c.txt", "pc1", "0", "-1", "0", ""},
        {"a/../../../cache2/x", "pc1", "0", "-1", "0", ""},
        {"/etc/hostname", "pc1", "0", "-1", "0", ""},
        {"link", "pc1", "0", "-1", "0", ""},
        {"c.txt", "..", "0", "-1", "0", ""},
        {"b.txt", "pc1/a", "0", "-1", "0", ""},
        {"a/b.txt", "", "0", "-1", "0", ""},
        {"a/b.txt", "pc1", "x1", "-1", "0", ""},
        {server.cache + "/c.txt", "pc1", "0", "-1", "1", "222957957"},
        {server.dir.path() + "/cache2/x", "pc1", "0", "-1", "1", ""},
        {server.cache + "/../stage/pc1/a/b.txt", "pc1", "0", "-1", "1", ""},
        {server.cache + "/out/secret", "pc1", "0", "-1", "1", ""},
        {"/etc/hostname", "pc1", "0", "-1", "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fullpath + " name=" + c.name + " start=" + c.start + " length=" + c.length +
                     " download=" + c.download);
        const std::string answer = SyncServer::answerChecksum(deltaForm({{"fullpath", c.fullpath},
                                                                         {"name", c.name},
                                                                         {"start", c.start},
                                                                         {"length", c.length},
                                                                         {"download", c.download}}),
                                                              server.stage, server.cache);
        // Compares the whole reply, so a file that does not exist and a path outside the folder
        // get the very same answer.
        EXPECT_EQ(Util::HTTP::getXMLResult("getchecksum", c.crc.empty() ? 0 : 1, c.crc), answer);
    }
}

// A field that is not a number, or missing, is logged with the handler's name.
TEST_F(SyncChecksum, BadFieldsAreLogged)
{
    OT::CapturedLog log("Sync");
    const std::string handler = "Orvane::SyncServer::SyncServerPlugin::onGetChecksum";
    // "0x" begins with a digit, yet the field must be a number as a whole.
    SyncServer::answerChecksum(deltaForm({{"fullpath", "a/b.txt"},
                                          {"name", "pc1"},
                                          {"start", "0x"},
                                          {"length", "-1"},
                                          {"download", "0"}}),
                               server.stage, server.cache);
    // Start, length and download are all left out; the line expected below names start.
    SyncServer::answerChecksum(deltaForm({{"fullpath", "a/b.txt"}, {"name", "pc1"}}), server.stage,
                               server.cache);
    EXPECT_TRUE(hasLogLine(log, handler + "Unknown Exception caught : ")) << logText(log);
    EXPECT_TRUE(hasLogLine(log, handler + "Exception caught : start")) << logText(log);
}

// A guest's download: only a file of the cache, for an admitted guest.
TEST_F(SyncChecksum, DownloadIsForAdmittedGuestsInsideTheCache)
{
    // Made again here because each test gets data folders of its own.
    ASSERT_EQ(0, symlink(outside.path().c_str(), (server.cache + "/out").c_str()));
    // The first two cases differ only in whether the guest is admitted. In all the others the
    // guest is admitted, so the path alone causes the refusal; "/CACHE/c.txt" shows that the case
    // of letters counts.
    struct Case {
        std::string path;
        bool admitted;
        bool allowed;
    };
    const Case cases[] = {
        {server.cache + "/c.txt", true, true},
        {server.cache + "/c.txt", false, false},
        {server.dir.path() + "/cache2/x", true, false},
        {server.dir.path() + "/CACHE/c.txt", true, false},
        {server.cache + "/../stage/pc1/a/b.txt", true, false},
        {server.cache + "/out/secret", true, false},
        {outside.file("secret"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Whether the guest is admitted is handed in as a plain flag: mayDownload gets no
        // database, so its caller has to look the guest up first.
        EXPECT_EQ(c.allowed, SyncServer::mayDownload(c.path, server.cache, c.admitted));
    }
}

}  // namespace
