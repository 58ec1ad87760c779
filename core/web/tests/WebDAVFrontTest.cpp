// The WebDAV entry of the web server: the plug-in gate, the owner's Basic authentication,
// drive paths, the allowed area, the cross-site guard and "/Drive" downloads.
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "RequestHandlers.h"
#include "WebDAVFront.h"
#include "WebDAVMethodTable.h"
#include "WebTestSupport.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/DispatchTestSupport.h"
#include "orvane/util/Checksum.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

// The plain password. The environment holds its SHA-1 hex digest, and the wrong-password case
// below changes only the case of its last letter.
const std::string PASSWORD = "dav-secret";

/// The owner "owner@example.com" whose profile key is the SHA-1 hex of PASSWORD, with the
/// profile manager's digest; `gate` says whether the plug-in WebDAV needs is loaded.
struct DAVEnvironment : public FakeWebEnvironment {
    // Read by isPluginNameLoaded. The fixture's environments are installed as copies, so a test
    // has to change this before it builds its ScopedDAVEnvironment.
    bool gate = true;
    DAVEnvironment() { profileSecret = Util::getSHA1Hash(PASSWORD); }
    bool securityHash(const std::string& input, std::string& output) const override
    {
        // Fails when nobody is logged in or when the input is empty, and leaves output untouched
        // in both cases.
        if (!loggedIn || input.empty()) return false;
        // Both parts are hashed on their own, joined as hex text and hashed again. Since
        // profileSecret is itself SHA1(PASSWORD), the password enters the result hashed twice.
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
    // The copy is taken here, so later changes to `env` do not reach the server until another
    // instance is built. The attempts pointer is copied too, which means that all copies count
    // refusals in the same tracker unless one is given its own.
    explicit ScopedDAVEnvironment(const DAVEnvironment& env)
    {
        Core::WebEnvironment::install(std::make_shared<DAVEnvironment>(env));
    }
    // Installs null rather than the environment that was there before. When scopes are nested, the
    // end of the inner one does not bring back the outer one, so a test that goes on sending
    // requests has to install again.
    ~ScopedDAVEnvironment() { Core::WebEnvironment::install(nullptr); }
};

/// Routes as the web server does: WebDAV methods to getWebDAV, other "/Drive" requests to
/// getWebDAVFileRequest, through the handler guard.
void davRoute(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // The method alone picks the handler, whatever the path. A GET of a drive path therefore goes
    // to the download handler, and a PROPFIND of an unknown path still goes to getWebDAV.
    const bool dav = Core::isWebDAVRoadMethod(request.getMethod());
    Core::runGuarded("route", request, response, [&]() {
        if (dav)
            Core::CoreHTTPHandlers::getWebDAV(request, response);
        else
            Core::CoreHTTPHandlers::getWebDAVFileRequest(request, response);
    });
}

// The order of the members matters. `env` is built before `scoped` copies it, and `server` comes
// last, so it is destroyed first, while the folder and the environment its handlers use still
// exist.
class WebDAVFront : public ::testing::Test {
protected:
    WebDAVFront() : scoped(env) {}

    /// curl with the owner's credentials.
    CurlReply owner(const std::string& path, std::vector<std::string> args = {})
    {
        // Appended after the caller's arguments, so a test passes just what is special to its
        // request. Requests that must arrive without the owner's credentials call curl directly.
        args.insert(args.end(), {"-H", basicAuthorization("owner:" + PASSWORD)});
        return curl(server.url(path), args);
    }
    /// The drive path of a local path.
    std::string drive(const std::string& local) const { return "/Drive_root" + local; }

    DAVEnvironment env;
    ScopedDAVEnvironment scoped;
    TempDir dir;
    ProbeServer server{davRoute};
};

// Tells the two refusals apart: a request without credentials gets 401 and the challenge that
// makes a client ask for them, while credentials that do not fit get 403.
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
    // One accepted case, then nine refusals. The header starts with the 21 characters
    // "Authorization: Basic ", so position 26 puts the "*" after the fifth Base64 character: a
    // decoder that skips unknown characters would still read the right password. The last case
    // makes sure that the stored digest does not serve as a password.
    const Case cases[] = {
        {"owner", basicAuthorization("owner:" + PASSWORD), 207},
        {"wrong password", basicAuthorization("owner:dav-secreT"), 403},
        {"other user", basicAuthorization("someone:" + PASSWORD), 403},
        {"user with a suffix", basicAuthorization("owner~home:" + PASSWORD), 403},
        {"empty password", basicAuthorization("owner:"), 403},
        {"empty user", basicAuthorization(":" + PASSWORD), 403},
        {"no colon", basicAuthorization("owner"), 403},
        {"not Base64", "Authorization: Basic !!!not-base64!!!", 403},
        {"valid Base64 with a character outside the alphabet",
         basicAuthorization("owner:" + PASSWORD).insert(26, "*"), 403},
        {"password digest instead of password",
         basicAuthorization("owner:" + Util::getSHA1Hash(PASSWORD)), 403},
    };
    for (const Case& c : cases) {
        // Each case with a lock-out of its own: refusals add up (see below).
        DAVEnvironment fresh = env;
        // Replaces the tracker in the copy and leaves env's own alone. With a shared one, the
        // later cases would get their 403 from the lock-out and prove nothing about their own
        // header.
        fresh.attempts = std::make_shared<Util::ClientAttemptsTracker>(5, 60, 600);
        ScopedDAVEnvironment scopedCase(fresh);
        EXPECT_EQ(c.status, curl(server.url(target), {"-X", "PROPFIND", "-H", c.header}).status)
            << c.name;
    }
    // Has to be set before the next line copies `env`. The last scopedCase left no environment
    // installed, so a new one is needed here anyway. Even the right password is then refused.
    env.loggedIn = false;
    ScopedDAVEnvironment loggedOut(env);
    EXPECT_EQ(403, owner(target, {"-X", "PROPFIND"}).status);
}

TEST_F(WebDAVFront, RefusedCredentialsLockTheClientOut)
{
    writeFile(dir.file("a.txt"), "abc");
    const std::string target = server.url(drive(dir.file("a.txt")));
    // Empty credentials leave the Authorization header out altogether, which is a different
    // request from one with an empty user or password.
    auto propfind = [&](const std::string& credentials, std::vector<std::string> args) {
        args.insert(args.end(), {"-X", "PROPFIND"});
        if (!credentials.empty()) args.insert(args.end(), {"-H", basicAuthorization(credentials)});
        return curl(target, args).status;
    };
    const std::string right = "owner:" + PASSWORD;
    const std::string wrong = "owner:guess";
    // This header makes the server treat the request as relayed, so its refusals count under the
    // shared name "relay" instead of a client's own.
    const std::vector<std::string> relayed = {"-H", "orvane-relay: 1,0"};
    // Makes curl connect from a second loopback address, so that the server sees another client on
    // the same machine.
    const std::vector<std::string> other = {"--interface", "127.0.0.2"};

    // Asking without credentials is no failure; four failures are not yet a lock-out.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(401, propfind("", relayed));
    // Four refusals, one short of the lock.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(403, propfind(wrong, relayed));
    // The success does not clear the count: four failures, this success and a single further
    // failure are enough for the lock checked next.
    EXPECT_EQ(207, propfind(right, relayed));
    // The fifth locks the client out: the right password is refused unread, and the lock
    // is the one the log-in asks.
    EXPECT_EQ(403, propfind("someone:" + PASSWORD, relayed));
    EXPECT_EQ(403, propfind(right, relayed));
    // `env` can be asked although the server works with a copy, because both hold the same
    // tracker.
    EXPECT_TRUE(env.attempts->isLocked("relay"));
    // Relayed requests share their lock-out; the owner's own connections have theirs.
    EXPECT_EQ(207, propfind(right, {}));
    EXPECT_EQ(207, propfind(right, other));

    // With nobody logged in there is no password to guess: refusals are not counted.
    DAVEnvironment loggedOut = env;
    // The copy still shares the tracker with `env`, and the last line of the test depends on that.
    loggedOut.loggedIn = false;
    {
        ScopedDAVEnvironment scopedOut(loggedOut);
        // Six refusals would be more than enough to lock this address if they were counted.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(403, propfind(wrong, other));
    }
    // The end of scopedOut left no environment installed, so the logged-in one is put back before
    // the final request.
    ScopedDAVEnvironment loggedIn(env);
    // Same address and same tracker as the six refusals above. A 207 shows that none of them was
    // counted.
    EXPECT_EQ(207, propfind(right, other));
}

// The gate is checked for the WebDAV methods, not for plain downloads. These still ask for the
// owner's credentials.
TEST_F(WebDAVFront, WithoutThePluginOnlyDownloadsWork)
{
    writeFile(dir.file("a.txt"), "abc");
    // `scoped` already holds a copy with the gate open, hence the second environment on the next
    // line.
    env.gate = false;
    ScopedDAVEnvironment gateless(env);
    EXPECT_EQ(403, owner(drive(dir.path()) + "/", {"-X", "OPTIONS"}).status);
    EXPECT_EQ(403, owner(drive(dir.path()) + "/", {"-X", "PROPFIND"}).status);
    const CurlReply download = owner(drive(dir.file("a.txt")));
    EXPECT_EQ(200, download.status);
    EXPECT_EQ("abc", download.body);
    EXPECT_EQ(401, curl(server.url(drive(dir.file("a.txt")))).status);
    EXPECT_EQ(404, owner(drive(dir.file("missing.txt"))).status);
    // "/Drivex" merely begins like a drive path. It has to give 404 and must not be read as a
    // drive with an odd name.
    EXPECT_EQ(404, owner("/Drivex/a.txt").status);
}

// Several spellings of a path lead to the same local file, and the answers keep the spelling the
// client used, so that it can match them with its request.
TEST_F(WebDAVFront, DrivePathsNameLocalFiles)
{
    Poco::File(dir.file("sub")).createDirectory();
    writeFile(dir.file("sub/a.txt"), "abc");
    // The temporary folder's names hold no "_", so the token form reaches it too.
    std::string token = "/Drive_C";
    // Each "/" becomes "_": a folder "/tmp/ab" gives "/Drive_C_tmp_ab". Path parts after the token
    // keep their normal slashes.
    for (char c : dir.path()) token += c == '/' ? '_' : c;
    // The third form puts a segment in front of the drive token; the server has to find the token
    // there as well.
    const std::vector<std::string> paths = {drive(dir.file("sub/a.txt")), token + "/sub/a.txt",
                                            "/x" + drive(dir.file("sub/a.txt"))};
    for (const std::string& path : paths) {
        const CurlReply reply = owner(path, {"-X", "PROPFIND", "-H", "Depth: 0"});
        EXPECT_EQ(207, reply.status) << path;
        // The href must equal the requested path, including the token form and the leading "/x",
        // not a normalised form of it.
        EXPECT_EQ(path, xmlText(reply.body, "//*[local-name()='href']")) << path;
        EXPECT_EQ("3", xmlText(reply.body, "//*[local-name()='getcontentlength']")) << path;
    }
    // Asked without a trailing slash and without a Depth header. The folder comes first, its href
    // with the slash added, and then its content. The positions 1 and 2 are certain because "sub"
    // holds a single file until the COPY below.
    const CurlReply folder = owner(drive(dir.file("sub")), {"-X", "PROPFIND"});
    EXPECT_EQ(drive(dir.file("sub")) + "/",
              xmlText(folder.body, "(//*[local-name()='response'])[1]/*[local-name()='href']"));
    EXPECT_EQ(drive(dir.file("sub/a.txt")),
              xmlText(folder.body, "(//*[local-name()='response'])[2]/*[local-name()='href']"));

    // The top level is no folder on disk but a list of the drives. The first response is the top
    // itself, so the first drive is the second one.
    const CurlReply top = owner("/", {"-X", "PROPFIND"});
    EXPECT_EQ(207, top.status);
    EXPECT_EQ("/Drive_root/",
              xmlText(top.body, "(//*[local-name()='response'])[2]/*[local-name()='href']"));
    EXPECT_EQ(401, curl(server.url("/"), {"-X", "PROPFIND"}).status);

    // Writes through the token form and reads the result back from the local path, which proves
    // that both name the same folder. A newly created file answers 204 here, while the COPY
    // answers 201.
    EXPECT_EQ(204, owner(token + "/new.txt", {"-X", "PUT", "--data-binary", "xyz"}).status);
    EXPECT_EQ("xyz", readFile(dir.file("new.txt")));
    // Destination is a full URL, as WebDAV clients send it, so the server has to take it apart and
    // resolve its path like the request's own.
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
    // Switches the restriction on; the allowed area is then what getRootPathList returns.
    bool enableRoots() const override { return true; }
    // The argument is ignored, so the same single root holds for every caller.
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
    // Replaces the access rules of the whole process, so they are taken out again below. The
    // checks in between are EXPECT, not ASSERT, so a failure does not skip that step.
    Util::ProfileAccess::install(std::make_shared<OneRoot>(dir.file("shared")));
    EXPECT_EQ(207, owner(drive(dir.file("shared/a.txt")), {"-X", "PROPFIND"}).status);
    EXPECT_EQ(403, owner(drive(dir.file("private/p.txt")), {"-X", "PROPFIND"}).status);
    // Without --path-as-is curl would resolve the ".." itself. This way the server gets a path
    // that begins with the allowed root as text but names a file outside it.
    EXPECT_EQ(
        403,
        owner(drive(dir.file("shared/../private/p.txt")), {"--path-as-is", "-X", "DELETE"}).status);
    // The source lies inside the allowed area and only the destination outside, so the refusal
    // shows that both ends of a move are checked.
    EXPECT_EQ(403, owner(drive(dir.file("shared/a.txt")),
                         {"-X", "MOVE", "-H",
                          "Destination: " + server.url(drive(dir.file("private/a.txt")))})
                       .status);
    EXPECT_EQ(403, owner(drive(dir.file("private/p.txt"))).status);
    // Fetched while the restriction is still installed and examined after it is gone.
    const CurlReply top = owner("/", {"-X", "PROPFIND"});
    Util::ProfileAccess::install(nullptr);
    // Two responses: the top level itself and the one shared root. The drive list is replaced by
    // the roots when browsing is restricted.
    EXPECT_EQ("2", xmlText(top.body, "count(//*[local-name()='response'])"));
    // The status alone would not show a move or delete that was carried out and then reported as
    // refused, so the disk is checked as well.
    EXPECT_TRUE(Poco::File(dir.file("shared/a.txt")).exists());
    EXPECT_TRUE(Poco::File(dir.file("private/p.txt")).exists());
}

// Every request carries the owner's valid credentials, as a browser would send them along on its
// own. The 403 answers therefore come from the Host, Origin and Sec-Fetch-Site checks, not from
// the log-in.
TEST_F(WebDAVFront, OtherSitesAndForeignHostsReachNothingOfTheDisks)
{
    writeFile(dir.file("a.txt"), "abc");
    const std::string file = drive(dir.file("a.txt"));
    const std::string folder = drive(dir.path()) + "/";
    // Adds one host name to those the server answers to. The setting outlives the test's objects
    // and is emptied after the loop.
    Orvane::Settings()->getConfigEx()->setValue("AllowedHostNames", "box.lan");
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::string> args;
        int status;
    };
    // The accepted cases show that the same requests work without the foreign header.
    // "BOX.lan:8080" has to match "box.lan", so case and port do not count. "Origin: null" is what
    // browsers send for an origin they will not name, and it is refused like another site.
    const Case cases[] = {
        {"listing", folder, {"-X", "PROPFIND"}, 207},
        {"download", file, {}, 200},
        {"listing by a name of the setting",
         folder,
         {"-X", "PROPFIND", "-H", "Host: box.lan"},
         207},
        {"download by a name of the setting", file, {"-H", "Host: BOX.lan:8080"}, 200},
        {"listing by a foreign name", folder, {"-X", "PROPFIND", "-H", "Host: evil.example"}, 403},
        {"listing from another site",
         folder,
         {"-X", "PROPFIND", "-H", "Origin: http://evil.example"},
         403},
        {"listing across sites",
         folder,
         {"-X", "PROPFIND", "-H", "Sec-Fetch-Site: cross-site"},
         403},
        {"top level by a foreign name", "/", {"-X", "PROPFIND", "-H", "Host: evil.example"}, 403},
        {"download by a foreign name", file, {"-H", "Host: evil.example"}, 403},
        {"download from another site", file, {"-H", "Origin: null"}, 403},
        {"download across sites", file, {"-H", "Sec-Fetch-Site: cross-site"}, 403},
        {"options by a foreign name", folder, {"-X", "OPTIONS", "-H", "Host: evil.example"}, 403},
        {"write from another site",
         drive(dir.file("new.txt")),
         {"-X", "PUT", "--data-binary", "x", "-H", "Origin: http://evil.example"},
         403},
        {"folder across sites",
         drive(dir.file("made")),
         {"-X", "MKCOL", "-H", "Sec-Fetch-Site: cross-site"},
         403},
    };
    for (const Case& c : cases) {
        const CurlReply reply = owner(c.target, c.args);
        EXPECT_EQ(c.status, reply.status) << c.what;
        // A refusal must not reveal anything either: neither the content of the file nor its name
        // may appear in the error page.
        if (c.status == 403) {
            EXPECT_EQ(std::string::npos, reply.body.find("abc")) << c.what;
            EXPECT_EQ(std::string::npos, reply.body.find("a.txt")) << c.what;
        }
    }
    Orvane::Settings()->getConfigEx()->setValue("AllowedHostNames", "");
    // The refused PUT and MKCOL must have been stopped before they touched the disk.
    EXPECT_FALSE(Poco::File(dir.file("new.txt")).exists());
    EXPECT_FALSE(Poco::File(dir.file("made")).exists());
}

// Sent without credentials: a path that is neither a drive nor a service is answered directly,
// with no 401 that would make a client ask for a password.
TEST_F(WebDAVFront, OtherPathsAnswerOptionsOr404)
{
    const CurlReply options = curl(server.url("/somewhere"), {"-X", "OPTIONS"});
    EXPECT_EQ(200, options.status);
    EXPECT_NE(std::string::npos, options.headers.find("Allow: GET,HEAD,POST,OPTIONS"));
    EXPECT_EQ(404, curl(server.url("/somewhere"), {"-X", "PROPFIND"}).status);
}

/// The application service of the tests, named like the plug-in WebDAV needs. It answers by
/// the first part of the operation ("<mode>/<path>", the local path "/<path>"): "write"
/// (writing allowed, share "testshare"), "read" (ALLOW_WRITE 0), "write2" (ALLOW_WRITE 2),
/// "deny" (ALLOW 0), "realm", "redirect", "redirect-nowhere", and "silent" (no reply).
void answerShare(const System::Dispatcher*, Data::MessagePtr& m)
{
    const std::string operation = m->getOperation();
    // These two are notices that expect no reply. They hold no mode, so they have to leave before
    // the operation is split.
    if (operation == "FINISH_UPLOAD" || operation == "CANCELSYNC") return;
    const std::string::size_type slash = operation.find('/');
    // "write/tmp/x/a.txt" gives the mode "write" and the rest "tmp/x/a.txt". Without a slash the
    // whole operation is the mode and the rest is empty.
    const std::string mode = operation.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : operation.substr(slash + 1);
    if (mode == "silent") return;
    Data::MessagePtr r = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    // The token of the request is copied into the reply, so that the reply can be matched with the
    // request that waits for it.
    Util::MessageUtil::addSyncProxy(r, Util::MessageUtil::getSyncProxyToken(m));
    Data::VariantRow& row = (*r)["HTTPResponse"];
    if (mode == "realm") {
        row["AUTHENTICATION_REALM"] = Data::VariantField("Share Realm");
    } else if (mode == "redirect" || mode == "redirect-nowhere") {
        row["Status"] = Data::VariantField(302);
        // "redirect-nowhere" keeps the status 302 but leaves LOCATION out, which the server has to
        // turn into an error of its own.
        if (mode == "redirect") row["LOCATION"] = Data::VariantField("/elsewhere");
    } else if (mode == "deny") {
        row["ALLOW"] = Data::VariantField(0);
    } else {
        // For "write/tmp/x" the base is "/app/zuzevorizo/write/". DIRNAME then becomes the local
        // path "/tmp/x", and BASE the address path "/app/zuzevorizo/write/tmp/x" that belongs to
        // it.
        const std::string base = "/app/zuzevorizo/" + mode + "/";
        row["ALLOW"] = Data::VariantField(1);
        row["ALLOW_WRITE"] = Data::VariantField(mode == "write" ? 1 : mode == "write2" ? 2 : 0);
        row["DIRNAME"] = Data::VariantField("/" + rest);
        row["BASE"] = Data::VariantField(base + rest);
        // Present for requests that carry a Destination header. A path under this base is cut down
        // to its local path: "/app/zuzevorizo/write/tmp/b" becomes "/tmp/b". For other targets the
        // reply has no DESTINATION.
        const Data::VariantField* destination = (*m)["HTTPRequest"].find("DESTINATION");
        if (destination && destination->getString().compare(0, base.size(), base) == 0)
            row["DESTINATION"] =
                Data::VariantField("/" + destination->getString().substr(base.size()));
        if (mode == "write") row["SHARENAME"] = Data::VariantField("testshare");
    }
    Orvane::Dispatcher()->postMessage(r);
}

// Adds a running application service to the WebDAV fixture. Its requests go through the message
// dispatcher to answerShare and back, and what the service received can be read afterwards.
class WebDAVApplicationRoad : public WebDAVFront {
protected:
    static void SetUpTestSuite()
    {
        // A function-local static is initialised once, so the service is started a single time in
        // the process even if the suite is set up again.
        static const bool started = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)started;
    }
    void SetUp() override
    {
        Core::CoreHTTPServer::resetForTests();
        // Set before the next line copies `env`; the copy made by the base fixture does not know
        // the service.
        env.applicationServices = {"zuzevorizo"};
        scopedApp.reset(new ScopedDAVEnvironment(env));
        share.attach(Orvane::Dispatcher());
    }
    void TearDown() override
    {
        // Detached before the environment is removed, the reverse of the order in SetUp.
        share.detach(Orvane::Dispatcher());
        scopedApp.reset();
        // TheServiceDecides shortens this wait, and the setting would carry over into the tests
        // that follow.
        Orvane::Settings()->getConfigEx()->setValue("WebReplyWaitMs", 5000);
    }
    /// The path of the share mode `mode` for the local path `local`.
    static std::string app(const std::string& mode, const std::string& local)
    {
        // The local path brings its own leading slash: "write" and "/tmp/x" give
        // "/app/zuzevorizo/write/tmp/x", and the service sees the operation "write/tmp/x".
        return "/app/zuzevorizo/" + mode + local;
    }
    /// The messages the service received with that operation.
    std::vector<Data::MessagePtr> received(const std::string& operation)
    {
        std::vector<Data::MessagePtr> found;
        // Compares the whole operation, so callers pass mode and path together. The messages keep
        // the order of the recording.
        for (const RecordingService::Received& r : share.received())
            if (r.message->getOperation() == operation) found.push_back(r.message);
        return found;
    }

    RecordingService share{"zuzevorizo", answerShare};
    std::unique_ptr<ScopedDAVEnvironment> scopedApp;
};

// No request carries the owner's credentials; access depends on the service's reply. A refused
// share still answers OPTIONS, but with the plain method list. ALLOW_WRITE 2 does not permit a
// DELETE, just like 0. "SyncProxyService" exists in the dispatcher but is not listed in
// applicationServices, so its path gives 404 like an unknown name.
TEST_F(WebDAVApplicationRoad, TheServiceDecides)
{
    writeFile(dir.file("a.txt"), "abc");
    const struct {
        const char* method;
        std::string path;
        int status;
        const char* header;
        const char* value;
    } cases[] = {
        {"PROPFIND", app("realm", dir.path()), 401, "WWW-Authenticate",
         "Basic realm=\"Share Realm\""},
        {"PROPFIND", app("redirect", dir.path()), 302, "Location", "/elsewhere"},
        {"PROPFIND", app("redirect-nowhere", dir.path()), 502, nullptr, nullptr},
        {"OPTIONS", app("deny", dir.path()), 200, "Allow", "GET,HEAD,POST,OPTIONS"},
        {"PROPFIND", app("deny", dir.path()), 403, nullptr, nullptr},
        {"PROPFIND", app("read", dir.path()), 207, nullptr, nullptr},
        {"OPTIONS", app("read", dir.path()), 200, "DAV", "1,2"},
        {"DELETE", app("read", dir.file("a.txt")), 403, nullptr, nullptr},
        {"DELETE", app("write2", dir.file("a.txt")), 403, nullptr, nullptr},
        {"PROPFIND", app("silent", dir.path()), 503, nullptr, nullptr},
        {"OPTIONS", "/app/", 200, "Allow", "GET,HEAD,POST,OPTIONS"},
        {"PROPFIND", "/app/", 404, nullptr, nullptr},
        {"PROPFIND", "/app/notaservice/read" + dir.path(), 404, nullptr, nullptr},
        {"PROPFIND", "/app/SyncProxyService/x", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The silent service is waited for in short turns; every other answer as long as the
        // program waits, so that none runs out on a busy machine.
        Orvane::Settings()->getConfigEx()->setValue("WebReplyWaitMs", c.status == 503 ? 20 : 5000);
        const CurlReply reply = curl(server.url(c.path), {"-X", c.method});
        EXPECT_EQ(c.status, reply.status) << c.method << " " << c.path;
        // Null where the status is all that matters.
        if (c.header) {
            EXPECT_NE(std::string::npos, reply.headers.find(std::string(c.header) + ": " + c.value))
                << c.method << " " << c.path << "\n"
                << reply.headers;
        }
    }
    EXPECT_TRUE(Poco::File(dir.file("a.txt")).exists());
}

// Compares what OPTIONS promises with what happens: a share whose Allow lacks PUT and MKCOL must
// refuse both, and a list with them must be honoured.
TEST_F(WebDAVApplicationRoad, AllowNamesTheMethodsServedThere)
{
    const std::string all = "OPTIONS,GET,HEAD,POST,PUT,DELETE,MKCOL,PROPFIND,PROPPATCH,COPY,MOVE,"
                            "LOCK,UNLOCK";
    const std::string readOnly = "OPTIONS,GET,HEAD,POST,PROPFIND";
    const struct {
        const char* road;
        std::string path;
        bool asOwner;
        std::string allow;
        int put;    // what a PUT of a new file there answers
        int mkcol;  // what a MKCOL of a new folder there answers
    } cases[] = {
        {"drive path", drive(dir.path()) + "/", true, all, 204, 201},
        {"share that may be written", app("write", dir.path()) + "/", false, all, 204, 201},
        {"share that may only be read", app("read", dir.path()) + "/", false, readOnly, 403, 403},
        {"share with another write flag", app("write2", dir.path()) + "/", false, readOnly, 403,
         403},
        {"share refused", app("deny", dir.path()) + "/", false, "GET,HEAD,POST,OPTIONS", 403, 403},
    };
    // All roads lead to the same folder, so each case gets names of its own ("new1", "new2").
    // Otherwise a file left by an earlier case would upset the existence checks.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        auto ask = [&](std::vector<std::string> args, const std::string& path) {
            return c.asOwner ? owner(path, args) : curl(server.url(path), args);
        };
        const CurlReply options = ask({"-X", "OPTIONS"}, c.path);
        EXPECT_EQ(200, options.status);
        // The line end is part of the search, so a longer list that merely begins with the
        // expected one does not pass.
        EXPECT_NE(std::string::npos, options.headers.find("Allow: " + c.allow + "\r\n"))
            << options.headers;
        const std::string name = "new" + std::to_string(++n);
        EXPECT_EQ(c.put, ask({"-X", "PUT", "--data-binary", "x"}, c.path + name + ".txt").status);
        // Checks both directions: the file exists after a 204 and does not exist after a refusal.
        EXPECT_EQ(c.put == 204, Poco::File(dir.file(name + ".txt")).exists());
        EXPECT_EQ(c.mkcol, ask({"-X", "MKCOL"}, c.path + name).status);
        EXPECT_EQ(c.mkcol == 201, Poco::File(dir.file(name)).exists());
    }
}

// Follows a share PUT and MOVE from the HTTP request to the fields the service receives, and
// checks which of them cause an upload notice.
TEST_F(WebDAVApplicationRoad, RequestFieldsAndFinishUpload)
{
    const CurlReply put = curl(server.url(app("write", dir.file("new.txt"))),
                               {"-X", "PUT", "--data-binary", "hello", "-H",
                                basicAuthorization("guest:pw"), "-H", "Accept-Encoding: gzip"});
    EXPECT_EQ(204, put.status);
    EXPECT_EQ("hello", readFile(dir.file("new.txt")));
    const std::vector<Data::MessagePtr> requests = received("write" + dir.file("new.txt"));
    ASSERT_EQ(1u, requests.size());
    Data::VariantRow& fields = (*requests[0])["HTTPRequest"];
    EXPECT_EQ(1, fields["WEBDAV_OPERATION"].getInt());
    EXPECT_EQ("PUT", fields["HTTPMethod"].getString());
    // The credentials reach the service decoded. They are not the owner's, and the PUT still
    // succeeds, so the server leaves the judgement to the service.
    EXPECT_EQ("guest:pw", fields["CRED_INFO"].getString());
    EXPECT_EQ("gzip", fields["Accept-Encoding"].getString());
    EXPECT_FALSE(fields.hasField("DESTINATION"));

    // FINISH_UPLOAD is posted, not awaited.
    std::vector<Data::MessagePtr> finished;
    // Polls for about a second at most (500 turns of 2 ms) and stops as soon as the message is
    // there. The HTTP answer may arrive before it.
    for (int i = 0; i < 500 && finished.empty(); ++i) {
        finished = received("FINISH_UPLOAD");
        if (finished.empty()) Poco::Thread::sleep(2);
    }
    // ASSERT, because the next lines index into the vector.
    ASSERT_EQ(1u, finished.size());
    Data::VariantRow& upload = (*finished[0])["HTTPRequest"];
    EXPECT_EQ(dir.file("new.txt"), upload["UPLOADFILEPATH"].getString());
    EXPECT_EQ(5, upload["UPLOADFILESIZE"].getInt64());
    // The name comes from the service's own reply to the PUT and is handed back to it here.
    EXPECT_EQ("testshare", upload["SHARENAME"].getString());

    const CurlReply move =
        curl(server.url(app("write", dir.file("new.txt"))),
             {"-X", "MOVE", "-H",
              "Destination: " + server.url(app("write", dir.file("moved%20it.txt")))});
    EXPECT_EQ(201, move.status);
    EXPECT_EQ("hello", readFile(dir.file("moved it.txt")));
    const std::vector<Data::MessagePtr> moves = received("write" + dir.file("new.txt"));
    ASSERT_EQ(2u, moves.size());
    // The service gets the destination without scheme and host and with "%20" decoded to a space.
    // moves[1] is the MOVE, since PUT and MOVE used the same path and thus the same operation.
    EXPECT_EQ(app("write", dir.file("moved it.txt")),
              (*moves[1])["HTTPRequest"]["DESTINATION"].getString());
    EXPECT_EQ(1u, received("FINISH_UPLOAD").size());
    // A PUT on a drive path tells no service: the next one the service hears of is the next
    // share PUT (the dispatcher keeps the order).
    EXPECT_EQ(204, owner(drive(dir.file("drive.txt")), {"-X", "PUT", "--data-binary", "x"}).status);
    EXPECT_EQ(204, curl(server.url(app("write", dir.file("second.txt"))),
                        {"-X", "PUT", "--data-binary", "y"})
                       .status);
    // `finished` still holds the first notice, so the loop waits for a second one.
    for (int i = 0; i < 500 && finished.size() < 2; ++i) {
        finished = received("FINISH_UPLOAD");
        if (finished.size() < 2) Poco::Thread::sleep(2);
    }
    ASSERT_EQ(2u, finished.size());
    // Had the drive PUT caused a notice, it would stand here with "drive.txt" in front of this
    // one.
    EXPECT_EQ(dir.file("second.txt"), (*finished[1])["HTTPRequest"]["UPLOADFILEPATH"].getString());
    // A header that cannot be decoded is refused, even on a share where requests without
    // credentials are served.
    EXPECT_EQ(403, curl(server.url(app("write", dir.file("x"))),
                        {"-X", "PROPFIND", "-H", "Authorization: Basic !!!"})
                       .status);
}

// The service permits writing, but the allowed area still applies to the local path it names, so
// the DELETE is refused.
TEST_F(WebDAVApplicationRoad, PathsOutsideTheAllowedAreaAreRefused)
{
    Poco::File(dir.file("shared")).createDirectory();
    writeFile(dir.file("secret.txt"), "s");
    Util::ProfileAccess::install(std::make_shared<OneRoot>(dir.file("shared")));
    // The status is kept and checked after the access rules are taken out, so that they do not
    // stay in force for later tests.
    const int status =
        curl(server.url(app("write", dir.file("secret.txt"))), {"-X", "DELETE"}).status;
    Util::ProfileAccess::install(nullptr);
    EXPECT_EQ(403, status);
    EXPECT_TRUE(Poco::File(dir.file("secret.txt")).exists());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
