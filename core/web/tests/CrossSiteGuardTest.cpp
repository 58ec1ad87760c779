// The cross-site and DNS-rebinding guard, through a probe server.
#include "CrossSiteGuard.h"
#include "FakeWebEnvironment.h"
#include "WebTestSupport.h"

#include "orvane/platform/NetworkInterfaces.h"

#include <Poco/Environment.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

void probe(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    const std::string body = Core::isCrossSiteRequest(req) ? "refused" : "ok";
    resp.sendBuffer(body.data(), body.size());
}

class CrossSiteGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::NetworkInterfaces::setSource([] {
            return std::vector<Platform::InterfaceAddress>{
                {"eth0", Poco::Net::IPAddress("192.168.1.5")}};
        });
    }
    void TearDown() override { Platform::NetworkInterfaces::setSource({}); }

    ProbeServer _server{probe};
};

TEST_F(CrossSiteGuardTest, OriginFetchSiteAndHost)
{
    FakeWebEnvironment env;
    env.domainName = "home.example.net:443";
    ScopedWebEnvironment scoped(env);
    struct Case {
        std::vector<std::string> headers;
        const char* answer;
    };
    const std::string node = Poco::Environment::nodeName();
    // What avahi announces on the LAN: the host name's first label in the ".local" domain.
    const std::string mdns = node.substr(0, node.find('.')) + ".local";
    const std::string upper = Poco::toUpper(mdns);
    const Case cases[] = {
        {{}, "ok"},  // curl's Host is 127.0.0.1:port
        {{"Host: 127.0.0.1:10001"}, "ok"},
        {{"Host: localhost"}, "ok"},
        {{"Host: [::1]:10001"}, "ok"},
        {{"Host: 192.168.1.5:10001"}, "ok"},
        {{"Host: " + node}, "ok"},
        {{"Host: home.example.net"}, "ok"},
        {{"Host: " + mdns}, "ok"},
        {{"Host: " + mdns + ":10001"}, "ok"},
        {{"Host: " + upper + ":10001"}, "ok"},
        {{"Origin: http://" + mdns + ":10001"}, "ok"},
        {{"Origin: http://" + upper + ":10001"}, "ok"},
        {{"Host: " + node + ".local.evil.example"}, "refused"},
        {{"Host: x" + mdns}, "refused"},
        {{"Host: other.local"}, "refused"},
        {{"Host: local"}, "refused"},
        {{"Origin: http://" + mdns + ":8080"}, "refused"},
        {{"Host: evil.example"}, "refused"},
        {{"Host: evil.example:10001"}, "refused"},
        {{"Host: 192.168.1.6"}, "refused"},
        {{"Host:"}, "refused"},  // no Host header at all
        {{"Origin: http://127.0.0.1:10001"}, "ok"},
        {{"Origin: http://localhost:10001"}, "ok"},
        {{"Origin: http://evil.example:10001"}, "refused"},
        {{"Origin: http://127.0.0.1:8080"}, "refused"},
        {{"Origin: https://127.0.0.1:10001"}, "refused"},
        {{"Origin: null"}, "refused"},
        {{"Sec-Fetch-Site: same-origin"}, "ok"},
        {{"Sec-Fetch-Site: none"}, "ok"},
        {{"Sec-Fetch-Site: same-site"}, "ok"},
        {{"Sec-Fetch-Site: cross-site"}, "refused"},
        {{"Host: evil.example", "Origin: http://127.0.0.1:10001"}, "refused"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        std::string label;
        for (const std::string& h : c.headers) {
            args.push_back("-H");
            args.push_back(h);
            label += h + " | ";
        }
        EXPECT_EQ(curl(_server.url("/"), args).body, c.answer) << label;
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
