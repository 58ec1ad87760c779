// The sync plug-in in the running program, reached with curl as a sync client reaches it:
// the lock, "begintransaction" (its binary body read by syncforms.py), uploads into the stage
// folder through the upload road, "skipupload", and the paths of every road that lead out of
// the stage folder.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Orvane::Test;

namespace {

/// A program folder with the built plug-in in "plugins/sync/".
OrvaneServer::Options syncProgram()
{
    // The build's path is the key, the place below the program folder the value.
    OrvaneServer::Options options;
    for (const char* file : {"sync.so", "manifest.xml", "translations.zip"})
        options.programFiles[buildPath("ORVANE_SYNC_DIR") + "/" + file] =
            std::string("plugins/sync/") + file;
    return options;
}

// Escapes the characters that would end or split a query value. The percent sign is in the list,
// so a "%" in the text arrives as itself and not as the start of an escape. "a/../.." becomes
// "a%2F..%2F..", and control characters such as a line feed or a NUL are escaped too, which the
// client names further down rely on.
std::string syncQueryValue(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\\ ", encoded);
    return encoded;
}

// The tests compare whole replies, so a change in the order of elements or in white space fails
// them as well.
std::string syncUnlocked()
{
    return "<unlockstatus><unlock><success>true</success></unlock></unlockstatus>";
}

// The answer while another client holds the lock. takeLock() goes on waiting just as long as it
// reads exactly this text.
const char* const kSyncBusy =
    "<lockstatus><lock><success>false</success><reason>busy</reason></lock></lockstatus>";
// The answer to a request whose client name is missing or can't be the name of a stage folder,
// even while someone holds the lock.
const char* const kSyncUnknown =
    "<lockstatus><lock><success>false</success><reason>unknown</reason></lock></lockstatus>";

// The tests of this fixture share one program and so one lock: a test that keeps it makes the next
// takeLock() wait out its 150 seconds and fail. They use client names of their own, so that files
// staged by one test don't turn up in another.
class SyncEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer(syncProgram()));
        server->createAndLogIn("syncowner", "secret-pass1", "syncowner@example.com");
    }
    static void TearDownTestSuite()
    {
        // Null when the set-up threw before the program was there. Otherwise the program must end
        // with exit code 0.
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        server.reset();
    }

    static std::string serverData() { return server->home() + "/share/OrvaneSyncData/server"; }
    // Builds the path and makes no folder. stage("clientA") ends in "server/stage/clientA", which
    // is also the upload path the lock reply must give.
    static std::string stage(const std::string& client = "")
    {
        return serverData() + "/stage" + (client.empty() ? "" : "/" + client);
    }
    /// The success reply of "lock" for that client.
    static std::string lockedReply(const std::string& client)
    {
        return "<lockstatus><lock><success>true</success><reason></reason><syncversion>2"
               "</syncversion><uploadpath>" +
               stage(client) + "</uploadpath></lock></lockstatus>";
    }
    /// Takes the lock for `client`, waiting while the embedded client holds it.
    static void takeLock(const std::string& client)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        std::string body;
        while (std::chrono::steady_clock::now() < until) {
            // Any reply but "busy" ends the wait, so a wrong answer fails at once instead of after
            // 150 seconds.
            body = server->curl("/app/sync/lock?friendly=Test&name=" + client).body;
            if (body != kSyncBusy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        // An ASSERT in a helper leaves just the helper: the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(lockedReply(client), body);
    }
    // Expects success, so it doubles as a check that `client` still held the lock up to here.
    static void unlock(const std::string& client)
    {
        EXPECT_EQ(syncUnlocked(),
                  server->curl("/app/sync/unlock?friendly=Test&name=" + client).body);
    }
    /// Sends the bytes as an upload into `folder`; the answer's body.
    static std::string upload(const std::string& folder, const std::string& name,
                              const std::string& bytes, const std::string& offset = "")
    {
        // The folder must live until curl has read the file from it, which is why the request is
        // made and its reply taken within this function.
        TempDir source;
        writeFile(source.file(name), bytes);
        std::vector<std::string> args = {"-F", "file=@" + source.file(name)};
        // Without an offset no header is sent at all. That is a case of its own, different from an
        // explicit "0".
        if (!offset.empty()) args.insert(args.end(), {"-H", "Offset: " + offset});
        const HttpReply reply = server->curl(
            "/upload?appname=sync&path=" + syncQueryValue(folder) + "&expandzip=0", args);
        // The road answers 200 to refused uploads too; whether the upload was taken is told by the
        // body.
        EXPECT_EQ(200, reply.status) << reply.error;
        return reply.body;
    }
    // Joins the two fields that matter, for instance "skipupload|1" for success and "skipupload|0"
    // for failure, so that one comparison also catches an answer to another command.
    static std::string envelopeResult(const std::string& xml)
    {
        return xmlText(xml, "/commands/command/type") + "|" +
               xmlText(xml, "/commands/command/result");
    }
    /// The body read by syncforms.py as a JSON object.
    static Poco::JSON::Object::Ptr decode(const std::string& body)
    {
        // The body is binary, so it goes to the script by way of a file rather than an argument.
        // When the script fails, the result is a null pointer, which callers must check before
        // they use it.
        TempDir dir;
        writeFile(dir.file("body"), body);
        const ToolResult read = runTool("python3", {buildPath("SYNC_FORMS"), dir.file("body")});
        EXPECT_EQ(0, read.exitCode) << read.err;
        if (read.exitCode != 0) return Poco::JSON::Object::Ptr();
        Poco::JSON::Parser parser;
        return parser.parse(read.out).extract<Poco::JSON::Object::Ptr>();
    }
    /// A folder outside the server's data, below the program's home folder.
    static std::string outside(const std::string& name)
    {
        // Lies beside "share", which holds the server's data, and is made at once, so that links
        // can point to it.
        const std::string path = server->home() + "/outside/" + name;
        Poco::File(path).createDirectories();
        return path;
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> SyncEndToEnd::server;

TEST_F(SyncEndToEnd, TheLockRepliesAreExactAndGoToOneClientAtATime)
{
    takeLock("clientA");
    // The holder may ask again and gets the full success reply. The friendly name differs from the
    // one takeLock() sent, so it plays no part in who the holder is.
    const std::string again = server->curl("/app/sync/lock?friendly=A&name=clientA").body;
    EXPECT_EQ(lockedReply("clientA"), again);
    ASSERT_TRUE(xmlWellFormed(again)) << again;
    // The same values read as a client would read them, by their place in the XML.
    EXPECT_EQ(stage("clientA"), xmlText(again, "/lockstatus/lock/uploadpath"));
    EXPECT_EQ("2", xmlText(again, "/lockstatus/lock/syncversion"));

    const HttpReply busy = server->curl("/app/sync/lock?friendly=B&name=clientB");
    EXPECT_EQ(kSyncBusy, busy.body);
    EXPECT_EQ("text/xml; charset=utf-8", busy.header("Content-Type"));
    EXPECT_EQ("false", xmlText(busy.body, "/lockstatus/lock/success"));
    EXPECT_EQ(kSyncBusy, server->curl("/app/sync/refreshlock?friendly=B&name=clientB").body);
    EXPECT_EQ("<lockstatus><lock><success>true</success><reason></reason></lock></lockstatus>",
              server->curl("/app/sync/refreshlock?friendly=A&name=clientA").body);
    // A client that doesn't hold the lock can't free it; the unlock for clientA below succeeds
    // because this one changed nothing.
    EXPECT_EQ("<unlockstatus><unlock><success>false</success></unlock></unlockstatus>",
              server->curl("/app/sync/unlock?friendly=B&name=clientB").body);
    // No name is given, and the reply is "unknown" although clientA holds the lock at this moment.
    EXPECT_EQ(kSyncUnknown, server->curl("/app/sync/lock?friendly=B").body);
    unlock("clientA");

    // Another caller without the owner's login is refused.
    const HttpReply stranger =
        server->curl("/app/sync/lock?name=clientA", {"--interface", "127.0.0.2"}, false);
    // The lock is free by now, so the refusal comes from the missing login. It arrives in the
    // general command envelope and not as a "lockstatus".
    EXPECT_EQ("Bad Role", xmlText(stranger.body, "/commands/command/message")) << stranger.body;
}

// The lock belongs to the login session that took it: another session of the same owner that
// names the holder is another client.
TEST_F(SyncEndToEnd, AnotherLoginSessionNamingTheHolderNeitherUsesNorFreesItsLock)
{
    // Taken in the session the fixture logged in with, the one server->curl() uses.
    takeLock("clientS");
    TempDir other;
    const std::string jar = other.file("cookies");
    // Logs in as the same owner but with a cookie jar of its own, which makes it a second session
    // beside the first.
    const HttpReply login =
        server->curlProcess("/core/loginprofile",
                            {"-c", jar, "-b", jar, "--data-urlencode", "profile=syncowner",
                             "--data-urlencode", "password=secret-pass1"},
                            false);
    // If this login failed, the requests below would be turned away for lack of a login and would
    // show nothing about the lock.
    ASSERT_NE(std::string::npos, login.body.find("<result>1</result>")) << login.body;
    const auto asOther = [&jar](const std::string& path) {
        return server->curlProcess(path, {"-b", jar}, false).body;
    };
    // The first test shows that the same session gets success when it names the holder again; here
    // just the session differs, and the answer is "busy".
    EXPECT_EQ(kSyncBusy, asOther("/app/sync/lock?friendly=X&name=clientS"));
    EXPECT_EQ(kSyncBusy, asOther("/app/sync/refreshlock?friendly=X&name=clientS"));
    EXPECT_EQ("<unlockstatus><unlock><success>false</success></unlock></unlockstatus>",
              asOther("/app/sync/unlock?friendly=X&name=clientS"));
    EXPECT_EQ("0", xmlText(asOther("/app/sync/begintransaction?friendly=X&name=clientS"),
                           "/commands/command/result"));
    // The holder's own session still uses and frees it.
    EXPECT_EQ("<lockstatus><lock><success>true</success><reason></reason></lock></lockstatus>",
              server->curl("/app/sync/refreshlock?friendly=S&name=clientS").body);
    // Succeeds because the other session's unlock left the lock where it was.
    unlock("clientS");
}

TEST_F(SyncEndToEnd, BeginTransactionListsTheStagedFilesOfTheClient)
{
    // The files are written straight to disk, as if left by earlier uploads, before the client has
    // any lock.
    const std::string mine = stage("clientBegin");
    Poco::File(mine + "/a").createDirectories();
    // A folder without files, there to show that folders are not listed: two files and two folders
    // must give two records.
    Poco::File(mine + "/empty").createDirectories();
    writeFile(mine + "/a/b.txt", "12345");
    writeFile(mine + "/c.txt", "xy");

    // Without the lock: the failure envelope.
    const HttpReply refused =
        server->curl("/app/sync/begintransaction?friendly=B&name=clientBegin");
    EXPECT_EQ("begintransaction|0", envelopeResult(refused.body)) << refused.body;

    takeLock("clientBegin");
    const HttpReply begun = server->curl("/app/sync/begintransaction?friendly=B&name=clientBegin");
    // Released before the checks, so that an ASSERT that fails below can't leave the lock held for
    // the next test.
    unlock("clientBegin");
    EXPECT_EQ(200, begun.status);
    EXPECT_EQ("application/octet-stream", begun.header("Content-Type"));
    EXPECT_EQ(std::to_string(begun.body.size()), begun.header("Content-Length"));
    const Poco::JSON::Object::Ptr body = decode(begun.body);
    ASSERT_TRUE(body);
    EXPECT_EQ("syncserver", body->getValue<std::string>("to"));
    EXPECT_EQ("BEGINTRANSACTION", body->getValue<std::string>("operation"));
    EXPECT_EQ("", body->getValue<std::string>("from"));
    const Poco::JSON::Object::Ptr dataSync = body->getObject("rows")->getObject("DataSync");
    ASSERT_TRUE(dataSync);
    EXPECT_TRUE(dataSync->has("RemoteStatus"));
    const Poco::JSON::Array::Ptr records = body->getArray("records");
    ASSERT_EQ(2u, records->size());
    // Keyed by path, since the order of the records is not part of what is tested.
    std::map<std::string, Poco::JSON::Object::Ptr> byPath;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const Poco::JSON::Object::Ptr record = records->getObject(static_cast<unsigned>(i));
        byPath[record->getValue<std::string>("FSFULLPATH")] = record;
    }
    // Paths are relative to the client's own stage folder and use slashes. These two checks must
    // come before the lookups below: operator[] would add a null record for a path that is
    // missing.
    ASSERT_EQ(1u, byPath.count("a/b.txt"));
    ASSERT_EQ(1u, byPath.count("c.txt"));
    EXPECT_EQ("a", byPath["a/b.txt"]->getValue<std::string>("FSPARENT"));
    EXPECT_EQ("b.txt", byPath["a/b.txt"]->getValue<std::string>("FSNAME"));
    EXPECT_EQ(5, byPath["a/b.txt"]->getValue<int>("FSSIZE"));
    EXPECT_EQ(1, byPath["a/b.txt"]->getValue<int>("FSTYPE"));
    EXPECT_EQ("", byPath["c.txt"]->getValue<std::string>("FSPARENT"));
    EXPECT_EQ(2, byPath["c.txt"]->getValue<int>("FSSIZE"));
    EXPECT_EQ("00000000-0000-0000-0000-000000000000",
              byPath["c.txt"]->getValue<std::string>("BDR_ID"));

    // A client folder that does not exist yet is made and reported empty.
    takeLock("clientNew");
    const Poco::JSON::Object::Ptr fresh =
        decode(server->curl("/app/sync/begintransaction?friendly=N&name=clientNew").body);
    // Again before the first ASSERT, so that the lock is free whatever the body holds.
    unlock("clientNew");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(0u, fresh->getArray("records")->size());
    EXPECT_TRUE(Poco::File(stage("clientNew")).isDirectory());
}

TEST_F(SyncEndToEnd, UploadsGoIntoTheStageFolderWholeOrFromAnOffset)
{
    takeLock("clientUp");
    // Neither "docs" nor "new" exists yet, so the first upload must make both.
    const std::string folder = stage("clientUp") + "/docs/new";
    EXPECT_EQ("Upload Succeeded", upload(folder, "note.txt", "hello world", "0"));
    EXPECT_EQ("hello world", readFile(folder + "/note.txt"));
    // A part sent from an offset continues the partial file.
    EXPECT_EQ("Upload Succeeded", upload(folder, "note.txt", "WORLD!", "6"));
    // The first 6 bytes, "hello ", stay; the part replaces "world" and runs one byte past the old
    // end, from 11 to 12 bytes.
    EXPECT_EQ("hello WORLD!", readFile(folder + "/note.txt"));
    // Without "Offset" the file is written whole.
    EXPECT_EQ("Upload Succeeded", upload(folder, "other.txt", "abc"));
    EXPECT_EQ("abc", readFile(folder + "/other.txt"));
    // An offset past the end would leave a hole (a tebibyte of one): refused, the file kept.
    for (const char* past : {"13", "1099511627776"}) {
        // The file holds 12 bytes, so 13 is the smallest offset that would leave a gap.
        EXPECT_EQ("FAILED: Bad Offset in File", upload(folder, "note.txt", "tail", past)) << past;
        EXPECT_EQ("hello WORLD!", readFile(folder + "/note.txt")) << past;
    }
    // The name the query gives is the stored one, whatever the part's header can carry.
    for (const char* name : {"say \"hi\".txt", "trail.txt "}) {
        // The local file is called "part", so the stored name can have come from the query alone.
        // The content is the name itself, which ties each stored file to its case.
        TempDir source;
        writeFile(source.file("part"), name);
        const HttpReply reply = server->curl("/upload?appname=sync&path=" + syncQueryValue(folder) +
                                                 "&expandzip=0&filename=" + syncQueryValue(name),
                                             {"-F", "file=@" + source.file("part")});
        EXPECT_EQ("Upload Succeeded", reply.body) << name;
        EXPECT_EQ(name, readFile(folder + "/" + name)) << name;
    }

    // "skipupload" confirms a complete staged file only.
    const auto skip = [](const std::string& query) {
        return envelopeResult(server->curl("/app/sync/skipupload?" + query).body);
    };
    // 12 is the length of "hello WORLD!" as the earlier steps left it.
    EXPECT_EQ("skipupload|1", skip("fullpath=docs%2Fnew%2Fnote.txt&size=12&name=clientUp"));
    // The same file named with backslashes, the form in which a client's records hold their paths.
    EXPECT_EQ("skipupload|1", skip("fullpath=docs%5Cnew%5Cnote.txt&size=12&name=clientUp"));
    EXPECT_EQ("skipupload|0", skip("fullpath=docs%2Fnew%2Fnote.txt&size=13&name=clientUp"));
    // A number followed by other characters must not be read as 12, which would match the file.
    EXPECT_EQ("skipupload|0", skip("fullpath=docs%2Fnew%2Fnote.txt&size=12x&name=clientUp"));
    EXPECT_EQ("skipupload|0", skip("fullpath=docs%2Fnew%2Fmissing.txt&size=1&name=clientUp"));
    // Another client does not hold the lock.
    EXPECT_EQ("skipupload|0", skip("fullpath=docs%2Fnew%2Fnote.txt&size=12&name=clientOther"));
    unlock("clientUp");
}

TEST_F(SyncEndToEnd, PathsLeadingOutOfTheStageFolderAreRefusedOnEveryRoad)
{
    takeLock("clientT");
    const std::string mine = stage("clientT");
    Poco::File(mine).createDirectories();
    const std::string away = outside("target");
    // Six bytes long, the same as "size=6" in the requests below: for a path that reaches this
    // file, the size gives no reason to refuse.
    writeFile(away + "/secret.txt", "secret");
    // By its text a path through "link" stays within the stage folder; just resolving the link
    // shows that it leads out.
    ASSERT_EQ(0, ::symlink(away.c_str(), (mine + "/link").c_str()));

    // The upload road: nothing is written and no folder is made outside the stage folder.
    const std::string refused = "Upload into this directory not permitted";
    struct UploadCase {
        std::string path;
        std::string made;  // a folder that must not appear
    };
    const std::vector<UploadCase> uploads = {
        {mine + "/../../../../outside/made1", server->home() + "/outside/made1"},
        {mine + "/a/../../../../../outside/made2", server->home() + "/outside/made2"},
        {server->home() + "/outside/made3", server->home() + "/outside/made3"},
        {"/etc", ""},
        {mine + "/link", ""},
        {mine + "/link/made4", away + "/made4"},
        {"..", ""},
        {"a/../..", ""},
    };
    for (const UploadCase& c : uploads) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(refused, upload(c.path, "dropped.txt", "x", "0"));
        // An empty `made` marks a case that names no new folder; there the reply decides, together
        // with the two checks after the loop.
        if (!c.made.empty()) {
            EXPECT_FALSE(Poco::File(c.made).exists());
        }
    }
    EXPECT_FALSE(Poco::File(away + "/dropped.txt").exists());
    EXPECT_FALSE(Poco::File("/etc/dropped.txt").exists());
    // "path" missing.
    const HttpReply noPath =
        server->curl("/upload?appname=sync&expandzip=0", {"-F", "file=@" + away + "/secret.txt"});
    // A missing "path" has a message of its own, apart from that for a path that is not permitted.
    EXPECT_EQ("Upload Failed: Bad Params", noPath.body);

    // "skipupload": a file outside the client's stage folder is never confirmed.
    for (const std::string& fullpath :
         {std::string(".."), std::string("a/../.."), std::string("/etc/hostname"),
          std::string("../../../../outside/target/secret.txt"), std::string("link/secret.txt")}) {
        SCOPED_TRACE(fullpath);
        const std::string xml = server
                                    ->curl("/app/sync/skipupload?size=6&name=clientT&fullpath=" +
                                           syncQueryValue(fullpath))
                                    .body;
        // "link/secret.txt" is the sharpest case: the file exists and has the size asked for, so
        // the refusal can rest on nothing but where the link leads.
        EXPECT_EQ("skipupload|0", envelopeResult(xml)) << xml;
    }

    // Client names that form no stage folder of their own; one with a NUL would share that
    // of the name before it.
    for (const std::string& name :
         {std::string(".."), std::string("a/../.."), std::string("/etc"), std::string("."),
          std::string("clientT\0b", 9), std::string("a\nb")}) {
        // The name with the NUL is built with its length, 9, as the constructor would otherwise
        // stop after "clientT".
        SCOPED_TRACE(name);
        // clientT holds the lock here. A name cut off at the NUL would be taken for the holder and
        // get success, and a name that passed as another client would get "busy"; "unknown" shows
        // that the name itself was turned down.
        EXPECT_EQ(kSyncUnknown,
                  server->curl("/app/sync/lock?friendly=T&name=" + syncQueryValue(name)).body);
        EXPECT_EQ(
            "begintransaction|0",
            envelopeResult(
                server->curl("/app/sync/begintransaction?friendly=T&name=" + syncQueryValue(name))
                    .body));
        EXPECT_EQ("skipupload|0",
                  envelopeResult(server
                                     ->curl("/app/sync/skipupload?size=6&fullpath=secret.txt&"
                                            "name=" +
                                            syncQueryValue(name))
                                     .body));
    }
    // Still succeeds, so the requests under the bad names did not take the lock from clientT.
    unlock("clientT");

    // A client whose stage folder is a link out of the stage folder gets no transaction.
    ASSERT_EQ(0, ::symlink(away.c_str(), stage("clientLink").c_str()));
    // The name is a proper one, so the lock is granted; the link comes to matter in the steps that
    // use the folder.
    takeLock("clientLink");
    EXPECT_EQ(
        "begintransaction|0",
        envelopeResult(server->curl("/app/sync/begintransaction?friendly=L&name=clientLink").body));
    // Through the link "secret.txt" exists with 6 bytes, and still it is not confirmed.
    EXPECT_EQ(
        "skipupload|0",
        envelopeResult(
            server->curl("/app/sync/skipupload?size=6&fullpath=secret.txt&name=clientLink").body));
    unlock("clientLink");
}

/// The server address the embedded client of that program is configured with ("" when
/// none within 30 seconds).
std::string embeddedClientURL(const OrvaneServer& program)
{
    // The embedded client writes its database in the background after log-in, so the file, its
    // table or the row may not be there at first; each of these just leads to another try.
    const std::string db = program.home() + "/share/OrvaneSyncData/client/syncclient.db";
    std::string url;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        // Asked first because sqlite3 may create an empty database when the file is missing, in
        // the place where the client is about to make its own.
        if (Poco::File(db).exists()) {
            const ToolResult read = runTool(
                "sqlite3", {db, "select VALUE from CONFIG where KEY='config' and NAME='url';"});
            // The tool ends its output with a line break, which the loop below strips. Output that
            // is empty after that means there is no address yet.
            url = read.out;
            while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
            if (!url.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return url;
}

TEST_F(SyncEndToEnd, TheEmbeddedClientTalksToThisServerAndThePasswordIsNeverLogged)
{
    // Comes first because it waits until the configuration is stored; the password is read from
    // the same table below without any waiting.
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(server->port()), embeddedClientURL(*server));
    EXPECT_EQ(std::string::npos, server->log().find("SS: Authentication Failed."));
    // The profile's key (the password as this browser sent it at log-in) reached the
    // embedded client, and no log line.
    const std::string key = "secret-pass1";
    const std::string db = server->home() + "/share/OrvaneSyncData/client/syncclient.db";
    // Shows that the client really was given the password. Without this the search of the log
    // would also succeed for a password that was never passed on.
    EXPECT_EQ(key + "\n",
              runTool("sqlite3",
                      {db, "select VALUE from CONFIG where KEY='config' and NAME='sha1password';"})
                  .out);
    EXPECT_EQ(std::string::npos, server->log().find(key));
}

// Uses TEST and not the fixture, as it needs a program started with HTTPS; that program has its
// own home folder and is stopped here.
TEST(SyncEndToEndHTTPS, TheEmbeddedClientOfAnHTTPSServerUsesHTTPS)
{
    OrvaneServer::Options options = syncProgram();
    options.https = true;
    OrvaneServer secure(options);
    secure.createAndLogIn("syncsecure", "secret-pass2", "syncsecure@example.com");
    // The scheme must follow the server's setting: with "http" the client would speak plain HTTP
    // to a port that expects TLS.
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(secure.port()), embeddedClientURL(secure));
    EXPECT_EQ(0, secure.stop());
}

}  // namespace
