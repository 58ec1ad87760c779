// The "message" posts to connected peers, made by the sender's threads: each peer's in the
// order handed over and one at a time, a held peer holding only its own, the bounds of what
// waits, the end of a connection's posts and the verdict on a post's end; and through the
// running service, a trickling peer beside another peer's mail, a failed post on a connection
// that was replaced meanwhile, and a shutdown or log-out during a slow post.

#include "HandshakeTestSupport.h"
#include "NetworkTestSupport.h"
#include "PeerSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using Core::PeerSender;

namespace {

// A send item whose message's raw data is `label`, filled with '.' up to `size` bytes.
Core::MessageEncryptionWorkNotification::Ptr itemFor(const std::string& peer,
                                                     const std::string& label, std::size_t size = 0)
{
    std::string bytes = label;
    if (bytes.size() < size) bytes.resize(size, '.');
    return new Core::MessageEncryptionWorkNotification(carrierOf(bytes), Core::SessionKeyInfoPtr(),
                                                       peer, "http://127.0.0.1:1", "127.0.0.1", 0,
                                                       1, 0);
}

// The label a post carries: its bytes up to the first '.'.
std::string labelOf(const PeerSender::Post& post)
{
    Core::MessageEncryptionWorkNotification::Ptr item = post.item;
    const Data::MessagePtr& message = item->message();
    const std::string bytes(reinterpret_cast<const char*>(message->getRawData()),
                            message->getRawDataLen());
    return bytes.substr(0, bytes.find('.'));
}

PeerSender::Post postOf(const std::string& peer, const std::string& label, std::size_t size = 0,
                        const std::string& session = "s1")
{
    PeerSender::Post post;
    post.item = itemFor(peer, label, size);
    post.session = session;
    post.token = kOurToken;
    post.fromPeer = kOurPeer;
    return post;
}

// A sender over a poster the test plays: posts whose label begins with "held" wait until
// released or ended; a label with "fail" is not taken, one with "token" is answered with
// another token than the connection's; every other post is taken at once. It notes what started,
// what the peer took and what the sender reported, and how many of one peer's posts ran at once.
class PlayedSender {
public:
    explicit PlayedSender(const PeerSender::Bounds& bounds = PeerSender::Bounds())
        : sender(
              [this](const PeerSender::Post& post, std::string& reply, Core::PeerSessions&,
                     const std::atomic<bool>& cancelled) { return play(post, reply, cancelled); },
              [this](const PeerSender::Post& post, bool posted, const std::string&) {
        note(m_reported, peerOf(post) + " " + labelOf(post) + (posted ? " posted" : " failed"));
              },
              [](const Core::PeerSessions::Address&) { return Core::PeerSession(); }, bounds)
    {
        sender.start();
    }
    /// The posts end before what they use goes.
    ~PlayedSender() { sender.stop(); }

    static std::string peerOf(const PeerSender::Post& post)
    {
        Core::MessageEncryptionWorkNotification::Ptr item = post.item;
        return item->m_peer;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    /// Waits until `line` was noted among the started posts (or the reported ones).
    bool waitStarted(const std::string& line) { return waitFor(m_started, line); }
    bool waitReported(const std::string& line) { return waitFor(m_reported, line); }
    /// Waits until the sender has nothing left.
    bool settle()
    {
        return waitUntil([&] { return !sender.busy(); });
    }
    std::vector<std::string> started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    std::vector<std::string> reported()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reported;
    }
    /// The labels of the posts the peer took, in order.
    std::vector<std::string> taken(const std::string& peer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken[peer];
    }
    int mostAtOnce()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostAtOnce;
    }

    PeerSender sender;

private:
    bool play(const PeerSender::Post& post, std::string& reply, const std::atomic<bool>& cancelled)
    {
        const std::string peer = peerOf(post);
        const std::string label = labelOf(post);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started.push_back(peer + " " + label);
            m_mostAtOnce = std::max(m_mostAtOnce, ++m_running[peer]);
            m_changed.notify_all();
        }
        bool taken = true;
        if (label.compare(0, 4, "held") == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_released && !cancelled)
                m_changed.wait_for(lock, std::chrono::milliseconds(1));
            taken = !cancelled;
        } else {
            // Long enough for another thread to start a post of the same peer if it could.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (label.find("fail") != std::string::npos) taken = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running[peer];
        if (taken) m_taken[peer].push_back(label);
        reply = label.find("token") != std::string::npos ? "2026-12-14 11:00:00" : kOurToken;
        return taken;
    }
    void note(std::vector<std::string>& lines, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(line);
        m_changed.notify_all();
    }
    bool waitFor(std::vector<std::string>& lines, const std::string& line)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, SAFETY_WAIT, [&] {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::vector<std::string> m_started, m_reported;
    std::map<std::string, std::vector<std::string>> m_taken;
    std::map<std::string, int> m_running;
    int m_mostAtOnce = 0;
};

}  // namespace

TEST(PeerSender, EachPeersPostsGoOutOneAtATimeInTheOrderHandedOver)
{
    PlayedSender played;
    const std::vector<std::string> peers{"a~x@h", "b~x@h", "c~x@h"};
    for (int i = 0; i < 20; ++i)
        for (const std::string& peer : peers)
            ASSERT_TRUE(played.sender.hand(peer, postOf(peer, "m" + std::to_string(i))));
    ASSERT_TRUE(played.settle());
    for (const std::string& peer : peers) {
        std::vector<std::string> expected;
        for (int i = 0; i < 20; ++i) expected.push_back("m" + std::to_string(i));
        EXPECT_EQ(expected, played.taken(peer)) << peer;
    }
    EXPECT_EQ(1, played.mostAtOnce());
    EXPECT_EQ(60u, played.reported().size());
}

// A peer whose post is held holds its own next posts and no one else's; ending its connection
// ends the held post at once, unreported, and drops the connection's posts waiting behind it,
// while a post of the peer's newer connection goes out.
TEST(PeerSender, AHeldPeerHoldsOnlyItsOwnPostsUntilItsConnectionEnds)
{
    PlayedSender played;
    const std::string slow = "slow~x@h", quick = "quick~x@h";
    played.sender.hand(slow, postOf(slow, "held", 0, "old"));
    ASSERT_TRUE(played.waitStarted(slow + " held"));
    played.sender.hand(slow, postOf(slow, "after", 0, "old"));
    played.sender.hand(slow, postOf(slow, "renewed", 0, "new"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) played.sender.hand(quick, postOf(quick, "q" + std::to_string(i)));
    ASSERT_TRUE(played.waitReported(quick + " q4 posted"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(played.sender.busy(slow));
    EXPECT_TRUE(played.taken(slow).empty());

    const auto ending = std::chrono::steady_clock::now();
    played.sender.end(slow, "old");
    ASSERT_TRUE(played.waitReported(slow + " renewed posted"));
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1));
    ASSERT_TRUE(played.settle());
    EXPECT_EQ(std::vector<std::string>{"renewed"}, played.taken(slow));
    for (const std::string& line : played.reported())
        EXPECT_EQ(std::string::npos, line.find(slow + " held")) << line;
    EXPECT_EQ((std::vector<std::string>{slow + " held", slow + " renewed"}), [&] {
        std::vector<std::string> own;
        for (const std::string& line : played.started())
            if (line.compare(0, slow.size(), slow) == 0) own.push_back(line);
        return own;
    }());
}

// The threads are bounded: peers that all hold their posts take one thread each, and while
// fewer of them than there are threads hold theirs, another peer's posts go out at once.
TEST(PeerSender, PeersHoldingFewerThreadsThanThereAreLeaveTheOthersServed)
{
    PeerSender::Bounds bounds;
    bounds.threads = 4;
    PlayedSender played(bounds);
    for (int i = 0; i < 3; ++i) {
        const std::string peer = "slow" + std::to_string(i);
        played.sender.hand(peer, postOf(peer, "held"));
        ASSERT_TRUE(played.waitStarted(peer + " held"));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        played.sender.hand("quick", postOf("quick", "q" + std::to_string(i)));
    ASSERT_TRUE(played.waitReported("quick q4 posted"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // A fourth held peer takes the last thread: the next peer waits for one to come free.
    played.sender.hand("slow3", postOf("slow3", "held"));
    ASSERT_TRUE(played.waitStarted("slow3 held"));
    played.sender.hand("late", postOf("late", "l0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(played.taken("late").empty());
    played.sender.end("slow0", "s1");
    ASSERT_TRUE(played.waitReported("late l0 posted"));
}

// What waits is bounded per peer and over all peers: the oldest waiting posts give way, the
// peer's own for its bound and those of the peer holding the most for the bound of all, each
// logged; a post that finds nothing waiting is taken whatever its size. Every peer's first post
// is held, so that what follows waits.
TEST(PeerSender, WhatWaitsIsBoundedAndTheOldestGivesWay)
{
    struct Step {
        const char* peer;
        const char* label;
        std::size_t size;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::map<std::string, std::vector<std::string>> taken;
        std::vector<std::string> dropped;
    } cases[] = {
        {"within both bounds",
         {{"a", "a1", 40}, {"a", "a2", 40}, {"b", "b1", 60}},
         {{"a", {"held", "a1", "a2"}}, {"b", {"held", "b1"}}},
         {}},
        {"the peer's bound",
         {{"a", "a1", 40}, {"a", "a2", 40}, {"a", "a3", 40}},
         {{"a", {"held", "a2", "a3"}}},
         {"a (40 bytes): the peer's queue holds its most"}},
        {"a post larger than the peer's bound with nothing before it",
         {{"a", "a1", 150}, {"a", "a2", 10}, {"b", "b1", 140}},
         {{"a", {"held", "a2"}}, {"b", {"held", "b1"}}},
         {"a (150 bytes): the peer's queue holds its most"}},
        {"the bound of all: the peer holding the most gives way",
         {{"a", "a1", 95}, {"b", "b1", 40}, {"c", "c1", 10}, {"c", "c2", 30}},
         {{"a", {"held"}}, {"b", {"held", "b1"}}, {"c", {"held", "c1", "c2"}}},
         {"a (95 bytes): the queues of all peers hold their most"}},
        {"the bound of all: the one posting holds the most",
         {{"a", "a1", 60}, {"b", "b1", 55}, {"a", "a2", 40}},
         {{"a", {"held", "a2"}}, {"b", {"held", "b1"}}},
         {"a (60 bytes): the queues of all peers hold their most"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PeerSender::Bounds bounds;
        bounds.threads = 4;
        bounds.peerBytes = 100;
        bounds.totalBytes = 150;
        PlayedSender played(bounds);
        CapturedLog log("Network");
        for (const char* peer : {"a", "b", "c"}) {
            played.sender.hand(peer, postOf(peer, "held"));
            ASSERT_TRUE(played.waitStarted(std::string(peer) + " held"));
        }
        for (const Step& step : c.steps)
            played.sender.hand(step.peer, postOf(step.peer, step.label, step.size));
        EXPECT_LE(played.sender.waitingBytes(), bounds.totalBytes);
        played.release();
        ASSERT_TRUE(played.settle());
        for (const char* peer : {"a", "b", "c"}) {
            auto expected = c.taken.find(peer);
            EXPECT_EQ(expected == c.taken.end() ? std::vector<std::string>{"held"}
                                                : expected->second,
                      played.taken(peer))
                << peer;
        }
        EXPECT_EQ(c.dropped.size(), countLogged(log, "Dropping the oldest message waiting for "));
        for (const std::string& line : c.dropped)
            EXPECT_TRUE(logged(log, "Dropping the oldest message waiting for " + line)) << line;
    }
}

// A failed post ends its connection: its posts waiting and those handed over after it are
// dropped, logged, while the peer's newer connection's go on. The throttle's timer drain's
// posts are not checked against the token.
TEST(PeerSender, AFailedPostDropsTheRestOfItsConnection)
{
    const struct {
        const char* what;
        const char* first;
        bool checked;
        std::vector<std::string> taken;
    } cases[] = {
        {"not taken", "held-fail", true, {"n1", "n2"}},
        {"answered with another token", "held-token", true, {"held-token", "n1", "n2"}},
        {"unchecked, another token", "held-token", false, {"held-token", "o1", "n1", "o2", "n2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayedSender played;
        CapturedLog log("Network");
        PeerSender::Post first = postOf("a", c.first, 0, "old");
        first.checked = c.checked;
        played.sender.hand("a", first);
        ASSERT_TRUE(played.waitStarted(std::string("a ") + c.first));
        played.sender.hand("a", postOf("a", "o1", 0, "old"));
        played.sender.hand("a", postOf("a", "n1", 0, "new"));
        played.release();
        ASSERT_TRUE(played.waitReported("a n1 posted"));
        played.sender.hand("a", postOf("a", "o2", 0, "old"));
        played.sender.hand("a", postOf("a", "n2", 0, "new"));
        ASSERT_TRUE(played.settle());
        EXPECT_EQ(c.taken, played.taken("a"));
        // o2, handed over after the failure; o1 went with it.
        EXPECT_EQ(c.checked ? 1u : 0u,
                  countLogged(log, "Dropping a message for a: its connection failed"));
    }
}

// A stop ends the posts under way at once, unreported, and drops those waiting.
TEST(PeerSender, AStopEndsThePostsUnderWayAtOnce)
{
    PlayedSender played;
    played.sender.hand("a", postOf("a", "held"));
    played.sender.hand("b", postOf("b", "held"));
    played.sender.hand("a", postOf("a", "next"));
    ASSERT_TRUE(played.waitStarted("a held"));
    ASSERT_TRUE(played.waitStarted("b held"));
    const auto start = std::chrono::steady_clock::now();
    played.sender.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(played.reported().empty());
    EXPECT_EQ(2u, played.started().size());
    EXPECT_FALSE(played.sender.hand("a", postOf("a", "late")));
}

TEST(PeerSender, TheVerdictOnAPostsEnd)
{
    typedef PeerSender::Verdict V;
    const struct {
        bool posted, checked, sameConnection, sameToken;
        V verdict;
    } cases[] = {
        {true, true, true, true, V::Counted},
        {true, false, true, false, V::CountedOnTotal},  // the timer drain's: no token compared
        {true, true, false, true, V::CountedOnTotal},   // the connection gave way meanwhile
        {true, true, true, false, V::EndsConnection},   // the peer started again
        {false, true, true, true, V::EndsConnection},
        {false, false, true, false, V::EndsConnection},
        {false, true, false, false, V::Ignored},  // not the connection now held
        {true, true, false, false, V::Ignored},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.verdict,
                  PeerSender::verdict(c.posted, c.checked, c.sameConnection, c.sameToken))
            << c.posted << c.checked << c.sameConnection << c.sameToken;
}

// A group peer whose server takes each post and then answers its status line and one header
// byte every half second, as long as it is waited for (each attempt ends at its deadline):
// while its first message is held, another peer's messages come and go within a second each,
// both ways, on the connection a handshake made. Its post fails after three attempts and ends
// its own connection alone, and its messages waiting behind go with it.
TEST(MessagePosts, ATricklingPeerHoldsBackOnlyItsOwnMessages)
{
    HandshakeRig rig;
    rig.running.environment->timeoutMs = 2000;
    FakePeer fake(kHandshakeSouth);
    PlayedPeer south(fake, rig.road);
    handshakeExchangeKeys(rig, south, HandshakeStart::PeerConnects);
    handshakeVerifyBothWays(south);

    const char* const westID = "west~home@127.0.0.1";
    rig.running.addGroupPeer(westID);
    FakePeer west(westID);
    rig.running.connect(west);
    SlowPeer::Options options;
    options.interval = std::chrono::milliseconds(500);
    SlowPeer slow(options);
    CapturedLog log("Network");
    for (int i = 0; i < 3; ++i)
        rig.running.service.onSendEncryptedMessage(carrierOf("to west " + std::to_string(i)),
                                                   Core::SessionKeyInfoPtr(), westID, slow.url(),
                                                   "127.0.0.1", 0, slow.port(), i == 2 ? 1 : 0);
    ASSERT_TRUE(slow.waitFor("message", 1));
    const auto held = std::chrono::steady_clock::now();

    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        handshakeMessagesFlow(rig, south, "mail " + std::to_string(i));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - held, std::chrono::seconds(2));
    EXPECT_EQ(1u, slow.count("message"));

    const std::string ended = "PEER_NETWORK_DISCONNECT west~home@127.0.0.1";
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::string> raised = rig.running.raised();
        return std::find(raised.begin(), raised.end(), ended) != raised.end();
    }));
    rig.running.settleSends();
    EXPECT_EQ(1u, [&] {
        const std::vector<std::string> raised = rig.running.raised();
        return std::count_if(raised.begin(), raised.end(), [](const std::string& event) {
            return event.compare(0, 23, "PEER_NETWORK_DISCONNECT") == 0;
        });
    }());
    EXPECT_EQ(std::vector<std::string>{kHandshakeSouth}, rig.running.connected());
    // The three attempts of the first message, at their deadlines; the others never went.
    EXPECT_EQ(3u, slow.count("message"));
    EXPECT_EQ(3u, countLogged(log, " Attempt: "));
    EXPECT_LT(std::chrono::steady_clock::now() - held, std::chrono::seconds(12));
    handshakeMessagesFlow(rig, south, "after");
}

// Each peer's messages reach it in the order they were handed over, whichever channel they
// took, while another peer's go out beside them and some answers are slow.
TEST(MessagePosts, EachPeersMessagesKeepTheirOrder)
{
    RunningService running;
    FakePeer south(kHandshakeSouth, false, "2026-12-14 09:00:00", true);
    FakePeer east(kHandshakeEast);
    running.connect(south);
    running.connect(east);
    FakePeer::Reply slowAnswer;
    slowAnswer.delayMs = 100;
    south.plan({slowAnswer, FakePeer::Reply(), slowAnswer});
    for (int i = 0; i < 10; ++i) {
        for (FakePeer* peer : {&south, &east})
            running.service.onSendEncryptedMessage(
                carrierOf(peer->id + " " + std::to_string(i)), Core::SessionKeyInfoPtr(), peer->id,
                peer->url(), "127.0.0.1", 0, peer->port(), i % 3 == 1 ? 1 : 0);
    }
    running.settleSends();
    for (FakePeer* peer : {&south, &east}) {
        const std::vector<FakePeer::Request> requests = peer->requests();
        ASSERT_EQ(10u, requests.size()) << peer->id;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(peer->id + " " + std::to_string(i), requests[i].body) << peer->id;
    }
    EXPECT_EQ((std::vector<std::string>{kHandshakeEast, kHandshakeSouth}), running.connected());
}

// A post that fails, or whose answer shows that the peer started again, ends the connection it
// was made on; when the peer's connection was replaced meanwhile by a newer one, it leaves
// that one alone.
TEST(MessagePosts, AFailedPostOnAReplacedConnectionLeavesTheNewOneAlone)
{
    const struct {
        const char* what;
        FakePeer::Reply reply;
        bool replaced;
    } cases[] = {
        {"refused, same connection", {404, "gone", 300}, false},
        {"refused, replaced", {404, "gone", 300}, true},
        {"started again, same connection",
         {200, Util::HTTP::getXMLResult("p2p", true, "2026-12-14 11:00:00"), 300},
         false},
        {"started again, replaced",
         {200, Util::HTTP::getXMLResult("p2p", true, "2026-12-14 11:00:00"), 300},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService running;
        FakePeer south(kHandshakeSouth);
        running.connect(south, true, "HAID-1");
        south.plan({c.reply});
        running.service.onSendEncryptedMessage(carrierOf("m"), Core::SessionKeyInfoPtr(), south.id,
                                               south.url(), "127.0.0.1", 0, south.port(), 0);
        ASSERT_TRUE(south.waitRequests(1));
        if (c.replaced) running.connect(south, true, "HAID-2");
        running.settleSends();
        if (c.replaced) {
            EXPECT_EQ(std::vector<std::string>{kHandshakeSouth}, running.connected());
            std::string session;
            running.service.runOnNetworkThread([&] {
                session = running.service.connections().at(kHandshakeSouth).getSessionID();
            });
            EXPECT_EQ("HAID-2", session);
            running.settle();
            EXPECT_TRUE(running.raised().empty());
        } else {
            EXPECT_TRUE(running.connected().empty());
            ASSERT_TRUE(running.waitRaised(1));
            EXPECT_EQ(std::vector<std::string>{"PEER_NETWORK_DISCONNECT south~home@127.0.0.1"},
                      running.raised());
        }
    }
}

// A shutdown or a log-out ends a message post under way at once, however long its attempts
// could last.
TEST(MessagePosts, AShutdownOrLogOutEndsASlowPostAtOnce)
{
    for (const bool logOut : {false, true}) {
        SCOPED_TRACE(logOut ? "log-out" : "shutdown");
        std::unique_ptr<RunningService> running(new RunningService);
        running->environment->timeoutMs = 60000;
        SlowPeer slow;
        FakePeer east(kHandshakeEast);
        running->connect(east);
        running->service.onSendEncryptedMessage(carrierOf("held"), Core::SessionKeyInfoPtr(),
                                                east.id, slow.url(), "127.0.0.1", 0, slow.port(),
                                                0);
        ASSERT_TRUE(slow.waitFor("message", 1));
        ASSERT_TRUE(running->service.sender().busy(east.id));
        const auto start = std::chrono::steady_clock::now();
        if (logOut) {
            running->service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGOUT_EVENT"));
            running->settle();
            ASSERT_TRUE(waitUntil([&] { return !running->service.sender().busy(); }));
        } else {
            running.reset();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(1u, slow.count("message"));
    }
}
