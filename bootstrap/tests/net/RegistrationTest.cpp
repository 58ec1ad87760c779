/*
 * Drives registerOrvane() against a local HTTP server process and compares the form it posts and
 * the result it returns. The address handed to registerOrvane() also scripts the reply, because
 * the fake reads status and body from the query. The fake and the settings outlive a single test,
 * so the fixture drops old requests before each test and a test that changes a setting relies on
 * it being put back.
 */
#include "orvane/net/Registration.h"

#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/context/HostUtil.h"
#include "support/TestSupport.h"
#include "support/FakeServerSupport.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace U = Orvane::Util;
using Orvane::Test::TempDir;

namespace {

using Request = Orvane::Test::FakeRequest;

/// The registration service of data/fake_registration.py on 127.0.0.1. Each request is
/// answered as its query asks ("status", "body"), by default 200 and an envelope of result 1.
class FakeRegistration {
public:
    FakeRegistration()
        : _log(_dir.file("requests")),
          _fake(Orvane::Test::supportData() + "/fake_registration.py", {"--log", _log.path()})
    {
    }

    std::string url(const std::string& path = "/api/ip/init.php") const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
    int port() const { return _fake.port(); }

    /// The requests received since the last call.
    std::vector<Request> newRequests() { return _log.newRequests(); }

private:
    // The order of these members matters: the log takes its path from the folder and the server
    // takes the log's path as an argument. Destruction runs in reverse, so the server goes before
    // the folder that holds its log.
    TempDir _dir;
    Orvane::Test::FakeRequestLog _log;
    Orvane::Test::FakeServerProcess _fake;
};

/// One fake for the whole suite (starting the interpreter is the slow part).
class RegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake = new FakeRegistration; }
    static void TearDownTestSuite()
    {
        delete fake;
        fake = nullptr;
    }

    RegistrationTest()
    {
        // Written as an integer before each test, which also undoes the string that
        // AWrongTypedPortSendsTheDefaultPort leaves in this setting.
        Orvane::Settings()->getConfigEx()->setValue("HttpPort", 10001);
        installed.profile->cachedIP = "192.168.1.5";
        fake->newRequests();
    }
    ~RegistrationTest() override
    {
        // One test points this setting at the fake, whose port is of no use once the suite has
        // ended.
        Orvane::Settings()->getConfigEx()->setValue("RegistrationURL", std::string());
    }

    static FakeRegistration* fake;
    Orvane::Test::InstalledNetworkProfile installed;
};

FakeRegistration* RegistrationTest::fake = nullptr;

// Keeps the order and any duplicates, so comparing the result with a list also catches a moved,
// repeated or extra field.
std::vector<std::string> names(const Request& r)
{
    std::vector<std::string> result;
    for (const auto& f : r.fields) result.push_back(f.first);
    return result;
}

}  // namespace

TEST_F(RegistrationTest, PostsTheFormFieldsInOrderAndAcceptsResultOne)
{
    // The flag shows up as httpmode "1" below, although the registration itself travels over plain
    // HTTP here.
    installed.profile->https = true;
    ASSERT_TRUE(U::registerOrvane(true, "oem-7", fake->url("/api/ip/init.php?v=2")));
    const std::vector<Request> requests = fake->newRequests();
    ASSERT_EQ(1u, requests.size());
    const Request& r = requests[0];
    EXPECT_EQ("/api/ip/init.php?v=2", r.path);
    EXPECT_EQ("application/x-www-form-urlencoded", r.contentType);
    EXPECT_EQ((std::vector<std::string>{"plugid", "plugprivateip", "httpport", "httpmode", "tag"}),
              names(r));
    // The id is the MAC where one is found. Otherwise any lowercase hexadecimal id grouped
    // 8-4-4-4-12 is accepted, since its value cannot be known beforehand.
    const std::string mac = U::getMacID();
    if (!mac.empty())
        EXPECT_EQ(mac, r.fields[0].second);
    else
        EXPECT_TRUE(std::regex_match(r.fields[0].second,
                                     std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    EXPECT_EQ("192.168.1.5", r.fields[1].second);
    EXPECT_EQ("10001", r.fields[2].second);
    EXPECT_EQ("1", r.fields[3].second);
    EXPECT_EQ("oem-7", r.fields[4].second);
}

TEST_F(RegistrationTest, NoTagFieldWhenEmptyAndLoopbackWhenThePrivateAddressIsNotWanted)
{
    ASSERT_TRUE(U::registerOrvane(false, "", fake->url("")));
    const std::vector<Request> requests = fake->newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/", requests[0].path);
    EXPECT_EQ((std::vector<std::string>{"plugid", "plugprivateip", "httpport", "httpmode"}),
              names(requests[0]));
    EXPECT_EQ("127.0.0.1", requests[0].fields[1].second);
    EXPECT_EQ("0", requests[0].fields[3].second);
}

TEST_F(RegistrationTest, AnythingButAnEnvelopeOfResultOneIsAFailure)
{
    // The last three are answered with status 200, so only the body can make them fail: a register
    // command with result 0, text that is not XML, and an envelope without a command.
    const std::string queries[] = {
        "?status=500",
        "?status=404&body=",
        "?body=%3Ccommands%3E%3Ccommand%3E%3Ctype%3Eregister%3C/type%3E%3Cresult%3E0%3C/result%3E"
        "%3Cmessage%3Erefused%3C/message%3E%3C/command%3E%3C/commands%3E",
        "?body=not%20xml",
        "?body=%3Ccommands%3E%3C/commands%3E",
    };
    for (const std::string& query : queries) {
        EXPECT_FALSE(U::registerOrvane(true, "t", fake->url("/api/ip/init.php" + query))) << query;
        // Exactly one request for each query: a failed registration is not tried again within the
        // call.
        EXPECT_EQ(1u, fake->newRequests().size());
    }
}

TEST_F(RegistrationTest, TheSchemeNotTheTextDecidesOnHTTPS)
{
    // "https" inside the path of a plain address: still plain HTTP.
    EXPECT_TRUE(U::registerOrvane(true, "", fake->url("/https/init.php")));
    // An https address at the plain fake: the TLS handshake cannot succeed.
    EXPECT_FALSE(U::registerOrvane(
        true, "", "https://127.0.0.1:" + std::to_string(fake->port()) + "/api/ip/init.php"));
    // Only the first call leaves an entry, because a failed handshake never gets as far as an HTTP
    // request.
    const std::vector<Request> requests = fake->newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/https/init.php", requests[0].path);
}

TEST_F(RegistrationTest, TheEndpointComesFromTheSettingWhenNoneIsGiven)
{
    Orvane::Settings()->getConfigEx()->setValue("RegistrationURL", fake->url("/custom/init.php"));
    EXPECT_TRUE(U::registerOrvane(true, "", ""));
    const std::vector<Request> requests = fake->newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/custom/init.php", requests[0].path);
}

TEST_F(RegistrationTest, AReplyLongerThanTheLimitIsAFailure)
{
    // The markup around the message decodes to 98 characters, so a message of 800 gives a reply of
    // 898, under the limit of 1000, and one of 1000 gives 1098, over it. Both report result 1,
    // which leaves the length as the only reason to fail.
    Orvane::Settings()->getConfigEx()->setValue("MaxRegistrationReplyBytes", 1000);
    auto envelope = [](std::size_t messageLength) {
        return "?body=%3Ccommands%3E%3Ccommand%3E%3Ctype%3Eregister%3C/type%3E%3Cresult%3E1"
               "%3C/result%3E%3Cmessage%3E" +
               std::string(messageLength, 'x') + "%3C/message%3E%3C/command%3E%3C/commands%3E";
    };
    EXPECT_TRUE(U::registerOrvane(true, "", fake->url("/api/ip/init.php" + envelope(800))));
    EXPECT_FALSE(U::registerOrvane(true, "", fake->url("/api/ip/init.php" + envelope(1000))));
    // Both requests reached the server, so the second call failed on the reply and not on sending.
    EXPECT_EQ(2u, fake->newRequests().size());
    Orvane::Settings()->getConfigEx()->setValue("MaxRegistrationReplyBytes", 64 * 1024);
}

TEST_F(RegistrationTest, AWrongTypedPortSendsTheDefaultPort)
{
    // The type decides, not the text: the string "8080" is not converted, and 10001 is sent in its
    // place.
    Orvane::Settings()->getConfigEx()->setValue("HttpPort", std::string("8080"));
    EXPECT_TRUE(U::registerOrvane(true, "", fake->url()));
    const std::vector<Request> requests = fake->newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("10001", requests[0].field("httpport"));
}

TEST_F(RegistrationTest, TheProfilesProxyCarriesTheRequest)
{
    // The host name cannot be resolved, so the call can succeed only through the proxy. A proxied
    // request names the whole address in its request line, which is why the logged path includes
    // scheme, host and port 80.
    installed.profile->proxyHost = "127.0.0.1";
    installed.profile->proxyPort = fake->port();
    EXPECT_TRUE(U::registerOrvane(true, "", "http://registration.invalid/api/ip/init.php"));
    const std::vector<Request> requests = fake->newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("http://registration.invalid:80/api/ip/init.php", requests[0].path);
}

TEST(RegistrationDefaultTest, TheBuiltInEndpointIsAnHTTPSAddressThatNeverResolves)
{
    // Names under ".invalid" are reserved and never resolve, so a set-up without its own endpoint
    // reaches no real host.
    EXPECT_EQ(std::string("https://registration.invalid/api/ip/init.php"),
              U::DEFAULT_REGISTRATION_URL);
}
