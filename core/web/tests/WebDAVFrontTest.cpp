// The WebDAV entry of the web server: the plug-in gate, the owner's Basic authentication,
// drive paths, the allowed area, the cross-site guard and "/Drive" downloads.
#include "CoreHTTPHandlers.h"
#include "FakeWebEnvironment.h"
#include "RequestHandlers.h"
#include "WebDAVFront.h"
#include "WebTestSupport.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/util/Checksum.h"
#include "support/XmlLint.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sstream>

namespace Orvane {
namespace Test {
namespace {

const std::string PASSWORD = "dav-secret";

/// The owner "owner@example.com" whose profile key is the SHA-1 hex of PASSWORD, with the
/// profile manager's digest; `gate` says whether the plug-in WebDAV needs is loaded.
struct DAVEnvironment : public FakeWebEnvironment {
    bool gate = true;
    DAVEnvironment() { profileSecret = Util::getSHA1Hash(PASSWORD); }
    bool securityHash(const std::string& input, std::string& output) const override
    {
        if (!loggedIn || input.empty()) return false;
        output = Util::getSHA1Hash(Util::getSHA1Hash(input) + Util::getSHA1Hash(profileSecret));
        return true;
    }
    bool isPluginNameLoaded(const std::string& name) const override
    {
        return gate && name == "zuzevorizo";
    }
};

/// Installs a copy of `env` while it lives.
class ScopedDAVEnvironment {
public:
    explicit ScopedDAVEnvironment(const DAVEnvironment& env)
    {
        Core::WebEnvironment::install(std::make_shared<DAVEnvironment>(env));
    }
    ~ScopedDAVEnvironment() { Core::WebEnvironment::install(nullptr); }
};

/// Routes as the web server does: WebDAV methods to getWebDAV, other "/Drive" requests to
/// getWebDAVFileRequest, through the handler guard.
void route(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const std::string& m = request.getMethod();
    const bool dav = m == "OPTIONS" || m == "PROPFIND" || m == "PROPPATCH" || m == "MKCOL" ||
                     m == "MOVE" || m == "PUT" || m == "COPY" || m == "DELETE" || m == "LOCK" ||
                     m == "UNLOCK";
    Core::runGuarded("route", request, response, [&]() {
        if (dav)
            Core::CoreHTTPHandlers::getWebDAV(request, response);
        else
            Core::CoreHTTPHandlers::getWebDAVFileRequest(request, response);
    });
}

std::string basic(const std::string& credentials)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << credentials;
    encoder.close();
    return "Authorization: Basic " + out.str();
}

class WebDAVFront : public ::testing::Test {
protected:
    WebDAVFront() : scoped(env) {}

    /// curl with the owner's credentials.
    CurlReply owner(const std::string& path, std::vector<std::string> args = {})
    {
        args.insert(args.end(), {"-H", basic("owner:" + PASSWORD)});
        return curl(server.url(path), args);
    }
    /// The drive path of a local path.
    std::string drive(const std::string& local) const { return "/Drive_root" + local; }

    DAVEnvironment env;
    ScopedDAVEnvironment scoped;
    TempDir dir;
    ProbeServer server{route};
};

TEST_F(WebDAVFront, OwnerCredentialsOnly)
{
    writeFile(dir.file("a.txt"), "abc");
    const std::string target = drive(dir.file("a.txt"));
    const CurlReply none = curl(server.url(target), {"-X", "PROPFIND"});
    EXPECT_EQ(401, none.status);
    EXPECT_NE(std::string::npos, none.headers.find("Basic realm=\"Orvane WebDAV\""))
        << none.headers;
    struct Case {
        const char* name;
        std::string header;
        int status;
    };
    const Case cases[] = {
        {"owner", basic("owner:" + PASSWORD), 207},
        {"wrong password", basic("owner:dav-secreT"), 403},
        {"other user", basic("someone:" + PASSWORD), 403},
        {"user with a suffix", basic("owner~home:" + PASSWORD), 403},
        {"empty password", basic("owner:"), 403},
        {"empty user", basic(":" + PASSWORD), 403},
        {"no colon", basic("owner"), 403},
        {"not Base64", "Authorization: Basic !!!not-base64!!!", 403},
        {"password digest instead of password", basic("owner:" + Util::getSHA1Hash(PASSWORD)), 403},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, curl(server.url(target), {"-X", "PROPFIND", "-H", c.header}).status)
            << c.name;
    env.loggedIn = false;
    ScopedDAVEnvironment loggedOut(env);
    EXPECT_EQ(403, owner(target, {"-X", "PROPFIND"}).status);
}

TEST_F(WebDAVFront, WithoutThePluginOnlyDownloadsWork)
{
    writeFile(dir.file("a.txt"), "abc");
    env.gate = false;
    ScopedDAVEnvironment gateless(env);
    EXPECT_EQ(403, owner(drive(dir.path()) + "/", {"-X", "OPTIONS"}).status);
    EXPECT_EQ(403, owner(drive(dir.path()) + "/", {"-X", "PROPFIND"}).status);
    const CurlReply download = owner(drive(dir.file("a.txt")));
    EXPECT_EQ(200, download.status);
    EXPECT_EQ("abc", download.body);
    EXPECT_EQ(401, curl(server.url(drive(dir.file("a.txt")))).status);
    EXPECT_EQ(404, owner(drive(dir.file("missing.txt"))).status);
    EXPECT_EQ(404, owner("/Drivex/a.txt").status);
}

TEST_F(WebDAVFront, DrivePathsNameLocalFiles)
{
    Poco::File(dir.file("sub")).createDirectory();
    writeFile(dir.file("sub/a.txt"), "abc");
    // The temporary folder's names hold no "_", so the token form reaches it too.
    std::string token = "/Drive_C";
    for (char c : dir.path()) token += c == '/' ? '_' : c;
    const std::vector<std::string> paths = {drive(dir.file("sub/a.txt")), token + "/sub/a.txt",
                                            "/x" + drive(dir.file("sub/a.txt"))};
    for (const std::string& path : paths) {
        const CurlReply reply = owner(path, {"-X", "PROPFIND", "-H", "Depth: 0"});
        EXPECT_EQ(207, reply.status) << path;
        EXPECT_EQ(path, xmlText(reply.body, "//*[local-name()='href']")) << path;
        EXPECT_EQ("3", xmlText(reply.body, "//*[local-name()='getcontentlength']")) << path;
    }
    const CurlReply folder = owner(drive(dir.file("sub")), {"-X", "PROPFIND"});
    EXPECT_EQ(drive(dir.file("sub")) + "/",
              xmlText(folder.body, "(//*[local-name()='response'])[1]/*[local-name()='href']"));
    EXPECT_EQ(drive(dir.file("sub/a.txt")),
              xmlText(folder.body, "(//*[local-name()='response'])[2]/*[local-name()='href']"));

    const CurlReply top = owner("/", {"-X", "PROPFIND"});
    EXPECT_EQ(207, top.status);
    EXPECT_EQ("/Drive_root/",
              xmlText(top.body, "(//*[local-name()='response'])[2]/*[local-name()='href']"));
    EXPECT_EQ(401, curl(server.url("/"), {"-X", "PROPFIND"}).status);

    EXPECT_EQ(204, owner(token + "/new.txt", {"-X", "PUT", "--data-binary", "xyz"}).status);
    EXPECT_EQ("xyz", readFile(dir.file("new.txt")));
    const CurlReply copied =
        owner(drive(dir.file("new.txt")),
              {"-X", "COPY", "-H", "Destination: " + server.url(drive(dir.file("sub/c.txt")))});
    EXPECT_EQ(201, copied.status);
    EXPECT_EQ("xyz", readFile(dir.file("sub/c.txt")));
}

/// Browsing restricted to one shared root.
class OneRoot : public Util::ProfileAccess {
public:
    explicit OneRoot(const std::string& root) : _root(root) {}
    bool enableRoots() const override { return true; }
    std::vector<std::string> getRootPathList(int) const override { return {_root}; }

private:
    std::string _root;
};

TEST_F(WebDAVFront, PathsOutsideTheAllowedAreaAreRefused)
{
    Poco::File(dir.file("shared")).createDirectory();
    Poco::File(dir.file("private")).createDirectory();
    writeFile(dir.file("shared/a.txt"), "abc");
    writeFile(dir.file("private/p.txt"), "secret");
    Util::ProfileAccess::install(std::make_shared<OneRoot>(dir.file("shared")));
    EXPECT_EQ(207, owner(drive(dir.file("shared/a.txt")), {"-X", "PROPFIND"}).status);
    EXPECT_EQ(403, owner(drive(dir.file("private/p.txt")), {"-X", "PROPFIND"}).status);
    EXPECT_EQ(
        403,
        owner(drive(dir.file("shared/../private/p.txt")), {"--path-as-is", "-X", "DELETE"}).status);
    EXPECT_EQ(403, owner(drive(dir.file("shared/a.txt")),
                         {"-X", "MOVE", "-H",
                          "Destination: " + server.url(drive(dir.file("private/a.txt")))})
                       .status);
    EXPECT_EQ(403, owner(drive(dir.file("private/p.txt"))).status);
    const CurlReply top = owner("/", {"-X", "PROPFIND"});
    Util::ProfileAccess::install(nullptr);
    EXPECT_EQ("2", xmlText(top.body, "count(//*[local-name()='response'])"));
    EXPECT_TRUE(Poco::File(dir.file("shared/a.txt")).exists());
    EXPECT_TRUE(Poco::File(dir.file("private/p.txt")).exists());
}

TEST_F(WebDAVFront, CrossSiteWritesAreRefused)
{
    const std::string target = drive(dir.file("new.txt"));
    EXPECT_EQ(
        403, owner(target, {"-X", "PUT", "--data-binary", "x", "-H", "Origin: http://evil.example"})
                 .status);
    EXPECT_FALSE(Poco::File(dir.file("new.txt")).exists());
    EXPECT_EQ(403, owner(target, {"-X", "MKCOL", "-H", "Sec-Fetch-Site: cross-site"}).status);
    // Reading methods are not guarded.
    EXPECT_EQ(
        207, owner(drive(dir.path()) + "/", {"-X", "PROPFIND", "-H", "Origin: http://evil.example"})
                 .status);
}

TEST_F(WebDAVFront, OtherPathsAnswerOptionsOr404)
{
    const CurlReply options = curl(server.url("/somewhere"), {"-X", "OPTIONS"});
    EXPECT_EQ(200, options.status);
    EXPECT_NE(std::string::npos, options.headers.find("Allow: GET,HEAD,POST,OPTIONS"));
    EXPECT_EQ(404, curl(server.url("/somewhere"), {"-X", "PROPFIND"}).status);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
