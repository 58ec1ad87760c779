// Admission and routing as a pure function of method, target, peer address and
// environment.
#include "FakeWebEnvironment.h"
#include "RequestHandlerFactory.h"
#include "RequestTarget.h"

#include <gtest/gtest.h>

using Orvane::Core::Admission;
using Orvane::Core::admitRequest;
using Orvane::Core::Route;
using Orvane::Test::FakeWebEnvironment;

namespace {

// One request and its expected outcome. The level and client set the scene, `logged` is compared
// with Admission::admitted, and a row may be logged and still have no route.
struct Case {
    int level;
    const char* client;
    const char* method;
    const char* target;
    Route route;
    bool logged;   // request log line
    bool noRoute;  // "URL Handler not found for "
};

// The rows pin down how targets are matched. A query spoils "/mobile?x=1" but not
// "/robots.txt?x=1"; case counts, so "/Drivex" has a route and "/drive/a" has none. The method can
// outweigh the path: PROPFIND on a "/ui/" page is WebDAV, while lower-case "propfind" is no such
// method.
TEST(Admission, MethodTargetAndPeerGiveTheRoute)
{
    // NotFound occurs in two forms. An unknown target is admitted, logged and flagged noRoute; a
    // broken escape is neither logged nor flagged, even at level 0, where a well-formed "/ui/"
    // target would be Forbidden.
    const Case cases[] = {
        {10, "127.0.0.1", "GET", "/", Route::Entry, true, false},
        {10, "127.0.0.1", "GET", "/?x=1", Route::NotFound, true, true},
        {10, "127.0.0.1", "GET", "/mobile?x=1", Route::NotFound, true, true},
        {10, "127.0.0.1", "GET", "/mobile", Route::Mobile, true, false},
        {10, "127.0.0.1", "GET", "/guest", Route::Guest, true, false},
        {10, "127.0.0.1", "GET", "/favicon.ico", Route::FavIcon, true, false},
        {10, "127.0.0.1", "GET", "/favicon.ico?v=2", Route::NotFound, true, true},
        {10, "127.0.0.1", "GET", "/apple-touch-icon.png", Route::AppleIcon, true, false},
        {10, "127.0.0.1", "GET", "/robots.txt?x=1", Route::Robots, true, false},
        {10, "127.0.0.1", "PROPFIND", "/ui/core/index.html", Route::WebDAV, true, false},
        {10, "127.0.0.1", "PUT", "/upload", Route::WebDAV, true, false},
        {10, "127.0.0.1", "OPTIONS", "/p2p", Route::WebDAV, true, false},
        {10, "127.0.0.1", "propfind", "/nothing", Route::NotFound, true, true},
        {10, "127.0.0.1", "POST", "/app/zuzevorizo/upload?x", Route::Upload, true, false},
        {10, "127.0.0.1", "POST", "/app/zuzevorizo/other", Route::App, true, false},
        {10, "127.0.0.1", "GET", "/p2pfts/abc", Route::P2P, true, false},
        {10, "127.0.0.1", "GET", "/drive/a", Route::NotFound, true, true},
        {10, "127.0.0.1", "GET", "/UI/core/index.html", Route::NotFound, true, true},
        {10, "127.0.0.1", "GET", "/Drivex", Route::WebDAVFile, true, false},
        {10, "127.0.0.1", "GET", "/ui", Route::NotFound, true, true},
        {10, "127.0.0.1", "GET", "/ui/core/index.html", Route::UI, true, false},
        {10, "127.0.0.1", "GET", "/core/sys/status", Route::Core, true, false},
        {10, "127.0.0.1", "GET", "/uploadX", Route::Upload, true, false},
        {10, "127.0.0.1", "GET", "/dynamic", Route::Dyn, true, false},
        {10, "127.0.0.1", "GET", "/appexample", Route::AppEx, true, false},
        {10, "127.0.0.1", "GET", "/download?f=1", Route::Download, true, false},
        {10, "127.0.0.1", "GET", "/getaudio/x", Route::Audio, true, false},
        {10, "127.0.0.1", "GET", "/logindyn", Route::DynLogin, true, false},
        {10, "127.0.0.1", "GET", "http://host/ui/core/index.html", Route::NotFound, true, true},
        // A broken escape is refused before every access check, silently.
        {0, "203.0.113.9", "GET", "/ui/%zz", Route::NotFound, false, false},
        // Level 0: nothing but peers; level 1: loopback only.
        {0, "127.0.0.1", "GET", "/ui/core/index.html", Route::Forbidden, false, false},
        {0, "203.0.113.9", "POST", "/p2p", Route::P2P, true, false},
        {1, "127.0.0.1", "GET", "/ui/core/index.html", Route::UI, true, false},
        {1, "192.168.1.20", "GET", "/ui/core/index.html", Route::Forbidden, false, false},
        {1, "192.168.1.20", "PROPFIND", "/", Route::Forbidden, false, false},
        {1, "::1", "GET", "/", Route::Entry, true, false},
        {10, "192.168.1.20", "GET", "/ui/core/index.html", Route::UI, true, false},
        // Blocked addresses are refused even on /p2p.
        {10, "198.51.100.7", "POST", "/p2p", Route::Forbidden, false, false},
    };
    FakeWebEnvironment env;
    // Loopback is on the list too, yet its rows still expect their routes and blocked false, so a
    // listed loopback address must not be refused.
    env.blocked = {"198.51.100.7", "127.0.0.1"};
    for (const Case& c : cases) {
        // The environment is passed to admitRequest as an argument, so changing the level between
        // rows is enough and nothing has to be installed.
        env.level = c.level;
        const Admission a = admitRequest(c.method, c.target, Poco::Net::IPAddress(c.client), env);
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " from " + c.client);
        EXPECT_EQ(a.route, c.route);
        EXPECT_EQ(a.admitted, c.logged);
        EXPECT_EQ(a.noRoute, c.noRoute);
        EXPECT_EQ(a.blocked, std::string(c.client) == "198.51.100.7");
    }
}

// Method and target must both fit: GET and OPTIONS on "/p2p" do not keep the connection, and
// neither does a POST to "/upload" or to an application.
TEST(Admission, OnlyAPeersPostKeepsItsConnection)
{
    const struct {
        const char* method;
        const char* target;
        bool keeps;
    } cases[] = {
        {"POST", "/p2p", true},     {"POST", "/p2pfts", true},  {"GET", "/p2p", false},
        {"OPTIONS", "/p2p", false}, {"POST", "/upload", false}, {"POST", "/app/x/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.keeps, Orvane::Core::keepsConnection(c.method, c.target))
            << c.method << " " << c.target;
}

// Field names are compared whole, so "key" is masked and "keys" is not, and a "th" without "=" has
// no value to hide. The mask is three stars whatever the value's length: "k1" and "p" both become
// "***". Field order and the other fields stay as they were.
TEST(Admission, LogTargetsHideSecretQueryFields)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/download?tu=me&ts=abc&th=def", "/download?tu=me&ts=***&th=***"},
        {"/core/x?key=k1&password=p&a=1", "/core/x?key=***&password=***&a=1"},
        {"/core/x?keys=1&th", "/core/x?keys=1&th"},
        {"/plain", "/plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(Orvane::Core::maskedTarget(c.first), c.second);
}

}  // namespace
