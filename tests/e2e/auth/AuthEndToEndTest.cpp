// Who may try a password how often, and how long a login lasts, through the running program:
// the log-in lock-out per client address (from 127.0.0.1, 127.0.0.2, ... of the loopback
// network, and through the relay), the WebDAV owner's password check under the same lock-out,
// and the login cookies of a session after its log-out, a new log-in and a restart.

#include "support/OrvaneServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

const std::string OWNER = "authowner";
/// The password the owner types; the profile keeps its SHA-1 hex, as the interface sends it.
const std::string PASSWORD = "auth-secret";

std::string sha1Hex(const std::string& text)
{
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

const std::string RIGHT = sha1Hex(PASSWORD);
const std::string WRONG = sha1Hex("guess");

const char* const LOGGED_IN = "<result>1</result>";
const char* const REFUSED = "Invalid Password. Password is Case Sensitive.";
const char* const LOCKED = "Too many attempts";

class AuthEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneServer::Options options;
        options.programFiles[buildPath("ORVANE_WEBDAV_STANDIN")] = "domain.so";
        server.reset(new OrvaneServer(options));
        server->createAndLogIn(OWNER, RIGHT, "authowner@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// "loginprofile" of the owner's profile from the loopback address `from`, without a
    /// cookie jar; `relayed` sends it as the relay tunnel does.
    static HttpReply login(const std::string& from, const std::string& password,
                           bool relayed = false)
    {
        std::vector<std::string> args = {"--interface",      from,
                                         "--data-urlencode", "profile=" + OWNER,
                                         "--data-urlencode", "password=" + password};
        if (relayed) args.insert(args.end(), {"-H", "orvane-relay: 1,0"});
        return server->curl("/core/loginprofile", args, false);
    }

    /// PROPFIND of a folder of the owner's disk from `from` with Basic credentials.
    static int propfind(const std::string& from, const std::string& credentials)
    {
        std::vector<std::string> args = {"--interface", from, "-X", "PROPFIND"};
        if (!credentials.empty()) args.insert(args.end(), {"-H", basicAuthorization(credentials)});
        return server->curl("/Drive_root" + folder().path(), args, false).status;
    }

    /// Whether the login cookies of `cookies` (a "Cookie" header value) prove the owner.
    static bool authenticated(const std::string& cookies)
    {
        const HttpReply info =
            server->curl("/core/getauthenticationinfo", {"-H", "Cookie: " + cookies}, false);
        return info.body.find("<authenticated>1</authenticated>") != std::string::npos;
    }

    static const TempDir& folder()
    {
        static TempDir dir;
        return dir;
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> AuthEndToEnd::server;

}  // namespace

TEST_F(AuthEndToEnd, LogInFailuresLockOutTheAddressTheyCameFrom)
{
    const struct {
        const char* from;
        bool relayed;
        const std::string& password;
        int times;
        const char* answer;
    } steps[] = {
        // The owner's browser logs in again and again: a success is no failed attempt.
        {"127.0.0.1", false, RIGHT, 6, LOGGED_IN},
        // Someone at another address guesses; five failures lock that address, even for the
        // right password...
        {"127.0.0.2", false, WRONG, 5, REFUSED},
        {"127.0.0.2", false, RIGHT, 1, LOCKED},
        // ...and not the owner at his own computer.
        {"127.0.0.1", false, RIGHT, 1, LOGGED_IN},
        // Requests through the relay tunnel (which come from this computer) share one
        // lock-out of their own.
        {"127.0.0.1", true, WRONG, 5, REFUSED},
        {"127.0.0.1", true, RIGHT, 1, LOCKED},
        {"127.0.0.1", false, RIGHT, 1, LOGGED_IN},
        {"127.0.0.2", false, RIGHT, 1, LOCKED},
        // Four failures are not yet a lock-out.
        {"127.0.0.1", false, WRONG, 4, REFUSED},
        {"127.0.0.1", false, RIGHT, 1, LOGGED_IN},
    };
    int number = 0;
    for (const auto& step : steps) {
        ++number;
        for (int i = 0; i < step.times; ++i) {
            const HttpReply reply = login(step.from, step.password, step.relayed);
            ASSERT_EQ(200, reply.status) << "step " << number << ": " << reply.error;
            EXPECT_NE(std::string::npos, reply.body.find(step.answer))
                << "step " << number << " (" << step.from << ") try " << i + 1 << ": "
                << reply.body;
        }
    }
}

TEST_F(AuthEndToEnd, RefusedWebDAVPasswordsCountTowardsTheSameLockOut)
{
    const std::string right = OWNER + ":" + PASSWORD;
    const std::string wrong = OWNER + ":guess";
    // Asking without credentials is answered with the challenge and is no failure.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(401, propfind("127.0.0.4", ""));
    EXPECT_EQ(207, propfind("127.0.0.4", right));

    // Five refused checks lock the address out: the right password is refused there, on WebDAV
    // and at the log-in, while the owner's own address is served.
    for (const std::string& credentials :
         {wrong, wrong, std::string("someone:" + PASSWORD), std::string("no-colon"), wrong})
        EXPECT_EQ(403, propfind("127.0.0.5", credentials)) << credentials;
    EXPECT_EQ(403, propfind("127.0.0.5", right));
    const HttpReply refused = login("127.0.0.5", RIGHT);
    EXPECT_NE(std::string::npos, refused.body.find(LOCKED)) << refused.body;
    EXPECT_EQ(207, propfind("127.0.0.1", right));

    // Failed log-ins lock WebDAV out the same way.
    for (int i = 0; i < 5; ++i) login("127.0.0.6", WRONG);
    EXPECT_EQ(403, propfind("127.0.0.6", right));
}

TEST_F(AuthEndToEnd, TheCookiesOfAnEndedSessionAreRefused)
{
    server->logIn(OWNER, RIGHT);
    const std::string first = server->cookieHeader();
    ASSERT_TRUE(authenticated(first)) << first;
    // Logging in again to the logged-in profile keeps the session: both browsers stay in.
    server->clearCookies();
    server->logIn(OWNER, RIGHT);
    const std::string second = server->cookieHeader();
    ASSERT_NE(first, second);
    EXPECT_TRUE(authenticated(first));
    EXPECT_TRUE(authenticated(second));

    const HttpReply out = server->post("/core/logoutprofile", {});
    ASSERT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
    EXPECT_FALSE(authenticated(first));

    server->logIn(OWNER, RIGHT);
    const std::string third = server->cookieHeader();
    EXPECT_TRUE(authenticated(third));
    EXPECT_FALSE(authenticated(first));
    EXPECT_FALSE(authenticated(second));

    server->restart();
    server->logIn(OWNER, RIGHT);
    EXPECT_TRUE(authenticated(server->cookieHeader()));
    for (const std::string& old : {first, second, third}) EXPECT_FALSE(authenticated(old)) << old;
}
