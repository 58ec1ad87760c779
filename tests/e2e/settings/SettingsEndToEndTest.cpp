// The settings commands through the running program with curl and the owner's cookies: the
// form token handed out by the status and taken back by the settings, and the cross-site
// guard in front of them. Every answer is read with xmllint.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Orvane::Test;

namespace {

class SettingsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer());
        server->createAndLogIn("dora", "secret-pass1", "dora@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// The body of a form POST to "/core/" + operation, checked to be XML with status 200.
    static std::string post(const std::string& operation,
                            const std::vector<std::pair<std::string, std::string>>& fields)
    {
        const HttpReply reply = server->post("/core/" + operation, fields);
        EXPECT_EQ(200, reply.status) << operation << " " << reply.error;
        EXPECT_TRUE(xmlWellFormed(reply.body)) << operation << ": " << reply.body;
        return reply.body;
    }
    static std::string result(const std::string& body)
    {
        return xmlText(body, "/commands/command/result");
    }
    /// The form token the status hands out now.
    static std::string token()
    {
        const std::string status = post("getsystemstatus", {});
        const std::string handed = xmlText(status, "/systemstatus/status/servertoken");
        EXPECT_EQ(36u, handed.size()) << status;
        return handed;
    }
    /// A value of the data root's "configex.xml".
    static std::string configEx(const std::string& key)
    {
        return xmlText(readFile(server->dataRoot() + "/configex.xml"),
                       "/variantrow/rowentry[name='" + key + "']/value");
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> SettingsEndToEnd::server;

}  // namespace

TEST_F(SettingsEndToEnd, PortsChangeWithTheTokenOfTheStatus)
{
    const std::string stored = configEx("HttpPort");
    EXPECT_EQ("0",
              result(post("setsystemsettings",
                          {{"token", "forged"}, {"httpport", "10123"}, {"udpport", "40123"}})));
    EXPECT_EQ(stored, configEx("HttpPort"));

    EXPECT_EQ("1", result(post("setsystemsettings",
                               {{"token", token()}, {"httpport", "10123"}, {"udpport", "40123"}})));
    EXPECT_EQ("10123", configEx("HttpPort"));
    EXPECT_EQ("40123", configEx("UDPPort"));
    // The server goes on with its port until the next start.
    const std::string settings = post("getsystemsettings", {});
    EXPECT_EQ(std::to_string(server->port()), xmlText(settings, "//httpport"));
    EXPECT_EQ("10123", xmlText(settings, "//httpportact"));
    EXPECT_EQ("40123", xmlText(settings, "//udpportact"));

    // Put back, so that a restart would find the server where it was.
    EXPECT_EQ("1", result(post("setsystemsettings",
                               {{"token", token()}, {"httpport", stored}, {"udpport", "40123"}})));
}

TEST_F(SettingsEndToEnd, AllowAllRuleWithTheToken)
{
    EXPECT_EQ("0", result(post("ipaccessallowall", {{"token", "forged"}, {"enable", "0"}})));
    EXPECT_EQ("1", result(post("ipaccessallowall", {{"token", token()}, {"enable", "0"}})));
    const HttpReply item = server->curl(
        "/core/getconfigitem", {"-G", "--data-urlencode", "key=PROFILE", "--data-urlencode",
                                "name=IPAllowAll", "--data-urlencode", "defaultvalue=x"});
    EXPECT_EQ(200, item.status) << item.error;
    EXPECT_EQ("0", xmlText(item.body, "/configitems/configitem/value")) << item.body;
    // This computer is never refused, whatever the rule.
    EXPECT_EQ(200, server->post("/core/getloglevel", {}).status);
    EXPECT_EQ("1", result(post("ipaccessallowall", {{"token", token()}, {"enable", "1"}})));
}

TEST_F(SettingsEndToEnd, WebAccessIsNotChangedFromAnotherSite)
{
    const std::string before = configEx("WebAccess");
    const HttpReply foreign = server->post("/core/sethttpaccess",
                                           {{"token", token()}, {"httpaccess", "all"}},
                                           {"-H", "Origin: http://evil.example"});
    EXPECT_EQ(403, foreign.status);
    EXPECT_EQ(before, configEx("WebAccess"));

    const std::string origin = "http://127.0.0.1:" + std::to_string(server->port());
    const HttpReply own = server->post("/core/sethttpaccess",
                                       {{"token", token()}, {"httpaccess", "all"}},
                                       {"-H", "Origin: " + origin});
    EXPECT_EQ(200, own.status) << own.error;
    EXPECT_EQ("1", result(own.body));
    EXPECT_EQ("all", configEx("WebAccess"));
    EXPECT_EQ("1", result(post("sethttpaccess", {{"token", token()}, {"httpaccess", "local"}})));
    EXPECT_EQ("local", configEx("WebAccess"));
}

TEST_F(SettingsEndToEnd, HTTPSSwitchIsStoredForTheNextStart)
{
    const std::string file = server->programFolder() + "/config_pro.xml";
    const auto stored = [&file] {
        return xmlText(readFile(file), "/variantrow/rowentry[name='EnableHTTPS']/value");
    };
    EXPECT_EQ("0", result(post("getsslaccess", {})));
    EXPECT_EQ("1", result(post("setsslaccess", {{"enable", "1"}})));
    EXPECT_EQ("1", result(post("getsslaccess", {})));
    EXPECT_EQ("1", stored());
    // The running server keeps plain HTTP until the next start.
    EXPECT_EQ(200, server->post("/core/getsslaccess", {}).status);
    EXPECT_EQ("1", result(post("setsslaccess", {{"enable", "0"}})));
    EXPECT_EQ("0", stored());
}
