// One peer post: the request on the wire, the reading of the reply and the retry rule.

#include "MessageEncryptionWorkNotification.h"
#include "NetworkTestSupport.h"
#include "support/HeldResolver.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

using namespace Orvane;
using namespace Orvane::Test;
using Core::MessageEncryptionWorkNotification;
namespace PeerPost = Core::PeerPost;

namespace {

// Serves as both the name of the default FakePeer and the recipient of each notification that
// send() builds. The cookie checked further down names the sending side instead, north~home.
const char* const kPeer = "south~home@127.0.0.1";

// An empty body leaves the new message as constructed, since setRawData is called only when there
// are bytes to carry.
Data::MessagePtr carryingPost(const std::string& bytes)
{
    Data::MessagePtr message(new Data::Message());
    if (!bytes.empty())
        message->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return message;
}

// Lets two large binary bodies be compared as short hex digests, so a mismatch prints two readable
// strings instead of 70000 raw bytes.
std::string sha1(const std::string& bytes)
{
    Poco::SHA1Engine engine;
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

struct Post {
    bool ok = false;
    std::string reply;
};

// Runs sendHTTP on the service's network thread and hands back its verdict together with the reply
// text. The lambda writes into the local post and reads item by reference, so neither may go away
// before runOnNetworkThread is done with it. Settings such as timeoutMs are put in the environment
// before this call.
Post send(RunningService& running, const std::string& url, bool ssl, const std::string& body,
          int channel = 0, const std::string& type = "message")
{
    MessageEncryptionWorkNotification item(carryingPost(body), Core::SessionKeyInfoPtr(), kPeer,
                                           url, "127.0.0.1", ssl ? 1 : 0, 0, channel);
    Post post;
    running.service.runOnNetworkThread(
        [&] { post.ok = running.service.sendHTTP(item, type, post.reply); });
    return post;
}

}  // namespace

TEST(PeerPost, TheRequestIsOnePostWithOneCookieHeaderAndTheBodyAsItIs)
{
    RunningService running;
    // All four pairings of scheme and channel are sent through one running service, but each gets
    // its own FakePeer, so requests() holds just the post of that round.
    for (const bool https : {false, true}) {
        for (const int channel : {0, 1}) {
            SCOPED_TRACE(std::string(https ? "https" : "http") + " channel " +
                         std::to_string(channel));
            FakePeer peer(kPeer, https);
            std::string body(70000, '\0');
            // Seven shares no factor with 256, so the pattern runs through all 256 byte values
            // before it repeats: 0, 7, 14 and so on, with index 37 giving 259, which wraps to 3.
            // The body therefore holds NULs, line breaks and form separators, which would show up
            // any escaping or cutting short despite the form content type.
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
            const Post post = send(running, peer.url(), https, body, channel, "verifyresp");
            EXPECT_TRUE(post.ok);
            // No reply was planned, so the peer gives its default answer, and the text that comes
            // back through sendHTTP is the peer's token.
            EXPECT_EQ(peer.token, post.reply);
            const std::vector<FakePeer::Request> requests = peer.requests();
            ASSERT_EQ(1u, requests.size());
            const FakePeer::Request& r = requests[0];
            EXPECT_EQ("POST", r.method);
            // The channel picks the path: 1 goes to /p2pfts and 0 to /p2p.
            EXPECT_EQ(channel == 1 ? "/p2pfts" : "/p2p", r.uri);
            // Asserted rather than expected, because the next check indexes the first header. The
            // three pairs must share one header, joined by semicolons.
            ASSERT_EQ(1u, r.cookieHeaders.size());
            EXPECT_EQ("frompeer=north~home@127.0.0.1; messagetype=verifyresp; "
                      "token=2026-12-14 10:00:00",
                      r.cookieHeaders[0]);
            EXPECT_FALSE(r.chunked);
            EXPECT_EQ(static_cast<long long>(body.size()), r.contentLength);
            EXPECT_EQ("application/x-www-form-urlencoded", r.contentType);
            EXPECT_EQ(sha1(body), sha1(r.body));
        }
    }
}

TEST(PeerPost, ABaseURLWithAPathKeepsIt)
{
    RunningService running;
    FakePeer peer(kPeer);
    // The endpoint is appended to whatever path the base URL has, so /relay/north becomes
    // /relay/north/p2p.
    EXPECT_TRUE(send(running, peer.url() + "/relay/north", false, "x").ok);
    EXPECT_EQ("/relay/north/p2p", peer.requests().at(0).uri);
}

TEST(PeerPost, RepliesThatRefuseThePostEndItAfterOneAttempt)
{
    struct Case {
        const char* name;
        FakePeer::Reply reply;
        const char* logLine;  // on "Network", or "" for none of the texts below
    };
    // The last envelope reports success, so only its size can make the post fail; the plain 1 MiB
    // body would be refused as non-XML anyway.
    const Case cases[] = {
        {"404", {404, "not here", 0}, "P2P: Bad HTTP Get Status"},
        {"result 0",
         {200, Util::HTTP::getXMLResult("p2p", false, "nope"), 0},
         "Failed to send P2P Message, Server response: nope"},
        {"not XML", {200, "<html>hello</html>", 0}, ""},
        {"no command", {200, "<commands></commands>", 0}, ""},
        {"1 MiB", {200, std::string(1 << 20, 'a'), 0}, ""},
        {"1 MiB envelope",
         {200, Util::HTTP::getXMLResult("p2p", true, std::string(1 << 20, 'a')), 0},
         ""},
    };
    RunningService running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log("Network");
        FakePeer peer(kPeer);
        peer.plan({c.reply});
        const Post post = send(running, peer.url(), false, "body");
        EXPECT_FALSE(post.ok);
        EXPECT_EQ(1u, peer.requests().size());
        // A reply that arrives but refuses the post is final. Only attempts that end in an
        // exception log an attempt number, so its absence confirms there was no retry.
        EXPECT_FALSE(logged(log, "Attempt:"));
        if (*c.logLine) {
            EXPECT_TRUE(logged(log, c.logLine));
        }
    }
}

TEST(PeerPost, ABodyJustUnderTheReplyLimitIsRead)
{
    // The limit is inclusive: exactly kMaxReplyBytes is read whole, and one byte more makes
    // readBounded return false.
    std::istringstream exact(std::string(PeerPost::kMaxReplyBytes, 'a'));
    std::istringstream over(std::string(PeerPost::kMaxReplyBytes + 1, 'a'));
    std::string body;
    EXPECT_TRUE(PeerPost::readBounded(exact, body));
    EXPECT_EQ(PeerPost::kMaxReplyBytes, body.size());
    EXPECT_FALSE(PeerPost::readBounded(over, body));
}

TEST(PeerPost, ASilentPeerGetsThreeAttemptsThenThePostFails)
{
    RunningService running;
    running.environment->timeoutMs = 150;
    CapturedLog log("Network");
    FakePeer peer(kPeer);
    // Each planned reply is held for 600 ms against a 150 ms timeout, and there is one for each
    // attempt; with fewer, a later attempt would get the default answer and succeed.
    peer.plan({{200, "", 600}, {200, "", 600}, {200, "", 600}});
    const Post post = send(running, peer.url(), false, "body");
    EXPECT_FALSE(post.ok);
    EXPECT_EQ(3u, peer.requests().size());
    for (const char* attempt : {" Attempt: 1", " Attempt: 2", " Attempt: 3"})
        EXPECT_TRUE(logged(log, "Exception Sending P2P Message to : " + peer.url() +
                                    "/p2p Orvane::Core::CoreNetworkService::sendHTTP ") &&
                    logged(log, attempt))
            << attempt;
}

TEST(PeerPost, AnAnswerAfterATimedOutAttemptCounts)
{
    RunningService running;
    running.environment->timeoutMs = 500;
    FakePeer peer(kPeer);
    // Only the first answer is late, 2000 ms against a timeout of 500. The second attempt finds
    // the plan used up and gets the default accepting answer, hence two requests and a successful
    // post.
    peer.plan({{200, "", 2000}});
    EXPECT_TRUE(send(running, peer.url(), false, "body").ok);
    EXPECT_EQ(2u, peer.requests().size());
}

// Each attempt has one deadline for connecting, sending and the whole answer, whatever the peer
// holds back: an answer trickled a byte every two seconds, a body it never takes, a TLS
// handshake it never answers. The post fails after its three attempts, long before such a peer
// would let go.
TEST(PeerPost, EachAttemptEndsAtItsDeadlineWhateverThePeerHoldsBack)
{
    struct Case {
        const char* name;
        bool https;
        bool silent;
        std::size_t bodyBytes;
    };
    // The 64 MiB body is far more than socket buffers normally absorb, so that attempt stalls
    // while sending. The four-byte bodies go out at once, which leaves the wait in the answer or
    // in the handshake.
    const Case cases[] = {
        {"an answer of one byte every two seconds", false, false, 4},
        {"the same over HTTPS", true, false, 4},
        {"a large body never taken", false, true, 64u << 20},
        {"a TLS handshake never answered", true, true, 4},
    };
    RunningService running;
    running.environment->timeoutMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowPeer::Options options;
        options.https = c.https;
        options.silent = c.silent;
        SlowPeer slow(options);
        CapturedLog log("Network");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(send(running, slow.url(), c.https, std::string(c.bodyBytes, 'b')).ok);
        // Three attempts of 300 ms come to about 0.9 s, so ten seconds leaves ample room for a
        // slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // A silent peer is counted under the empty string, the others under "message", the type
        // send() passes by default.
        EXPECT_EQ(3u, slow.count(c.silent ? "" : "message"));
        EXPECT_EQ(3u, countLogged(log, "Exception Sending P2P Message to : "));
    }
}

TEST(PeerPost, AnUnreachablePeerFailsEveryAttempt)
{
    RunningService running;
    CapturedLog log("Network");
    int port;
    {
        // This peer lives only long enough to yield a port number. Once the block closes, nothing
        // listens there and connecting fails.
        FakePeer gone(kPeer);
        port = gone.port();
    }
    EXPECT_FALSE(send(running, "http://127.0.0.1:" + std::to_string(port), false, "x").ok);
    EXPECT_EQ(3u, countLogged(log, "Exception Sending P2P Message to : "));
}

// The look-up of a peer's host name is part of the attempt: a name whose name server never
// answers holds each attempt no longer than its deadline, and a shutdown ends it at once. A
// name that is found is connected to at its address, the request naming the host as the
// address gives it; a numeric host is never looked up.
TEST(PeerPost, ANamesLookUpEndsAtTheAttemptsDeadline)
{
    // Shared by both services below, so the resolver outlives each of them and keeps its call
    // counts across the blocks.
    auto names = std::make_shared<HeldResolver>();
    {
        RunningService running(true, names);
        running.environment->timeoutMs = 300;
        CapturedLog log("Network");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(send(running, "http://held.example.test:8080", false, "x").ok);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(3u, countLogged(log, "Exception Sending P2P Message to : "
                                       "http://held.example.test:8080/p2p"));
        // Three attempts but one look-up: the first is still unanswered when the later attempts
        // come, and they do not start another.
        EXPECT_EQ(1, names->calls("held.example.test"));

        FakePeer peer(kPeer);
        names->answer("south.example.test", "127.0.0.1");
        const std::string named = "http://south.example.test:" + std::to_string(peer.port());
        EXPECT_TRUE(send(running, named, false, "found").ok);
        EXPECT_TRUE(send(running, peer.url(), false, "numeric").ok);
        const std::vector<FakePeer::Request> requests = peer.requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("south.example.test:" + std::to_string(peer.port()), requests[0].host);
        EXPECT_EQ("found", requests[0].body);
        EXPECT_EQ("numeric", requests[1].body);
        EXPECT_EQ(0, names->calls("127.0.0.1"));
    }
    {
        std::unique_ptr<RunningService> running(new RunningService(true, names));
        // With a deadline of a minute, finishing inside ten seconds can only be the work of the
        // shutdown.
        running->environment->timeoutMs = 60000;
        std::thread post([&] { send(*running, "http://never.example.test:8080", false, "x"); });
        // Waits until the look-up is under way, so that the shutdown interrupts it rather than
        // arriving before the post has begun.
        ASSERT_TRUE(names->waitRunning(1));
        const auto start = std::chrono::steady_clock::now();
        running->service.shutdown();
        // The thread uses the service through the pointer, so it must be joined before the reset
        // below destroys it.
        post.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        names->release();
        running.reset();
    }
}

TEST(PeerPost, TheProfilesProxyCarriesThePost)
{
    RunningService running;
    FakePeer proxy("proxy@127.0.0.1");
    running.environment->proxy = true;
    running.environment->proxyPortNumber = proxy.port();
    // The .invalid domain is reserved and never resolves, so the post can arrive only through the
    // proxy. The proxy sees the full URL in the request line, where a direct peer sees just the
    // path.
    EXPECT_TRUE(send(running, "http://south.example.invalid:8080", false, "via proxy").ok);
    const std::vector<FakePeer::Request> requests = proxy.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("http://south.example.invalid:8080/p2p", requests[0].uri);
    EXPECT_EQ("via proxy", requests[0].body);
}

TEST(PeerPost, ReplyVerdicts)
{
    struct Case {
        std::string body;
        PeerPost::ReplyVerdict verdict;
        std::string message;
    };
    // A result without a message is still accepted and yields empty text. Empty input, an unclosed
    // element and a foreign root element all count as NotResult.
    const Case cases[] = {
        {Util::HTTP::getXMLResult("p2p", true, "2026-12-14 09:00:00"),
         PeerPost::ReplyVerdict::Accepted, "2026-12-14 09:00:00"},
        {Util::HTTP::getXMLResult("p2p", false, "why"), PeerPost::ReplyVerdict::Refused, "why"},
        {"<commands><command><result>1</result></command></commands>",
         PeerPost::ReplyVerdict::Accepted, ""},
        {"", PeerPost::ReplyVerdict::NotResult, ""},
        {"<commands>", PeerPost::ReplyVerdict::NotResult, ""},
        {"<other><command/></other>", PeerPost::ReplyVerdict::NotResult, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the cases expecting an empty message prove readReply clears
        // the old text, even when the body is not a result.
        std::string message = "left over";
        EXPECT_EQ(c.verdict, PeerPost::readReply(c.body, message)) << c.body;
        EXPECT_EQ(c.message, message) << c.body;
    }
}
