/*
 * Drives the HTTP connector against a fake server and compares what goes over the wire with what
 * the caller gets back. The tests plan replies for certain paths, call the connector, then take
 * the recorded requests and check path, headers and body. Login comes first, because its cookies
 * accompany the later commands, and a connector that is not logged in sends nothing. The server is
 * shared between tests, so plans and recorded requests are cleared whenever a new count begins.
 */
#include "clients/sync/OrvaneConnector.h"
#include "SyncFakeServer.h"

#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Orvane::OrvaneConnector;
using Orvane::SyncConfigList;
using Orvane::SyncTest::commandReply;
using Orvane::SyncTest::PlannedReply;
using Orvane::Test::FakeRequest;

// Forty hexadecimal digits, the length of a SHA-1 digest in text form. A fixed text is easy to
// look for in the request and in the log.
const char* const kConnectorDigest = "0123456789abcdef0123456789abcdef01234567";

// Gives each test a server with no plan and no recorded requests, and helpers for the common
// start: a configuration, a logged-in connector and the single request a call made.
class ConnectorTest : public ::testing::Test {
protected:
    // At trace level the low-priority messages reach the captured logs too, so the search for
    // secrets in them covers those as well.
    static void SetUpTestSuite() { Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE); }

    ConnectorTest() : fake(Orvane::SyncTest::sharedFakeSyncServer())
    {
        fake.plan({});
        // Taking the recorded requests also forgets them; the result is dropped to start the count
        // at zero.
        fake.newRequests();
    }

    // The profile name holds "&" and "=", which would split the login form into other fields if
    // they were sent unencoded.
    SyncConfigList config(const std::string& url) const
    {
        return {{{"url", url}, {"profile", "me&you=1"}, {"sha1password", kConnectorDigest}}};
    }

    /// A connector logged in with a cookie "sid".
    std::unique_ptr<OrvaneConnector> loggedIn(const std::string& url = "")
    {
        fake.plan({{"/core/loginprofile",
                    {{200, commandReply("1"), {{"Set-Cookie", "sid=s3cr3t; Path=/"}}}}}});
        std::unique_ptr<OrvaneConnector> c(
            new OrvaneConnector(config(url.empty() ? fake.url() : url), false));
        EXPECT_TRUE(c->Authenticate());
        // Removes the login plan and the login's own requests, so that the next onlyRequest sees
        // just the call under test.
        fake.plan({});
        fake.newRequests();
        return c;
    }

    // Takes the requests made since the last look and expects exactly one. If there is none, it
    // returns an empty request, so the caller's comparisons fail normally instead of reading past
    // the end.
    FakeRequest onlyRequest()
    {
        std::vector<FakeRequest> requests = fake.newRequests();
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? FakeRequest() : requests.front();
    }

    Orvane::SyncTest::FakeSyncServer& fake;
    Orvane::Test::TempDir dir;
};

TEST_F(ConnectorTest, LogsInWithAnEncodedFormAndSendsItsCookiesLater)
{
    // Captured before the connector is made, so that the login itself, where digest and cookies
    // pass through, is part of the search at the end.
    Orvane::Test::CapturedLog log("");
    fake.plan({{"/core/loginprofile",
                {{200,
                  commandReply("1"),
                  {{"Set-Cookie", "sid=s3cr3t; Path=/"}, {"Set-Cookie", "user=me"}}}}}});
    OrvaneConnector connector(config(fake.url()), false);
    ASSERT_TRUE(connector.Authenticate());
    EXPECT_TRUE(connector.isAuthenticated());
    EXPECT_FALSE(connector.isLoginRejected());

    std::vector<FakeRequest> requests = fake.newRequests();
    // The root page is fetched before the login, because its answer can change the base address
    // the login is sent to.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/", requests[0].path);
    EXPECT_EQ("/core/loginprofile", requests[1].path);
    // The profile me&you=1 travels as me%26you%3D1, while a configured digest is sent as it is and
    // not hashed again.
    EXPECT_EQ(std::string("profile=me%26you%3D1&safemode=0&autologin=0&password=") +
                  kConnectorDigest,
              requests[1].body);

    Orvane::XmlRecordList records;
    ASSERT_TRUE(connector.getFileList("/home/a b", records));
    const FakeRequest listing = onlyRequest();
    EXPECT_EQ("/core/getfilelist", listing.path);
    EXPECT_EQ("path=%2Fhome%2Fa%20b", listing.body);
    // The cookies are joined in the order received, and attributes such as Path are left out,
    // since they are meant for the client.
    EXPECT_EQ("sid=s3cr3t; user=me", listing.header("Cookie"));

    Poco::Net::HTTPRequest request;
    // Other code can give its own request the same cookies this way, without going through the
    // connector's commands.
    ASSERT_TRUE(connector.addSessionCookies(request));
    EXPECT_EQ("sid=s3cr3t; user=me", request.get("Cookie"));

    for (const auto& line : log.lines()) {
        // A failure prints the offending line, which names the place that logged the secret.
        EXPECT_EQ(std::string::npos, line.text.find(kConnectorDigest)) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("s3cr3t")) << line.text;
    }
}

TEST_F(ConnectorTest, PasswordAndAnswerAreHashedWhenOnlyClearTextIsConfigured)
{
    // Result 2 asks for a further step: the message is the security question, and the login is
    // settled by a second request with the answer.
    fake.plan({{"/core/loginprofile", {{200, commandReply("2", "Pet's name?"), {}}}},
               {"/core/authenticateprofile", {{200, commandReply("1"), {}}}}});
    OrvaneConnector connector({{{"url", fake.url()}, {"profile", "me"}, {"remoteans", "rex"}}},
                              false);
    ASSERT_TRUE(connector.Authenticate());
    std::vector<FakeRequest> requests = fake.newRequests();
    // The root page, the login and the answer to the question, in that order.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("password", requests[1].fields.back().first);
    EXPECT_EQ(Orvane::sha1Hex(""), requests[1].field("password"));
    EXPECT_EQ("/core/authenticateprofile", requests[2].path);
    // The question goes back with its quote, blanks and question mark encoded, and the answer rex
    // goes as a digest, not in clear text.
    EXPECT_EQ("secretqn=Pet%27s%20name%3F&secretans=" + Orvane::sha1Hex("rex") +
                  "&password=" + Orvane::sha1Hex(""),
              requests[2].body);
    EXPECT_EQ(40u, Orvane::sha1Hex("rex").size());
}

// Separates a refusal from a failure to get an answer. A readable reply that is not one accepting
// record sets isLoginRejected; two records are refused although both say 1. A reply that is not
// XML, or no connection at all, fails the login without that flag.
TEST_F(ConnectorTest, LoginRepliesThatAreNotOneAcceptingRecordRefuseTheLogin)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"no record", 200, "<commands></commands>", true},
        {"two records", 200,
         "<commands><command><result>1</result></command><command><result>1</result></command>"
         "</commands>",
         true},
        {"result 0", 200, commandReply("0", "Bad password"), true},
        {"not XML: not a refusal, the server may be something else", 200, "<html", false},
    };
    for (const Case& c : cases) {
        fake.plan({{"/core/loginprofile", {{c.status, c.body, {}}}}});
        OrvaneConnector connector(config(fake.url()), false);
        EXPECT_FALSE(connector.Authenticate()) << c.what;
        EXPECT_FALSE(connector.isAuthenticated()) << c.what;
        EXPECT_EQ(c.rejected, connector.isLoginRejected()) << c.what;
        Poco::Net::HTTPRequest request;
        // Without a session the request must stay untouched, so neither a result of true nor an
        // empty Cookie header will do.
        EXPECT_FALSE(connector.addSessionCookies(request)) << c.what;
        EXPECT_FALSE(request.has("Cookie")) << c.what;
    }
    // Drops the requests of the loop, so that the next check counts those of the unconfigured
    // connector alone.
    fake.newRequests();

    // With an empty configuration there is no address to call, so the login fails before a request
    // is made.
    OrvaneConnector unconfigured(SyncConfigList(), false);
    EXPECT_FALSE(unconfigured.Authenticate());
    EXPECT_TRUE(fake.newRequests().empty());

    // Expects that nothing listens on this port; the refused connection must not pass for a
    // refused login.
    OrvaneConnector unreachable({{{"url", "http://127.0.0.1:1"}, {"profile", "me"}}}, false);
    EXPECT_FALSE(unreachable.Authenticate());
    EXPECT_FALSE(unreachable.isLoginRejected());
}

// A 302 with an absolute address moves the base to its scheme, host and port, and the path
// /ui/core/index.html is cut off. A relative location, a 301 or a plain 200 leaves the configured
// address in place.
TEST_F(ConnectorTest, ARedirectOfTheRootToAnAbsoluteAddressBecomesTheBaseAddress)
{
    // The same fake server under the name localhost, so the login succeeds whichever of the two
    // addresses the connector settles on.
    const std::string other = "http://localhost:" + std::to_string(fake.port());
    struct Case {
        int status;
        std::string location;
        std::string base;
    };
    const std::vector<Case> cases = {
        {302, other + "/ui/core/index.html", other},
        {302, other, other},
        {302, "/ui/core/index.html", fake.url()},
        {301, other + "/ui/core/index.html", fake.url()},
        {200, "", fake.url()},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // The plain 200 case must have no Location header at all, which is different from an empty
        // one.
        if (!c.location.empty()) headers.emplace_back("Location", c.location);
        fake.plan({{"/", {{c.status, "", headers}}},
                   {"/core/loginprofile", {{200, commandReply("1"), {}}}}});
        OrvaneConnector connector(config(fake.url()), false);
        EXPECT_TRUE(connector.Authenticate()) << c.location;
        EXPECT_EQ(c.base, connector.getBaseURL()) << c.status << " " << c.location;
    }
}

TEST_F(ConnectorTest, DownloadsWriteTheRangeTheServerSent)
{
    std::unique_ptr<OrvaneConnector> connector = loggedIn();
    std::string served;
    // Letters repeat every 26 bytes and none of the offsets 100, 1000 and 2500 is a multiple of
    // that, so data read from byte 0 in place of the offset would not match.
    for (int i = 0; i < 3000; ++i) served += static_cast<char>('a' + i % 26);
    const std::string source = dir.file("served.bin");
    Orvane::Test::writeFile(source, served);
    // What the local file holds before a ranged download; any "x" left afterwards is a byte the
    // download did not touch.
    const std::string before(2000, 'x');

    struct Case {
        const char* what;
        Poco::Int64 first, last;
        bool serverSendsWhole;
        const char* range;
        std::string expected;
    };
    // -1 leaves an end open. From 1000 on, 1000 old bytes stay and 2000 new ones follow. A suffix
    // of 500 replaces the file, as its place in the whole is not kept. The span 100 to 199
    // includes both ends, so 100 bytes change and the length stays 2000. If the server ignores the
    // range and sends all 3000 bytes, they must be written from byte 0, or the file would begin
    // with old data.
    const std::vector<Case> cases = {
        {"whole file over a longer one", -1, -1, false, "", served.substr(0, 3000)},
        {"from 1000 keeps the bytes before", 1000, -1, false, "bytes=1000-",
         before.substr(0, 1000) + served.substr(1000)},
        {"suffix", -1, 500, false, "bytes=-500", served.substr(2500)},
        {"span", 100, 199, false, "bytes=100-199",
         before.substr(0, 100) + served.substr(100, 100) + before.substr(200)},
        {"a range answered whole starts at byte 0", 1000, -1, true, "bytes=1000-", served},
    };
    for (const Case& c : cases) {
        const std::string local = dir.file("local.bin");
        // Compares pointers, not text, which holds for the first element alone. That case starts
        // with 5000 bytes, so it also shows that the longer old file is cut to 3000.
        Orvane::Test::writeFile(local, c.what == cases[0].what ? std::string(5000, 'x') : before);
        if (c.serverSendsWhole)
            fake.plan({{"/core/downloadfile", {PlannedReply{200, "", {}, true}}}});
        EXPECT_TRUE(connector->downloadFile(source, "served & bin", local, "", c.first, c.last))
            << c.what;
        const FakeRequest request = onlyRequest();
        // The comparison covers the whole path, so it also shows that an empty application name
        // adds no parameter.
        EXPECT_EQ("/core/downloadfile?filepath=" + Orvane::syncEncode(source) +
                      "&filename=served%20%26%20bin",
                  request.path)
            << c.what;
        EXPECT_EQ(c.range, request.header("Range")) << c.what;
        const std::string expected = dir.file("expected.bin");
        Orvane::Test::writeFile(expected, c.expected);
        // cmp ends with 0 when the two files agree in every byte and in length, so leftover bytes
        // at the end are found too.
        EXPECT_EQ(0, Orvane::Test::runTool("cmp", {expected, local}).exitCode) << c.what;
    }

    EXPECT_TRUE(connector->downloadFile(source, "n", dir.file("app.bin"), "sync", -1, -1));
    EXPECT_NE(std::string::npos, onlyRequest().path.find("&filename=n&app=sync"));

    // The two refusals answer the first two calls in turn. The third call fails for a local
    // reason, since the target folder does not exist.
    fake.plan({{"/core/downloadfile", {{401, "no", {}}, {404, "no", {}}}}});
    EXPECT_FALSE(connector->downloadFile(source, "n", dir.file("a.bin"), "", -1, -1));
    EXPECT_FALSE(connector->downloadFile(source, "n", dir.file("a.bin"), "", -1, -1));
    EXPECT_FALSE(connector->downloadFile(source, "n", dir.file("no/such/dir/a.bin"), "", -1, -1));
    fake.newRequests();

    // Without a login the download is refused on this side, before anything is sent.
    OrvaneConnector loggedOut(config(fake.url()), false);
    EXPECT_FALSE(loggedOut.downloadFile(source, "n", dir.file("b.bin"), "", -1, -1));
    EXPECT_TRUE(fake.newRequests().empty());
}

TEST_F(ConnectorTest, UploadsSendTheFileAsThePartAttachment)
{
    std::unique_ptr<OrvaneConnector> connector = loggedIn();
    const std::string file = dir.file("notes.txt");
    Orvane::Test::writeFile(file, "0123456789");

    struct Case {
        Poco::Int64 offset;
        const char* header;
        const char* content;
    };
    // An offset of -1 means the whole file and is sent as 0. With 4, the part starts at the fifth
    // byte, so 456789 is left of the ten digits.
    for (const Case& c : std::vector<Case>{{-1, "0", "0123456789"}, {4, "4", "456789"}}) {
        ASSERT_TRUE(connector->uploadFile("docs/a&b", file, "sync", c.offset)) << c.offset;
        const FakeRequest request = onlyRequest();
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/upload?appname=sync&path=docs%2Fa%26b&expandzip=0&filename=notes.txt",
                  request.path);
        EXPECT_EQ(c.header, request.header("Offset"));
        // Chunked transfer means the request gives no total length in advance.
        EXPECT_EQ("chunked", request.header("Transfer-Encoding"));
        EXPECT_EQ(0u, request.contentType.find("multipart/form-data; boundary="));
        EXPECT_NE(std::string::npos,
                  request.body.find("name=\"attachment\"; filename=\"notes.txt\""));
        // The blank line before the content and the line break after it fix both ends, so extra or
        // missing bytes would be noticed.
        EXPECT_NE(std::string::npos,
                  request.body.find(std::string("\r\n\r\n") + c.content + "\r\n"))
            << request.body;
        EXPECT_EQ("sid=s3cr3t", request.header("Cookie"));
    }

    // The name travels in the query as it stands; the part's header gets a form it can
    // carry between its quotes.
    struct Odd {
        const char* name;
        const char* query;
        const char* part;
    };
    // A quote or a line break would end the header value early, so these are written as %22 and
    // %0A in the part. The trailing blank does no harm between quotes and stays there, though the
    // query encodes it.
    const std::vector<Odd> odd = {{"say \"hi\".txt", "say%20%22hi%22.txt", "say %22hi%22.txt"},
                                  {"trail.txt ", "trail.txt%20", "trail.txt "},
                                  {"line\nbreak", "line%0Abreak", "line%0Abreak"}};
    for (const Odd& o : odd) {
        // Names the case in failures raised inside onlyRequest, which knows nothing of the loop.
        SCOPED_TRACE(o.query);
        const std::string named = dir.file(o.name);
        Orvane::Test::writeFile(named, "odd");
        ASSERT_TRUE(connector->uploadFile("docs", named, "sync", -1));
        const FakeRequest request = onlyRequest();
        EXPECT_EQ(std::string("/upload?appname=sync&path=docs&expandzip=0&filename=") + o.query,
                  request.path);
        EXPECT_NE(
            std::string::npos,
            request.body.find(std::string("name=\"attachment\"; filename=\"") + o.part + "\"\r\n"))
            << request.body;
    }

    Orvane::Test::CapturedLog log("");
    // Status and body both have to fit: a 401 fails in spite of its OK, and a 200 fails when the
    // text is something else. The third reply hides its reason in an HTML comment.
    const std::vector<PlannedReply> refusals = {
        {401, "OK", {}},
        {200, "Upload into this directory not permitted", {}},
        {500, "<html>OK<!-- MESSAGE:disk full--></html>", {}},
    };
    fake.plan({{"/upload", refusals}});
    // Replies are used up in the order planned, so the call with index i meets refusals[i].
    for (std::size_t i = 0; i < refusals.size(); ++i)
        EXPECT_FALSE(connector->uploadFile("docs", file, "sync", -1)) << refusals[i].body;
    // The reason has to be lifted out of the comment: the log line ends in "disk full", without
    // the MESSAGE mark or the tags around it.
    bool messageLogged = false;
    for (const auto& line : log.lines())
        messageLogged = messageLogged ||
                        line.text == "Orvane::OrvaneConnector::uploadFile : disk full";
    EXPECT_TRUE(messageLogged);

    // A missing local file is reported by an exception and not by false, so callers have to handle
    // both.
    EXPECT_THROW(connector->uploadFile("docs", dir.file("missing"), "sync", 3),
                 Poco::OpenFileException);
    fake.newRequests();
}

TEST_F(ConnectorTest, ASelfSignedServerIsReachedOverHttps)
{
    // The login already runs over TLS here, so a certificate the client did not accept would fail
    // in this helper.
    std::unique_ptr<OrvaneConnector> connector = loggedIn(fake.tlsUrl());
    EXPECT_TRUE(connector->isAuthenticated());
    Orvane::XmlRecordList records;
    EXPECT_TRUE(connector->getServerStatus(records));
    // The port shows that the command went to the TLS address and did not fall back to the plain
    // one.
    EXPECT_EQ(fake.tlsPort(), onlyRequest().port);
}

TEST_F(ConnectorTest, ACommandWithoutAFormSaysItsBodyIsEmpty)
{
    // Without a length, the body of a post would end only with the client's half of the
    // connection, and a relay that closes both halves then loses the answer.
    std::unique_ptr<OrvaneConnector> connector = loggedIn();
    Orvane::XmlRecordList records;
    // The calls are kept as functions, so that the loop body makes the request and checks the one
    // it caused.
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"/core/getsystemstatus", [&] { return connector->getServerStatus(records); }},
        {"/core/getpluginlaunchlist", [&] { return connector->getPluginLaunchList(records); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_TRUE(c.second());
        const Orvane::Test::FakeRequest request = onlyRequest();
        EXPECT_EQ(c.first, request.path);
        EXPECT_EQ("0", request.header("Content-Length"));
        // A missing header reads as empty here: the length of 0 must stand alone, without chunked
        // transfer beside it.
        EXPECT_EQ("", request.header("Transfer-Encoding"));
    }
}

TEST_F(ConnectorTest, RemoteOperationsSendEncodedFormsAndReadTheEnvelope)
{
    std::unique_ptr<OrvaneConnector> connector = loggedIn();
    struct Case {
        const char* path;
        std::function<bool()> call;
        const char* body;
    };
    // Values are encoded one by one, so b&c=d stays a single name as b%26c%3Dd and the "&" between
    // fields keeps its meaning.
    const std::vector<Case> cases = {
        {"/app/explorer/deletefile", [&] { return connector->deleteRemoteFile("/a", "b&c=d"); },
         "path=%2Fa&name=b%26c%3Dd"},
        {"/app/explorer/renameormove",
         [&] { return connector->renameOrMoveRemoteFile("/a/b", "/a/c d"); },
         "fromname=%2Fa%2Fb&toname=%2Fa%2Fc%20d"},
        {"/app/explorer/copyfile", [&] { return connector->copyRemoteFile("/a", "b", "/t"); },
         "path=%2Fa&name=b&copyto=%2Ft"},
        {"/app/explorer/createfolder", [&] { return connector->createRemoteFolder("/a", "n"); },
         "path=%2Fa&name=n"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.path;
        const FakeRequest request = onlyRequest();
        EXPECT_EQ(c.path, request.path);
        EXPECT_EQ(c.body, request.body);
    }

    Orvane::Test::CapturedLog log("");
    // Two ways to fail with status 200: a record with result 0, and an envelope without a record
    // where one is required.
    fake.plan({{"/app/explorer/deletefile", {{200, commandReply("0", "Access denied"), {}}}},
               {"/app/explorer/createfolder", {{200, "<commands></commands>", {}}}}});
    EXPECT_FALSE(connector->deleteRemoteFile("/a", "b"));
    EXPECT_FALSE(connector->createRemoteFolder("/a", "n"));
    std::vector<std::string> errors;
    for (const auto& line : log.lines()) {
        // Other levels are skipped, because the root logger is set to trace and the log holds more
        // than the two errors.
        if (line.priority == Poco::Message::PRIO_ERROR) errors.push_back(line.text);
    }
    EXPECT_EQ((std::vector<std::string>{"Orvane::OrvaneConnector::deleteRemoteFile: Delete failed. "
                                        " result=0 message: Access denied",
                                        "Unexpected XML response. More than the expected records "
                                        "received!"}),
              errors);

    fake.plan({{"/core/getpluginlaunchlist", {{200, "<plugins></plugins>", {}}}}});
    // Starts with three entries to show that the call empties the list. An empty plugin list is a
    // valid answer, unlike an empty command envelope.
    Orvane::XmlRecordList records(3);
    EXPECT_TRUE(connector->getPluginLaunchList(records));
    EXPECT_TRUE(records.empty());
    fake.newRequests();

    // The login check comes before the request for listings and for changes alike, so the server
    // sees neither call.
    OrvaneConnector loggedOut(config(fake.url()), false);
    EXPECT_FALSE(loggedOut.getServerStatus(records));
    EXPECT_FALSE(loggedOut.createRemoteFolder("/a", "n"));
    EXPECT_TRUE(fake.newRequests().empty());
}

}  // namespace
