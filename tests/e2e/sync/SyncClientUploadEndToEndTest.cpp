// The sync client's upload half against the sync plug-in in the running program: the lock, a
// transaction whose files go up through the upload road (whole, resumed from a partial staged
// copy, or again over a stale staged copy of the same size), the end of the transaction and
// the release of the lock. The commit leaves every file in the cache folder byte for byte.

#include "clients/sync/FSWorker.h"
#include "support/CapturedLog.h"
#include "support/OrvaneServer.h"

#include "orvane/profile/DataSyncStore.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Each key is the path of a built plug-in file and each value its place relative to the program
// folder, so "sync.so" from the build ends up as "plugins/sync/sync.so".
OrvaneServer::Options uploadProgram()
{
    OrvaneServer::Options options;
    for (const char* file : {"sync.so", "manifest.xml", "translations.zip"})
        options.programFiles[buildPath("ORVANE_SYNC_DIR") + "/" + file] =
            std::string("plugins/sync/") + file;
    return options;
}

/// A standalone client of the program's sync server whose steps the test calls in turn.
class UploadClient : public Sync::FSWorker {
public:
    // The database object is shared with the test, which fills it with records before any step of
    // the worker runs.
    UploadClient(const std::string& syncPath, const std::string& dataPath,
                 const boost::shared_ptr<Sync::FSSyncDB>& db)
        : FSWorker(syncPath, dataPath, db)
    {
    }

    // Sets by hand the members that the later steps work with, then logs in. The password goes in
    // under "sha1password" just as the caller gives it, the same string the owner was created
    // with. False means the log-in failed, and no later step is worth trying.
    bool connect(const std::string& url, const std::string& profile, const std::string& password)
    {
        _config = {{{"url", url},
                    {"profile", profile},
                    {"sha1password", password},
                    {"hostname", "clientUp"},
                    {"friendlyname", "Upload client"},
                    {"os", "ORVANE_LINUX"}}};
        // This name must stay equal to "hostname" above, to the last folder of stage() and to the
        // name the data store is loaded under, or the partial copies the test lays out would
        // belong to another client.
        _clientName = "clientUp";
        _friendlyName = "Upload client";
        _embedded = false;
        _connector = std::make_shared<OrvaneConnector>(_config, false);
        _authenticated = _connector->Authenticate();
        return _authenticated;
    }
    /// The lock, taken once the program's own client has let it go (within 150 s).
    bool lock()
    {
        // The deadline is looked at after a failed try, so at least one try is made; at four tries
        // a second that is up to about 600.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (!doLock()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return true;
    }

    using FSWorker::doBeginTransaction;
    using FSWorker::doEndTransaction;
    using FSWorker::doSendFiles;
    using FSWorker::doUnlock;
    // Opens the worker's record lists to the test, which reads them between doBeginTransaction()
    // and doSendFiles() to see what is planned before anything is sent.
    std::size_t stagedCount() const { return _stagedRecords.size(); }
    std::size_t uploadCount() const { return _uploadRecords.size(); }
};

/// `size` bytes of a pattern that `seed` sets apart.
std::string uploadBytes(std::size_t size, char seed)
{
    // Byte i is the seed plus a value from 0 to 60: index 0 gives the seed itself, index 1 the
    // seed plus 7, index 251 the seed plus 50 (1758 % 61). The term i / 251 shifts the pattern,
    // which would otherwise repeat every 61 bytes. Two seeds give different bytes at the same
    // index, so 'A' and 'K' make buffers of equal size that differ throughout.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>((i * 7 + i / 251) % 61));
    return bytes;
}

class SyncClientUploadEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer(uploadProgram()));
        server->createAndLogIn("upowner", "secret-pass1", "upowner@example.com");
    }
    static void TearDownTestSuite()
    {
        // The pointer is null when the set-up threw before it was assigned; otherwise the program
        // must also end with exit code 0.
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        server.reset();
    }

    static std::string serverData() { return server->home() + "/share/OrvaneSyncData/server"; }
    static std::string stage() { return serverData() + "/stage/clientUp"; }
    static std::string cache() { return serverData() + "/cache"; }

    /// Whether the cache copy holds exactly `bytes` within 30 s (the commit runs in the
    /// background).
    static bool cacheHolds(const std::string& path, const std::string& bytes)
    {
        // Polls ten times a second. A copy that is missing or half written just counts as not
        // there yet, so a wrong copy shows up as false after the full 30 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (Poco::File(cache() + "/" + path).exists() &&
                readFile(cache() + "/" + path) == bytes)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> SyncClientUploadEndToEnd::server;

TEST_F(SyncClientUploadEndToEnd, ATransactionUploadsResumesAndReplacesStaleStagedCopies)
{
    TempDir client;
    const std::string syncFolder = client.file("sync");
    Poco::File(syncFolder + "/docs").createDirectories();
    // The sizes here return in the records below (5, 1 << 20 and 65536) and must agree with them.
    const std::string small = "small", big = uploadBytes(1 << 20, 'a'),
                      fresh = uploadBytes(65536, 'A'), stale = uploadBytes(65536, 'K');
    writeFile(syncFolder + "/small.txt", small);
    writeFile(syncFolder + "/docs/big.bin", big);
    writeFile(syncFolder + "/docs/same.bin", fresh);

    boost::shared_ptr<Sync::FSSyncDB> db(new Sync::FSSyncDB);
    ASSERT_TRUE(db->openDB(client.file("syncclient.db"), ""));
    {
        DataSync::DataSyncStore store;
        ASSERT_TRUE(db->loadDataStore("clientUp", store));
        // Type 0 stands for a folder and 1 for a file. The id is derived from the full path, so
        // the same path gets the same id.
        auto record = [](const std::string& fullPath, const std::string& parent,
                         const std::string& name, Poco::Int64 size, int type) {
            return Sync::FSSyncRecordPtr(
                new Sync::FSSyncRecord(Util::createUUIDFromString(fullPath), type, name, parent,
                                       fullPath, size, 1000, "", "", "Upload client"));
        };
        // The records separate folders with a backslash, while the files on disk use a slash.
        ASSERT_TRUE(store.addNewRecord(record("docs", "", "docs", 0, 0)));
        ASSERT_TRUE(store.addNewRecord(record("small.txt", "", "small.txt", 5, 1)));
        ASSERT_TRUE(store.addNewRecord(record("docs\\big.bin", "docs", "big.bin", 1 << 20, 1)));
        ASSERT_TRUE(store.addNewRecord(record("docs\\same.bin", "docs", "same.bin", 65536, 1)));
        int count = 0;
        ASSERT_TRUE(db->saveDataStore(store, count));
    }
    // What an earlier, broken transaction left in the stage folder.
    Poco::File(stage() + "/docs").createDirectories();
    // A true prefix of the local file, so the checksums over the first 400000 bytes agree and
    // 648576 bytes are left to send.
    writeFile(stage() + "/docs/big.bin", big.substr(0, 400000));
    // As long as the new file but with other content: size alone can't tell the two apart.
    writeFile(stage() + "/docs/same.bin", stale);

    UploadClient worker(syncFolder, client.path(), db);
    ASSERT_TRUE(worker.connect(server->url(""), "upowner", "secret-pass1"));
    CapturedLog log("Sync");
    // Without the lock or the transaction the later steps mean nothing, so these two stop the
    // test; the steps after them use EXPECT, so that the unlock is still tried when an upload
    // fails.
    ASSERT_TRUE(worker.lock());
    ASSERT_TRUE(worker.doBeginTransaction());
    // The two staged files; the staged folder "docs" is not counted.
    EXPECT_EQ(2u, worker.stagedCount());
    // One for each record of the store, the folder "docs" included. A file with a staged copy is
    // in this list as well.
    EXPECT_EQ(4u, worker.uploadCount());
    EXPECT_TRUE(worker.doSendFiles());
    EXPECT_TRUE(worker.doEndTransaction());
    EXPECT_TRUE(worker.doUnlock());

    EXPECT_TRUE(cacheHolds("small.txt", small));
    EXPECT_TRUE(cacheHolds("docs/big.bin", big)) << "resumed from the staged 400000 bytes";
    EXPECT_TRUE(cacheHolds("docs/same.bin", fresh)) << "the stale staged copy was replaced";

    std::vector<std::string> lines;
    for (const auto& line : log.lines()) lines.push_back(line.text);
    auto saw = [&lines](const std::string& text) {
        for (const std::string& line : lines)
            if (line == text) return true;
        return false;
    };
    // The right bytes in the cache would also result from sending the whole file again; this line
    // shows that the upload continued.
    EXPECT_TRUE(saw("Local and Remote Checksum Match: Resuming Upload from 400000"));
    EXPECT_TRUE(saw("FS Resume Upload OK: " + syncFolder + "/docs/big.bin"));
    EXPECT_TRUE(saw("FS Upload OK: " + syncFolder + "/docs/same.bin"));
    // A skip would have left the stale bytes in place, as the sizes match.
    EXPECT_FALSE(saw("FS Skip OK: docs\\same.bin"));
}

}  // namespace
