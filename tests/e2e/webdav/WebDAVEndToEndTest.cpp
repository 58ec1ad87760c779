// WebDAV through the running program: the owner's disks with Basic authentication (litmus
// and curl), and the shares of an application service (the stand-in "zuzevorizo").

#include "support/Litmus.h"
#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

/// The password the owner types; the profile keeps its SHA-1 hex, as the interface sends it.
const std::string PASSWORD = "dav-secret";

// The text goes to sha1sum as its input. The tool prints 40 hex digits, then blanks and a file
// name, so the first 40 characters are the digest alone.
std::string sha1Hex(const std::string& text)
{
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

// One program serves the whole suite, since starting it and creating a profile is done once, while
// `dir` is new for each test because gtest builds a fresh fixture object. What a test does to the
// log-in therefore carries over to the next one: a test that logs the owner out has to log in
// again. Requests reach the disks either through `owner`, with Basic credentials, or straight
// through `server->curl`.
class WebDAVEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        options.programFiles[buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
        // A service that never answers is given up after five such waits (1.5 s).
        options.settings["WebReplyWaitMs"] = 300;
        server.reset(new OrvaneServer(options));
        // The profile gets the hash as its password, but the Basic requests of these tests carry
        // PASSWORD itself. They succeed only if the program hashes what the client sent before
        // comparing.
        server->createAndLogIn("davowner", sha1Hex(PASSWORD), "davowner@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// curl with the owner's credentials, without the login cookies.
    static HttpReply owner(const std::string& target, std::vector<std::string> args = {})
    {
        // `args` is a copy, so adding the header here leaves the caller's list as it was. The
        // final `false` keeps the login cookies out: the answer then depends on the Basic header
        // and not on the session that SetUpTestSuite opened.
        args.insert(args.end(), {"-H", basicAuthorization("davowner:" + PASSWORD)});
        return server->curl(target, args, false);
    }
    // `local` must be absolute, as its own slash separates it from the prefix: /tmp/x becomes
    // /Drive_root/tmp/x.
    static std::string drive(const std::string& local) { return "/Drive_root" + local; }

    static std::unique_ptr<OrvaneServer> server;
    // Empty at the start of each test, which the tests rely on when they pick a listing entry by
    // its position.
    TempDir dir;
};
std::unique_ptr<OrvaneServer> WebDAVEndToEnd::server;

}  // namespace

TEST_F(WebDAVEndToEnd, LitmusOnTheOwnersDisk)
{
    ASSERT_TRUE(haveTool("litmus")) << "litmus is not installed (scripts/install-deps)";
    // The slash at the end names the folder as a collection, under which litmus creates its own
    // files.
    const LitmusRun run = runLitmus(server->url(drive(dir.path()) + "/"), "davowner", PASSWORD);
    std::string report;
    // Differences from the expected failures are gathered one to a line, so that a single failed
    // check shows them all together with litmus's own output.
    for (const std::string& s : litmusSurprises(run, webDAVLitmusFailures())) report += s + "\n";
    EXPECT_TRUE(report.empty()) << report << "\n" << run.output;
}

TEST_F(WebDAVEndToEnd, LitmusOnAShareTheServiceLetsWrite)
{
    ASSERT_TRUE(haveTool("litmus")) << "litmus is not installed (scripts/install-deps)";
    // No user or password is passed here: the service decides about the share, not the owner's
    // credentials.
    const LitmusRun run = runLitmus(server->url("/app/zuzevorizo/write" + dir.path() + "/"));
    // A GET of an application path goes to the service's own road, and the stand-in serves
    // none: litmus cannot read back what it put.
    std::vector<std::string> expected = webDAVLitmusFailures();
    expected.push_back("basic/3.put_get");
    std::string report;
    for (const std::string& s : litmusSurprises(run, expected)) report += s + "\n";
    EXPECT_TRUE(report.empty()) << report << "\n" << run.output;
}

TEST_F(WebDAVEndToEnd, OwnerAuthenticationAndDownloads)
{
    writeFile(dir.file("a.txt"), "abc");
    // Without credentials the answer is 401 with a challenge, which makes a client ask for a
    // password. Credentials that are present but wrong get 403 below, whether it is the password
    // or the user name that does not match.
    const HttpReply none = server->curl(drive(dir.file("a.txt")), {"-X", "PROPFIND"}, false);
    EXPECT_EQ(401, none.status);
    EXPECT_EQ("Basic realm=\"Orvane WebDAV\"", none.header("WWW-Authenticate"));
    EXPECT_EQ(403, server
                       ->curl(drive(dir.file("a.txt")),
                              {"-X", "PROPFIND", "-H", basicAuthorization("davowner:wrong")}, false)
                       .status);
    EXPECT_EQ(403,
              server
                  ->curl(drive(dir.file("a.txt")),
                         {"-X", "PROPFIND", "-H", basicAuthorization("other:" + PASSWORD)}, false)
                  .status);
    const HttpReply listing = owner(drive(dir.path()), {"-X", "PROPFIND"});
    EXPECT_EQ(207, listing.status);
    EXPECT_TRUE(xmlWellFormed(listing.body)) << listing.body;
    // The first response element is the folder itself, so the second is a.txt, the one file in it.
    // local-name() makes the check independent of the namespace prefix the server chooses. The
    // href has to carry the /Drive_root prefix, or a client could not follow it.
    EXPECT_EQ(drive(dir.file("a.txt")),
              xmlText(listing.body, "(//*[local-name()='response'])[2]/*[local-name()='href']"));
    const HttpReply download = owner(drive(dir.file("a.txt")));
    EXPECT_EQ(200, download.status);
    EXPECT_EQ("abc", download.body);
    EXPECT_EQ(401, server->curl(drive(dir.file("a.txt")), {}, false).status);
}

TEST_F(WebDAVEndToEnd, CrossSiteWritesAreRefused)
{
    // The credentials are right, so the Origin header alone is what causes the 403. The check on
    // the disk then shows that the refusal came before anything was written.
    EXPECT_EQ(403, owner(drive(dir.file("x.txt")),
                         {"-X", "PUT", "--data-binary", "x", "-H", "Origin: http://evil.example"})
                       .status);
    EXPECT_FALSE(Poco::File(dir.file("x.txt")).exists());
    // The same owner without a foreign Origin may write. Locking a name that does not exist
    // creates it, hence 201; had the refused PUT left a file, the lock would have found an
    // existing one.
    const HttpReply lock = owner(
        drive(dir.file("x.txt")),
        {"-X", "LOCK", "--data-binary", "<lockinfo xmlns=\"DAV:\"><owner>me</owner></lockinfo>"});
    EXPECT_EQ(201, lock.status);
    EXPECT_TRUE(xmlWellFormed(lock.body)) << lock.body;
}

TEST_F(WebDAVEndToEnd, ForeignHostsAndOtherSitesReadNothingOfTheDisks)
{
    // The word "secret" is in the file's name and "owner's words" in its content, so the two
    // searches below notice a leaked listing as well as a leaked download.
    writeFile(dir.file("secret.txt"), "the owner's words");
    const std::string file = drive(dir.file("secret.txt"));
    const std::string folder = drive(dir.path()) + "/";
    const struct {
        std::string target;
        std::vector<std::string> args;
    } cases[] = {
        {folder, {"-X", "PROPFIND", "-H", "Host: evil.example"}},
        {folder, {"-X", "PROPFIND", "-H", "Origin: http://evil.example"}},
        {folder, {"-X", "PROPFIND", "-H", "Sec-Fetch-Site: cross-site"}},
        {"/", {"-X", "PROPFIND", "-H", "Host: evil.example:8080"}},
        {file, {"-H", "Host: evil.example"}},
        {file, {"-H", "Origin: http://evil.example"}},
        {file, {"-H", "Sec-Fetch-Site: cross-site"}},
    };
    // Every case goes through `owner` with valid credentials, so a 403 can only come from the
    // Host, Origin or Sec-Fetch-Site header.
    for (const auto& c : cases) {
        const HttpReply reply = owner(c.target, c.args);
        EXPECT_EQ(403, reply.status) << c.target << " " << c.args.back();
        EXPECT_EQ(std::string::npos, reply.body.find("secret")) << reply.body;
        EXPECT_EQ(std::string::npos, reply.body.find("owner's words")) << reply.body;
    }
    // The server's own names still read.
    EXPECT_EQ(207, owner(folder, {"-X", "PROPFIND"}).status);
    EXPECT_EQ("the owner's words", owner(file, {"-H", "Host: localhost"}).body);
}

TEST_F(WebDAVEndToEnd, ApplicationShares)
{
    writeFile(dir.file("a.txt"), "abc");
    const std::string app = "/app/zuzevorizo/";
    const HttpReply realm = server->curl(app + "realm" + dir.path(), {"-X", "PROPFIND"}, false);
    EXPECT_EQ(401, realm.status);
    EXPECT_EQ("Basic realm=\"Stand-in Realm\"", realm.header("WWW-Authenticate"));
    EXPECT_EQ(302, server->curl(app + "redirect" + dir.path(), {"-X", "PROPFIND"}, false).status);
    EXPECT_EQ(403, server->curl(app + "deny" + dir.path(), {"-X", "PROPFIND"}, false).status);
    EXPECT_EQ(503, server->curl(app + "silent" + dir.path(), {"-X", "PROPFIND"}, false).status);
    const HttpReply listing = server->curl(app + "read" + dir.path(), {"-X", "PROPFIND"}, false);
    EXPECT_EQ(207, listing.status);
    EXPECT_TRUE(xmlWellFormed(listing.body)) << listing.body;
    EXPECT_EQ(app + "read" + dir.file("a.txt"),
              xmlText(listing.body, "(//*[local-name()='response'])[2]/*[local-name()='href']"));
    // The share that could be listed a moment ago refuses the write: reading and writing are
    // allowed separately.
    EXPECT_EQ(
        403,
        server->curl(app + "read" + dir.file("b.txt"), {"-X", "PUT", "--data-binary", "new"}, false)
            .status);
    EXPECT_FALSE(Poco::File(dir.file("b.txt")).exists());

    EXPECT_EQ(204, server
                       ->curl(app + "write" + dir.file("b.txt"),
                              {"-X", "PUT", "--data-binary", "12345"}, false)
                       .status);
    EXPECT_EQ("12345", readFile(dir.file("b.txt")));
    // The stand-in records the "FINISH_UPLOAD" it was sent, after the answer (within 20 s).
    std::string finished;
    // The record is written after the PUT has been answered, so reading it once could come too
    // early. 2000 turns of 10 ms make the 20 s; an empty string at the end fails the comparison
    // below.
    for (int i = 0; i < 2000 && finished.empty(); ++i) {
        finished = readFile(dir.file("finish-uploads.txt"));
        if (finished.empty()) Poco::Thread::sleep(10);
    }
    // The line holds the path, the size in bytes (5 for "12345") and the share's name.
    EXPECT_EQ(dir.file("b.txt") + " 5 testshare\n", finished);
}

TEST_F(WebDAVEndToEnd, UploadsGoWhereTheUploadServiceSays)
{
    // Bytes that a careless multipart reader would cut: CR LF, dashes and every byte value.
    std::string bytes;
    // 251 is prime and does not divide 7919, so the values run through 0 to 250 in a mixed order
    // that repeats every 251 bytes: 0, 138, 25, 163 and so on. CR, LF and dashes are among them.
    // The largest product, 299999 * 7919 = 2375692081, still fits 32 unsigned bits.
    for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7919u % 251u);
    // The tail looks like the beginning of a multipart boundary, so a reader that stops at the
    // first CR LF and dashes would lose the last bytes.
    bytes += "\r\n--\r\n";
    TempDir source;
    writeFile(source.file("photo.bin"), bytes);
    std::string folder;
    // The slash is among the characters to encode, as are & and =, so that the whole path arrives
    // as the one value of `dir`.
    Poco::URI::encode(dir.path(), "&=+%#;?/ ", folder);

    const HttpReply stored = server->curl("/upload?dir=" + folder + "&expandzip=0",
                                          {"-F", "file=@" + source.file("photo.bin")});
    EXPECT_EQ(200, stored.status) << stored.error;
    EXPECT_EQ("OK", stored.body);
    // Compared with == inside EXPECT_TRUE, so that a failure does not print 300 KB of binary data.
    EXPECT_TRUE(bytes == readFile(dir.file("photo.bin")));
    std::string finished;
    for (int i = 0; i < 2000 && finished.empty(); ++i) {
        finished = readFile(dir.file("finish-uploads.txt"));
        if (finished.empty()) Poco::Thread::sleep(10);
    }
    // The size is 300006: the 300000 generated bytes and the 6 of the tail. The dash stands where
    // the upload to a share had the share's name.
    EXPECT_EQ(dir.file("photo.bin") + " " + std::to_string(bytes.size()) + " -\n", finished);

    // Without a folder the service refuses, and nothing is written anywhere.
    TempDir other;
    writeFile(other.file("refused.bin"), "no");
    // The refusal still comes with status 200, so the status proves nothing and the disk is looked
    // at instead. An empty folder joined to the file name would give /refused.bin, which is why
    // the root is checked too.
    const HttpReply refused = server->curl("/upload", {"-F", "file=@" + other.file("refused.bin")});
    EXPECT_EQ(200, refused.status) << refused.error;
    EXPECT_FALSE(Poco::File("/refused.bin").exists());
    EXPECT_FALSE(Poco::File(dir.file("refused.bin")).exists());
}

TEST_F(WebDAVEndToEnd, LogOutAndLogInKeepTheGateAndUploads)
{
    // The gate's plug-in is a system plug-in here ("domain"): loaded at start-up, it stays
    // loaded while no profile is logged in and after the next log-in.
    writeFile(dir.file("a.txt"), "abc");
    const std::string share = "/app/zuzevorizo/read" + dir.path();
    std::string folder;
    Poco::URI::encode(dir.path(), "&=+%#;?/ ", folder);
    TempDir source;
    writeFile(source.file("up.txt"), "uploaded");
    // The second round repeats everything after a full log-out and log-in, so a plug-in that
    // survives just the first change of session would be noticed.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const HttpReply out = server->post("/core/logoutprofile", {});
        ASSERT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
        // Without a profile the owner's disks refuse, the service's shares still answer.
        EXPECT_EQ(403, owner(drive(dir.path()), {"-X", "PROPFIND"}).status);
        EXPECT_EQ(207, server->curl(share, {"-X", "PROPFIND"}, false).status);

        // Each completed round ends logged in, which the other tests of the suite need from the
        // shared server.
        server->logIn("davowner", sha1Hex(PASSWORD));
        EXPECT_EQ(207, owner(drive(dir.path()), {"-X", "PROPFIND"}).status);
        EXPECT_EQ(207, server->curl(share, {"-X", "PROPFIND"}, false).status);
        // The interface learns from the system status that WebDAV is served.
        EXPECT_EQ("1", xmlText(server->curl("/core/getsystemstatus").body,
                               "/systemstatus/status/webdav"));
        const HttpReply options = owner(drive(dir.path()) + "/", {"-X", "OPTIONS"});
        EXPECT_EQ(200, options.status);
        EXPECT_EQ("OPTIONS,GET,HEAD,POST,PUT,DELETE,MKCOL,PROPFIND,PROPPATCH,COPY,MOVE,LOCK,UNLOCK",
                  options.header("Allow"));
        const HttpReply stored = server->curl("/upload?dir=" + folder + "&expandzip=0",
                                              {"-F", "file=@" + source.file("up.txt")});
        EXPECT_EQ(200, stored.status) << stored.error;
        EXPECT_EQ("OK", stored.body);
        EXPECT_EQ("uploaded", readFile(dir.file("up.txt")));
        // Without this the second round could find the first round's file and pass although its
        // own upload stored nothing.
        Poco::File(dir.file("up.txt")).remove();
    }
}

TEST_F(WebDAVEndToEnd, DeeplyNestedBodiesAreRefusedAndTheServerGoesOn)
{
    // 600 KB nesting 200,000 elements; on a share the service lets read no login is needed.
    std::string deep;
    // The elements are never closed: the depth grows with every three bytes, and a parser that
    // recursed once per element would go 200,000 calls deep.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    TempDir body;
    writeFile(body.file("deep.xml"), deep);
    const std::string share = "/app/zuzevorizo/write" + dir.path() + "/";
    for (const char* method : {"PROPFIND", "PROPPATCH", "LOCK"}) {
        SCOPED_TRACE(method);
        // Each method is tried on both roads, the share without a login and the owner's disk with
        // credentials, since both accept an XML body.
        EXPECT_EQ(
            400,
            server->curl(share, {"-X", method, "--data-binary", "@" + body.file("deep.xml")}, false)
                .status);
        EXPECT_EQ(400, owner(drive(dir.path()) + "/",
                             {"-X", method, "--data-binary", "@" + body.file("deep.xml")})
                           .status);
    }
    // An ordinary listing afterwards shows that the program survived all six bodies.
    EXPECT_EQ(207, server->curl(share, {"-X", "PROPFIND"}, false).status);
}

namespace {

/// A small tmpfs mounted on a folder while it lives (the folder's content is kept: copied in);
/// `mounted` is false where mounting is not allowed.
struct SmallDisk {
    // The content has to be saved before the mount, because the tmpfs hides whatever the folder
    // held. `copy` does not exist yet, so cp creates it as the folder's double, and the "/." on
    // the way back copies the entries, dot files included, rather than the directory. Where
    // mounting fails the folder stays untouched.
    explicit SmallDisk(const std::string& folder) : _folder(folder)
    {
        TempDir saved;
        const std::string copy = saved.path() + "/content";
        runTool("cp", {"-a", folder, copy});
        mounted = runTool("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", folder}).exitCode ==
                  0;
        if (mounted) runTool("cp", {"-a", copy + "/.", folder});
    }
    // The lazy unmount detaches the disk even while something still has a file open on it. The
    // folder then shows its original content again; what was written to the tmpfs is gone.
    ~SmallDisk()
    {
        if (mounted) runTool("umount", {"-l", _folder});
    }
    /// Fills the disk to its last byte.
    void fill() const
    {
        // dd is given no count, so it writes until the disk has no room left. Its failing exit is
        // the expected end and is not checked.
        runTool("dd", {"if=/dev/zero", "of=" + _folder + "/filler", "bs=64k"});
        runTool("sync", {});
    }
    void empty() const { Poco::File(_folder + "/filler").remove(); }

    bool mounted = false;

private:
    std::string _folder;
};

}  // namespace

// Every write that finds the disk full is reported as the failure it is, through the running
// program: the data root and a folder of the owner's on small disks filled to the last byte.
TEST(WebDAVFullDisk, EveryRoadThatCannotStoreSaysSo)
{
    TempDir shared;
    std::unique_ptr<SmallDisk> dataDisk;
    OrvaneServer::Options options;
    options.programFiles[buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
    // The hook mounts the disk before the program first writes to its data root. `dataDisk` is
    // declared ahead of the server because the hook fills it while the server is being
    // constructed, and the check after that already dereferences it.
    options.beforeStart = [&](const std::string& dataRoot, const std::string&) {
        dataDisk.reset(new SmallDisk(dataRoot));
    };
    OrvaneServer server(options);
    SmallDisk folderDisk(shared.path());
    if (!dataDisk->mounted || !folderDisk.mounted) {
        // The program is stopped before its data root is unmounted, here as at the end of the
        // test.
        server.stop();
        dataDisk.reset();
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    const std::string target = "/Drive_root" + shared.file("kept.txt");
    const std::string owner = basicAuthorization("davowner:" + PASSWORD);
    TempDir bodies;
    writeFile(bodies.file("large"), std::string(200000, 'x'));
    // The profile and kept.txt must be stored before the disks are filled, as neither would find
    // room afterwards.
    server.createAndLogIn("davowner", sha1Hex(PASSWORD), "davowner@example.com");
    writeFile(shared.file("kept.txt"), "old");
    dataDisk->fill();
    folderDisk.fill();

    // Joins the command's result with whether it carried a message: "0|said" is a failure that was
    // explained, "0|silent" one the user would learn nothing about.
    const auto resultOf = [](const HttpReply& reply) {
        return xmlText(reply.body, "/commands/command/result") + "|" +
               (xmlText(reply.body, "/commands/command/message").empty() ? "silent" : "said");
    };
    const HttpReply guest = server.post(
        "/core/addguestuser", {{"guestusername", "fullguest"}, {"guestpassword", "guest pw 1"}});
    EXPECT_EQ("0|said", resultOf(guest)) << guest.body;
    const HttpReply group =
        server.curl("/core/addnewgroup?imagepath=&type=0&desc=d&name=Fullgroup");
    EXPECT_EQ("0|said", resultOf(group)) << group.body;
    const HttpReply mail = server.curl("/core/sendmessage?topeerid=friend~home@127.0.0.1:24001",
                                       {"-H", "Content-Type: text/plain", "--data-binary", "hi"});
    EXPECT_EQ("0|said", resultOf(mail)) << mail.body;
    // The upload replaces an existing file, so 507 alone is not enough: the old content must still
    // be there, not cut short or overwritten in part.
    const HttpReply put = server.curl(
        target, {"-X", "PUT", "--data-binary", "@" + bodies.file("large"), "-H", owner}, false);
    EXPECT_EQ(507, put.status);
    EXPECT_EQ("old", readFile(shared.file("kept.txt")));
    const std::string copied = "/Drive_root" + shared.file("copied.txt");
    const HttpReply copy = server.curl(
        target, {"-X", "COPY", "-H", "Destination: " + server.url(copied), "-H", owner}, false);
    EXPECT_EQ(507, copy.status);
    EXPECT_FALSE(Poco::File(shared.file("copied.txt")).exists()) << "an incomplete copy was left";

    // With room again, the same requests are stored.
    dataDisk->empty();
    folderDisk.empty();
    EXPECT_EQ("1",
              xmlText(server.curl("/core/addnewgroup?imagepath=&type=0&desc=d&name=Roomy").body,
                      "/commands/command/result"));
    // 204 because kept.txt exists and is replaced; the COPY below answers 201 because the earlier
    // failed copy left no copied.txt behind.
    EXPECT_EQ(
        204, server.curl(target, {"-X", "PUT", "--data-binary", "new", "-H", owner}, false).status);
    EXPECT_EQ("new", readFile(shared.file("kept.txt")));
    EXPECT_EQ(201,
              server
                  .curl(target,
                        {"-X", "COPY", "-H", "Destination: " + server.url(copied), "-H", owner},
                        false)
                  .status);
    EXPECT_EQ("new", readFile(shared.file("copied.txt")));
    server.stop();
    dataDisk.reset();
}
