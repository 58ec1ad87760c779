// The lookup service's routing of outgoing peer messages and its active peer cache, driven
// through the running network service with posted ticks: a played directory on 127.0.0.1 (the
// peers' directory server, and this computer's own) reads what the service sends and answers
// from the address it was asked at; the other computer is a web server that opens what reaches
// it.

#include "CoreLookupProtocol.h"
#include "CoreLookupService.h"
#include "DirectoryLookupProtocol.h"
#include "LookupOpcode.h"
#include "NetworkTestSupport.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "support/ScopedEnv.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using Core::CoreLookupService;

namespace {

// 2026-12-14 12:00:00 UTC, the clock's start.
const Poco::Timestamp::TimeVal kRoutingClockStart = 1797249600LL * 1000000;

// The lookup service's facts: a profile logged in with networking on, no directory token (so
// no update leaves on its own), an ephemeral UDP port, a clock the test sets, and the owner's
// blocks.
class RoutingFacts : public Core::LookupEnvironment {
public:
    Poco::Timestamp now() const override { return Poco::Timestamp(clock.load()); }
    int udpPort() const override { return 0; }
    int httpPort() const override { return 10001; }
    bool isHTTPS() const override { return false; }
    bool relayEnable() const override { return false; }
    Poco::Net::SocketAddress relayAddress() const override { return {}; }
    bool networkEnable() const override { return true; }
    bool isProfileLoggedIn() const override { return true; }
    std::string getConfigValue(const std::string&, const std::string&,
                               const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    std::string getCachedPrivateIP() const override { return "127.0.0.1"; }
    void updateCachedPrivateIP() override {}
    void updateCachedPublicIP(const std::string&) override {}
    bool isIPBlocked(const Poco::Net::IPAddress& address) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blockedIPs.count(address.toString()) != 0;
    }
    bool isPeerBlocked(const Data::PeerID& peer) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blockedPeers.count(peer.toString()) != 0;
    }
    bool getPeerOnline(const Data::PeerID&) const override { return false; }
    bool hasGroupOfSeveralPeers() const override { return false; }
    bool adaptiveHeartbeatSetting() const override { return false; }
    void requestApplicationShutdown() override {}

    void blockIP(const std::string& address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blockedIPs.insert(address);
    }
    void blockPeer(const std::string& peer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blockedPeers.insert(Data::PeerID(peer).toString());
    }

    std::atomic<Poco::Timestamp::TimeVal> clock{kRoutingClockStart};

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_blockedIPs;
    std::set<std::string> m_blockedPeers;
};

// The played directory: one UDP socket on 127.0.0.1.
class RoutingDirectory {
public:
    RoutingDirectory() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0), false) {}

    std::string hostAndPort() const
    {
        return "127.0.0.1:" + std::to_string(m_socket.address().port());
    }
    /// The datagrams that have arrived, oldest first (those sent before the call are all
    /// there: loopback delivers at once).
    std::vector<Data::RawDataPtr> drain()
    {
        std::vector<Data::RawDataPtr> packets;
        while (m_socket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) {
            std::vector<unsigned char> buffer(2048);
            Poco::Net::SocketAddress from;
            const int n =
                m_socket.receiveFrom(buffer.data(), static_cast<int>(buffer.size()), from);
            m_from = from;
            packets.emplace_back(
                new Data::RawData(buffer.data(), static_cast<Poco::UInt64>(n), true));
        }
        return packets;
    }
    /// The opcodes of the datagrams that have arrived.
    std::vector<int> opcodes()
    {
        std::vector<int> codes;
        for (const Data::RawDataPtr& packet : drain()) codes.push_back(packet->getRawData()[4]);
        return codes;
    }
    /// Sends `packet` to where the last datagram came from.
    void answer(const Data::RawDataPtr& packet)
    {
        m_socket.sendTo(packet->getRawData(), static_cast<int>(packet->getTotalBytes()), m_from);
    }
    void answerTo(const Data::RawDataPtr& packet, const Poco::Net::SocketAddress& to)
    {
        m_socket.sendTo(packet->getRawData(), static_cast<int>(packet->getTotalBytes()), to);
    }

private:
    Poco::Net::DatagramSocket m_socket;
    Poco::Net::SocketAddress m_from;
};

// The network service with its lookup service, on the process's dispatcher, logged in as
// "north~home" of the played directory, beside recording stand-ins of the event notifier, the
// sync proxy and a local service.
class RoutingNode {
public:
    RoutingNode()
        : environment(std::make_shared<FakeEnvironment>()),
          profile(std::make_shared<TableProfile>()),
          facts(std::make_shared<RoutingFacts>()),
          service(profile, environment)
    {
        profile->groups[kGroupID] = sharedGroup();
        profile->profile = "north";
        for (RecordingService* s : {&events, &syncProxy, &local}) s->attach(Orvane::Dispatcher());
        lookup().setEnvironment(facts);
        service.startup(Orvane::Dispatcher());
        Data::MessagePtr login = eventMessage("BOOT_PROFILE_LOGIN_EVENT", own());
        lookup().onMessage(nullptr, login);
        sync();
        service.runOnNetworkThread([] {});
    }
    ~RoutingNode()
    {
        service.shutdown();
        for (RecordingService* s : {&events, &syncProxy, &local}) s->detach(Orvane::Dispatcher());
    }
    RoutingNode(const RoutingNode&) = delete;
    RoutingNode& operator=(const RoutingNode&) = delete;

    CoreLookupService& lookup() { return service.lookupService(); }
    std::string own() const { return "north~home@" + directory.hostAndPort(); }
    std::string peer(const std::string& user) const { return user + "@" + directory.hostAndPort(); }
    Poco::Net::SocketAddress lookupAddress()
    {
        return Poco::Net::SocketAddress("127.0.0.1", lookup().boundPort());
    }

    /// Returns once the lookup thread has handled everything queued before.
    void sync()
    {
        lookup().runOnLookupThread([] {});
    }

    /// Hands the lookup service a message and waits until it is handled.
    void handle(Data::MessagePtr message)
    {
        lookup().onMessage(nullptr, message);
        sync();
    }
    /// A peer message for `to` from the local service, as the network service hands it on;
    /// with row "Network" field "Channel" when `channel` is not negative.
    Data::MessagePtr send(const std::string& to, int channel = -1,
                          const std::string& operation = "NOTE")
    {
        Data::MessagePtr inner(new Data::Message("PeerTestService", "PeerTestService", operation));
        inner->setToPeerID(Data::PeerID(to));
        inner->setFromPeerID(Data::PeerID(own()));
        Data::MessagePtr wrapper =
            Util::MessageUtil::prepareNetworkMessage(inner, Data::AuthKey::AUTH_ROLE_ANONYMOUS, "");
        if (channel >= 0) (*wrapper)["Network"]["Channel"] = channel;
        handle(wrapper);
        return wrapper;
    }
    /// One tick of the one-second timer.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            Data::MessagePtr timer = systemMessage("TIMER");
            timer->setToService("lookupservice");
            timer->getVariantTable().addRow("TimerService");
            (*timer)["TimerService"]["Tag"] = std::string("CLS1SEC");
            lookup().onMessage(nullptr, timer);
        }
        sync();
    }
    /// Waits until the datagram the directory sent has been read and handled.
    void settleReply()
    {
        // Each queued item gives the thread a turn that reads one datagram.
        for (int i = 0; i < 3; ++i) sync();
    }

    /// The cache as "peer STATE" texts, in map order.
    std::vector<std::string> cache()
    {
        std::vector<std::string> entries;
        lookup().runOnLookupThread([&] {
            for (const auto& entry : lookup().activeCache()) {
                const char* state = entry.second.m_state == CoreLookupService::CACHE_CONNECTED
                                        ? "CONNECTED"
                                    : entry.second.m_state == CoreLookupService::CACHE_CONNECTING
                                        ? "CONNECTING"
                                        : "UNKNOWN";
                entries.push_back(entry.first.toString() + " " + state);
            }
        });
        return entries;
    }
    /// The pending messages' operations and targets ("NOTE south~home@...").
    std::vector<std::string> pending()
    {
        std::vector<std::string> messages;
        lookup().runOnLookupThread([&] {
            for (const Data::MessagePtr& message : lookup().pendingMessages())
                messages.push_back(
                    Core::PeerCrypto::rowText(*message, "BootAuthentication", "OPERATION") + " " +
                    message->getToPeerID().toString());
        });
        return messages;
    }
    /// The ticks each pending message has waited, in the same order.
    std::vector<Poco::UInt32> ages()
    {
        std::vector<Poco::UInt32> waited;
        lookup().runOnLookupThread([&] { waited = lookup().pendingAges(); });
        return waited;
    }
    /// The events raised so far, "NAME peer".
    std::vector<std::string> raised() const
    {
        std::vector<std::string> names;
        for (const RecordingService::Received& r : events.received())
            if (r.message->getOperation() == "SIGNALEVENT")
                names.push_back(
                    Core::PeerCrypto::rowText(*r.message, "EventNotifierService", "EventName") +
                    " " + Core::PeerCrypto::rowText(*r.message, "Network", "PeerID"));
        return names;
    }
    /// A connection event of the network service for `peer`.
    static Data::MessagePtr connectionEvent(const std::string& name, const std::string& peer,
                                            const std::string& url = "", int port = 0)
    {
        Data::MessagePtr event = Util::MessageUtil::createNewEventMessage(name);
        Data::VariantRow& row = (*event)["Network"];
        row["PeerID"] = peer;
        row["URL"] = url;
        row["HOST"] = std::string("127.0.0.1");
        row["SSL"] = 0;
        row["PORT"] = port;
        return event;
    }

    RoutingDirectory directory;
    std::shared_ptr<FakeEnvironment> environment;
    std::shared_ptr<TableProfile> profile;
    std::shared_ptr<RoutingFacts> facts;
    RecordingService events{"EventNotifierService"};
    RecordingService syncProxy{"SyncProxyService"};
    RecordingService local{"PeerTestService"};
    Core::CoreNetworkService service;
};

// The connection record of the network service to `peer` (verified both ways), whose key the
// peer's web server shares; put into the table.
void routingConnect(RoutingNode& node, FakePeer& peer)
{
    Core::ConnectionInfo ours(&node.service.authManager(), true, kOurPeer, peer.token, peer.url(),
                              "127.0.0.1", peer.https() ? 1 : 0, peer.port(), "HAID-routing");
    peer.record.reset(new Core::ConnectionInfo(&peer.auth, false, peer.id, kOurToken,
                                               "http://127.0.0.1:1", "127.0.0.1", 0, 1,
                                               "HAID-routing"));
    Data::MessagePtr offer, answer;
    ASSERT_TRUE(ours.generateInitatedDHHandshake(offer));
    ASSERT_TRUE(peer.record->generateResponseDHHandshake(offer, answer, kOurPeer));
    ASSERT_TRUE(ours.generateSharedSecret(answer, peer.id));
    ours.setVerifiedSelf();
    ours.setVerifiedRemote();
    node.service.runOnNetworkThread([&] {
        node.service.connections().erase(peer.id);
        node.service.connections().emplace(peer.id, ours);
    });
}

Core::SessionKeyInfoPtr routingKey(RoutingNode& node, const std::string& peer)
{
    Core::SessionKeyInfoPtr key;
    node.service.runOnNetworkThread(
        [&] { key = node.service.connections().at(peer).getSessionKeyInfo(); });
    return key;
}

// `peer` leaves the node's active cache (its messages wait on) and then connects on its own:
// the cache entry is made from the connection's address.
void forgetThenConnectOnItsOwn(RoutingNode& node, FakePeer& peer)
{
    Data::MessagePtr forget = systemMessage("PEER_DISCONNECT");
    (*forget)["Network"]["PeerID"] = peer.id;
    node.handle(forget);
    node.service.runOnNetworkThread([] {});
    routingConnect(node, peer);
    node.lookup().onConnectionStateMessage(
        true,
        RoutingNode::connectionEvent("PEER_NETWORK_CONNECT", peer.id, peer.url(), peer.port()),
        routingKey(node, peer.id));
    node.sync();
}

// The PeerIDs a LKUP_FWDPING or LKUP_LOOKUPMANY names.
std::vector<std::string> routingNames(const Data::RawDataPtr& packet)
{
    std::vector<std::string> names;
    if (packet->getRawData()[4] == Core::LKUP_FWDPING) {
        Data::PeerID target, sender;
        Poco::Net::SocketAddress address;
        if (Core::DirectoryLookupProtocol::readFwdPing(packet, target, sender, address))
            names = {target.toString(), sender.toString()};
    } else if (packet->getRawData()[4] == Core::LKUP_LOOKUPMANY) {
        std::vector<Data::PeerID> peers;
        if (Core::DirectoryLookupProtocol::readLookupMany(packet, peers))
            for (const Data::PeerID& peer : peers) names.push_back(peer.toString());
    }
    return names;
}

}  // namespace

TEST(LookupRouting, ASendToAnUnknownPeerPingsOnceAndWaitsWithEveryLaterOne)
{
    RoutingNode node;
    CapturedLog log("Lookup");
    node.directory.drain();
    const std::string south = node.peer("south~home");

    node.send(south);
    const std::vector<Data::RawDataPtr> first = node.directory.drain();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(Core::LKUP_FWDPING, first[0]->getRawData()[4]);
    EXPECT_EQ((std::vector<std::string>{south, node.own()}), routingNames(first[0]));
    EXPECT_EQ(std::vector<std::string>{south + " UNKNOWN"}, node.cache());
    EXPECT_TRUE(logged(log, "Peer " + south + " not in active cache. Queueing send..."));

    node.send(south, 1, "SECOND");
    EXPECT_TRUE(node.directory.drain().empty());
    EXPECT_EQ(std::vector<std::string>{south + " UNKNOWN"}, node.cache());
    EXPECT_EQ((std::vector<std::string>{"NOTE " + south, "SECOND " + south}), node.pending());
    EXPECT_TRUE(
        logged(log, "Peer " + south + " not connected, but in active cache. Queueing send..."));
}

TEST(LookupRouting, RefusedSendsAreDroppedWithTheirReason)
{
    RoutingNode node;
    node.facts->blockPeer(node.peer("blocked~home"));
    struct Case {
        const char* name;
        std::string to;
        bool internal;
        const char* logged;
    };
    const Case cases[] = {
        {"a web key", node.peer("south~home"), false,
         "CoreLookupService: Bad Authentication for handleSend"},
        {"a malformed PeerID", "nobody", true, "Bad PeerID, rejecting and dropping message"},
        {"the own PeerID", node.own(), true,
         "Ignoring Network Send to our PeerID from PeerTestService"},
        {"a blocked peer", node.peer("blocked~home"), true,
         "Ignoring Network Send to Blocked Peer: blocked~home@"},
    };
    node.directory.drain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log("Lookup");
        Data::MessagePtr inner(new Data::Message("PeerTestService", "PeerTestService", "NOTE"));
        inner->setToPeerID(Data::PeerID(c.to));
        Data::MessagePtr wrapper =
            Util::MessageUtil::prepareNetworkMessage(inner, Data::AuthKey::AUTH_ROLE_ANONYMOUS, "");
        if (!c.internal)
            wrapper->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                              Data::AuthKey::AUTH_ROLE_OWNER,
                                              Data::AuthKey::AUTH_LOCATION_LOCAL));
        node.handle(wrapper);
        EXPECT_TRUE(logged(log, c.logged));
        EXPECT_TRUE(node.cache().empty());
        EXPECT_TRUE(node.pending().empty());
        EXPECT_TRUE(node.directory.drain().empty());
    }

    // With networking off, nothing is queued either.
    Data::MessagePtr disable = eventMessage("BOOT_NETWORK_DISABLE_EVENT");
    node.handle(disable);
    CapturedLog log("Lookup");
    node.send(node.peer("south~home"));
    EXPECT_TRUE(logged(log, "Ignoring Network Send because network is disabled"));
    EXPECT_TRUE(node.cache().empty());
    EXPECT_TRUE(node.pending().empty());
}

TEST(LookupRouting, AForwardPingAnswerConnectsToTheAddressItsNetworkGives)
{
    struct Case {
        const char* name;
        const char* publicIP;  // the peer's public address
        Poco::UInt8 relay;
        Poco::UInt8 https;
        bool blocked;     // the peer's public IP is blocked
        std::string url;  // "" for no connection; "DOMAIN" stands for the peer's domain
        int ssl;          // the entry's HTTPS flag and port
        unsigned int port;
    };
    const Case cases[] = {
        {"behind the same public address", "127.0.0.1", 0, 0, false, "http://127.0.0.1:4711", 0,
         4711},
        {"behind the same public address, HTTPS", "127.0.0.1", 0, 1, false,
         "https://127.0.0.1:4711", 1, 4711},
        {"elsewhere, through the relay", "10.9.8.7", 1, 1, false, "http://south~home.DOMAIN", 0,
         80},
        {"elsewhere, directly", "10.9.8.7", 0, 0, false, "http://south~home.DOMAIN:4711", 0, 4711},
        {"elsewhere, blocked", "10.9.8.7", 0, 0, true, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingNode node;
        if (c.blocked) node.facts->blockIP(c.publicIP);
        CapturedLog log("Lookup");
        // This computer's own public address, from its directory.
        node.directory.answerTo(Core::DirectoryLookupProtocol::createUpdateResp(
                                    1, Poco::Net::SocketAddress("127.0.0.1", 5000)),
                                node.lookupAddress());
        node.settleReply();
        const std::string south = node.peer("south~home");
        node.send(south);
        ASSERT_EQ(1u, node.directory.drain().size());
        node.directory.answer(Core::DirectoryLookupProtocol::createFwdPingResp(
            1, Data::PeerID(south), Poco::Net::SocketAddress(c.publicIP, 6000),
            Poco::Net::SocketAddress("127.0.0.1", 6001), c.relay, Poco::Net::SocketAddress(),
            c.https, 4711));
        node.settleReply();
        if (c.url.empty()) {
            EXPECT_TRUE(logged(log, std::string("doPing recvd with blocked IPAddress. Ignoring: ") +
                                        c.publicIP));
            EXPECT_EQ(std::vector<std::string>{south + " UNKNOWN"}, node.cache());
        } else {
            std::string url = c.url;
            const std::string::size_type domain = url.find("DOMAIN");
            if (domain != std::string::npos) url.replace(domain, 6, node.directory.hostAndPort());
            EXPECT_TRUE(logged(log, "Adding Peer to Cache. Peer " + south +
                                        " set to Connecting State. URL is " + url));
            EXPECT_EQ(std::vector<std::string>{south + " CONNECTING"}, node.cache());
            int ssl = -1;
            unsigned int port = 0;
            node.lookup().runOnLookupThread([&] {
                const Core::LookupPeerInfo& entry =
                    node.lookup().activeCache().at(Data::PeerID(south));
                ssl = entry.m_ssl;
                port = entry.m_port;
            });
            EXPECT_EQ(c.ssl, ssl);
            EXPECT_EQ(c.port, port);
        }
        // The message still waits for its connection.
        EXPECT_EQ(std::vector<std::string>{"NOTE " + south}, node.pending());
    }
}

TEST(LookupRouting, AnOfflineAnswerForgetsThePeerDisconnectsDropsItsMessagesThenTells)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    const std::string west = node.peer("west~home");
    FakePeer southPeer(south);
    routingConnect(node, southPeer);
    node.send(south);
    node.send(west);
    node.send(south, 0, "AGAIN");
    node.directory.drain();
    std::vector<std::string> order;
    CapturedLog log("Lookup", [&](const Poco::Message& line) {
        if (line.getText().find("not online") != std::string::npos)
            order.push_back("offline answer");
        else if (line.getText().find("RemovePeerMessages") != std::string::npos)
            order.push_back("dropped " + line.getText());
    });
    node.directory.answer(Core::DirectoryLookupProtocol::createFwdPingResp(
        0, Data::PeerID(south), Poco::Net::SocketAddress(), Poco::Net::SocketAddress(), 0,
        Poco::Net::SocketAddress(), 0, 0));
    node.settleReply();

    EXPECT_EQ((std::vector<std::string>{
                  "offline answer",
                  "dropped RemovePeerMessages: Dropping message from [PeerTestService] to [" +
                      south + "]",
                  "dropped RemovePeerMessages: Dropping message from [PeerTestService] to [" +
                      south + "]"}),
              order);
    EXPECT_EQ(std::vector<std::string>{west + " UNKNOWN"}, node.cache());
    EXPECT_EQ(std::vector<std::string>{"NOTE " + west}, node.pending());
    // The network service was told to disconnect: it tells the peer and forgets the record.
    ASSERT_TRUE(southPeer.waitRequests(1));
    EXPECT_EQ("disconnect", southPeer.requests()[0].cookie("messagetype"));
    const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
    std::vector<std::string> raised;
    while (std::chrono::steady_clock::now() < end) {
        raised = node.raised();
        if (std::find(raised.begin(), raised.end(), "PEER_LOOKUP_OFFLINE " + south) != raised.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(raised.end(),
              std::find(raised.begin(), raised.end(), "PEER_LOOKUP_OFFLINE " + south));
}

TEST(LookupRouting, AWaitingMessageLooksAgainEveryThirtyTicksAndExpiresAtTheNinetySecond)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    node.send(south);
    EXPECT_EQ(1u, node.directory.drain().size());
    CapturedLog log("Lookup");

    // Its peer still has its entry: nothing new is sent.
    node.tick(30);
    EXPECT_TRUE(node.directory.drain().empty());
    EXPECT_TRUE(logged(log, "Still in Active Cache: Nothing happening, Waiting: " + south));

    // Its peer has left the cache: the next of ticks 30, 60, 90 looks for it again.
    node.handle([&] {
        Data::MessagePtr request = systemMessage("PEER_DISCONNECT");
        (*request)["Network"]["PeerID"] = south;
        return request;
    }());
    EXPECT_TRUE(node.cache().empty());
    node.tick(29);
    EXPECT_TRUE(node.directory.drain().empty());
    node.tick();
    const std::vector<Data::RawDataPtr> again = node.directory.drain();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ((std::vector<std::string>{south, node.own()}), routingNames(again[0]));
    EXPECT_TRUE(
        logged(log, "Message has no peers in Active Cache, doing FWDPING from process Timer "));
    EXPECT_EQ(std::vector<std::string>{south + " UNKNOWN"}, node.cache());

    // Tick 91 still keeps it; tick 92 drops it and its peer's entry.
    node.tick(31);
    EXPECT_EQ(std::vector<std::string>{"NOTE " + south}, node.pending());
    EXPECT_FALSE(logged(log, "Dropping expired message"));
    node.tick();
    EXPECT_TRUE(node.pending().empty());
    EXPECT_TRUE(node.cache().empty());
    EXPECT_TRUE(logged(log, "Dropping expired message from [PeerTestService] to [" + south + "]"));
    EXPECT_TRUE(logged(log, "Still in Active Cache: Nothing happening, removing: " + south));
}

// A sender may post one message object more than once (a resend pass posts what it made
// before). A posting after an earlier one expired waits afresh, and leaves when its peer
// connects.
TEST(LookupRouting, AMessagePostedAgainAfterItExpiredWaitsAfreshAndLeavesWhenItsPeerConnects)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    const Data::MessagePtr note = node.send(south);
    node.tick(92);
    ASSERT_TRUE(node.pending().empty());
    node.directory.drain();

    node.handle(note);
    EXPECT_EQ(1u, node.directory.drain().size());  // its peer is looked for again
    node.tick(90);
    EXPECT_EQ(std::vector<std::string>{"NOTE " + south}, node.pending());
    EXPECT_EQ(std::vector<Poco::UInt32>{90}, node.ages());
    EXPECT_EQ(0u, note->getCount());  // the waiting left the message as its sender made it

    // South leaves the cache and connects on its own (its entry made from the connection).
    FakePeer southPeer(south);
    forgetThenConnectOnItsOwn(node, southPeer);
    EXPECT_TRUE(node.pending().empty());
    ASSERT_TRUE(southPeer.waitRequests(1));
    Data::MessagePtr inner = southPeer.open(southPeer.requests()[0].body);
    ASSERT_TRUE(inner);
    EXPECT_EQ("NOTE", inner->getOperation());
}

// The same message object waiting twice: each posting has its own age, its own retries and
// its own expiry.
TEST(LookupRouting, TheSameMessageWaitingTwiceAgesTwiceOnItsOwn)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    const Data::MessagePtr note = node.send(south);
    node.tick(60);
    node.handle(note);
    EXPECT_EQ((std::vector<std::string>{"NOTE " + south, "NOTE " + south}), node.pending());
    EXPECT_EQ((std::vector<Poco::UInt32>{60, 0}), node.ages());
    node.directory.drain();

    // Tick 92 drops the first posting and its peer's entry; the second has waited 32 ticks.
    node.tick(31);
    EXPECT_EQ((std::vector<Poco::UInt32>{91, 31}), node.ages());
    node.tick();
    EXPECT_EQ(std::vector<std::string>{"NOTE " + south}, node.pending());
    EXPECT_EQ(std::vector<Poco::UInt32>{32}, node.ages());
    EXPECT_TRUE(node.cache().empty());

    // Its own sixtieth tick looks for the peer again; its own ninety-second drops it.
    node.tick(27);
    EXPECT_TRUE(node.directory.drain().empty());
    node.tick();
    const std::vector<Data::RawDataPtr> again = node.directory.drain();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ((std::vector<std::string>{south, node.own()}), routingNames(again[0]));
    node.tick(31);
    EXPECT_EQ(std::vector<Poco::UInt32>{91}, node.ages());
    node.tick();
    EXPECT_TRUE(node.pending().empty());
    EXPECT_EQ(0u, note->getCount());
}

// A resend pass posts the messages it kept from the last one: a pass whose messages expired
// unrouted, then a pass whose messages wait until the peer connects, then one that finds it
// connected. Every pass reaches the peer with the same messages, in order.
TEST(LookupRouting, KeptMessagesPostedByEveryPassReachTheirPeerOnceItIsOnline)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    std::vector<Data::MessagePtr> kept;
    for (const char* operation : {"FIRST", "SECOND"}) {
        Data::MessagePtr inner(new Data::Message("PeerTestService", "PeerTestService", operation));
        inner->setToPeerID(Data::PeerID(south));
        inner->setFromPeerID(Data::PeerID(node.own()));
        kept.push_back(Util::MessageUtil::prepareNetworkMessage(
            inner, Data::AuthKey::AUTH_ROLE_ANONYMOUS, ""));
    }
    auto pass = [&] {
        for (const Data::MessagePtr& message : kept) node.handle(message);
    };
    pass();
    node.tick(600);  // ten minutes: everything expired
    ASSERT_TRUE(node.pending().empty());

    pass();
    node.tick(45);
    EXPECT_EQ((std::vector<std::string>{"FIRST " + south, "SECOND " + south}), node.pending());
    // South leaves the cache and connects on its own (its entry made from the connection).
    FakePeer southPeer(south);
    forgetThenConnectOnItsOwn(node, southPeer);
    EXPECT_TRUE(node.pending().empty());
    ASSERT_TRUE(southPeer.waitRequests(2));

    node.tick(555);
    pass();  // the peer is connected: they leave at once
    EXPECT_TRUE(node.pending().empty());
    ASSERT_TRUE(southPeer.waitRequests(4));
    std::vector<std::string> arrived;
    for (const FakePeer::Request& request : southPeer.requests()) {
        Data::MessagePtr inner = southPeer.open(request.body);
        arrived.push_back(inner ? inner->getOperation() : "?");
    }
    EXPECT_EQ((std::vector<std::string>{"FIRST", "SECOND", "FIRST", "SECOND"}), arrived);
}

TEST(LookupRouting, ALookupLeavesAsOneLookupManyToTheDirectoryOfItsFirstPeer)
{
    RoutingNode node;
    node.directory.drain();
    std::vector<std::string> three = {node.peer("south~home"), node.peer("west~home"),
                                      node.peer("east~home")};
    std::vector<std::string> tooMany;
    for (int i = 0; i < 32; ++i) tooMany.push_back(node.peer("peer" + std::to_string(i)));
    struct Case {
        const char* name;
        std::vector<std::string> peers;
        bool sent;
        const char* logged;
    };
    const Case cases[] = {
        {"no peer", {}, false, nullptr},
        {"three peers", three, true, nullptr},
        {"a bad PeerID among them",
         {three[0], "nobody", three[2]},
         false,
         "Bad PeerID, rejecting and dropping MO_LOOKUP"},
        {"too many for one datagram", tooMany, false, "Unable to create lookup many msg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log("Lookup");
        Data::MessagePtr request = systemMessage("LOOKUP");
        Data::VariantRow& row = (*request)["Network"];
        row["NumPeerIDs"] = Data::VariantField(static_cast<unsigned int>(c.peers.size()));
        for (std::size_t i = 0; i < c.peers.size(); ++i)
            row["PEERID_" + std::to_string(i)] = c.peers[i];
        node.handle(request);
        const std::vector<Data::RawDataPtr> packets = node.directory.drain();
        if (c.sent) {
            ASSERT_EQ(1u, packets.size());
            EXPECT_EQ(Core::LKUP_LOOKUPMANY, packets[0]->getRawData()[4]);
            EXPECT_EQ(c.peers, routingNames(packets[0]));
            EXPECT_TRUE(
                logged(log, "LKUP_LOOKUPMANY " + three[0] + " " + three[1] + " " + three[2] + " "));
        } else {
            EXPECT_TRUE(packets.empty());
        }
        if (c.logged) {
            EXPECT_TRUE(logged(log, c.logged));
        }
    }
}

TEST(LookupRouting, AConnectionSendsTheWaitingMessagesInOrderEachOnItsChannel)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    const std::string west = node.peer("west~home");
    node.send(south, -1, "FIRST");
    node.send(west, -1, "OTHER");
    node.send(south, 1, "SECOND");
    node.send(south, 0, "THIRD");
    // South leaves the cache (its messages wait on) and then connects on its own.
    FakePeer southPeer(south);
    forgetThenConnectOnItsOwn(node, southPeer);
    EXPECT_EQ(std::vector<std::string>{"OTHER " + west}, node.pending());
    EXPECT_EQ((std::vector<std::string>{south + " CONNECTED", west + " UNKNOWN"}), node.cache());

    // Then a message goes at once.
    node.send(south, 1, "FOURTH");
    EXPECT_EQ(std::vector<std::string>{"OTHER " + west}, node.pending());

    ASSERT_TRUE(southPeer.waitRequests(4));
    std::vector<std::string> arrived;
    for (const FakePeer::Request& request : southPeer.requests()) {
        Data::MessagePtr inner = southPeer.open(request.body);
        arrived.push_back(request.uri + " " + (inner ? inner->getOperation() : "?"));
    }
    // File-transfer traffic ("Channel" 1) goes through the throttle, the rest at once, each
    // in its order.
    std::vector<std::string> direct, throttled;
    for (const std::string& a : arrived)
        (a.compare(0, 8, "/p2pfts ") == 0 ? throttled : direct).push_back(a);
    EXPECT_EQ((std::vector<std::string>{"/p2p FIRST", "/p2p THIRD"}), direct);
    EXPECT_EQ((std::vector<std::string>{"/p2pfts SECOND", "/p2pfts FOURTH"}), throttled);
    // South was not in the cache when it connected: no "PEER_INITIATED_CONNECT".
    for (const std::string& name : node.raised())
        EXPECT_EQ(std::string::npos, name.find("PEER_INITIATED_CONNECT")) << name;
}

// Both computers start talking at once: south connects while our look-up for it is still
// unanswered, so its entry knows no address yet and takes the connection's.
TEST(LookupRouting, APeerThatConnectsWhileItsLookUpIsPendingGetsItsWaitingMessages)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    node.send(south, -1, "FIRST");
    node.send(south, 0, "SECOND");
    ASSERT_EQ(std::vector<std::string>{south + " UNKNOWN"}, node.cache());

    FakePeer southPeer(south);
    routingConnect(node, southPeer);
    node.lookup().onConnectionStateMessage(true,
                                           RoutingNode::connectionEvent("PEER_NETWORK_CONNECT",
                                                                        south, southPeer.url(),
                                                                        southPeer.port()),
                                           routingKey(node, south));
    node.sync();
    EXPECT_TRUE(node.pending().empty());
    EXPECT_EQ(std::vector<std::string>{south + " CONNECTED"}, node.cache());
    std::string url;
    unsigned int port = 0;
    node.lookup().runOnLookupThread([&] {
        const Core::LookupPeerInfo& entry = node.lookup().activeCache().at(Data::PeerID(south));
        url = entry.m_url;
        port = entry.m_port;
    });
    EXPECT_EQ(southPeer.url(), url);
    EXPECT_EQ(static_cast<unsigned int>(southPeer.port()), port);

    ASSERT_TRUE(southPeer.waitRequests(2));
    std::vector<std::string> arrived;
    for (const FakePeer::Request& request : southPeer.requests()) {
        Data::MessagePtr inner = southPeer.open(request.body);
        arrived.push_back(request.uri + " " + (inner ? inner->getOperation() : "?"));
    }
    EXPECT_EQ((std::vector<std::string>{"/p2p FIRST", "/p2p SECOND"}), arrived);
    // The connection stays.
    node.service.runOnNetworkThread(
        [&] { EXPECT_EQ(1u, node.service.connections().count(south)); });
}

TEST(LookupRouting, OnlyAKnownPeerThatOrdersBeforeUsIsGreetedFirstByUs)
{
    RoutingNode node;
    // "alpha" orders before "north~home": known to the cache, it gets the event; "south" orders
    // after; "beta" is not in the cache at all.
    const std::string alpha = node.peer("alpha"), south = node.peer("south~home"),
                      beta = node.peer("beta");
    node.send(alpha);
    node.send(south);
    Core::SessionKeyInfoPtr key(new Core::SessionKeyInfo("HAID-routing"));
    for (const std::string& peer : {alpha, south, beta})
        node.lookup().onConnectionStateMessage(
            true, RoutingNode::connectionEvent("PEER_NETWORK_CONNECT", peer), key);
    node.sync();
    EXPECT_EQ(
        (std::vector<std::string>{alpha + " CONNECTED", beta + " CONNECTED", south + " CONNECTED"}),
        node.cache());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> initiated;
    for (const std::string& name : node.raised())
        if (name.find("PEER_INITIATED_CONNECT") == 0) initiated.push_back(name);
    EXPECT_EQ(std::vector<std::string>{"PEER_INITIATED_CONNECT " + alpha}, initiated);
}

TEST(LookupRouting, ADisconnectRequestForgetsThePeerAndTheClosedConnectionFindsNoEntry)
{
    RoutingNode node;
    const std::string south = node.peer("south~home");
    FakePeer southPeer(south);
    routingConnect(node, southPeer);
    node.send(south);
    CapturedLog log("Lookup");
    auto request = [&](const std::string& peer) {
        Data::MessagePtr message = systemMessage("PEER_DISCONNECT");
        (*message)["Network"]["PeerID"] = peer;
        node.handle(message);
    };

    request(south);
    EXPECT_TRUE(node.cache().empty());
    ASSERT_TRUE(southPeer.waitRequests(1));
    EXPECT_EQ("disconnect", southPeer.requests()[0].cookie("messagetype"));
    // The network service's closed-connection event then finds no entry; the message waits on.
    EXPECT_TRUE(
        waitLogged(log, "CoreLookupService: NETWORK_DISCONNECT for unknown PeerID " + south));
    EXPECT_EQ(std::vector<std::string>{"NOTE " + south}, node.pending());

    request(south);
    EXPECT_TRUE(logged(log, "CoreLookupService: cannot find peer in cache for disconnect"));
    request("nobody");
    EXPECT_TRUE(logged(log, "Bad PeerID, rejecting and dropping PEER_DISCONNECT"));

    // A closed connection of a cached peer is told on as "PEER_DISCONNECT", and the seed that
    // verified the peer on it is forgotten.
    node.tick(30);  // the waiting message looks for its peer again
    ASSERT_EQ(std::vector<std::string>{south + " UNKNOWN"}, node.cache());
    node.directory.drain();
    node.lookup().onVerifyPeerMessage(Data::PeerID(south));
    node.sync();
    ASSERT_EQ(1u, node.directory.drain().size());
    node.directory.answer(Core::DirectoryLookupProtocol::createPeerVerifyResp(
        Data::PeerID(south), Data::PeerID(node.own()), 1, "seed-1", "answer-1"));
    node.settleReply();
    std::size_t verifications = 0;
    node.lookup().runOnLookupThread([&] { verifications = node.lookup().verificationEntries(); });
    EXPECT_EQ(1u, verifications);
    node.handle(RoutingNode::connectionEvent("PEER_NETWORK_DISCONNECT", south));
    EXPECT_TRUE(node.cache().empty());
    node.lookup().runOnLookupThread([&] { verifications = node.lookup().verificationEntries(); });
    EXPECT_EQ(0u, verifications);
    const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
    std::vector<std::string> raised;
    while (std::chrono::steady_clock::now() < end) {
        raised = node.raised();
        if (std::find(raised.begin(), raised.end(), "PEER_DISCONNECT " + south) != raised.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(raised.end(), std::find(raised.begin(), raised.end(), "PEER_DISCONNECT " + south));
}

TEST(LookupRouting, TheCacheDocumentListsEveryEntryInLocalTimeAndIsRefusedToOthers)
{
    // A zone without summer time, five hours behind UTC (the process's zone again after).
    struct ZoneReset {
        ~ZoneReset() { ::tzset(); }
    } zoneReset;
    ScopedEnv zone;
    zone.set("TZ", "EST5");
    ::tzset();
    RoutingNode node;
    auto ask = [&](const Data::AuthKey& key) {
        Data::MessagePtr request = systemMessage("activecachedata");
        request->setAuthKey(key);
        Util::MessageUtil::addSyncProxy(request, "token-9");
        const std::size_t before = node.syncProxy.received().size();
        node.handle(request);
        EXPECT_TRUE(node.syncProxy.waitCount(before + 1));
        const Data::MessagePtr reply = node.syncProxy.received().back().message;
        EXPECT_EQ("SYNC", reply->getOperation());
        EXPECT_EQ("lookupservice", reply->getFromService());
        EXPECT_EQ("token-9", Util::MessageUtil::getSyncProxyToken(reply));
        EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ("text/xml; charset=utf-8",
                  Core::PeerCrypto::rowText(*reply, "HTTPResponse", "Content-Type"));
        EXPECT_TRUE(System::SyncProxyService::isFinalReply(reply));
        EXPECT_EQ(before + 1, node.syncProxy.received().size());
        return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                           reply->getRawDataLen());
    };
    const Data::AuthKey owner(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                              Data::AuthKey::AUTH_LOCATION_REMOTE);

    EXPECT_EQ("<activecache><meta><messagequeue>0</messagequeue></meta></activecache>", ask(owner));

    const std::string south = node.peer("south~home"), west = node.peer("west~home");
    node.send(south);
    node.facts->clock = kRoutingClockStart + 90LL * 1000000;
    node.send(west);
    node.send(west);
    Core::SessionKeyInfoPtr key(new Core::SessionKeyInfo("HAID-routing"));
    node.lookup().onConnectionStateMessage(
        true, RoutingNode::connectionEvent("PEER_NETWORK_CONNECT", west), key);
    const std::string document = ask(owner);
    std::vector<std::string> texts;
    ASSERT_TRUE(xmlTexts(document,
                         {"/activecache/meta/messagequeue", "count(/activecache/cacheitem)",
                          "/activecache/cacheitem[1]/peerid", "/activecache/cacheitem[1]/state",
                          "/activecache/cacheitem[1]/lastsent", "/activecache/cacheitem[2]/peerid",
                          "/activecache/cacheitem[2]/state", "/activecache/cacheitem[2]/lastsent"},
                         texts))
        << document;
    // The two messages for west went with its connection; south's still waits.
    EXPECT_EQ((std::vector<std::string>{"1", "2", south, "UNKNOWN", "2026-12-14 07:00:00", west,
                                        "CONNECTED", "2026-12-14 07:01:30"}),
              texts);
    EXPECT_EQ("<activecache><meta><messagequeue>1</messagequeue></meta><cacheitem><peerid>" +
                  south +
                  "</peerid><state>UNKNOWN</state><lastsent>2026-12-14 07:00:00</lastsent>"
                  "</cacheitem><cacheitem><peerid>" +
                  west +
                  "</peerid><state>CONNECTED</state><lastsent>2026-12-14 07:01:30</lastsent>"
                  "</cacheitem></activecache>",
              document);

    // Anyone but the owner from the web gets the refusal, not the picture.
    CapturedLog log("Lookup");
    const std::string refused =
        ask(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_GUEST,
                          Data::AuthKey::AUTH_LOCATION_LOCAL));
    EXPECT_EQ((std::vector<std::string>{"AuthenticationFailed", "0", "Bad Role"}), [&] {
        std::vector<std::string> parts;
        EXPECT_TRUE(xmlTexts(
            refused,
            {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
            parts))
            << refused;
        return parts;
    }());
    EXPECT_TRUE(logged(log, "lookupservice : Failed Authentication for handleGetActiveCacheData"));
}
