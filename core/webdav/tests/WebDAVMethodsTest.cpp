// The WebDAV method objects through a server that serves a temporary folder.
#include "WebDAVTestServer.h"

#include "DrivePaths.h"
#include "WebDAVSupport.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/FileReplace.h"
#include "support/FullDisk.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

// While g_syncFailure is not 0, a sync of one of the file replacement's temporary files fails
// with it, as on a disk that finds itself full only when the data is written back; every
// other call goes on to the C library's.
namespace {
// Atomic because the test's thread sets it while the server's threads read it in fsync.
std::atomic<int> g_syncFailure{0};
}  // namespace

// Defined in the test program, this fsync is found before the C library's, so the server code in
// the same process calls it too. RTLD_NEXT then looks up the next definition, the real one, once
// for the life of the process.
extern "C" int fsync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    const int failure = g_syncFailure.load();
    if (failure != 0) {
        char target[4096];
        // The link under /proc/self/fd gives the path of an open file. readlink writes no final
        // NUL, so the name is built from the returned length; a failed call gives the empty name,
        // which matches no prefix and goes on to the real sync.
        const ssize_t length =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        const std::string name =
            length > 0
                ? Poco::Path(std::string(target, static_cast<std::size_t>(length))).getFileName()
                : std::string();
        // Only names that begin with the prefix fail, so syncs of other files or of a folder still
        // reach the disk. Setting errno and returning -1 is how the real call reports an error.
        if (name.find(Orvane::Util::TEMPORARY_FILE_PREFIX) == 0) {
            errno = failure;
            return -1;
        }
    }
    return real(fd);
}

namespace Orvane {
namespace Test {
namespace {

/// Makes every sync of a replaced file's new content fail with `error` while it lives.
class FailingSyncs {
public:
    explicit FailingSyncs(int error) { g_syncFailure = error; }
    // Sets 0 and not the former value, so two objects alive at once would end the failure with the
    // first to go. The tests hold one at a time.
    ~FailingSyncs() { g_syncFailure = 0; }
    // A copy would switch the failure off when it is destroyed, while the first object still
    // counts on it.
    FailingSyncs(const FailingSyncs&) = delete;
    FailingSyncs& operator=(const FailingSyncs&) = delete;
};

// Matching by local name spares the tests from binding the reply's namespace prefix. An index
// needs parentheses, as in "(" + RESPONSES + ")[2]": without them XPath counts among the children
// of each parent instead of over the whole document.
const std::string RESPONSES = "//*[local-name()='response']";

// Sends PROPFIND with "Depth: 1", returns the reply's body and hands the status out through
// `status`. An empty `body` adds no data option, so the request then asks without naming
// properties.
std::string propfind(WebDAVTestServer& server, const std::string& path, int& status,
                     const std::string& body = std::string())
{
    std::vector<std::string> args = {"-X", "PROPFIND", "-H", "Depth: 1"};
    if (!body.empty()) {
        args.push_back("--data-binary");
        args.push_back(body);
    }
    const DAVReply reply = davCurl(server.url(path), args);
    status = reply.status;
    return reply.body;
}

/// The names of the properties of response `n` (1-based), in document order.
std::string propertyNames(const std::string& document, int n)
{
    std::string names;
    // Each propstat is read as holding one property: the path takes the first child of its first
    // child. Past the last propstat the node set is empty, local-name() gives "" and the loop
    // ends. The fullest reply expected here has ten names, so a bound of 11 still shows one too
    // many.
    for (int i = 1; i <= 11; ++i) {
        const std::string name = xmlText(
            document, "local-name((" + RESPONSES + ")[" + std::to_string(n) +
                          "]/*[local-name()='propstat'][" + std::to_string(i) + "]/*[1]/*[1])");
        if (name.empty()) break;
        names += (names.empty() ? "" : ",") + name;
    }
    return names;
}

class WebDAVMethods : public ::testing::Test {
protected:
    WebDAVMethods() : server(root.path()) {}
    std::string at(const std::string& name) const { return root.file(name); }
    // Must stay above `server`: members are built in the order of declaration, and the server's
    // constructor needs the folder's path. Destruction runs the other way, so the server goes
    // before the folder object does.
    TempDir root;
    WebDAVTestServer server;
};

TEST_F(WebDAVMethods, OptionsNamesTheClassAndTheMethods)
{
    const DAVReply reply = davCurl(server.url("/"), {"-X", "OPTIONS"});
    EXPECT_EQ(200, reply.status);
    // Class 2 is the WebDAV class for locking, which is why LOCK and UNLOCK have to appear in
    // "Allow" as well.
    EXPECT_EQ("1,2", davHeader(reply.headers, "DAV"));
    EXPECT_EQ("OPTIONS,GET,HEAD,POST,PUT,DELETE,MKCOL,PROPFIND,PROPPATCH,COPY,MOVE,LOCK,UNLOCK",
              davHeader(reply.headers, "Allow"));
    EXPECT_EQ("DAV", davHeader(reply.headers, "MS-Author-Via"));
}

TEST_F(WebDAVMethods, PropfindListsTheFolderThenItsVisibleEntries)
{
    writeFile(at("a.txt"), "abc");
    writeFile(at("b.jpg"), "");
    writeFile(at(".hidden"), "x");
    Poco::File(at("sub")).createDirectory();
    Poco::File(at(".hiddendir")).createDirectory();
    int status = 0;
    const std::string doc = propfind(server, "/", status);
    ASSERT_EQ(207, status) << doc;
    ASSERT_TRUE(xmlWellFormed(doc)) << doc;
    // Four responses: the folder itself, a.txt, b.jpg and sub. The two names that start with a dot
    // are left out.
    EXPECT_EQ("4", xmlText(doc, "count(" + RESPONSES + ")"));
    EXPECT_EQ("/", xmlText(doc, "(" + RESPONSES + ")[1]/*[local-name()='href']"));
    // Only the folder's own place, the first, is fixed. Its entries may come in whatever order the
    // disk lists them, so their hrefs are compared as a set.
    std::set<std::string> hrefs;
    for (int i = 2; i <= 4; ++i)
        hrefs.insert(
            xmlText(doc, "(" + RESPONSES + ")[" + std::to_string(i) + "]/*[local-name()='href']"));
    EXPECT_EQ((std::set<std::string>{"/a.txt", "/b.jpg", "/sub/"}), hrefs);
    EXPECT_EQ("creationdate,displayname,getcontentlanguage,getcontentlength,getcontenttype,"
              "getetag,getlastmodified,resourcetype,source,supportedlock",
              propertyNames(doc, 1));
    const std::string file = RESPONSES + "[*[local-name()='href']='/a.txt']";
    EXPECT_EQ("3", xmlText(doc, file + "//*[local-name()='getcontentlength']"));
    EXPECT_EQ("a.txt", xmlText(doc, file + "//*[local-name()='displayname']"));
    EXPECT_EQ("text/plain", xmlText(doc, file + "//*[local-name()='getcontenttype']"));
    EXPECT_EQ("0", xmlText(doc, "count(" + file + "//*[local-name()='collection'])"));
    const std::string folder = RESPONSES + "[*[local-name()='href']='/sub/']";
    EXPECT_EQ("1", xmlText(doc, "count(" + folder + "//*[local-name()='collection'])"));
    // A property that a folder has no value for is still named, but in a propstat whose status is
    // 404. The path picks the propstat that holds getcontentlength and reads the status beside it.
    EXPECT_EQ("HTTP/1.1 404 Not Found",
              xmlText(doc, folder + "/*[local-name()='propstat'][*/*[local-name()="
                                    "'getcontentlength']]/*[local-name()='status']"));
    EXPECT_EQ("2", xmlText(doc, "count((" + RESPONSES + ")[1]//*[local-name()='lockentry'])"));
}

TEST_F(WebDAVMethods, PropfindAnswersOnlyTheKnownPropertiesAsked)
{
    writeFile(at("a.txt"), "abc");
    int status = 0;
    const std::string doc =
        propfind(server, "/a.txt", status,
                 "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop>"
                 "<D:lockdiscovery/><Z:getcontentlength/><D:X/></D:prop></D:propfind>");
    ASSERT_EQ(207, status) << doc;
    EXPECT_EQ("1", xmlText(doc, "count(" + RESPONSES + ")"));
    EXPECT_EQ("/a.txt", xmlText(doc, RESPONSES + "/*[local-name()='href']"));
    // Properties are matched by local name alone: getcontentlength is asked in the namespace urn:z
    // and still answered, while the unknown X is dropped. The reply names getcontentlength first
    // although lockdiscovery was asked first, which is the byte order parsePropfindBody gives.
    EXPECT_EQ("getcontentlength,lockdiscovery", propertyNames(doc, 1));
    // The second status is that of lockdiscovery, a known property that has no value here.
    EXPECT_EQ("HTTP/1.1 404 Not Found",
              xmlText(doc, "(" + RESPONSES + "//*[local-name()='status'])[2]"));
}

TEST(WebDAVTimeForms, PropfindWritesTheThreeTimeForms)
{
    const char* oldTZ = std::getenv("TZ");
    // Copied at once, because setenv may overwrite or free the text that getenv pointed to. After
    // that oldTZ serves only to tell whether TZ was set.
    const std::string saved = oldTZ ? oldTZ : "";
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no summer time
    tzset();
    std::string doc;
    int status = 0;
    {
        // The server's threads start after the zone is set and end before it is restored.
        TempDir root;
        writeFile(root.file("t.txt"), "x");
        Poco::File(root.file("t.txt"))
            .setLastModified(Poco::DateTime(2011, 9, 30, 14, 29, 19).timestamp());
        WebDAVTestServer server(root.path());
        doc = propfind(server, "/t.txt", status);
    }
    // An unset TZ and an empty one mean different zones, so a variable that was not there before
    // is removed and not set to "".
    if (oldTZ)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps the zone it read last; tzset makes it take up the restored value for the
    // tests that follow.
    tzset();
    ASSERT_EQ(207, status) << doc;
    // The same instant in two forms: getetag writes 14:29:19 in GMT, getlastmodified adds the
    // zone's two hours and writes 16:29:19 +0200.
    EXPECT_EQ("Fri, 30 Sep 2011 14:29:19 GMT", xmlText(doc, "//*[local-name()='getetag']"));
    EXPECT_EQ("Fri, 30 Sep 2011 16:29:19 +0200",
              xmlText(doc, "//*[local-name()='getlastmodified']"));
    // The test sets no creation time, so only the form and the offset +02:00 can be checked.
    EXPECT_TRUE(std::regex_match(xmlText(doc, "//*[local-name()='creationdate']"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+02:00")));
}

TEST_F(WebDAVMethods, HrefsPercentEncodeEverythingButPathCharacters)
{
    writeFile(at("a#b ?.txt"), "");
    // The three UTF-8 bytes of the euro sign; each is encoded on its own, which gives %E2%82%AC.
    writeFile(at("\xE2\x82\xAC"), "");
    int status = 0;
    const std::string doc = propfind(server, "/", status);
    ASSERT_EQ(207, status);
    EXPECT_EQ("1",
              xmlText(doc, "count(" + RESPONSES + "[*[local-name()='href']='/a%23b%20%3F.txt'])"));
    EXPECT_EQ("1", xmlText(doc, "count(" + RESPONSES + "[*[local-name()='href']='/%E2%82%AC'])"));
    // "#" becomes %23, the space %20 and "?" %3F, while "/" stays as the separator of the path.
    EXPECT_EQ("/a%23b%20%3F/c", Core::encodeWebDAVHref("/a#b ?/c"));
}

TEST_F(WebDAVMethods, NamesXmlCannotCarryDoNotSpoilTheListing)
{
    writeFile(at("ok.txt"), "");
    writeFile(at("control\x01.txt"), "");  // no XML 1.0 form: left out
    writeFile(at("bad\xff.txt"), "");      // not UTF-8: shown with "?"
    int status = 0;
    const std::string doc = propfind(server, "/", status);
    ASSERT_EQ(207, status);
    ASSERT_TRUE(xmlWellFormed(doc)) << doc;
    // The three responses are the folder, ok.txt and the file shown as bad?.txt; one entry without
    // an XML form must not cost the others their place.
    EXPECT_EQ("3", xmlText(doc, "count(" + RESPONSES + ")"));
    EXPECT_EQ("1", xmlText(doc, "count(//*[local-name()='displayname'][.='bad?.txt'])"));
}

TEST_F(WebDAVMethods, PropfindFailuresAnswer404AndLargeBodies413)
{
    int status = 0;
    EXPECT_EQ("", propfind(server, "/missing", status));
    EXPECT_EQ(404, status);
    // Shallow UTF-8 text that is not well-formed XML answers 404, unlike the bodies that
    // isReadableWebDAVXml refuses, which answer 400.
    propfind(server, "/", status, "<propfind><prop>");
    EXPECT_EQ(404, status);
    // The request is written by hand so that it can declare more than it sends: 1048577 is 1024 *
    // 1024 + 1, yet only three bytes follow the header. The 413 must therefore come from the
    // declared length.
    const std::string large =
        rawExchange(server.port(),
                    "PROPFIND / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048577\r\n\r\n<a>");
    EXPECT_EQ(0u, large.find("HTTP/1.1 413")) << large;
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(WebDAVMethods, XmlBodiesTheReaderMustNotSeeAnswer400)
{
    const std::string open = "<D:propfind xmlns:D=\"DAV:\"><D:prop>";
    const std::string close = "</D:prop></D:propfind>";
    // 600 KB of elements nested 200,000 deep, never closed: once enough to exhaust the stack.
    const std::string deep = repeated("<a>", 200000);
    // 32 levels in all is the most a body may nest.
    const std::string levels32 = open + repeated("<a>", 30) + repeated("</a>", 30) + close;
    // propfind and prop are two levels themselves: with 30 more the body has 32 and passes, with
    // 31 more it has 33 and is refused.
    const std::string levels33 = open + repeated("<a>", 31) + repeated("</a>", 31) + close;
    // Even with the entity put in place the body nests only five levels, two of its own and three
    // from the entity. It is the document type declaration that gets it refused, not its depth.
    const std::string entities =
        "<?xml version=\"1.0\"?><!DOCTYPE D:propfind [<!ENTITY e \"<x><x><x/></x></x>\">]>" + open +
        "&e;" + close;
    const std::string lockOwner = "<lockinfo xmlns=\"DAV:\"><owner>";
    const struct {
        const char* method;
        std::string body;
        int status;
    } cases[] = {
        {"PROPFIND", deep, 400},
        {"PROPPATCH", deep, 400},
        {"LOCK", deep, 400},
        {"PROPFIND", levels33, 400},
        {"PROPFIND", levels32, 207},
        {"PROPFIND", entities, 400},
        {"LOCK", lockOwner + "\xC3</owner></lockinfo>", 400},      // broken UTF-8
        {"LOCK", lockOwner + "\xC3\xA9</owner></lockinfo>", 200},  // "é"
        {"PROPPATCH", repeated("<a>", 33), 400},
        {"PROPPATCH", "<x/>", 404},
    };
    writeFile(at("a.txt"), "");
    // The two PROPPATCH cases at the end of the table show the check apart from the method: 33
    // levels answer 400, while the readable "<x/>" gets the 404 of the method itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.substr(0, 80));
        TempDir dir;
        // The body reaches curl through a file, since 600 KB is more than Linux takes in one
        // command argument. The file lies in a folder of its own, outside the served one.
        writeFile(dir.file("body"), c.body);
        const DAVReply reply = davCurl(server.url("/a.txt"),
                                       {"-X", c.method, "--data-binary", "@" + dir.file("body")});
        EXPECT_EQ(c.status, reply.status) << reply.body;
    }
    // The same server must still answer after all these bodies, which it could not do had one of
    // them exhausted a thread's stack.
    int status = 0;
    propfind(server, "/", status);
    EXPECT_EQ(207, status);
}

// A profile with fixed answers, which lets a test choose the shared roots.
class ScopedRoots : public Util::ProfileAccess {
public:
    ScopedRoots(bool enabled, std::vector<std::string> roots) : _enabled(enabled), _roots(roots) {}
    bool enableRoots() const override { return _enabled; }
    std::vector<std::string> getRootPathList(int filter) const override
    {
        // Only filter 1 gets the roots, so a caller that asks with another value would show up as
        // an empty listing.
        return filter == 1 ? _roots : std::vector<std::string>();
    }

private:
    bool _enabled;
    std::vector<std::string> _roots;
};

TEST_F(WebDAVMethods, TopLevelListsTheDiskRootOrTheSharedRoots)
{
    int status = 0;
    std::string doc = propfind(server, "/top/", status);
    ASSERT_EQ(207, status) << doc;
    // With no profile installed by the test, the top level holds itself and one entry, the root of
    // the disk.
    EXPECT_EQ("2", xmlText(doc, "count(" + RESPONSES + ")"));
    EXPECT_EQ("/top/", xmlText(doc, "(" + RESPONSES + ")[1]/*[local-name()='href']"));
    EXPECT_EQ("_drive", xmlText(doc, "(" + RESPONSES + ")[1]//*[local-name()='displayname']"));
    EXPECT_EQ("/top/Drive_root/", xmlText(doc, "(" + RESPONSES + ")[2]/*[local-name()='href']"));

    Poco::File(at("music")).createDirectory();
    Poco::File(at("my_files")).createDirectory();
    // Of the four roots only music and my_files are existing folders. "gone" was never created and
    // "USBDRIVES" is no path to a folder, so the listing has three responses: the top level and
    // these two.
    Util::ProfileAccess::install(std::make_shared<ScopedRoots>(
        true, std::vector<std::string>{at("music"), at("gone"), at("my_files"), "USBDRIVES"}));
    doc = propfind(server, "/top/", status);
    // Taken out before the checks: a failing ASSERT leaves the test at once, and the profile would
    // then stay installed for the tests after it.
    Util::ProfileAccess::install(nullptr);
    ASSERT_EQ(207, status) << doc;
    EXPECT_EQ("3", xmlText(doc, "count(" + RESPONSES + ")"));
    const std::string second = xmlText(doc, "(" + RESPONSES + ")[2]/*[local-name()='href']");
    const std::string third = xmlText(doc, "(" + RESPONSES + ")[3]/*[local-name()='href']");
    EXPECT_EQ("music", xmlText(doc, "(" + RESPONSES + ")[2]//*[local-name()='displayname']"));
    // Each href leads back to its root.
    EXPECT_EQ(at("music") + "/", Core::convertDrivePathToLocal(second));
    // my_files is the harder case, since an underscore in the drive part of an href otherwise
    // reads as a "/".
    EXPECT_EQ(at("my_files") + "/", Core::convertDrivePathToLocal(third));
}

TEST(WebDAVDrivePaths, MapUrlPathsToLocalPaths)
{
    // A path without a drive part gives "". The letter after "Drive_" is not kept, so Drive_C and
    // Drive_E both start at "/". The drive part may stand deeper in the path, and what comes
    // before it is dropped: /x/Drive_E/y gives /y. Underscores after "Drive_root" turn into
    // slashes, and blanks around the names between them are removed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", ""},
        {"", ""},
        {"/nothing/here", ""},
        {"/Drive_root/home/u/a.txt", "/home/u/a.txt"},
        {"/Drive_root_home_u/a.txt", "/home/u/a.txt"},
        {"/Drive_C", "/"},
        {"/Drive_C/", "/"},
        {"/x/Drive_E/y", "/y"},
        {"/Drive_root_ home _u/", "/home/u/"},
        {"/Drive_root/dir/", "/dir/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Core::convertDrivePathToLocal(c.first)) << c.first;
    EXPECT_EQ("Drive_root/", Core::driveHrefName("/"));
    EXPECT_EQ("Drive_root_home_u/", Core::driveHrefName("/home/u"));
    // A name that has an underscore itself cannot be joined with one, or it would read back as two
    // folders. From my_files on, the path is therefore kept behind real slashes, while home before
    // it is joined with "_".
    EXPECT_EQ("Drive_root_home/my_files/x/", Core::driveHrefName("/home/my_files/x"));
}

TEST(WebDAVDiskRoot, ReadAsWritten)
{
    // Dot parts are worked out before the comparison: /./tmp/../ comes back to the root.
    for (const char* root : {"/", "//", "/.", "/tmp/..", "/./tmp/../"})
        EXPECT_TRUE(Core::isWebDAVDiskRoot(root)) << root;
    // "/tmp/./" stays below the root, and a relative path such as "tmp/.." is not the root
    // whatever it may lead to.
    for (const char* other : {"", "/tmp", "/../tmp", "tmp/..", "/tmp/./"})
        EXPECT_FALSE(Core::isWebDAVDiskRoot(other)) << other;
}

TEST_F(WebDAVMethods, MkcolCreatesMissingParentsAndRefusesExistingPaths)
{
    Poco::File(at("a")).createDirectory();
    // Neither b nor c exists yet, so a single request has to create both.
    DAVReply reply = davCurl(server.url("/a/b/c"), {"-X", "MKCOL"});
    EXPECT_EQ(201, reply.status);
    EXPECT_FALSE(davHeader(reply.headers, "Date").empty());
    EXPECT_TRUE(Poco::File(at("a/b/c")).isDirectory());
    // /a/b is there by now, made as a parent on the way to c, so asking for it again is the
    // conflict.
    EXPECT_EQ(409, davCurl(server.url("/a/b"), {"-X", "MKCOL"}).status);
    // The top level is a made-up listing and no folder on the disk, so nothing can be created in
    // its place; DELETE refuses it in the same way.
    EXPECT_EQ(403, davCurl(server.url("/top/"), {"-X", "MKCOL"}).status);
}

TEST_F(WebDAVMethods, DeleteRemovesFoldersWholeAndAnswers204ForMissingPaths)
{
    Poco::File(at("d/e")).createDirectories();
    writeFile(at("d/e/f.txt"), "x");
    EXPECT_EQ(204, davCurl(server.url("/d"), {"-X", "DELETE"}).status);
    EXPECT_FALSE(Poco::File(at("d")).exists());
    // The folder is already gone, so a client that repeats its DELETE gets the same answer as the
    // first time.
    EXPECT_EQ(204, davCurl(server.url("/d"), {"-X", "DELETE"}).status);
    EXPECT_EQ(403, davCurl(server.url("/top/"), {"-X", "DELETE"}).status);
}

TEST_F(WebDAVMethods, PutStoresTheBodyWholeOrKeepsTheOldFile)
{
    writeFile(at("body"), "new content");
    // curl's -T uploads the named file with PUT.
    EXPECT_EQ(204, davCurl(server.url("/f.txt"), {"-T", at("body")}).status);
    EXPECT_EQ("new content", readFile(at("f.txt")));
    // A body of no bytes is a complete one: it has to create an empty file and not pass for an
    // upload that broke off.
    EXPECT_EQ(204, davCurl(server.url("/empty.txt"), {"-X", "PUT", "--data-binary", ""}).status);
    EXPECT_TRUE(Poco::File(at("empty.txt")).exists());
    EXPECT_EQ(0u, Poco::File(at("empty.txt")).getSize());

    // The client goes away after 10 of 100 bytes.
    const std::string answer = rawExchange(
        server.port(),
        "PUT /f.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n0123456789");
    // Position 0 ties the match to the status line, so the same text further down in the reply
    // would not pass.
    EXPECT_EQ(0u, answer.find("HTTP/1.1 403")) << answer;
    EXPECT_EQ("new content", readFile(at("f.txt")));
    std::vector<std::string> names;
    // Poco leaves out only "." and "..", so a temporary file with a hidden name would be counted
    // too.
    Poco::File(root.path()).list(names);
    EXPECT_EQ(3u, names.size()) << "a temporary file was left behind";  // body, f.txt, empty.txt

    // Created only after the count above, which it would otherwise raise to four.
    Poco::File(at("folder")).createDirectory();
    EXPECT_EQ(403, davCurl(server.url("/folder"), {"-T", at("body")}).status);
    // Unlike MKCOL, PUT does not create missing parent folders.
    EXPECT_EQ(403, davCurl(server.url("/none/f.txt"), {"-T", at("body")}).status);
}

TEST_F(WebDAVMethods, APutThatFindsNoRoomAnswers507AndKeepsTheOldFile)
{
    writeFile(at("f.txt"), "old content");
    std::string answer;
    {
        // The disk is full only during the exchange; the block ends before the test reads the file
        // and lists the folder.
        FullDisk full;
        answer = rawExchange(server.port(), "PUT /f.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Length: 11\r\n\r\nnew content");
    }
    EXPECT_EQ(0u, answer.find("HTTP/1.1 507")) << answer;
    EXPECT_EQ("old content", readFile(at("f.txt")));
    std::vector<std::string> names;
    Poco::File(root.path()).list(names);
    EXPECT_EQ(1u, names.size()) << "a temporary file was left behind";
}

// A disk may find that it has no room only when the new content is synced to it: a PUT or a
// COPY that meets that answers 507 as one whose write failed does, and leaves the old file.
TEST_F(WebDAVMethods, ASyncThatFindsNoRoomAnswers507AndKeepsTheOldFile)
{
    writeFile(at("f.txt"), "old content");
    writeFile(at("g.txt"), "other content");
    // Both requests replace f.txt, one with data from the network and one with data from g.txt, so
    // the two ways to a new content are held to the same answers.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"PUT", "PUT /f.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nnew content"},
        {"COPY", "COPY /g.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nDestination: " + server.url("/f.txt") +
                     "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A used-up quota, EDQUOT, counts as lack of room just as a full disk, ENOSPC, does.
        for (const int error : {ENOSPC, EDQUOT}) {
            std::string answer;
            {
                FailingSyncs failing(error);
                answer = rawExchange(server.port(), c.request);
            }
            EXPECT_EQ(0u, answer.find("HTTP/1.1 507")) << error << ": " << answer;
            // The failed replacement leaves f.txt as it was, so the next request can start from
            // the same folder without setting it up again.
            EXPECT_EQ("old content", readFile(at("f.txt")));
        }
        // Any other failure of the sync is no lack of room.
        std::string answer;
        {
            FailingSyncs failing(EIO);
            answer = rawExchange(server.port(), c.request);
        }
        EXPECT_EQ(0u, answer.find("HTTP/1.1 403")) << answer;
        std::vector<std::string> names;
        Poco::File(root.path()).list(names);
        // Only f.txt and g.txt may be left after the three failures of this method.
        EXPECT_EQ(2u, names.size()) << "a temporary file was left behind";
    }
}

// One transfer and the tree it must leave. A null destination or overwrite means that the header
// is not sent at all; without "Overwrite" the destination may be replaced.
struct TransferCase {
    const char* name;
    const char* method;
    const char* source;
    const char* destination;
    const char* overwrite;
    int status;
    /// What the folder holds afterwards: "path=content" for files, "path/" for folders.
    std::set<std::string> after;
};

/// Everything below `folder` in the form of TransferCase::after.
void collect(const std::string& folder, const std::string& prefix, std::set<std::string>& out)
{
    std::vector<Poco::File> entries;
    Poco::File(folder).list(entries);
    for (const Poco::File& entry : entries) {
        // The prefix holds the path below the first folder, so the names do not depend on where
        // the temporary folder lies: the file y comes out as "d/sub/y=2".
        const std::string name = prefix + Poco::Path(entry.path()).getFileName();
        if (entry.isDirectory()) {
            // A folder gets an entry of its own, so an empty one left behind is noticed as well.
            out.insert(name + "/");
            collect(entry.path(), name + "/", out);
        } else {
            out.insert(name + "=" + readFile(entry.path()));
        }
    }
}

TEST(WebDAVTransfer, LandsExactlyAtTheDestination)
{
    // Before each case: folder "d" holding "x" and "sub/y", folder "e" holding "z", and the
    // file "f".
    const std::set<std::string> before = {"d/", "d/x=1", "d/sub/", "d/sub/y=2",
                                          "e/", "e/z=3", "f=4"};
    // A folder copied onto a folder replaces it and is not merged with it, which is why e/z=3 is
    // missing afterwards. Moving /d/sub onto /d has to be refused before anything is touched:
    // clearing the destination first would delete the source with it. Each refused case expects
    // the tree exactly as before.
    const std::vector<TransferCase> cases = {
        {"file copied to a new name",
         "COPY",
         "/f",
         "/g",
         nullptr,
         201,
         {"d/", "d/x=1", "d/sub/", "d/sub/y=2", "e/", "e/z=3", "f=4", "g=4"}},
        {"file copied over a file",
         "COPY",
         "/d/x",
         "/f",
         "T",
         201,
         {"d/", "d/x=1", "d/sub/", "d/sub/y=2", "e/", "e/z=3", "f=1"}},
        {"Overwrite F keeps the destination", "COPY", "/d/x", "/f", "F", 412, before},
        {"Overwrite F on a move", "MOVE", "/d", "/e", "F", 412, before},
        {"folder copied over a folder replaces it",
         "COPY",
         "/d",
         "/e",
         nullptr,
         201,
         {"d/", "d/x=1", "d/sub/", "d/sub/y=2", "e/", "e/x=1", "e/sub/", "e/sub/y=2", "f=4"}},
        {"destination with a final slash",
         "COPY",
         "/d/sub",
         "/e/",
         nullptr,
         201,
         {"d/", "d/x=1", "d/sub/", "d/sub/y=2", "e/", "e/y=2", "f=4"}},
        {"folder moved onto a file keeps its data",
         "MOVE",
         "/d",
         "/f",
         "T",
         201,
         {"e/", "e/z=3", "f/", "f/x=1", "f/sub/", "f/sub/y=2"}},
        {"file moved",
         "MOVE",
         "/f",
         "/e/f",
         nullptr,
         201,
         {"d/", "d/x=1", "d/sub/", "d/sub/y=2", "e/", "e/z=3", "e/f=4"}},
        {"folder copied into itself", "COPY", "/d", "/d/sub/d", nullptr, 403, before},
        {"folder moved onto its parent", "MOVE", "/d/sub", "/d", nullptr, 403, before},
        {"folder moved onto itself", "MOVE", "/d", "/d/", nullptr, 403, before},
        {"missing source", "COPY", "/nothing", "/g", nullptr, 403, before},
        {"no destination", "MOVE", "/f", nullptr, nullptr, 403, before},
    };
    for (const TransferCase& c : cases) {
        // Each case gets a fresh folder and server, so no case depends on what an earlier one did.
        TempDir root;
        Poco::File(root.file("d/sub")).createDirectories();
        Poco::File(root.file("e")).createDirectory();
        writeFile(root.file("d/x"), "1");
        writeFile(root.file("d/sub/y"), "2");
        writeFile(root.file("e/z"), "3");
        writeFile(root.file("f"), "4");
        WebDAVTestServer server(root.path());
        std::vector<std::string> args = {"-X", c.method};
        if (c.destination)
            args.insert(args.end(),
                        {"-H", std::string("Destination: ") + server.url(c.destination)});
        if (c.overwrite) args.insert(args.end(), {"-H", std::string("Overwrite: ") + c.overwrite});
        const DAVReply reply = davCurl(server.url(c.source), args);
        EXPECT_EQ(c.status, reply.status) << c.name;
        if (c.status == 201) {
            EXPECT_FALSE(davHeader(reply.headers, "Date").empty()) << c.name;
        }
        std::set<std::string> after;
        collect(root.path(), "", after);
        // The whole tree is compared, so something left over fails the case as surely as something
        // missing.
        EXPECT_EQ(c.after, after) << c.name;
    }
}

// A copy that finds no room answers 507 and leaves nothing of itself: no empty or partial
// file, no half-made folder, and a file it was to replace as it was.
TEST(WebDAVTransfer, ACopyThatFindsNoRoomAnswers507AndLeavesNothingOfItself)
{
    const std::set<std::string> before = {"d/", "d/x=1", "d/sub/", "d/sub/y=2", "f=4"};
    // The four pairs are a file to a new name, a folder to a new name, a file onto a file, and a
    // folder to a new name beside it. The last lies inside /d but not inside /d/sub, so it is a
    // permitted copy that fails only for want of room.
    const std::vector<std::pair<const char*, const char*>> copies = {
        {"/f", "/g"}, {"/d", "/c"}, {"/d/x", "/f"}, {"/d/sub", "/d/z/"}};
    for (const auto& copy : copies) {
        SCOPED_TRACE(std::string(copy.first) + " to " + copy.second);
        TempDir root;
        Poco::File(root.file("d/sub")).createDirectories();
        writeFile(root.file("d/x"), "1");
        writeFile(root.file("d/sub/y"), "2");
        writeFile(root.file("f"), "4");
        WebDAVTestServer server(root.path());
        std::string answer;
        {
            FullDisk full;
            answer = rawExchange(server.port(), std::string("COPY ") + copy.first +
                                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                    "Destination: " +
                                                    server.url(copy.second) + "\r\n\r\n");
        }
        EXPECT_EQ(0u, answer.find("HTTP/1.1 507")) << answer;
        std::set<std::string> after;
        collect(root.path(), "", after);
        EXPECT_EQ(before, after);
    }
}

TEST(WebDAVTransfer, MovesAcrossFileSystemsByCopying)
{
    TempDir root;
    struct stat here;
    ASSERT_EQ(0, ::stat(root.path().c_str(), &here));
    std::string other;
    // A rename cannot cross file systems, so the test needs a second one: the first candidate with
    // another device number than the temporary folder that may also be written to.
    for (const char* candidate : {"/dev/shm", "/var/tmp", "/tmp"}) {
        struct stat there;
        if (::stat(candidate, &there) == 0 && there.st_dev != here.st_dev &&
            ::access(candidate, W_OK) == 0) {
            other = candidate;
            break;
        }
    }
    if (other.empty()) GTEST_SKIP() << "no second file system to move to";
    char pattern[64];
    // mkdtemp writes the chosen name over the X's, so the pattern must be an array of the test's
    // own. The longest candidate has 8 characters and the rest adds 19, which with the final NUL
    // makes 28 of the 64.
    std::snprintf(pattern, sizeof pattern, "%s/orvane-move-XXXXXX", other.c_str());
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string target = pattern;
    Poco::File(root.file("d/sub")).createDirectories();
    writeFile(root.file("d/sub/y"), "2");
    WebDAVTestServer server(root.path());
    // The destination URL path "/" + target names root + target: map it by a link.
    Poco::File(root.file("away")).createDirectory();
    // The link lies in "away", so the destination is a path below the served folder whose data
    // ends up on the other file system.
    ASSERT_EQ(0, ::symlink(target.c_str(), root.file("away/there").c_str()));
    const DAVReply reply = davCurl(
        server.url("/d"), {"-X", "MOVE", "-H", "Destination: " + server.url("/away/there/d")});
    EXPECT_EQ(201, reply.status);
    EXPECT_EQ("2", readFile(target + "/d/sub/y"));
    // The copy alone is not a move; the source has to be gone as well.
    EXPECT_FALSE(Poco::File(root.file("d")).exists());
    // This folder lies outside `root`, so the test has to remove it itself.
    Poco::File(target).remove(true);
}

TEST_F(WebDAVMethods, LockAnswersAFreshExclusiveLockAndKeepsNothing)
{
    // The request asks for a shared lock on purpose; the answer must still describe an exclusive
    // one.
    const std::string body =
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/>"
        "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner><D:href>mailto:o@x</D:href>"
        "</D:owner></D:lockinfo>";
    const DAVReply first = davCurl(server.url("/new.txt"), {"-X", "LOCK", "--data-binary", body});
    EXPECT_EQ(201, first.status);
    // 201 is the answer for a name that does not exist yet, but the lock creates no file there.
    EXPECT_FALSE(Poco::File(at("new.txt")).exists());
    ASSERT_TRUE(xmlWellFormed(first.body)) << first.body;
    const std::string token = davHeader(first.headers, "Lock-Token");
    // After its prefix the token has 36 characters, the length of a UUID written with hyphens.
    EXPECT_TRUE(std::regex_match(token, std::regex("opaquelocktoken:[0-9a-f-]{36}"))) << token;
    EXPECT_EQ(token, xmlText(first.body, "//*[local-name()='locktoken']/*[local-name()='href']"));
    EXPECT_EQ("mailto:o@x",
              xmlText(first.body, "//*[local-name()='owner']/*[local-name()='href']"));
    EXPECT_EQ("1", xmlText(first.body,
                           "count(//*[local-name()='lockscope']/*[local-name()='exclusive'])"));

    // With the file in place the same request answers 200 instead of 201.
    writeFile(at("new.txt"), "");
    // This owner is plain text without an href, so parseLockBody takes the inner text of the
    // element. The default namespace takes the place of the prefix used in the first body.
    const DAVReply second = davCurl(
        server.url("/new.txt"),
        {"-X", "LOCK", "--data-binary", "<lockinfo xmlns=\"DAV:\"><owner>me</owner></lockinfo>"});
    EXPECT_EQ(200, second.status);
    // A second exclusive lock on the same path succeeds with a new token, which shows that the
    // first one holds nothing.
    EXPECT_NE(token, davHeader(second.headers, "Lock-Token"));
    EXPECT_EQ("me", xmlText(second.body, "//*[local-name()='owner']"));

    // No body means no document element, which LOCK refuses.
    EXPECT_EQ(403, davCurl(server.url("/new.txt"), {"-X", "LOCK"}).status);
    // "<a" is not well-formed XML and is refused with 403, where PROPFIND answers such a body with
    // 404.
    EXPECT_EQ(403, davCurl(server.url("/new.txt"), {"-X", "LOCK", "--data-binary", "<a"}).status);
    const std::string large = rawExchange(
        server.port(),
        "LOCK /new.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n<a>");
    EXPECT_EQ(0u, large.find("HTTP/1.1 413")) << large;
    // UNLOCK succeeds although the request carries no Lock-Token.
    EXPECT_EQ(204, davCurl(server.url("/new.txt"), {"-X", "UNLOCK"}).status);
    EXPECT_EQ(404,
              davCurl(server.url("/new.txt"), {"-X", "PROPPATCH", "--data-binary", "<x/>"}).status);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
