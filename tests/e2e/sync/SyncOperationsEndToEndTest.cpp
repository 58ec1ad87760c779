// The sync server's delta, checksum, commit, guest download and management operations in the
// running program, reached with curl as a sync client and the owner's pages reach them: the
// end of a transaction and what its commit leaves in the cache folder and the database (find,
// sqlite3), checksums beside Python's zlib.crc32, a guest's download from the cache, and the
// management replies through xmllint.

#include "clients/sync/FSSyncRecord.h"
#include "clients/sync/SyncRecordList.h"
#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include "orvane/message/Message.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Runs one real server for the whole suite and talks to it over curl. A transaction goes through
// begin(), which takes the lock and returns the server's status, then files are staged, endBody()
// builds the message on that status and end() posts it. Because the commit finishes after the
// reply, tests poll the database or the cache folder before judging the outcome. Server, database,
// cache and log are shared by the tests, so files and records of one remain for the next, and
// clients have their own names to keep the stage folders apart.
OrvaneServer::Options opsProgram()
{
    OrvaneServer::Options options;
    // Each key is a file in the build folder and each value the relative place for it, for example
    // plugins/sync/sync.so.
    for (const char* file : {"sync.so", "manifest.xml", "translations.zip"})
        options.programFiles[buildPath("ORVANE_SYNC_DIR") + "/" + file] =
            std::string("plugins/sync/") + file;
    return options;
}

std::string opsQueryValue(const std::string& text)
{
    std::string encoded;
    // Poco leaves characters such as "/" and "&" alone unless they are listed here, so the list
    // keeps a path whole as one query value: "docs/b c" becomes "docs%2Fb%20c".
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\\ ", encoded);
    return encoded;
}

// begin() compares the whole reply with this text, so it must match the server's wording exactly;
// any other reply ends the waiting.
const char* const kOpsBusy =
    "<lockstatus><lock><success>false</success><reason>busy</reason></lock></lockstatus>";

/// A record version above every one used so far (each transaction's records are newer).
Poco::Int64 nextOpsVersion()
{
    // The counter lives as long as the test process and only grows: the first call gives
    // 137000000000001000, the next 137000000000002000. Records made later in any test are
    // therefore newer than those made before.
    static Poco::Int64 version = 137000000000000000LL;
    return version += 1000;
}

/// A record of `client` for `fullPath` ("\" form): a file (type 1) or folder (0), or the
/// tombstone of one made earlier (the id comes from the path).
Sync::FSSyncRecordPtr opsRecord(const std::string& client, const std::string& fullPath,
                                Poco::Int64 size, int type = 1, bool deleted = false)
{
    // The last backslash divides the path: "made\deeper" gives the parent "made" and the name
    // "deeper", while "top.txt" has no separator and gets an empty parent.
    const std::string::size_type cut = fullPath.rfind('\\');
    const std::string name = cut == std::string::npos ? fullPath : fullPath.substr(cut + 1);
    const std::string parent = cut == std::string::npos ? "" : fullPath.substr(0, cut);
    // One version and one client name fill both pairs in the base record. The id depends on the
    // path alone, so a second record for "top.txt" refers to the same object with a newer version.
    const Poco::Int64 version = nextOpsVersion();
    return Sync::FSSyncRecordPtr(new Sync::FSSyncRecord(
        DataSync::DataSyncRecord(Util::createUUIDFromString(fullPath), version, client, version,
                                 client, deleted ? 1 : 0),
        type, name, parent, fullPath, size, 1000, "", "", "E2E"));
}

/// The flattened message of bytes.
std::string opsFlat(const Data::Message& message)
{
    Data::RawDataPtr flat;
    message.flatten(flat);
    // The length is passed explicitly because the message is binary: a zero byte inside it would
    // otherwise cut the string short.
    return std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
}

// Fixture whose helpers are all static, since the server belongs to the suite and not to one test.
// A test must not assume an empty cache or database, and picks out its own records by client name
// or path.
class SyncOperationsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer(opsProgram()));
        // Later curl calls act as this owner unless they pass false as the last argument, as the
        // guest and stranger requests do.
        server->createAndLogIn("opsowner", "secret-pass1", "opsowner@example.com");
    }
    static void TearDownTestSuite()
    {
        // The pointer is still null if the server could not be constructed. Otherwise a non-zero
        // result from stop() fails the suite even when each test passed.
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        server.reset();
    }

    // The cache folder, the stage folders and the database all sit below this folder. From a
    // client's stage folder, "../../cache" therefore reaches the cache, which the checksum test
    // uses for a path that must be refused.
    static std::string serverData() { return server->home() + "/share/OrvaneSyncData/server"; }
    static std::string cache() { return serverData() + "/cache"; }
    static std::string stage(const std::string& client)
    {
        return serverData() + "/stage/" + client;
    }
    static std::string database() { return serverData() + "/syncserver.db"; }

    /// Takes the lock (waiting while the embedded client holds it) and begins a transaction:
    /// the server's status set as the BEGINTRANSACTION body gives it.
    static std::string begin(const std::string& client)
    {
        // The lock is asked for every 250 ms for up to 150 seconds. If it stays busy, the loop
        // ends with the busy reply in body and the check below reports it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        std::string body;
        while (std::chrono::steady_clock::now() < until) {
            body = server->curl("/app/sync/lock?friendly=E2E&name=" + client).body;
            if (body != kOpsBusy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        // EXPECT is needed here because gtest's ASSERT macros return without a value and so cannot
        // be used in a function that returns a string.
        EXPECT_NE(std::string::npos, body.find("<success>true</success>")) << body;
        const HttpReply begun =
            server->curl("/app/sync/begintransaction?friendly=E2E&name=" + client);
        EXPECT_EQ("application/octet-stream", begun.header("Content-Type")) << begun.body;
        Data::Message message(reinterpret_cast<const unsigned char*>(begun.body.data()),
                              begun.body.size());
        // The caller must hand this status to endBody() unchanged, as it is the state the client's
        // changes are based on.
        return message["DataSync"]["RemoteStatus"].getString();
    }
    static void unlock(const std::string& client)
    {
        // The reply is not checked. The table test calls this after each case, refused or not, so
        // that the next client's begin() need not wait for this one's lock.
        server->curl("/app/sync/unlock?friendly=E2E&name=" + client);
    }

    /// The ENDTRANSACTION body: the records (and `extraRaw`, raw forms appended to the list)
    /// changed by `client` against the server's `serverStatus`; `padding` bytes in a field
    /// the server does not read.
    static std::string endBody(const std::string& client, const std::string& serverStatus,
                               const std::vector<Sync::FSSyncRecordPtr>& records,
                               const std::vector<Data::RawDataPtr>& extraRaw = {},
                               std::size_t padding = 0)
    {
        std::vector<DataSync::DataSyncRecordPtr> list(records.begin(), records.end());
        Data::VariantRow row = Sync::writeRecordList(list);
        // Each raw form goes under the next free number, taken from the field count before the
        // insertion: a row with one field gets a field named "1". This lets a test add a record in
        // a form of its own beside the ordinary ones.
        for (const Data::RawDataPtr& raw : extraRaw) row[std::to_string(row.getNumFields())] = raw;
        // The buffer has to be made with the row's full size first, as write() then fills it.
        Data::RawDataPtr rows = Data::RawData::makeUnfilled(row.getSize());
        row.write(rows);
        // Only the ordinary records count towards the newest version; those in extraRaw do not.
        // With no ordinary records it stays 0 and the client gets no entry in the status.
        Poco::Int64 newest = 0;
        for (const Sync::FSSyncRecordPtr& record : records)
            newest = std::max<Poco::Int64>(newest, record->getUpdateVersion());
        Data::Message message("", "sync", "ENDTRANSACTION");
        message["DataSync"]["Operation"] = std::string("DeltaList");
        message["DataSync"]["StoreName"] = std::string(padding, 'p') + "FSDATASTORE";
        // The sides are named from the server's view, so the client is the remote one. Its status
        // is the server's plus its own newest version: "SYNCSERVER,5;" with client opsA at version
        // 2000 becomes "SYNCSERVER,5;opsA,2000;".
        message["DataSync"]["RemoteStatus"] =
            serverStatus + (newest ? client + "," + std::to_string(newest) + ";" : "");
        // This is the state the client started from, without its own changes. A value that differs
        // from the server's real status makes the server refuse the set, as the stale case shows.
        message["DataSync"]["LocalStatus"] = serverStatus;
        message["DataSync"]["RemotePeer"] = client;
        message["DataSync"]["LocalPeer"] = std::string("SYNCSERVER");
        message.setRawData(rows);
        return opsFlat(message);
    }
    /// "endtransaction" with that body: type and result of the envelope.
    static std::string end(const std::string& client, const std::string& body)
    {
        TempDir dir;
        {
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before curl opens the file.
            std::ofstream(dir.file("body"), std::ios::binary) << body;
        }
        // The body is sent from a file with --data-binary, which keeps each byte as it is, and
        // which also allows the 65 MiB case that would not fit on a command line.
        const HttpReply reply = server->curl("/app/sync/endtransaction?friendly=E2E&name=" + client,
                                             {"-H", "Content-Type: application/octet-stream",
                                              "--data-binary", "@" + dir.file("body")});
        // Type and result are joined so that one comparison covers both, as in "endtransaction|1"
        // for an accepted transaction.
        return xmlText(reply.body, "/commands/command/type") + "|" +
               xmlText(reply.body, "/commands/command/result");
    }
    /// Confirms a file written straight into the client's stage folder.
    static void stageFile(const std::string& client, const std::string& path,
                          const std::string& bytes, bool confirm = true)
    {
        // The path may have folders of its own, so the parent is created first; writing the file
        // would not make it.
        Poco::File(Poco::Path(stage(client) + "/" + path).parent()).createDirectories();
        writeFile(stage(client) + "/" + path, bytes);
        if (!confirm) return;
        // The size sent is the real byte count of the file just written, so the file must be on
        // disk before this request.
        const std::string xml = server
                                    ->curl("/app/sync/skipupload?name=" + client +
                                           "&fullpath=" + opsQueryValue(path) +
                                           "&size=" + std::to_string(bytes.size()))
                                    .body;
        EXPECT_EQ("1", xmlText(xml, "/commands/command/result")) << xml;
    }
    /// What sqlite3 prints for the SQL on the server database once it prints `expected`
    /// (the commit runs in the background), or after 20 s.
    static std::string rowsOnceCommitted(const std::string& sql, const std::string& expected)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string out;
        while (std::chrono::steady_clock::now() < until) {
            // The trailing newlines go, so callers write the expected text without one. On a
            // timeout the last output is returned, and the caller's comparison then shows what was
            // really there.
            out = runTool("sqlite3", {database(), sql}).out;
            while (!out.empty() && out.back() == '\n') out.pop_back();
            if (out == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out;
    }
    /// Whether the entry appears in the cache folder (the commit runs in the background)
    /// within 20 s.
    static bool appearsInCache(const std::string& path)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A path that is already there succeeds at once, so this proves a commit only for a path
        // that no earlier step has put in the cache.
        while (!Poco::File(cache() + "/" + path).exists()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    static std::string found(const std::string& folder)
    {
        // The -mindepth option leaves out the folder itself. The folder must be given without a
        // closing slash, because its length plus one is cut from each line: "/s/c/docs" under
        // "/s/c" becomes "docs".
        std::string out = runTool("find", {folder, "-mindepth", "1"}).out;
        std::vector<std::string> lines;
        std::string line;
        for (std::istringstream in(out); std::getline(in, line);)
            lines.push_back(line.substr(folder.size() + 1));
        // find lists entries in no fixed order, so they are sorted to make the result comparable.
        std::sort(lines.begin(), lines.end());
        std::string all;
        for (const std::string& entry : lines) all += entry + "\n";
        return all;
    }
    static bool logged(const std::string& text)
    {
        // The whole log since the server's start is searched, so a test needs a text that no
        // earlier step could have written.
        return server->log().find(text) != std::string::npos;
    }

    static std::unique_ptr<OrvaneServer> server;
};
// A static member that is not inline needs this definition outside the class; it is null until the
// suite's set-up runs.
std::unique_ptr<OrvaneServer> SyncOperationsEndToEnd::server;

// Files uploaded and confirmed reach the cache, a staged file replaces its cache copy, and the
// store is saved: the next delta carries the records.
TEST_F(SyncOperationsEndToEnd, CommitMovesStagedFilesIntoTheCacheAndTheStore)
{
    const std::string client = "opsCommit";
    const std::string status = begin(client);
    // The upload below names this folder as its target, so it is made beforehand. The file b.txt
    // takes the platform's upload and top.txt the direct way with a confirmation, so one commit
    // covers both.
    Poco::File(stage(client) + "/docs").createDirectories();
    TempDir source;
    writeFile(source.file("b.txt"), "12345");
    EXPECT_EQ("Upload Succeeded", server
                                      ->curl("/upload?appname=sync&expandzip=0&path=" +
                                                 opsQueryValue(stage(client) + "/docs"),
                                             {"-F", "file=@" + source.file("b.txt")})
                                      .body);
    stageFile(client, "top.txt", "top");
    Poco::File(cache()).createDirectories();

    // The sizes are the real byte counts, 5 for "12345" and 3 for "top"; the server refuses a
    // record whose staged file is shorter.
    const std::string body = endBody(
        client, status, {opsRecord(client, "docs\\b.txt", 5), opsRecord(client, "top.txt", 3)});
    EXPECT_EQ("endtransaction|1", end(client, body));
    // The reply to end() can come before the commit is done, so the rows are awaited first. The
    // file checks after this do no waiting of their own and must stay below it.
    EXPECT_EQ("docs\\b.txt|5\ntop.txt|3",
              rowsOnceCommitted("select FULLPATH, SIZE from OBJECT where UPDATEDPEER='" + client +
                                    "' order by FULLPATH;",
                                "docs\\b.txt|5\ntop.txt|3"));
    EXPECT_EQ("12345", readFile(cache() + "/docs/b.txt"));
    EXPECT_EQ("top", readFile(cache() + "/top.txt"));
    // Only the empty folder is left in the stage area, which shows that the files were moved and
    // not copied.
    EXPECT_EQ("docs\n", found(stage(client)));

    // A changed copy replaces the one in the cache.
    const std::string again = begin(client);
    stageFile(client, "top.txt", "newer");
    // The second transaction uses the status from its own begin(), since the first commit has
    // changed the server's state.
    EXPECT_EQ("endtransaction|1",
              end(client, endBody(client, again, {opsRecord(client, "top.txt", 5)})));
    // The old row "top.txt|3" is still there until the commit, so the poll goes on until the size
    // has changed to 5. A single line also shows that the row was replaced and not added.
    EXPECT_EQ("top.txt|5", rowsOnceCommitted("select FULLPATH, SIZE from OBJECT where FULLPATH="
                                             "'top.txt';",
                                             "top.txt|5"));
    EXPECT_EQ("newer", readFile(cache() + "/top.txt"));
    unlock(client);

    // The delta of a client that has seen nothing carries them, with the cache folder.
    TempDir dir;
    Data::Message request("", "sync", "GETSYNCDELTA");
    // An empty status says that the reader knows no versions at all, so the delta has to hold the
    // full set of records.
    request["DataSync"]["RemoteStatus"] = std::string();
    {
        std::ofstream(dir.file("body"), std::ios::binary) << opsFlat(request);
    }
    const HttpReply delta = server->curl("/app/sync/getsyncdelta?friendly=E2E&name=opsReader",
                                         {"--data-binary", "@" + dir.file("body")});
    EXPECT_EQ(std::to_string(delta.body.size()), delta.header("Content-Length"));
    Data::Message reply(reinterpret_cast<const unsigned char*>(delta.body.data()),
                        delta.body.size());
    EXPECT_EQ("GETDELTA", reply.getOperation());
    EXPECT_EQ(cache(), reply["DataSync"]["DOWNLOADBASEPATH"].getString());
    Data::RawDataPtr raw(new Data::RawData(reply.getRawData(), reply.getRawDataLen(), false));
    std::vector<Sync::FSSyncRecordPtr> records;
    // ASSERT stops the test here, because counting records from an unreadable list would only add
    // misleading failures.
    ASSERT_TRUE(Sync::readRecordList(raw, records));
    int mine = 0;
    for (const Sync::FSSyncRecordPtr& record : records)
        if (record->getUpdatePeer() == client) ++mine;
    // Three records were sent but two are expected: the second one for top.txt took the place of
    // the first. Records of other clients are not counted.
    EXPECT_EQ(2, mine);
}

// What is refused changes nothing; what can be applied is, even beside a record that cannot.
TEST_F(SyncOperationsEndToEnd, EndTransactionTable)
{
    Poco::File(cache()).createDirectories();
    struct Case {
        const char* name;
        std::string client;
        // Runs after begin() and before end(), so it can stage files for the transaction as well
        // as build the body from the status it is given.
        std::function<std::string(const std::string& client, const std::string& status)> body;
        std::string result;
        std::string line;     // in the log ("" for none)
        std::string inCache;  // a path that must then be in the cache ("" for none)
        std::string notInCache;
    };
    // The order of the cases matters: the one with deletes and folders removes valid.txt, which
    // the case before it has committed. In the first case a record of 4 bytes has no staged file,
    // hence one needed and none found.
    const std::vector<Case> cases =
        {
            {"missing upload", "opsMissing",
             [](const std::string& c,
                const std::string& s) { return endBody(c, s, {opsRecord(c, "missing.txt", 4)}); },
             "endtransaction|0", "Transaction needs: 1 only 0 found", "", "missing.txt"},
            {"partial staged file", "opsPartial",
             [](const std::string& c, const std::string& s) {
        TempDir source;
        // Four bytes are uploaded while the record claims five, so the file exists but is
        // incomplete.
        writeFile(source.file("part.txt"), "1234");
        server->curl("/upload?appname=sync&expandzip=0&path=" + opsQueryValue(stage(c)),
                     {"-F", "file=@" + source.file("part.txt")});
        return endBody(c, s, {opsRecord(c, "part.txt", 5)});
             },
             "endtransaction|0", "Staged file missing or incomplete: ", "", "part.txt"},
            {"stale status set", "opsStale",
             [](const std::string& c, const std::string&) {
        // The file is staged and confirmed properly, so the made-up status in the body is the only
        // reason left for the refusal.
        stageFile(c, "stale.txt", "s");
        return endBody(c, "SYNCSERVER,5;", {opsRecord(c, "stale.txt", 1)});
             },
             "endtransaction|0", "Failed to apply DeltaRecord Set, Potential Conflict", "",
             "stale.txt"},
                            {"record leading out beside a valid one", "opsEscape",
                             [](const std::string& c, const std::string& s) {
        stageFile(c, "valid.txt", "v");
        // The record is built for the plain path "x" and then changed, so its id still comes from
        // "x" while its parent and full path lead out of the tree. The transaction is accepted all
        // the same: this record is logged as invalid and valid.txt is committed.
        Sync::FSSyncRecordPtr out = opsRecord(c, "x", 1);
        out->setParent("..");
        out->setFullPath("..\\x");
        return endBody(c, s, {opsRecord(c, "valid.txt", 1)}, {out->toRawData()});
                             },
                             "endtransaction|1", "Invalid record in delta: ..\\x", "valid.txt", ""},
        {"only deletes and folders", "opsFolders",
         [](const std::string& c, const std::string& s) {
        // Nothing is staged, as neither a tombstone nor a folder needs a file. The folder "made"
        // comes before "made\deeper", and the tombstone has a newer version than the record it
        // deletes.
        return endBody(c, s,
                       {opsRecord(c, "valid.txt", 1, 1, true), opsRecord(c, "made", 0, 0),
                        opsRecord(c, "made\\deeper", 0, 0)});
         },
         "endtransaction|1", "", "made/deeper", ""},
        {"body over 64 MiB", "opsLarge",
         [](const std::string& c, const std::string& s) {
        // The padding is 65 times 1048576, or 68157440 bytes, so the body passes 64 MiB (67108864)
        // through the padding alone.
        return endBody(c, s, {opsRecord(c, "large", 0, 0)}, {}, 65u << 20);
         },
         "endtransaction|1", "", "large", ""},
        {"body that is no message", "opsJunk",
         [](const std::string&, const std::string&) { return std::string("junk"); },
         "endtransaction|0", "onEndTransactionException caught : ", "", ""},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string status = begin(c.client);
        // Counted before the body is built, so a refused transaction can be shown to have left the
        // number of rows as it was.
        const std::string rows =
            runTool("sqlite3", {database(), "select count(*) from OBJECT;"}).out;
        const std::string body = c.body(c.client, status);
        EXPECT_EQ(c.result, end(c.client, body));
        if (!c.inCache.empty()) {
            // The wait is needed because the folder or file may appear only after the reply.
            EXPECT_TRUE(appearsInCache(c.inCache));
        } else if (c.result == "endtransaction|0") {
            EXPECT_EQ(rows, runTool("sqlite3", {database(), "select count(*) from OBJECT;"}).out);
        }
        if (!c.notInCache.empty()) {
            EXPECT_FALSE(Poco::File(cache() + "/" + c.notInCache).exists());
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
        unlock(c.client);
    }
    // The deleted file went, and nothing was made outside the tree.
    EXPECT_FALSE(Poco::File(cache() + "/valid.txt").exists());
    // This is where "..\x" would end up if it were resolved against the cache folder.
    EXPECT_FALSE(Poco::File(serverData() + "/x").exists());
    EXPECT_EQ("0",
              rowsOnceCommitted("select count(*) from OBJECT where FULLPATH like '%..%';", "0"));
}

// The CRC-32 of a staged file's range, and of a cache file, as Python's zlib computes it; a
// path out of its folder is refused.
TEST_F(SyncOperationsEndToEnd, ChecksumsMatchZlib)
{
    std::string bytes;
    // The bytes follow a fixed pattern that repeats only after 251 positions, starting 0, 138, 25.
    // A range read from a slightly wrong offset thus holds other bytes and should give another
    // checksum. The product stays below 40 million, well within an int.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919) % 251);
    Poco::File(stage("opsSum") + "/sub").createDirectories();
    writeFile(stage("opsSum") + "/sub/data.bin", bytes);
    Poco::File(cache()).createDirectories();
    writeFile(cache() + "/served.bin", bytes.substr(0, 3000));
    // The name cache2 begins with "cache", so a check that only compares the start of the path
    // would let this folder through.
    Poco::File(serverData() + "/cache2").createDirectories();
    writeFile(serverData() + "/cache2/x", "x");

    // A negative length means up to the end of the file. Python prints no newline, so the output
    // can be compared with the reply's message directly.
    const auto zlib = [](const std::string& path, int start, int length) {
        return runTool("python3", {"-c",
                                   "import sys,zlib;d=open(sys.argv[1],'rb').read();s=int(sys.argv["
                                   "2]);n=int(sys.argv[3]);print(zlib.crc32(d[s:s+n] if n>=0 else "
                                   "d[s:]),end='')",
                                   path, std::to_string(start), std::to_string(length)})
            .out;
    };
    const auto checksum = [](const std::string& query) {
        const std::string xml = server->curl("/app/sync/getchecksum?name=opsSum&" + query).body;
        return xmlText(xml, "/commands/command/result") + "|" +
               xmlText(xml, "/commands/command/message");
    };
    const std::string staged = stage("opsSum") + "/sub/data.bin";
    EXPECT_EQ("1|" + zlib(staged, 0, -1),
              checksum("fullpath=sub%2Fdata.bin&start=0&length=-1&download=0"));
    // Covers the bytes from 100 up to and including 1099.
    EXPECT_EQ("1|" + zlib(staged, 100, 1000),
              checksum("fullpath=sub%2Fdata.bin&start=100&length=1000&download=0"));
    // With download=1 the path is the full one in the cache, not one relative to the stage folder.
    // The request sends a start of -1 for the whole file, but Python gets 0, since a slice from -1
    // would hold only the last byte.
    EXPECT_EQ("1|" + zlib(cache() + "/served.bin", 0, -1),
              checksum("fullpath=" + opsQueryValue(cache() + "/served.bin") +
                       "&start=-1&length=-1&download=1"));
    // In turn: a climb from the stage folder into the cache, a neighbour whose name starts like
    // the cache's, a staged file asked for as a download, and a start that is no number. Each
    // gives result 0 and an empty message.
    for (const std::string& refused :
         {std::string("fullpath=..%2F..%2Fcache%2Fserved.bin&start=0&length=-1&download=0"),
          "fullpath=" + opsQueryValue(serverData() + "/cache2/x") + "&start=0&length=-1&download=1",
          "fullpath=" + opsQueryValue(staged) + "&start=0&length=-1&download=1",
          std::string("fullpath=sub%2Fdata.bin&start=zero&length=-1&download=0")}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ("0|", checksum(refused));
    }
}

// A guest admitted to sync downloads a file of the cache through the platform's download;
// anything else is refused at once with 403 and no body.
TEST_F(SyncOperationsEndToEnd, GuestDownloadsFromTheCacheOnly)
{
    Poco::File(cache() + "/shared").createDirectories();
    writeFile(cache() + "/shared/report.txt", "the report");
    Poco::File(serverData() + "/cache2").createDirectories();
    writeFile(serverData() + "/cache2/x", "not for guests");

    const HttpReply added = server->post(
        "/core/addguestuser", {{"guestusername", "syncguest"}, {"guestpassword", "guest pw 3"}});
    const std::string id = xmlText(added.body, "/users/user/userid");
    ASSERT_NE("", id) << added.body;
    TempDir jar;
    // The guest comes from another loopback address and keeps a cookie file of its own, which curl
    // both reads and writes. The login's session therefore carries over to later calls and never
    // mixes with the owner's.
    const auto asGuest = [&](const std::string& target, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--interface", "127.0.0.2", "-b", jar.file("cookies"), "-c",
                                   jar.file("cookies")});
        return server->curl(target, args, false);
    };
    const HttpReply login = asGuest(
        "/core/loginguest",
        {"--data-urlencode", "userid=syncguest", "--data-urlencode", "password=guest pw 3"});
    ASSERT_EQ("1", xmlText(login.body, "/commands/command/result")) << login.body;
    const auto download = [&](const std::string& path) {
        return asGuest("/core/downloadfile?app=sync&filename=f.txt&filepath=" +
                       opsQueryValue(path));
    };

    // Not admitted yet.
    HttpReply reply = download(cache() + "/shared/report.txt");
    // The file exists and the guest is logged in, so the 403 shows that a login alone does not
    // open the sync cache.
    EXPECT_EQ(403, reply.status);
    EXPECT_EQ("", reply.body);

    const std::string admitted = server->curl("/app/sync/addguestuser?guestuserid=" + id).body;
    EXPECT_EQ("1", xmlText(admitted, "/commands/command/result")) << admitted;
    reply = download(cache() + "/shared/report.txt");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("the report", reply.body);

    // A neighbour with the same beginning, a way out through "..", the right path in the wrong
    // letter case, and a file outside the server's data.
    for (const std::string& path :
         {serverData() + "/cache2/x", cache() + "/../cache2/x",
          serverData() + "/CACHE/shared/report.txt", std::string("/etc/hostname")}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        reply = download(path);
        EXPECT_EQ(403, reply.status);
        EXPECT_EQ("", reply.body);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }

    // The owner's lists show the guest where it belongs.
    const std::string list = server->curl("/app/sync/getguestuserlist").body;
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ("syncguest", xmlText(list, "/guestuserlist/user[userid=" + id + "]/username"));
    // This list holds guests not yet admitted, so the count for this guest must be 0 while the
    // other list shows the name.
    const std::string remaining = server->curl("/app/sync/getremainingguestlist").body;
    ASSERT_TRUE(xmlWellFormed(remaining)) << remaining;
    EXPECT_EQ("0", xmlText(remaining, "count(/guestuserlist/user[userid=" + id + "])"));
    const std::string removed = server->curl("/app/sync/removeguestuser?guestuserid=" + id).body;
    EXPECT_EQ("removeguestuser|1", xmlText(removed, "/commands/command/type") + "|" +
                                       xmlText(removed, "/commands/command/result"));
    // The same request gave 200 before the removal, so access ends for a session that is still
    // logged in.
    EXPECT_EQ(403, download(cache() + "/shared/report.txt").status);
}

// The owner's status and activity replies are well-formed and carry what they report.
TEST_F(SyncOperationsEndToEnd, ManagementRepliesAreWellFormed)
{
    const std::string status = server->curl("/app/sync/getsyncstatus").body;
    ASSERT_TRUE(xmlWellFormed(status)) << status;
    // 10 times 1024 to the third power is 10737418240, which the text form below shows as 10.00
    // GB.
    EXPECT_EQ("10737418240", xmlText(status, "/statusdata/status/syncstoresizemax"));
    EXPECT_EQ("10.00 GB", xmlText(status, "/statusdata/status/syncstoresizemaxstr"));
    EXPECT_NE("", xmlText(status, "/statusdata/status/syncpath"));
    // Only live files count: folders and tombstones are left out, and coalesce turns the sum over
    // no rows into 0 instead of an empty value. The reported size is what the poll waits for.
    EXPECT_EQ(rowsOnceCommitted("select coalesce(sum(SIZE), 0) from OBJECT where ISDELETED=0 and "
                                "TYPE=1;",
                                xmlText(status, "/statusdata/status/syncstoresize")),
              xmlText(status, "/statusdata/status/syncstoresize"));

    const std::string activity = server->curl("/app/sync/getrecentactivity").body;
    ASSERT_TRUE(xmlWellFormed(activity)) << activity;
    EXPECT_EQ("1", xmlText(activity, "count(/activitycollection)"));

    const std::string enabled = server->curl("/app/sync/enablesyncclient?enable=1").body;
    EXPECT_EQ("enablesyncclient|1", xmlText(enabled, "/commands/command/type") + "|" +
                                        xmlText(enabled, "/commands/command/result"));
    // The client starts off the handlers' thread: its status follows within moments.
    std::string enabledStatus;
    // Up to 100 requests with 100 ms between them, so about ten seconds plus the requests' own
    // time; the first is sent without a pause.
    for (int i = 0; i < 100 && enabledStatus != "1"; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        enabledStatus = xmlText(server->curl("/app/sync/getsyncstatus").body,
                                "/statusdata/status/syncclientenabled");
    }
    EXPECT_EQ("1", enabledStatus);

    // Not for another caller.
    const HttpReply stranger =
        server->curl("/app/sync/getsyncstatus", {"--interface", "127.0.0.2"}, false);
    EXPECT_EQ("Bad Role", xmlText(stranger.body, "/commands/command/message")) << stranger.body;
}

}  // namespace

namespace {

// Sends 18 refused calls at once and checks that the owner's own request is still answered
// quickly. If a refused call kept its worker, the 15 workers would be used up and the owner would
// have to wait.
TEST_F(SyncOperationsEndToEnd, OperationsABrowserMayNotCallAreRefusedAtOnceAndHoldNoWorker)
{
    // More than the web server's workers (15), each without a cookie.
    std::vector<std::thread> callers;
    // Both vectors get their full size before any thread starts and are not resized, so each
    // thread can write its own element without a lock.
    std::vector<int> statuses(18, 0);
    std::vector<std::chrono::steady_clock::duration> took(18);
    const char* const targets[] = {"/app/sync/profileinfo", "/app/sync/START_UPLOAD",
                                   "/app/sync/TIMER"};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value; by reference, a thread could see the value the loop has
        // moved on to.
        callers.emplace_back([&, i]() {
            const auto start = std::chrono::steady_clock::now();
            // Calls 0 to 14 go to the first target, as many as there are workers; calls 15, 16 and
            // 17 go to START_UPLOAD, TIMER and START_UPLOAD.
            statuses[i] = server->curl(targets[i < 15 ? 0 : 1 + (i - 15) % 2], {}, false).status;
            took[i] = std::chrono::steady_clock::now() - start;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    const HttpReply normal = server->curl("/app/sync/getsyncstatus");
    const auto normalTook = std::chrono::steady_clock::now() - start;
    // The threads are joined before any result is read. No ASSERT may stand above this line,
    // because returning with threads still joinable would end the process.
    for (std::thread& t : callers) t.join();
    EXPECT_NE(std::string::npos, normal.body.find("<statusdata>")) << normal.body;
    EXPECT_LT(normalTook, std::chrono::seconds(5));
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(404, statuses[i]) << i;
        EXPECT_LT(took[i], std::chrono::seconds(5)) << i;
    }
}

}  // namespace
