// The web server of the running program, reached with curl.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

class WebServerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server.reset(new OrvaneServer()); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> WebServerEndToEnd::server;

}  // namespace

TEST_F(WebServerEndToEnd, RoutesAnswerAsAUserSeesThem)
{
    struct Case {
        const char* target;
        int status;
        const char* location;
    } cases[] = {
        {"/", 302, "/ui/core/index.html"},
        {"/mobile", 302, "/ui/mobile/index.html"},
        {"/guest", 302, "/ui/guest/index.html"},
        {"/no/such/thing", 404, ""},
    };
    for (const Case& c : cases) {
        const HttpReply reply = server->curl(c.target);
        EXPECT_EQ(c.status, reply.status) << c.target << reply.error;
        if (*c.location) {
            EXPECT_NE(std::string::npos, reply.header("Location").find(c.location)) << c.target;
        }
    }
}

TEST_F(WebServerEndToEnd, TheNotFoundPageIsWellFormed)
{
    const HttpReply reply = server->curl("/no/such/thing");
    ASSERT_EQ(404, reply.status);
    EXPECT_TRUE(xmlWellFormed(reply.body)) << reply.body;
}

TEST_F(WebServerEndToEnd, ShippedIconsAreServed)
{
    EXPECT_EQ(200, server->curl("/favicon.ico").status);
    EXPECT_EQ(200, server->curl("/robots.txt").status);
}
