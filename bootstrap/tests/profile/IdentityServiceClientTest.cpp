// The identity-service client against scripted fakes and against the stand-in services.

#include "orvane/profile/IdentityServiceClient.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/CapturedLog.h"
#include "support/PortLock.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace Orvane;
using Orvane::Data::IdentityServiceClient;
using Orvane::Test::FakeRequest;

namespace {

// The process-wide SSL set-up of this binary trusts the test CA.
::testing::Environment* const trustTestCA =
    ::testing::AddGlobalTestEnvironment(new Orvane::Test::TrustTestCA);

std::string envelope(const std::string& type, int result, const std::string& message)
{
    return "<commands><command><type>" + type + "</type><result>" + std::to_string(result) +
           "</result><message>" + message + "</message></command></commands>";
}

std::string sha1OfText(const std::string& text)
{
    return Orvane::Test::runTool("sha1sum", {}, text).out.substr(0, 40);
}

/// A scripted identity service: its domain server on 127.0.0.1:24465 (one test at a time
/// holds that port), its plain domain on another port named by "DomainHTTPSPort".
class ScriptedIdentityTest : public ::testing::Test {
protected:
    // The fake is a member and so already listens when this body runs; its second port was picked
    // at run time and has to be put into the settings here.
    ScriptedIdentityTest()
    {
        Orvane::Settings()->getConfigEx()->setValue("DomainHTTPSPort", fake.port(1));
    }
    // The settings outlive the fixture, so the port goes back to 443 for later tests, also after a
    // test that set another value itself.
    ~ScriptedIdentityTest() override
    {
        Orvane::Settings()->getConfigEx()->setValue("DomainHTTPSPort", 443);
    }

    /// The port each request came in on.
    std::vector<int> ports(const std::vector<FakeRequest>& requests)
    {
        std::vector<int> result;
        for (const FakeRequest& r : requests) result.push_back(r.port);
        return result;
    }

    // The lock must stay declared before the fake: members are built in order and destroyed in
    // reverse, so the port is held before the fake binds it and until the fake is gone.
    Orvane::Test::PortLock lock{24465};
    // Two listeners with the same certificate: the first on the fixed port, the second on 0, which
    // lets the system choose a free one.
    Orvane::Test::FakeDirectoryServer fake{
        {Orvane::Test::testPKI().good, Orvane::Test::testPKI().good}, {24465, 0}};
    IdentityServiceClient client{"127.0.0.1"};
    // Reads the fake's port, so it must be declared after it.
    const int plainPort = fake.port(1);
};

}  // namespace

TEST(IdentityServiceClientTest, EncodesTheReservedCharacters)
{
    // The hyphen is the one character of this input that stays as it is.
    EXPECT_EQ("%23%3A%3F%2F%5C%24%40%21%5E%26%2A%28%29-%3B%27%3E%3C%3D%2B",
              IdentityServiceClient::encode("#:?/\\$@!^&*()-;'><=+"));
    // A space becomes %20, not a plus sign, and a UTF-8 character is escaped byte by byte: the two
    // bytes of the last letter give %C3%A9.
    EXPECT_EQ("abcXYZ019._~%20%0D%0A%C3%A9",
              IdentityServiceClient::encode("abcXYZ019._~ \r\n\xc3\xa9"));
}

TEST_F(ScriptedIdentityTest, CheckIDTriesThePlainDomainAfterABadStatus)
{
    const std::string second = envelope("checkid", 0, "ID in use");
    // The first body is a proper envelope that calls the ID free, yet it is passed over because of
    // its status 500; createProfileOnline, in contrast, accepts such a reply.
    fake.plan({{500, envelope("checkid", 1, "free")}, {200, second}});
    EXPECT_EQ(second, client.checkID("Alice"));
    std::vector<FakeRequest> requests = fake.newRequests();
    EXPECT_EQ((std::vector<int>{24465, plainPort}), ports(requests));
    EXPECT_EQ("GET", requests[0].method);
    // The ID is sent in lower case.
    EXPECT_EQ("/app/domain/checkid?id=alice", requests[0].path);

    // An answer at the first address ends it; a body that is no envelope does not.
    fake.plan({{200, second}});
    EXPECT_EQ(second, client.checkID("bob"));
    EXPECT_EQ(1u, fake.newRequests().size());
    fake.plan({{200, "<html>maintenance</html>"}, {200, "<html>still</html>"}});
    // When neither address gives an envelope, the last body is returned unchanged.
    EXPECT_EQ("<html>still</html>", client.checkID("bob"));
    EXPECT_EQ(2u, fake.newRequests().size());

    // The id cannot change the request: it is percent-encoded.
    fake.plan({{200, second}});
    client.checkID("a&b#c d\r\nX: y");
    requests = fake.newRequests();
    ASSERT_EQ(1u, requests.size());
    // The line break arrives as %0D%0A inside the query, so no header line of its own can come of
    // it; the capital X is lowered like the rest of the ID.
    EXPECT_EQ("/app/domain/checkid?id=a%26b%23c%20d%0D%0Ax%3A%20y", requests[0].path);
}

TEST_F(ScriptedIdentityTest, CheckIDAnswersTheFailureEnvelopeWhenNothingAnswers)
{
    // One reply is enough: the first address answers with a bad status, and the second attempt
    // goes to port 1, where the connection fails.
    fake.plan({{500, "down"}});
    Orvane::Settings()->getConfigEx()->setValue("DomainHTTPSPort", 1);  // nothing listens
    Orvane::Test::CapturedLog log("UserManager");
    const std::string reply = client.checkID("carol");
    // Neither server sent this text: the client builds the envelope itself, so callers can parse
    // the reply in the same way as a real one.
    EXPECT_EQ("failed to checkid", Orvane::Test::xmlText(reply, "/commands/command/message"));
    EXPECT_EQ("0", Orvane::Test::xmlText(reply, "/commands/command/result"));
    bool failureLogged = false;
    // Other lines may be logged too, so one line with both the prefix and the error priority is
    // looked for; rfind with position 0 tests only the start of the text.
    for (const auto& line : log.lines())
        failureLogged |= line.text.rfind("Failed to CheckID ", 0) == 0 &&
                         line.priority == Poco::Message::PRIO_ERROR;
    EXPECT_TRUE(failureLogged);
}

TEST_F(ScriptedIdentityTest, RegistrationResults)
{
    // Each row gives the replies in the order they are served, the expected outcome and the number
    // of requests. A second request is expected only where the first reply is no envelope; a
    // refusal in an envelope is final.
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> plan;
        bool registered;
        std::string message;
        std::size_t requests;
    } cases[] = {
        {"500 with an envelope is an answer",
         {{500, envelope("createid", 1, "tok1")}},
         true,
         "tok1",
         1},
        {"in use wins over the result",
         {{200, envelope("createid", 1, "ID in use")}},
         false,
         "The Orvane ID you entered is already in use. Please choose an another ID.",
         1},
        {"an empty token is a refusal",
         {{200, envelope("createid", 1, "")}},
         false,
         "Failed to Create ID. Orvane DS Rejected Request",
         1},
        {"result 0 with the directory's reason",
         {{200, envelope("createid", 0, "Bad Email")}},
         false,
         "Failed to Create ID. Orvane DS Rejected Request: Bad Email",
         1},
        {"result 0 without a reason",
         {{200, envelope("createid", 0, "")}},
         false,
         "Failed to Create ID. Orvane DS Rejected Request",
         1},
        {"no envelope, then the plain domain",
         {{200, "<html/>"}, {500, envelope("createid", 1, "tok2")}},
         true,
         "tok2",
         2},
        {"no envelope twice", {{200, "<html/>"}, {200, "nothing"}}, false, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.plan(c.plan);
        // The preset value shows that the call writes the message in each case: after two replies
        // without an envelope it is empty, not "before".
        std::string message = "before";
        EXPECT_EQ(c.registered, client.createProfileOnline("dave", "dave+1@example.org", message));
        EXPECT_EQ(c.message, message);
        const std::vector<FakeRequest> requests = fake.newRequests();
        ASSERT_EQ(c.requests, requests.size());
        // The plus sign has to arrive as %2B, since a bare one in a query is commonly read as a
        // space.
        EXPECT_EQ("/app/domain/createid?id=dave&email=dave%2B1%40example.org", requests[0].path);
    }
}

TEST_F(ScriptedIdentityTest, TokensStayOutOfTheLog)
{
    const std::string token = "0123456789abcdef-secret-token";
    Orvane::Test::CapturedLog log("UserManager");
    // The two replies serve the two calls below, one each.
    fake.plan({{200, envelope("createid", 1, token)}, {200, envelope("recoverprofile", 1, token)}});
    std::string message;
    ASSERT_TRUE(client.createProfileOnline("erin", "e@example.org", message));
    EXPECT_EQ(token, message);
    ASSERT_TRUE(client.recoverProfileOnline("erin", "e@example.org", "recovery", message));
    EXPECT_EQ(token, message);

    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.text.find(token)) << line.text;
        texts.push_back(line.text);
    }
    // The whole list is compared, so an additional line in this log fails the test as well. Only
    // the message element is withheld; type and result stay readable.
    const std::vector<std::string> expected = {
        "CreateID Sent : Response: <commands><command><type>createid</type><result>1</result>"
        "<message>[withheld]</message></command></commands>",
        "CreateID Success!",
        "Recover ID Sent : Response: <commands><command><type>recoverprofile</type><result>1"
        "</result><message>[withheld]</message></command></commands>",
        "RecoverID Success!"};
    EXPECT_EQ(expected, texts);
}

TEST_F(ScriptedIdentityTest, RecoveryFormAndResults)
{
    // The results are 1 for success with the token in the message, 2 for a refusal with its
    // reason, and 0 for a reply that is no envelope, which leaves the message untouched. Result 1
    // with an empty token counts as a refusal.
    const struct {
        std::pair<int, std::string> reply;
        int result;
        std::string message;
    } cases[] = {
        {{500, envelope("recoverprofile", 1, "tok")}, 1, "tok"},  // the status is not tested
        {{200, envelope("recoverprofile", 0, "Token expired")}, 2, "Token expired"},
        {{200, envelope("recoverprofile", 1, "")}, 2, "Failed to Recover ID."},
        {{200, "garbage"}, 0, "before"},
    };
    for (const auto& c : cases) {
        fake.plan({c.reply});
        std::string message = "before";
        EXPECT_EQ(c.result, client.doRecoverProfile("Frank", "f&k@example.org", "r+t", message));
        EXPECT_EQ(c.message, message);
        const std::vector<FakeRequest> requests = fake.newRequests();
        ASSERT_EQ(1u, requests.size());  // no second attempt
        EXPECT_EQ("POST", requests[0].method);
        EXPECT_EQ("/app/domain/recoverprofile", requests[0].path);
        // The e-mail was encoded before the form encoded it again.
        EXPECT_EQ("f%26k%40example.org", requests[0].field("email"));
        EXPECT_EQ("frank", requests[0].field("id"));
        // The token is encoded only once, by the form, so it reads back whole, unlike the e-mail.
        EXPECT_EQ("r+t", requests[0].field("token"));
    }
}

TEST_F(ScriptedIdentityTest, ResetAndEmailChangeNeedStatus200)
{
    // Here the status does count: an envelope with result 1 under status 500 gives 0, where
    // doRecoverProfile would give 1. The message is written only on a refusal; success leaves
    // "before" in place.
    const struct {
        std::pair<int, std::string> reply;
        int result;
        std::string message;
    } cases[] = {
        {{200, envelope("x", 1, "done")}, 1, "before"},
        {{200, envelope("x", 0, "No such ID")}, 2, "No such ID"},
        {{500, envelope("x", 1, "done")}, 0, "before"},
        {{200, "<html/>"}, 0, "before"},
    };
    for (const auto& c : cases) {
        fake.plan({c.reply});
        std::string message = "before";
        EXPECT_EQ(c.result, client.resetProfile("Gina", "g@example.org", message));
        EXPECT_EQ(c.message, message);
        std::vector<FakeRequest> requests = fake.newRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("/app/domain/resetprofile", requests[0].path);
        EXPECT_EQ("g%40example.org", requests[0].field("email"));
        EXPECT_EQ("gina", requests[0].field("id"));

        // The reply was used up by resetProfile, so it is planned again: both calls must treat it
        // alike.
        fake.plan({c.reply});
        message = "before";
        EXPECT_EQ(c.result, client.updateEmail("new@example.org", "gina", "auth", message));
        EXPECT_EQ(c.message, message);
        requests = fake.newRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("/app/domain/updateemail", requests[0].path);
        EXPECT_EQ("new%40example.org", requests[0].field("email"));
        EXPECT_EQ("gina", requests[0].field("id"));
        // The auth token goes out as its SHA-1 digest, not in clear.
        EXPECT_EQ(sha1OfText("auth"), requests[0].field("token"));
    }
}

TEST_F(ScriptedIdentityTest, EmailRelayForm)
{
    fake.plan({{200, envelope("sendemail", 1, "ok")}, {200, envelope("sendemail", 0, "Quota")}});
    std::string error = "before";
    // The last argument chooses the address: true sends to the domain server, false to the plain
    // domain, as the ports checked below show.
    EXPECT_EQ(1, client.processEmail("Hal & Co", "i@example.org", "Re: a=b", "x+y", "", "hal",
                                     "auth", error, true));
    // Success does not touch the error text.
    EXPECT_EQ("before", error);
    EXPECT_EQ(2, client.processEmail("Hal", "i@example.org", "s", "b", "r@example.org", "hal",
                                     "auth", error, false));
    EXPECT_EQ("Quota", error);

    const std::vector<FakeRequest> requests = fake.newRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ((std::vector<int>{24465, plainPort}), ports(requests));
    std::vector<std::string> names;
    for (const auto& f : requests[0].fields) names.push_back(f.first);
    EXPECT_EQ((std::vector<std::string>{"name", "toemail", "subject", "message", "id", "token"}),
              names);  // no "replyto" when empty
    // The fields still show percent signs after the form is decoded, because the client encodes
    // each value before the form does: "Hal & Co" is sent as "Hal%20%26%20Co" encoded once more.
    EXPECT_EQ("Hal%20%26%20Co", requests[0].field("name"));
    EXPECT_EQ("Re%3A%20a%3Db", requests[0].field("subject"));
    EXPECT_EQ("x%2By", requests[0].field("message"));
    EXPECT_EQ(sha1OfText("auth"), requests[0].field("token"));
    EXPECT_EQ("r%40example.org", requests[1].field("replyto"));
}

TEST(IdentityServiceClientStandInTest, RegistersChecksResetsAndRecovers)
{
    Orvane::Test::ServicesProcess& services = Orvane::Test::SharedServices::fresh();
    IdentityServiceClient client(services.hostAndPort());

    // Result 1 means that the ID is still free.
    EXPECT_EQ("1", Orvane::Test::xmlText(client.checkID("Ivy"), "/commands/command/result"));
    std::string token;
    // On failure the same string holds the reason, which is why it is printed.
    ASSERT_TRUE(client.createProfileOnline("ivy", "ivy@example.org", token)) << token;
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}")));
    // The other spelling finds the same account, as IDs are sent in lower case.
    EXPECT_EQ("ID in use",
              Orvane::Test::xmlText(client.checkID("IVY"), "/commands/command/message"));
    std::string message;
    EXPECT_FALSE(client.createProfileOnline("ivy", "other@example.org", message));
    EXPECT_EQ("The Orvane ID you entered is already in use. Please choose an another ID.", message);

    message.clear();
    // The token from the registration authorises the change. From here on the account has the new
    // address, which the reset and the recovery below must name.
    EXPECT_EQ(1, client.updateEmail("ivy.new@example.org", "ivy", token, message)) << message;
    EXPECT_EQ(2, client.updateEmail("x@example.org", "ivy", "wrong", message));
    EXPECT_EQ("Authentication failed", message);

    EXPECT_EQ(1, client.resetProfile("ivy", "ivy.new@example.org", message));
    std::smatch match;
    // This copy has to be a named variable: the match keeps iterators into mails[0], and match[1]
    // is read further down.
    const std::vector<std::string> mails = services.mails();
    // The reset sent the only mail so far; the two e-mail changes sent none.
    ASSERT_EQ(1u, mails.size());
    ASSERT_TRUE(std::regex_search(mails[0], match, std::regex("Recovery token: ([0-9a-f]{32})")));
    std::string recovered;
    ASSERT_TRUE(client.recoverProfileOnline("ivy", "ivy.new@example.org", match[1], recovered));
    // Recovery gives out a new token, and the relay call below authenticates with that one.
    EXPECT_NE(token, recovered);
    EXPECT_EQ(1, client.processEmail("Ivy", "jo@example.org", "Hello & welcome", "Body 100%", "",
                                     "ivy", recovered, message, true));
    ASSERT_EQ(2u, services.mails().size());
    EXPECT_EQ("From: Ivy\r\nTo: jo@example.org\r\nSubject: Hello & welcome\r\nX-Orvane-ID: ivy"
              "\r\n\r\nBody 100%",
              services.mails()[1]);
}
