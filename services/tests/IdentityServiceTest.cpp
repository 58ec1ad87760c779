// The identity service of orvane-services, asked over HTTPS by curl.

#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

using Orvane::Test::runTool;
using Orvane::Test::ServicesProcess;
using Orvane::Test::xmlText;

namespace {

// Drives the identity service through the curl tool and checks its XML answers, HTTP statuses,
// mails and state file. The fixture's get and post both end in curl, which returns an Answer whose
// accessors pick fields out of the XML. A test that needs an account calls create first and keeps
// the token it returns; later calls prove the id with the SHA-1 hex of that token, while
// recoverprofile takes the mailed recovery token unhashed. GoogleTest builds a new fixture, and
// with it a new ServicesProcess, for each test.
const char* const RESERVED = "#:?/\\$@!^&*()-;'><=+";

/// What the client does to a value before it puts it into a form.
std::string encode(const std::string& value)
{
    // Poco appends to the output string rather than replacing it, so it has to start empty.
    std::string out;
    Poco::URI::encode(value, RESERVED, out);
    return out;
}

std::string sha1sum(const std::string& text)
{
    // With no file argument sha1sum reads the text from its input and prints 40 hex digits, then a
    // file name mark; only the digits are kept.
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

// One reply, split into HTTP status and body. The accessors parse the body on each call and return
// text, so results are compared with "1" (accepted) and "0" (refused), not with numbers.
struct Answer {
    int status = 0;
    std::string body;
    std::string result() const { return xmlText(body, "/commands/command/result"); }
    std::string message() const { return xmlText(body, "/commands/command/message"); }
    std::string type() const { return xmlText(body, "/commands/command/type"); }
};

class IdentityServiceTest : public ::testing::Test {
protected:
    /// GET with the query as given.
    Answer get(const std::string& pathAndQuery) { return curl(pathAndQuery, {}, false); }

    /// POST of a form; curl encodes each value once more.
    Answer post(const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& form)
    {
        // The flag keeps this a POST even when the form is empty.
        return curl(path, form, true);
    }

    Answer curl(const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& form, bool post)
    {
        // --cacert makes curl verify the server against the test CA, -sS hides progress but keeps
        // errors for the failure message, and -w adds a line with the HTTP status after the body.
        std::vector<std::string> args = {"-sS", "--cacert", Orvane::Test::testPKI().caFile, "-w",
                                         "\n%{http_code}"};
        // curl encodes only what follows the first "=", and any such field turns the request into
        // a POST. A value already passed through encode is thus escaped twice: "+" becomes "%2B",
        // then "%252B".
        for (const auto& field : form)
            args.insert(args.end(), {"--data-urlencode", field.first + "=" + field.second});
        // Without a form field curl would fall back to GET, so the method has to be named.
        if (post && form.empty()) args.insert(args.end(), {"-X", "POST"});
        args.push_back("https://127.0.0.1:" + std::to_string(services.port()) + target);
        const Orvane::Test::ToolResult r = runTool("curl", args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        Answer answer;
        // The last newline is the one -w wrote, so newlines inside the body do no harm:
        // "<a/>\n200" gives the body "<a/>" and the status 200.
        const std::string::size_type end = r.out.rfind('\n');
        answer.body = r.out.substr(0, end);
        answer.status = std::atoi(r.out.c_str() + end + 1);
        return answer;
    }

    /// Registers the id; its authentication token.
    std::string create(const std::string& id, const std::string& email)
    {
        // The address is encoded once, as a query needs; the id goes in as it is, so callers must
        // pass one that needs no escaping.
        const Answer a = get("/app/domain/createid?id=" + id + "&email=" + encode(email));
        EXPECT_EQ("1", a.result()) << a.body;
        return a.message();
    }

    ServicesProcess services;
};

}  // namespace

TEST_F(IdentityServiceTest, CheckAndCreateIDs)
{
    Answer a = get("/app/domain/checkid?id=alice");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("checkid", a.type());
    EXPECT_EQ("1", a.result());

    // The tag is escaped as well, since its "=" signs also have a meaning in a query.
    a = get("/app/domain/createid?id=Alice&email=" + encode("a+b@example.org") +
            "&tag=" + encode("T0VNMQ=="));
    EXPECT_EQ("1", a.result());
    EXPECT_TRUE(std::regex_match(a.message(), std::regex("[0-9a-f]{32}"))) << a.message();

    // Ids are taken in lower case: both forms are now in use.
    for (const char* id : {"alice", "ALICE"}) {
        EXPECT_EQ("ID in use", get(std::string("/app/domain/checkid?id=") + id).message());
        const Answer again = get(std::string("/app/domain/createid?id=") + id + "&email=x@y.org");
        EXPECT_EQ("0", again.result());
        EXPECT_EQ("ID in use", again.message());
    }
    const Answer second = get("/app/domain/createid?id=bob&email=bob@example.org");
    EXPECT_NE(a.message(), second.message());  // each registration has its own token

    // In these rows %26 is an escaped "&", which therefore reaches the service as part of the id
    // instead of starting a new parameter; %20 is a space.
    const struct {
        const char* query;
        const char* message;
    } refused[] = {
        {"/app/domain/checkid?id=", "Bad ID"},
        {"/app/domain/checkid?id=a%26b", "Bad ID"},
        {"/app/domain/createid?id=carol&email=", "Bad Email"},
        {"/app/domain/createid?id=carol&email=no-at-sign", "Bad Email"},
        {"/app/domain/createid?id=car%20ol&email=c@example.org", "Bad ID"},
    };
    for (const auto& c : refused) {
        const Answer r = get(c.query);
        EXPECT_EQ("0", r.result()) << c.query;
        EXPECT_EQ(c.message, r.message()) << c.query;
    }

    // The state file keeps the tokens from other users' eyes.
    struct stat info;
    // Fatal on failure, because the mode check below would otherwise read an unfilled struct.
    ASSERT_EQ(0, ::stat((services.dataFolder() + "/identity/accounts.json").c_str(), &info));
    // The mask drops the file type bits: 0100600 & 0777 is 0600, read and write for the owner
    // alone.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    const std::string state =
        Orvane::Test::readFile(services.dataFolder() + "/identity/accounts.json");
    // Address and tag are stored in their decoded form, with "+" and "=" restored.
    EXPECT_NE(std::string::npos, state.find("a+b@example.org"));
    EXPECT_NE(std::string::npos, state.find("T0VNMQ=="));
}

TEST_F(IdentityServiceTest, ResetMailsARecoveryTokenThatRecoversOnce)
{
    // Kept to show later that it neither works as a recovery token nor survives the recovery.
    const std::string first = create("dave", "dave@example.org");
    // The id exists but the address is not the registered one: the request is refused and no mail
    // goes out.
    EXPECT_EQ("0", post("/app/domain/resetprofile",
                        {{"email", encode("eve@example.org")}, {"id", "dave"}})
                       .result());
    EXPECT_TRUE(services.mails().empty());

    // The address matches whatever its case, and the mail below goes to the lower-case form.
    const Answer reset =
        post("/app/domain/resetprofile", {{"email", encode("Dave@Example.org")}, {"id", "dave"}});
    EXPECT_EQ("1", reset.result()) << reset.body;
    const std::vector<std::string> mails = services.mails();
    ASSERT_EQ(1u, mails.size());
    EXPECT_NE(std::string::npos, mails[0].find("To: dave@example.org\r\n"));
    // The match points into mails[0], so the vector must stay alive and unchanged until the token
    // is copied out.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(mails[0], match, std::regex("Recovery token: ([0-9a-f]{32})")));
    const std::string recovery = match[1];

    // The authentication token is no substitute for the mailed one, and this failed try does not
    // use up the recovery token, which works next.
    EXPECT_EQ("0", post("/app/domain/recoverprofile",
                        {{"email", encode("dave@example.org")}, {"id", "dave"}, {"token", first}})
                       .result());
    const Answer recovered =
        post("/app/domain/recoverprofile",
             {{"email", encode("dave@example.org")}, {"id", "dave"}, {"token", recovery}});
    EXPECT_EQ("1", recovered.result()) << recovered.body;
    EXPECT_TRUE(std::regex_match(recovered.message(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(first, recovered.message());
    // Used up.
    EXPECT_EQ("0",
              post("/app/domain/recoverprofile",
                   {{"email", encode("dave@example.org")}, {"id", "dave"}, {"token", recovery}})
                  .result());
    // The new token proves the id, the old one no longer does.
    EXPECT_EQ("1", post("/app/domain/updateemail", {{"email", encode("d2@example.org")},
                                                    {"id", "dave"},
                                                    {"token", sha1sum(recovered.message())}})
                       .result());
    EXPECT_EQ("Authentication failed",
              post("/app/domain/updateemail",
                   {{"email", encode("d3@example.org")}, {"id", "dave"}, {"token", sha1sum(first)}})
                  .message());
}

TEST_F(IdentityServiceTest, SendEmailReadsValuesEncodedTwice)
{
    const std::string token = sha1sum(create("erin", "erin@example.org"));
    // Full of characters that a wrong number of decodings would alter: one too few leaves %xx
    // sequences, one too many can turn "+1" into " 1".
    const std::string subject = "Fish & chips = 100% +1 #:?/\\$@!^*()-;'><";
    const std::string body = "Line one\r\nLine two & <three>";

    // The subject carries a line break and a further header line, which must not become a header
    // of the mail.
    Answer a = post("/app/domain/sendemail", {{"name", encode("Erin O'Neil")},
                                              {"toemail", encode("frank@example.org")},
                                              {"subject", encode(subject + "\r\nBcc: x@evil.org")},
                                              {"message", encode(body)},
                                              {"id", "erin"},
                                              {"token", token}});
    EXPECT_EQ("1", a.result()) << a.body;
    a = post("/app/domain/sendemail", {{"name", encode("Erin")},
                                       {"toemail", encode("g@example.org")},
                                       {"subject", encode("Hi")},
                                       {"message", encode("x")},
                                       {"replyto", encode("erin+reply@example.org")},
                                       {"id", "erin"},
                                       {"token", token}});
    EXPECT_EQ("1", a.result());
    EXPECT_EQ(
        "Authentication failed",
        post("/app/domain/sendemail",
             {{"toemail", encode("g@example.org")}, {"id", "erin"}, {"token", sha1sum("guess")}})
            .message());

    const std::vector<std::string> mails = services.mails();
    // Two mails for three requests: the one with the wrong token sent nothing.
    ASSERT_EQ(2u, mails.size());
    // CR and LF each became a space, hence the two spaces before "Bcc:", which stays within the
    // subject line. The message body keeps its line breaks.
    EXPECT_EQ("From: Erin O'Neil\r\nTo: frank@example.org\r\nSubject: " + subject +
                  "  Bcc: x@evil.org\r\nX-Orvane-ID: erin\r\n\r\n" + body,
              mails[0]);
    EXPECT_NE(std::string::npos, mails[1].find("Reply-To: erin+reply@example.org\r\n"));
}

TEST_F(IdentityServiceTest, CheckURLTriesTheCallersAddress)
{
    const std::string token = sha1sum(create("gina", "gina@example.org"));
    // The stand-in itself answers HTTPS at the caller's address (127.0.0.1).
    const std::string port = std::to_string(services.port());
    Answer a = post("/app/domain/checkorvaneurl",
                    {{"id", "gina"}, {"token", token}, {"https", "1"}, {"port", port}});
    EXPECT_EQ("1", a.result()) << a.body;
    EXPECT_EQ("https://127.0.0.1:" + port + "/", a.message());

    // Port 0 lets the system choose a free port; once the socket is closed nothing listens there,
    // so the service's attempt to connect fails.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string closed = std::to_string(socket.address().port());
    socket.close();
    a = post("/app/domain/checkorvaneurl",
             {{"id", "gina"}, {"token", token}, {"https", "0"}, {"port", closed}});
    EXPECT_EQ("0", a.result());
    EXPECT_EQ("Not reachable: http://127.0.0.1:" + closed + "/", a.message());

    // The port and scheme are those that succeeded above, so only the token can cause this
    // refusal.
    EXPECT_EQ("Authentication failed",
              post("/app/domain/checkorvaneurl",
                   {{"id", "gina"}, {"token", "x"}, {"https", "1"}, {"port", port}})
                  .message());
}

TEST_F(IdentityServiceTest, UnknownPathsAndLargeBodies)
{
    EXPECT_EQ(404, get("/app/domain/nosuch").status);
    EXPECT_EQ(404, get("/elsewhere").status);
    // The id alone is 70000 bytes, and the refusal comes as an HTTP status rather than as a "Bad
    // ID" message.
    EXPECT_EQ(413, post("/app/domain/checkid", {{"id", std::string(70000, 'a')}}).status);
}

// A reset (what a test program sharing one services program does between tests) leaves the
// program as a fresh start would, on the same port: no accounts, no mails (the next one is
// the first again), the first news feed, an empty store and request logs read from the top.
TEST_F(IdentityServiceTest, ResetStartsEveryServiceAfreshOnTheSamePorts)
{
    // Taken before the feed is overwritten, to compare with what the reset restores.
    const std::string feed = Orvane::Test::readFile(services.dataFolder() + "/news/rss.xml");
    create("dave", "dave@example.org");
    EXPECT_EQ("1", post("/app/domain/resetprofile",
                        {{"email", encode("dave@example.org")}, {"id", "dave"}})
                       .result());
    ASSERT_EQ(1u, services.mails().size());
    Orvane::Test::writeFile(services.dataFolder() + "/news/rss.xml", "<rss>changed</rss>");
    Orvane::Test::writeFile(services.storeFolder() + "/accounts.json", "{}");
    // Leaves an entry in the update request log. Without -f curl exits with 0 even on an HTTP
    // error, so this checks only that the server answered.
    EXPECT_EQ(0, runTool("curl", {"-sS", "-o", "/dev/null", services.updateURL() + "x"}).exitCode);
    ASSERT_EQ(1u, services.newUpdateRequests().size());
    const int port = services.port();
    const int updatePort = services.updatePort();

    services.reset();
    EXPECT_EQ(port, services.port());
    EXPECT_EQ(updatePort, services.updatePort());
    // "1" means the id is free again, so the account is gone.
    EXPECT_EQ("1", get("/app/domain/checkid?id=dave").result());
    EXPECT_TRUE(services.mails().empty());
    EXPECT_EQ(feed, Orvane::Test::readFile(services.dataFolder() + "/news/rss.xml"));
    EXPECT_FALSE(Poco::File(services.storeFolder() + "/accounts.json").exists());
    // The store folder itself must remain; only its contents go.
    EXPECT_TRUE(Poco::File(services.storeFolder()).isDirectory());
    EXPECT_TRUE(services.newUpdateRequests().empty());

    // It goes on serving: a new account, and its mail is the first of the mailbox again.
    create("dave", "dave@example.org");
    EXPECT_EQ("1", post("/app/domain/resetprofile",
                        {{"email", encode("dave@example.org")}, {"id", "dave"}})
                       .result());
    ASSERT_EQ(1u, services.mails().size());
    EXPECT_TRUE(Poco::File(services.dataFolder() + "/mailbox/000001.eml").exists());
    EXPECT_EQ(0, services.stop());
}
