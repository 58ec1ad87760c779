// The cross-site and DNS-rebinding guard, through a probe server.
#include "CrossSiteGuard.h"
#include "FakeWebEnvironment.h"
#include "WebTestSupport.h"

#include "orvane/platform/NetworkInterfaces.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Environment.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace Orvane {
namespace Test {
namespace {

void probe(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    const std::string body = Core::isCrossSiteRequest(req) ? "refused" : "ok";
    resp.sendBuffer(body.data(), body.size());
}

/// Answers a refused request with the refusal page, any other one "ok".
void pageProbe(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    std::string name;
    const Core::CrossSiteRefusal refusal = Core::crossSiteRefusal(req, name);
    if (refusal != Core::CrossSiteRefusal::None) {
        Core::sendCrossSiteRefusal(resp, refusal, name);
        return;
    }
    resp.sendBuffer("ok", 2);
}

/// As probe, with the share page judged from the target's path (isSharePage), as the
/// handlers that have read the target already ask.
void pathProbe(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp)
{
    std::string name;
    const bool sharePage = Core::isSharePage(req.getMethod(), Poco::URI(req.getURI()).getPath());
    const std::string body =
        Core::crossSiteRefusal(req, sharePage, name) == Core::CrossSiteRefusal::None ? "ok"
                                                                                     : "refused";
    resp.sendBuffer(body.data(), body.size());
}

void allowNames(const std::string& names)
{
    Orvane::Settings()->getConfigEx()->setValue("AllowedHostNames", names);
}

/// The request's headers as curl arguments.
std::vector<std::string> headerArgs(const std::vector<std::string>& headers)
{
    std::vector<std::string> args;
    for (const std::string& h : headers) {
        args.push_back("-H");
        args.push_back(h);
    }
    return args;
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
    void TearDown() override
    {
        Platform::NetworkInterfaces::setSource({});
        allowNames("");
    }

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

// A share page opened from another site's page is judged by its Host alone; every other
// request, a share page's POST and a climb out of the share pages included, by all rules.
TEST_F(CrossSiteGuardTest, ASharePageNavigationIsJudgedByItsHostAlone)
{
    const struct {
        std::string path;
        std::vector<std::string> args;
        const char* answer;
    } cases[] = {
        {"/app/portico/share/Pub/", {"-H", "Sec-Fetch-Site: cross-site"}, "ok"},
        {"/app/portico/share/Pub/a.jpg", {"-H", "Origin: https://mail.example"}, "ok"},
        {"/app/portico/share/Pub/", {"-I", "-H", "Sec-Fetch-Site: cross-site"}, "ok"},
        {"/app/portico/share/Pub/",
         {"-H", "Sec-Fetch-Site: cross-site", "-H", "Host: evil.example"},
         "refused"},
        {"/app/portico/share/Pub/", {"-X", "POST", "-H", "Sec-Fetch-Site: cross-site"}, "refused"},
        {"/app/portico/quickshare", {"-X", "POST", "-H", "Sec-Fetch-Site: cross-site"}, "refused"},
        {"/download", {"-H", "Sec-Fetch-Site: cross-site"}, "refused"},
        {"/app/portico/share/../quickshare",
         {"--path-as-is", "-H", "Sec-Fetch-Site: cross-site"},
         "refused"},
        {"/app/portico/share/%2e%2e/x",
         {"--path-as-is", "-H", "Sec-Fetch-Site: cross-site"},
         "refused"},
        {"/app/portico/sharex", {"-H", "Sec-Fetch-Site: cross-site"}, "refused"},
    };
    // The request alone, and its path read beforehand, judge alike.
    ProbeServer byPath{pathProbe};
    for (const ProbeServer* server : {&_server, &byPath}) {
        for (const auto& c : cases) {
            const auto answer = curl(server->url(c.path), c.args);
            // A HEAD answer has no body: the length of the one it stands for tells.
            if (std::find(c.args.begin(), c.args.end(), "-I") != c.args.end())
                EXPECT_NE(std::string::npos, answer.headers.find("Content-Length: 2\r\n"))
                    << c.path << "\n"
                    << answer.headers;
            else
                EXPECT_EQ(c.answer, answer.body) << c.path;
        }
    }
}

// The names of the setting "AllowedHostNames" are accepted beside the guard's own rules:
// exact names in any case, a port written there ignored; nothing else changes.
TEST_F(CrossSiteGuardTest, TheNamesOfTheSettingAllowedHostNamesAreAccepted)
{
    FakeWebEnvironment env;
    ScopedWebEnvironment scoped(env);
    allowNames(" Box.LAN, home.example.org:8443 ,, [fd00::5]");
    const struct {
        std::vector<std::string> headers;
        const char* answer;
    } cases[] = {
        {{"Host: box.lan:10001"}, "ok"},
        {{"Host: BOX.lan"}, "ok"},
        {{"Host: box.lan", "Origin: http://Box.Lan:10001"}, "ok"},
        {{"Host: home.example.org:10001"}, "ok"},
        {{"Host: [fd00::5]:10001"}, "ok"},
        {{"Host: box.lan.evil.example"}, "refused"},
        {{"Host: x.box.lan"}, "refused"},
        {{"Host: box"}, "refused"},
        {{"Host: home.example.org", "Origin: http://box.lan:8080"}, "refused"},
        {{"Host: box.lan", "Sec-Fetch-Site: cross-site"}, "refused"},
        {{"Host: box.lan", "Origin: http://evil.example:10001"}, "refused"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const std::string& h : c.headers) label += h + " | ";
        EXPECT_EQ(c.answer, curl(_server.url("/"), headerArgs(c.headers)).body) << label;
    }
    allowNames("");
    EXPECT_EQ("refused", curl(_server.url("/"), {"-H", "Host: box.lan"}).body);
}

// A name the server does not know is refused with a page that names it and the setting that
// adds it; a request of another site gets a page without that advice.
TEST_F(CrossSiteGuardTest, TheRefusalPageSaysWhichSettingAddsAName)
{
    FakeWebEnvironment env;
    ScopedWebEnvironment scoped(env);
    ProbeServer pages{pageProbe};
    const struct {
        std::vector<std::string> headers;
        const char* name;  // "" when the page gives no advice about names
    } cases[] = {
        {{"Host: box.lan:10001"}, "&quot;box.lan&quot;"},
        {{"Origin: http://Router.Home:10001"}, "&quot;router.home&quot;"},
        {{"Host: a<b>.lan"}, "&quot;a&lt;b&gt;.lan&quot;"},
        {{"Sec-Fetch-Site: cross-site"}, ""},
        {{"Origin: null"}, ""},
    };
    for (const auto& c : cases) {
        const CurlReply reply = curl(pages.url("/"), headerArgs(c.headers));
        EXPECT_EQ(403, reply.status) << c.headers[0];
        EXPECT_NE(std::string::npos, reply.body.find("Orvane refused this request")) << reply.body;
        const bool advised = reply.body.find("&quot;AllowedHostNames&quot;") != std::string::npos;
        EXPECT_EQ(*c.name != '\0', advised) << reply.body;
        if (*c.name) {
            EXPECT_NE(std::string::npos, reply.body.find(c.name)) << reply.body;
        }
        EXPECT_EQ(std::string::npos, reply.body.find("<b>")) << reply.body;
    }
    allowNames("box.lan");
    EXPECT_EQ("ok", curl(pages.url("/"), {"-H", "Host: box.lan:10001"}).body);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
