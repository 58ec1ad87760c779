// Request identity: login cookies, URL fields, relay header and port, through a
// probe server.
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "RelayPorts.h"
#include "WebTestSupport.h"
#include "support/PortLock.h"

#include "orvane/message/Message.h"

#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/NameValueCollection.h>
#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

using Core::CoreHTTPServer;

/// Answers "/set?u=USER" with login cookies (or "/clear" with cleared ones) and
/// every other request with "role location context" of its AuthKey ("/url..."
/// allows URL fields).
void identityProbe(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    const std::string& uri = req.getURI();
    std::string body;
    if (uri.compare(0, 7, "/set?u=") == 0) {
        body = Core::setAuthCookies(req, resp, uri.substr(7), false) ? "set" : "refused";
    } else if (uri == "/clear") {
        body = Core::setAuthCookies(req, resp, "", true) ? "cleared" : "refused";
    } else {
        Data::MessagePtr message(new Data::Message);
        Core::setRequestAuthKey(message, req, uri.compare(0, 4, "/url") == 0);
        const Data::AuthKey& key = message->getAuthKey();
        body = std::to_string(key.authSource()) + " " + std::to_string(key.authRole()) + " " +
               std::to_string(key.authLocation()) + " " + key.authContext();
    }
    resp.sendBuffer(body.data(), body.size());
}

/// The "Cookie" header value that the "Set-Cookie" lines of `headers` ask for.
std::string cookieHeader(const std::string& headers)
{
    std::string out;
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 12, "Set-Cookie: ") != 0) continue;
        const std::string value = line.substr(12, line.find(';') - 12);
        out += (out.empty() ? "" : "; ") + value;
    }
    return out;
}

class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreHTTPServer::resetForTests();
        setToken("token-A");
        Core::RelayPorts::clear();
    }
    void TearDown() override
    {
        CoreHTTPServer::resetForTests();
        Core::RelayPorts::clear();
    }

    static void setToken(const std::string& token)
    {
        CoreHTTPServer::resetForTests();
        CoreHTTPServer server;
        Data::MessagePtr m(new Data::Message);
        m->setOperation("MO_SET_ENV");
        m->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                    Data::AuthKey::AUTH_ROLE_OWNER,
                                    Data::AuthKey::AUTH_LOCATION_LOCAL));
        (*m)["MS_ENV_SECURITY"]["S_TOKEN"] = Data::VariantField(token);
        server.onMessage(nullptr, m);
    }

    /// Cookies made for `user` by the server under the current environment.
    std::string loginCookies(const std::string& user)
    {
        const CurlReply r = curl(_server.url("/set?u=" + user));
        EXPECT_EQ(r.body, "set");
        return cookieHeader(r.headers);
    }

    std::string who(const std::string& path, std::vector<std::string> args = {})
    {
        return curl(_server.url(path), args).body;
    }

    FakeWebEnvironment _env;
    ProbeServer _server{identityProbe};
};

TEST_F(IdentityTest, CookiesGiveTheRoleAndLocation)
{
    ScopedWebEnvironment scoped(_env);
    const std::string owner = loginCookies(_env.owner);
    const std::string guest = loginCookies("visitor");
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner}), "70 100 100 ");
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + guest}), "70 30 100 visitor");
    EXPECT_EQ(who("/core/x"), "70 0 100 ");
    // From another address of the host (not 127.0.0.1): remote.
    EXPECT_EQ(who("/core/x", {"--interface", "127.0.0.2", "-H", "Cookie: " + owner}), "70 100 0 ");
    // Through the relay: header values, and a registered tunnel port without
    // header.
    const std::pair<const char*, const char*> relay[] = {
        {"1,0", "50"}, {"1,1", "50"}, {"1", "100"}, {"true", "100"}, {"", "100"}};
    for (const auto& r : relay)
        EXPECT_EQ(who("/core/x", {"-H", std::string("orvane-relay: ") + r.first}),
                  std::string("70 0 ") + r.second + " ")
            << r.first;
    // Ports below those outgoing connections take, held against other tests: curl's own
    // end binds them.
    const int tunnel = reservedPort(false);
    const int other = reservedPort(false);
    Core::RelayPorts::add(tunnel);
    EXPECT_EQ(who("/core/x", {"--local-port", std::to_string(tunnel)}), "70 0 50 ");
    EXPECT_EQ(who("/core/x", {"--local-port", std::to_string(other)}), "70 0 100 ");
    // Cookie hashes are compared whole: a changed hash is nobody.
    std::string forged = owner;
    forged[forged.find("orvane-login-hash-10001=") + 24] ^= 1;
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + forged}), "70 0 100 ");
    // Cleared cookies prove nothing.
    const CurlReply cleared = curl(_server.url("/clear"));
    EXPECT_EQ(cleared.body, "cleared");
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + cookieHeader(cleared.headers)}), "70 0 100 ");
}

TEST_F(IdentityTest, CookiesCarryTheirAttributes)
{
    ScopedWebEnvironment scoped(_env);
    const CurlReply r = curl(_server.url("/set?u=visitor"));
    for (const char* stem : {"orvane-login-seed-10001=", "orvane-login-hash-10001=",
                             "orvane-login-user-10001=visitor"}) {
        const std::string::size_type at = r.headers.find(stem);
        ASSERT_NE(at, std::string::npos) << stem;
        const std::string line = r.headers.substr(at, r.headers.find('\n', at) - at);
        EXPECT_NE(line.find("path=/"), std::string::npos) << line;
        EXPECT_NE(line.find("HttpOnly"), std::string::npos) << line;
        EXPECT_NE(line.find("SameSite=Strict"), std::string::npos) << line;
        EXPECT_EQ(line.find("expires"), std::string::npos) << line;
    }
}

TEST_F(IdentityTest, ChangesThatInvalidateCookies)
{
    std::string owner, guest;
    {
        ScopedWebEnvironment scoped(_env);
        owner = loginCookies(_env.owner);
        guest = loginCookies("visitor");
    }
    {
        // Another port: the cookie names differ.
        FakeWebEnvironment other = _env;
        other.port = 10002;
        ScopedWebEnvironment scoped(other);
        EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner}), "70 0 100 ");
    }
    {
        // Another profile logged in.
        FakeWebEnvironment other = _env;
        other.profileSecret = "secret-2";
        ScopedWebEnvironment scoped(other);
        EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner}), "70 0 100 ");
    }
    {
        // The same profile logged out and in again: cookies of the ended session are nobody.
        FakeWebEnvironment other = _env;
        other.loginSession = "session-2";
        ScopedWebEnvironment scoped(other);
        EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner}), "70 0 100 ");
        EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + guest}), "70 0 100 ");
    }
    {
        // No profile logged in: nothing proves anything, no cookies can be made.
        FakeWebEnvironment other = _env;
        other.loggedIn = false;
        ScopedWebEnvironment scoped(other);
        EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner}), "70 0 100 ");
        EXPECT_EQ(curl(_server.url("/set?u=visitor")).body, "refused");
    }
    ScopedWebEnvironment scoped(_env);
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + guest}), "70 30 100 visitor");
    setToken("token-B");
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + guest}), "70 0 100 ");
}

TEST_F(IdentityTest, CookieHeaderSpellings)
{
    ScopedWebEnvironment scoped(_env);
    const std::string owner = loginCookies(_env.owner);
    EXPECT_EQ(who("/core/x", {"-H", "cookie: " + owner}), "70 100 100 ");
    // The cookies split over two headers of one spelling are read together.
    const std::string::size_type cut = owner.find("; orvane-login-user");
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner.substr(0, cut), "-H",
                              "Cookie: " + owner.substr(cut + 2)}),
              "70 100 100 ");
    // A run of "Cookie" then "cookie": only the first run counts.
    EXPECT_EQ(who("/core/x", {"-H", "Cookie: " + owner.substr(0, cut), "-H",
                              "cookie: " + owner.substr(cut + 2)}),
              "70 0 100 ");
}

TEST_F(IdentityTest, URLFieldsWhereAllowed)
{
    _env.urlUser = _env.owner;
    _env.urlToken = "tok";
    _env.urlHash = "h4sh";
    ScopedWebEnvironment scoped(_env);
    const std::string query = "?tu=owner%40example.com&ts=tok&th=h4sh";
    EXPECT_EQ(who("/url/download" + query), "70 100 100 ");
    EXPECT_EQ(who("/core/x" + query), "70 0 100 ");
    EXPECT_EQ(who("/url/download?tu=owner%40example.com&ts=tok&th=bad"), "70 0 100 ");
    EXPECT_EQ(who("/url/download?tu=owner%40example.com&ts=tok"), "70 0 100 ");
    FakeWebEnvironment guestEnv = _env;
    guestEnv.urlUser = "visitor";
    ScopedWebEnvironment guestScoped(guestEnv);
    EXPECT_EQ(who("/url/download?tu=visitor&ts=tok&th=h4sh"), "70 30 100 visitor");
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
