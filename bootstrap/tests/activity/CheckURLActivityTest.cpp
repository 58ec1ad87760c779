/*
 * Tests the job that posts a check request to a directory server, mostly against a fake HTTPS
 * server shared by the tests. A typical test sets the domain and the planned answers, then calls
 * check(), which registers a request with the sync proxy, runs the job under that request's token
 * and returns what arrived. A status other than 200 leads the job to a second URL, while an
 * exception or an overlong answer ends the check after one attempt; if no answer is usable, the
 * requester gets the failure reply.
 */
#include "support/DispatchTestSupport.h"
#include "orvane/activity/CheckURLActivity.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/replies/HTTP.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/CapturedLog.h"
#include "support/HostTestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace Orvane;
using Orvane::Test::FakeDirectoryServer;
using Orvane::Test::FakeRequest;
using Util::CheckURLActivity;

namespace {

// The process-wide SSL set-up of this binary trusts the test CA.
::testing::Environment* const trustTestCA =
    ::testing::AddGlobalTestEnvironment(new Orvane::Test::TrustTestCA);

// The job sends this with HTTP status 200 even when the server answered 404 or 500, so the tests
// tell failure by the body.
const std::string FAILURE = "<commands><command><type>checkid</type><result>0</result>"
                            "<message>failed to checkid</message></command></commands>";
// The bytes \xc3\xa9 are one UTF-8 character; they would change if the answer were re-encoded on
// its way.
const std::string ANSWER = "<?xml version=\"1.0\"?><result status=\"ok\">\xc3\xa9</result>";

/// A logged-in profile with a directory domain and configuration values.
class DirectoryProfile : public Orvane::Test::NetworkProfile {
public:
    std::string domain;
    std::map<std::string, std::string> values;  // "SECTION/NAME" -> value

    std::string getDomain() const override { return domain; }
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue) const override
    {
        auto it = values.find(section + "/" + name);
        return it == values.end() ? defaultValue : it->second;
    }
};

/// Records the address of every attempt; sends it to `redirectPort` on 127.0.0.1 when that
/// is set, else opens the session as the job does.
class RecordingCheck : public CheckURLActivity {
public:
    RecordingCheck(const std::string& token, int redirectPort)
        : CheckURLActivity(token), _redirect(redirectPort)
    {
    }
    // The job's thread calls openSession of this class and uses _mutex and _attempts, so it must
    // have ended before these members are destroyed; waiting in the base destructor would be too
    // late.
    ~RecordingCheck() override
    {
        activity().stop();
        activity().wait();
    }

    std::vector<std::string> attempts() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _attempts;
    }

protected:
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri) override
    {
        {
            // The address noted is the one asked for, such as "directory.example 443
            // /app/domain/checkorvaneurl", not the one a redirect leads to. The lock is needed
            // because the job's thread writes the list that attempts() copies for the test.
            std::lock_guard<std::mutex> lock(_mutex);
            _attempts.push_back(uri.getHost() + " " + std::to_string(uri.getPort()) + " " +
                                uri.getPath());
        }
        if (!_redirect) return CheckURLActivity::openSession(uri);
        return std::unique_ptr<Poco::Net::HTTPClientSession>(
            new Poco::Net::HTTPSClientSession("127.0.0.1", static_cast<Poco::UInt16>(_redirect),
                                              Orvane::SSLSettings()->clientContext()));
    }

private:
    const int _redirect;
    mutable std::mutex _mutex;
    std::vector<std::string> _attempts;
};

/// What reached the waiting request.
struct Reply {
    std::size_t count = 0;
    std::string body, contentType, token;
    int status = 0;
};

class CheckURLActivityTest : public ::testing::Test {
protected:
    CheckURLActivityTest() : fake(Orvane::Test::sharedFakeDirectory())
    {
        proxy.startup(Orvane::Dispatcher());
        profile->peer = Data::PeerID("alice", "home.example");
        profile->port = 10001;
        profile->values["LOOKUP/AUTHTOKEN"] = "secret-token";
        Util::ProfileAccess::install(profile);
        // The fake is shared, so plans and requests left by an earlier test are cleared here, or
        // they would count as this test's.
        fake.plan({});
        fake.newRequests();
    }
    ~CheckURLActivityTest() override
    {
        Util::ProfileAccess::install(nullptr);
        proxy.shutdown();
    }

    /// Runs a check (redirected to `redirectPort` when not 0) for a request waiting in the
    /// sync proxy and returns what the request received.
    Reply check(int redirectPort = 0, std::vector<std::string>* attempts = nullptr)
    {
        Data::MessagePtr request = Orvane::Test::message("CheckURLTest.Nobody", "ASK");
        // The token's uuid is what links the job to the waiting request; the reply has to carry
        // the same one, as checked below.
        System::SyncProxyTokenPtr token = proxy.SyncProxyMessage(request);
        Reply reply;
        {
            RecordingCheck job(token->uuid.toString(), redirectPort);
            job.activity().start();
            std::vector<Data::MessagePtr> replies = Orvane::Test::collectReplies(*token);
            job.activity().wait();
            // Copied before the early return, so that a caller also gets the attempts when no
            // reply came, and before the job and its list are gone.
            if (attempts) *attempts = job.attempts();
            reply.count = replies.size();
            if (replies.empty()) return reply;
            Data::MessagePtr& m = replies.front();
            reply.body.assign(reinterpret_cast<const char*>(m->getRawData()),
                              static_cast<std::size_t>(m->getRawDataLen()));
            reply.status = m->getVariantTable()["HTTPResponse"]["Status"].getInt();
            reply.contentType = m->getVariantTable()["HTTPResponse"]["Content-Type"].getString();
            reply.token = Util::MessageUtil::getSyncProxyToken(m);
            EXPECT_EQ(token->uuid.toString(), reply.token);
        }
        return reply;
    }

    /// The domain of the shared fake's port.
    void useFake(Orvane::Test::FakePort port) { profile->domain = fake.hostAndPort(port); }

    /// A port on 127.0.0.1 where nothing listens.
    static int closedPort()
    {
        // Port 0 lets the system pick a free port; closing the socket before returning leaves a
        // number that nothing answers on.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        const int port = socket.address().port();
        socket.close();
        return port;
    }

    Orvane::Test::ErrorLogFolder errorLogs;
    System::SyncProxyService proxy;
    std::shared_ptr<DirectoryProfile> profile = std::make_shared<DirectoryProfile>();
    FakeDirectoryServer& fake;
};

// The expected digest comes from the sha1sum tool, not from the code under test. The tool prints
// the digest before the file name, so the first 40 characters are the 160 bits in hex.
std::string sha1sum(const std::string& text)
{
    return Orvane::Test::runTool("sha1sum", {}, text).out.substr(0, 40);
}

}  // namespace

TEST(CheckURLActivityURLTest, TheFirstURLAddsTheDirectoryPortUnlessTheDomainHasOne)
{
    // A plain domain gets port 24465 in the first URL and the https default, which is not written
    // out, in the second. A port within the domain wins in both, so the two URLs are then the
    // same.
    const struct {
        const char* domain;
        const char* first;
        const char* second;
    } cases[] = {
        {"dir.example", "https://dir.example:24465/app/domain/checkorvaneurl",
         "https://dir.example/app/domain/checkorvaneurl"},
        {"dir.example:8443", "https://dir.example:8443/app/domain/checkorvaneurl",
         "https://dir.example:8443/app/domain/checkorvaneurl"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.first, CheckURLActivity::checkURL(c.domain, true)) << c.domain;
        EXPECT_EQ(c.second, CheckURLActivity::checkURL(c.domain, false)) << c.domain;
    }
}

TEST(CheckURLActivityURLTest, TheSecondURLTakesThePlainDomainPortFromTheSettings)
{
    Orvane::Settings()->getConfigEx()->setValue("DomainHTTPSPort", 10443);
    EXPECT_EQ("https://dir.example:10443/app/domain/checkorvaneurl",
              CheckURLActivity::checkURL("dir.example", false));
    EXPECT_EQ("https://dir.example:8443/app/domain/checkorvaneurl",
              CheckURLActivity::checkURL("dir.example:8443", false));
    // The setting outlasts the test, so it goes back to 443, which BothURLsGoWhereTheDomainSays
    // expects for its second attempt. As the https default, 443 disappears from the URL.
    Orvane::Settings()->getConfigEx()->setValue("DomainHTTPSPort", 443);
    EXPECT_EQ("https://dir.example/app/domain/checkorvaneurl",
              CheckURLActivity::checkURL("dir.example", false));
}

TEST_F(CheckURLActivityTest, PostsTheFormAndPassesTheAnswerOnByteForByte)
{
    Orvane::Test::CapturedLog log("CheckURLActivity");
    useFake(Orvane::Test::GOOD_CERT);
    fake.plan({{200, ANSWER}});
    const Reply reply = check();
    EXPECT_EQ(1u, reply.count);
    EXPECT_EQ(ANSWER, reply.body);
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("text/xml; charset=utf-8", reply.contentType);

    const std::vector<FakeRequest> requests = fake.newRequests();
    ASSERT_EQ(1u, requests.size());
    const FakeRequest& r = requests[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/app/domain/checkorvaneurl", r.path);
    EXPECT_EQ("application/x-www-form-urlencoded", r.contentType);
    ASSERT_EQ(4u, r.fields.size());
    // The fields are compared as an ordered list, so their order counts too. The configured token
    // goes out as its SHA-1, and id is the first part of the PeerID.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"id", "alice"},
                                                                {"token", sha1sum("secret-token")},
                                                                {"https", "0"},
                                                                {"port", "10001"}}),
              r.fields);

    bool started = false, answered = false;
    for (const auto& line : log.lines()) {
        started |= line.text == "CheckOrvaneURL Activity Starting ";
        answered |= line.priority == Poco::Message::PRIO_INFORMATION &&
                    line.text == "CheckOrvaneURL Response: " + ANSWER;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(answered);
}

TEST_F(CheckURLActivityTest, SchemeAndPortFollowTheRelayOrTheWebServer)
{
    useFake(Orvane::Test::GOOD_CERT);
    // Without a relay, https and port are the profile's own. With one, relayHttps alone decides:
    // the third row has port 8080 and https off, yet sends 1 and 443. In each row https and
    // relayHttps differ, so reading the wrong flag would fail.
    const struct {
        bool relay, relayHttps, https;
        int port;
        const char* wantHttps;
        const char* wantPort;
    } cases[] = {
        {false, false, true, 10443, "1", "10443"},
        {false, true, false, 8080, "0", "8080"},
        {true, true, false, 8080, "1", "443"},
        {true, false, true, 10443, "0", "80"},
    };
    profile->values.clear();  // an empty AUTHTOKEN still sends its SHA-1
    for (const auto& c : cases) {
        profile->relay = c.relay;
        profile->relayHttps = c.relayHttps;
        profile->https = c.https;
        profile->port = c.port;
        EXPECT_EQ(1u, check().count);
        const std::vector<FakeRequest> requests = fake.newRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.wantHttps, requests[0].field("https")) << c.relay << c.port;
        EXPECT_EQ(c.wantPort, requests[0].field("port")) << c.relay << c.port;
        EXPECT_EQ(sha1sum(""), requests[0].field("token"));
    }
}

TEST_F(CheckURLActivityTest, ANon200AnswerTriesTheSecondURL)
{
    useFake(Orvane::Test::GOOD_CERT);
    // The domain names the fake's port, so both URLs reach the same server and take the planned
    // answers in turn: 404 first, then 200. The requester still sees a single reply.
    fake.plan({{404, "not here"}, {200, ANSWER}});
    Reply reply = check();
    EXPECT_EQ(1u, reply.count);
    EXPECT_EQ(ANSWER, reply.body);
    EXPECT_EQ(2u, fake.newRequests().size());

    fake.plan({{500, "broken"}, {404, "not here"}});
    reply = check();
    EXPECT_EQ(1u, reply.count);
    EXPECT_EQ(FAILURE, reply.body);
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ(2u, fake.newRequests().size());
}

TEST_F(CheckURLActivityTest, BothURLsGoWhereTheDomainSays)
{
    // The domain names below need not resolve, as RecordingCheck notes the address and then
    // connects to this port on 127.0.0.1.
    const int port = fake.port(Orvane::Test::GOOD_CERT);
    const struct {
        const char* domain;
        std::vector<std::string> attempts;
    } cases[] = {
        {"directory.example",
         {"directory.example 24465 /app/domain/checkorvaneurl",
          "directory.example 443 /app/domain/checkorvaneurl"}},
        {"directory.example:7000",
         {"directory.example 7000 /app/domain/checkorvaneurl",
          "directory.example 7000 /app/domain/checkorvaneurl"}},
    };
    for (const auto& c : cases) {
        profile->domain = c.domain;
        fake.plan({{404, "not here"}, {200, ANSWER}});
        std::vector<std::string> attempts;
        EXPECT_EQ(ANSWER, check(port, &attempts).body) << c.domain;
        EXPECT_EQ(c.attempts, attempts);
        fake.newRequests();
    }
}

TEST_F(CheckURLActivityTest, AnUnreachableServerGetsTheFailureReplyWithoutASecondTry)
{
    Orvane::Test::CapturedLog log("CheckURLActivity");
    // With the port in the domain, a second URL would lead to the same closed port; the single
    // attempt shows that the exception ends the check.
    profile->domain = "127.0.0.1:" + std::to_string(closedPort());
    std::vector<std::string> attempts;
    const Reply reply = check(0, &attempts);
    EXPECT_EQ(1u, reply.count);
    EXPECT_EQ(FAILURE, reply.body);
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ(1u, attempts.size());
    bool logged = false;
    // rfind with position 0 matches only at the start of the text, which leaves the exception's
    // own message open.
    for (const auto& line : log.lines())
        logged |= line.priority == Poco::Message::PRIO_ERROR &&
                  line.text.rfind("Orvane::Util::CheckURLActivity::doActivityException caught : ",
                                  0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(CheckURLActivityTest, UntrustedCertificatesAreRefused)
{
    // The certificate is turned down in the TLS handshake, before any HTTP is sent, so the fake
    // sees no request. The refusal is an exception, not an answer, hence one attempt.
    for (auto port : {Orvane::Test::SELF_SIGNED_CERT, Orvane::Test::OTHER_CA_CERT,
                      Orvane::Test::WRONG_NAME_CERT}) {
        useFake(port);
        std::vector<std::string> attempts;
        const Reply reply = check(0, &attempts);
        EXPECT_EQ(FAILURE, reply.body) << port;
        EXPECT_EQ(1u, attempts.size()) << port;
        EXPECT_TRUE(fake.newRequests().empty()) << port;
    }
}

TEST_F(CheckURLActivityTest, TheFailureReplyIsTheResultEnvelope)
{
    // Ties the literal FAILURE, which other tests compare with, to the function that builds such
    // an envelope.
    EXPECT_EQ(FAILURE, Util::HTTP::getXMLResult("checkid", false, "failed to checkid"));
}

TEST_F(CheckURLActivityTest, AnAnswerLongerThanTheLimitGetsTheFailureReply)
{
    Orvane::Settings()->getConfigEx()->setValue("MaxURLCheckReplyBytes", 100);
    useFake(Orvane::Test::GOOD_CERT);
    // The limit is inclusive: 100 bytes pass, 101 fail. Although the second answer has status 200,
    // its length ends the check without a try at the other URL.
    fake.plan({{200, std::string(100, 'a')}, {200, std::string(101, 'b')}});
    EXPECT_EQ(std::string(100, 'a'), check().body);
    std::vector<std::string> attempts;
    const Reply reply = check(0, &attempts);
    EXPECT_EQ(1u, reply.count);
    EXPECT_EQ(FAILURE, reply.body);
    EXPECT_EQ(1u, attempts.size());
    // Put back to 64 KiB so that later tests in this process are not held to 100 bytes.
    Orvane::Settings()->getConfigEx()->setValue("MaxURLCheckReplyBytes", 64 * 1024);
}
