// The hello protocol of the peer registry: greetings, connections, reachability events,
// lookups and the connection limit.

#include "PeerProtocolSupport.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace Orvane;
using namespace Orvane::Test;
using Data::PeerID;

namespace {

class PeerHelloTest : public LoggedInAlice {
protected:
    Data::PeerManager& peers() { return owner->peers; }

    /// The "LOOKUP" requests since the last call, each as the identities it names (checked
    /// against "NumPeerIDs" and the request's key).
    std::vector<std::vector<std::string>> lookups()
    {
        // Taking the messages empties the recorder, so requests of other kinds, such as greetings,
        // are dropped by this call as well.
        std::vector<std::vector<std::string>> found;
        for (const Data::MessagePtr& m : network.messages()) {
            if (m->getOperation() != "LOOKUP") continue;
            EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_INTERNAL, m->getAuthKey().authSource());
            EXPECT_EQ(Data::AuthKey::AUTH_ROLE_OWNER, m->getAuthKey().authRole());
            Data::VariantRow& row = (*m)["Network"];
            const unsigned int count = row["NumPeerIDs"].getUInt32();
            // One field for each identity and one for the count: a request naming 7 peers has 8
            // fields. An extra or missing field fails here.
            EXPECT_EQ(static_cast<int>(count) + 1, row.getNumFields());
            std::vector<std::string> named;
            for (unsigned int i = 0; i < count; ++i) {
                named.push_back(row["PEERID_" + std::to_string(i)].getString());
            }
            found.push_back(named);
        }
        return found;
    }

    /// Peers of the group "crowd", of which alice is the owner.
    void addCrowd(const std::vector<PeerID>& members)
    {
        // Alice is listed as the owner ("O") and everyone else as a member ("M"). Belonging to a
        // group is what later brings these peers into the registry's full peer set.
        std::vector<std::pair<PeerID, std::string>> list{{identityOf("alice"), "O"}};
        for (const PeerID& member : members) list.push_back({member, "M"});
        addGroup(db(), "crowd", list, identityOf("alice"));
    }
};

TEST_F(PeerHelloTest, MessagesFromBelowTheNetworkSourceAreDropped)
{
    // Pointers to members let the three handlers share one set of checks: a single error line
    // naming the handler, and no event, no message sent, no connection and no stored peer.
    struct Handler {
        const char* name;
        void (Data::PeerManager::*handle)(Data::MessagePtr&);
        const char* operation;
    };
    const Handler handlers[] = {
        {"handlePeerHello", &Data::PeerManager::handlePeerHello, "PEERHELLO"},
        {"handlePeerHelloOk", &Data::PeerManager::handlePeerHelloOk, "PEERHELLOOK"},
        {"handlePeerInfo", &Data::PeerManager::handlePeerInfo, "PEERINFO"},
    };
    for (const Handler& h : handlers) {
        SCOPED_TRACE(h.name);
        CapturedLog log("UserManager");
        Data::MessagePtr message = fromPeer(h.operation, identityOf("bob"),
                                            peerKey(Data::AuthKey::AUTH_ROLE_ANONYMOUS, "", 49));
        (*message)["BootPeerInfo"]["Name"] = std::string("Bob");
        (peers().*h.handle)(message);
        // Has to be an ASSERT, because the first line is read next.
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_EQ(std::string("Failed Authentication at Orvane::Data::PeerManager::") + h.name,
                  log.lines()[0].text);
        EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
        EXPECT_TRUE(peerEvents().empty());
        EXPECT_TRUE(sent().empty());
        EXPECT_FALSE(peers().isPeerConnected(identityOf("bob")));
        EXPECT_FALSE(peers().peerGet(identityOf("bob")));
    }
}

TEST_F(PeerHelloTest, AHelloIsAnsweredAndAnnouncedOnlyForANewConnection)
{
    // The first hello comes from a peer not yet connected: it is recorded, announced and answered.
    // The second finds the connection there and is only answered.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "not connected" : "connected");
        Data::MessagePtr hello = fromPeer("PEERHELLO", identityOf("bob"));
        peers().handlePeerHello(hello);
        EXPECT_EQ(round == 0 ? std::vector<std::string>{"PEER_CONNECT bob@127.0.0.1"}
                             : std::vector<std::string>(),
                  peerEvents());
        // handlePeerHello records the connection by itself, unlike handlePeerHelloOk in the next
        // test.
        EXPECT_TRUE(peers().isPeerConnected(identityOf("bob")));
        const std::vector<Sent> answers = sent();
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ("PEERHELLOOK", answers[0].inner->getOperation());
        EXPECT_EQ("UserManager", answers[0].inner->getToService());
        EXPECT_EQ("UserManager", answers[0].inner->getFromService());
        // The answer goes back to the sender, so the two identities have changed places.
        EXPECT_EQ("bob@127.0.0.1", answers[0].inner->getToPeerID().toString());
        EXPECT_EQ("alice@127.0.0.1", answers[0].inner->getFromPeerID().toString());
        // The answer claims no group authority: an anonymous role with an empty context.
        EXPECT_EQ("AUTH_ROLE_ANONYMOUS", answers[0].role);
        EXPECT_EQ("", answers[0].context);
    }
}

TEST_F(PeerHelloTest, AHelloAnswerAnnouncesTheConnectionWithoutRecordingIt)
{
    Data::MessagePtr ok = fromPeer("PEERHELLOOK", identityOf("carol"));
    peers().handlePeerHelloOk(ok);
    // The handler only posts the event; recording the connection is left to processPeerConnect,
    // which the test calls by hand below.
    EXPECT_EQ(std::vector<std::string>{"PEER_CONNECT carol@127.0.0.1"}, peerEvents());
    EXPECT_FALSE(peers().isPeerConnected(identityOf("carol")));
    EXPECT_TRUE(sent().empty());

    // The event comes back through the local service: now the connection is recorded, and
    // a connected peer is not greeted.
    peers().processPeerConnect(identityOf("carol"));
    EXPECT_TRUE(peers().isPeerConnected(identityOf("carol")));
    EXPECT_TRUE(peers().getPeerOnline(identityOf("carol")));
    // Recording a connection also marks the peer as online, and that change is announced
    // separately from the connection.
    EXPECT_EQ(std::vector<std::string>{"PEER_ONLINE carol@127.0.0.1"}, peerEvents());
    EXPECT_TRUE(sent().empty());

    // The same answer once more: the connection is now on record, so there is no second
    // announcement.
    peers().handlePeerHelloOk(ok);
    EXPECT_TRUE(peerEvents().empty());
}

TEST_F(PeerHelloTest, ReachabilityEventsAndGreetings)
{
    // The three online actions differ only in the flags passed to processPeerLookupOnline: whether
    // the peer is local, and whether this report may update that.
    enum Action { Online, OnlineLocal, OnlineUpdateLocal, Offline, Connect, Disconnect };
    struct Step {
        Action action;
        const char* peer;
        std::vector<std::string> events;
        bool greeted;
    };
    // The steps share one registry and must run in this order. Two rules show: an event is posted
    // only when a peer's online state changes or is first learnt, and every online report sends a
    // greeting unless the peer is connected. Dave shows both: connecting brings him online, a
    // report then stays silent, and after the disconnection the next report greets him without an
    // event.
    const Step steps[] = {
        {Online, "bob", {"PEER_ONLINE bob@127.0.0.1"}, true},
        {Online, "bob", {}, true},  // known online, still not connected: greeted again
        {Offline, "bob", {"PEER_OFFLINE bob@127.0.0.1"}, false},
        {Offline, "bob", {}, false},
        {Offline, "carol", {"PEER_OFFLINE carol@127.0.0.1"}, false},  // never seen
        {Offline, "carol", {}, false},
        {OnlineLocal, "carol", {"PEER_ONLINE carol@127.0.0.1"}, true},
        {Connect, "dave", {"PEER_ONLINE dave@127.0.0.1"}, false},
        {Online, "dave", {}, false},
        {Disconnect, "dave", {}, false},
        {Online, "dave", {}, true},
        {OnlineLocal, "eve", {"PEER_ONLINE eve@127.0.0.1"}, true},
        {Online, "eve", {}, true},
        {OnlineLocal, "frank", {"PEER_ONLINE frank@127.0.0.1"}, true},
        {OnlineUpdateLocal, "frank", {}, true},
    };
    for (const Step& step : steps) {
        const PeerID peer = identityOf(step.peer);
        // The pointer difference is the index of the step, which tells apart the steps that name
        // the same peer.
        SCOPED_TRACE(std::to_string(&step - steps) + " " + step.peer);
        switch (step.action) {
        case Online:
            peers().processPeerLookupOnline(peer, false, false);
            break;
        case OnlineLocal:
            peers().processPeerLookupOnline(peer, true, false);
            break;
        case OnlineUpdateLocal:
            peers().processPeerLookupOnline(peer, false, true);
            break;
        case Offline:
            peers().processPeerLookupOffline(peer);
            break;
        case Connect:
            peers().processPeerConnect(peer);
            break;
        case Disconnect:
            peers().processPeerDisconnect(peer);
            break;
        }
        EXPECT_EQ(step.events, peerEvents());
        const std::vector<Sent> out = sent();
        // Stops the test on a wrong count, as the greeting is read by index next.
        ASSERT_EQ(step.greeted ? 1u : 0u, out.size());
        if (step.greeted) {
            EXPECT_EQ("PEERHELLO", out[0].inner->getOperation());
            EXPECT_EQ(peer, out[0].inner->getToPeerID());
        }
    }
    // The local flag is taken from the first report and changed only by a report that
    // updates it: carol was first seen off line (not local), eve stays local, frank not.
    EXPECT_FALSE(peers().isPeerLocal(identityOf("carol")));
    EXPECT_TRUE(peers().isPeerLocal(identityOf("eve")));
    EXPECT_FALSE(peers().isPeerLocal(identityOf("frank")));
    EXPECT_FALSE(peers().getPeerOnline(identityOf("bob")));
    EXPECT_EQ(4u, peers().numPeersOnline());  // carol, dave, eve, frank
    // Dave counts as online above although he is not connected: a disconnection ends the
    // connection, not the online state.
    EXPECT_FALSE(peers().isPeerConnected(identityOf("dave")));
}

TEST_F(PeerHelloTest, EachTickNamesSevenPeersOfTwentyBytesAndNoneTwiceInTenMinutes)
{
    // Stands in for real time, so the ticks all fall at one moment and the ten minutes pass only
    // through advance().
    Util::ManualClock clock;
    std::vector<PeerID> crowd;
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) {
        char user[16];
        std::snprintf(user, sizeof user, "peer%06d", i);
        crowd.push_back(identityOf(user));
        texts.push_back(crowd.back().toString());
        ASSERT_EQ(20u, texts.back().size());
    }
    addCrowd(crowd);
    // Throws away whatever was posted while the group was being stored.
    network.messages();

    peers().processNetworkOnline();  // reloads the full peer set and looks up at once
    std::vector<std::string> named;
    std::vector<std::vector<std::string>> first = lookups();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7), first[0]);
    named.insert(named.end(), first[0].begin(), first[0].end());
    // Going online named the first 7 of the 60 peers. Ticks 1 to 7 name 7 each, which makes 56,
    // and tick 8 names the last 4.
    for (int tick = 1; tick < 9; ++tick) {
        peers().onTimer();
        std::vector<std::vector<std::string>> next = lookups();
        ASSERT_EQ(1u, next.size());
        EXPECT_EQ(tick < 8 ? 7u : 4u, next[0].size());
        named.insert(named.end(), next[0].begin(), next[0].end());
    }
    // Equal lists mean that all 60 were named, in order, with none left out and none repeated.
    EXPECT_EQ(texts, named);
    peers().onTimer();
    EXPECT_TRUE(lookups().empty());  // every peer looked up lately: nothing is sent

    // The arguments are days, hours, minutes, seconds and microseconds: 9 minutes 59 seconds is
    // still too soon.
    clock.advance(Poco::Timespan(0, 0, 9, 59, 0).totalMicroseconds());
    peers().onTimer();
    EXPECT_TRUE(lookups().empty());
    // Two seconds more make 10 minutes 1 second, so the peers are due again and the round starts
    // from the first seven.
    clock.advance(Poco::Timespan(0, 0, 0, 2, 0).totalMicroseconds());
    peers().onTimer();
    first = lookups();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7), first[0]);
}

TEST_F(PeerHelloTest, ATickNamesPeersOfOneDirectoryServer)
{
    // Bob and dave share an address with a port, while carol's has none. She stands between them
    // in the list, so a request made simply in order would mix two servers.
    addCrowd(
        {PeerID("bob", "127.0.0.1:24466"), identityOf("carol"), PeerID("dave", "127.0.0.1:24466")});
    // Going online and the two ticks give three chances to send, yet only two requests are
    // expected: the third finds nobody left to look up.
    peers().processNetworkOnline();
    peers().onTimer();
    peers().onTimer();
    const std::vector<std::vector<std::string>> sentLookups = lookups();
    ASSERT_EQ(2u, sentLookups.size());
    EXPECT_EQ((std::vector<std::string>{"bob@127.0.0.1:24466", "dave@127.0.0.1:24466"}),
              sentLookups[0]);
    EXPECT_EQ(std::vector<std::string>{"carol@127.0.0.1"}, sentLookups[1]);
}

TEST_F(PeerHelloTest, NetworkOnlineRefillsTheStateAndOfflineEmptiesItSilently)
{
    addCrowd({identityOf("bob"), identityOf("mallory")});
    ASSERT_TRUE(peers().blockedPeerAdd(identityOf("mallory")));
    peers().processPeerConnect(identityOf("carol"));
    // Drops the connections, the block list and the peer set from memory. The block itself stays
    // in the database, as the reload further down shows.
    peers().processNetworkOffline();
    EXPECT_FALSE(peers().isPeerBlocked(identityOf("mallory")));
    EXPECT_FALSE(peers().isPeerConnected(identityOf("carol")));
    EXPECT_EQ(0u, peers().numPeersOnline());
    EXPECT_TRUE(peers().getFullPeerSet().empty());
    peerEvents();

    // Connected before the network comes up, to show that processNetworkOnline starts from an
    // empty state and does not add to the old one.
    peers().processPeerConnect(identityOf("carol"));
    peers().processNetworkOnline();
    EXPECT_TRUE(peers().isPeerBlocked(identityOf("mallory")));  // reloaded from the database
    EXPECT_FALSE(peers().isPeerConnected(identityOf("carol")));
    EXPECT_EQ(0u, peers().numPeersOnline());
    // Mallory belongs to the group too but is blocked, so she is left out, and so is alice, the
    // profile's own identity.
    EXPECT_EQ(std::set<PeerID>{identityOf("bob")}, peers().getFullPeerSet());
    EXPECT_EQ(std::vector<std::vector<std::string>>{{"bob@127.0.0.1"}}, lookups());

    // Called only to discard the events so far, so that the next check sees those of the offline
    // call alone.
    peerEvents();
    peers().processNetworkOffline();
    EXPECT_TRUE(peerEvents().empty());
}

TEST_F(PeerHelloTest, WithoutAProfileOnlyTheOfflineResetActs)
{
    addCrowd({identityOf("bob")});
    // Leaves something in memory, bob in the peer set and carol connected, for the reset at the
    // end to remove.
    peers().processNetworkOnline();
    peers().processPeerConnect(identityOf("carol"));
    owner->profiles.logoutProfile();
    peerEvents();
    network.messages();

    CapturedLog log("UserManager");
    // One message serves all three handlers. It carries the same default authority that other
    // tests see accepted, so the silence comes from the missing profile.
    Data::MessagePtr hello = fromPeer("PEERHELLO", identityOf("dave"));
    peers().handlePeerHello(hello);
    peers().handlePeerHelloOk(hello);
    peers().handlePeerInfo(hello);
    peers().onTimer();
    peers().processNetworkOnline();
    peers().processPeerLookupOnline(identityOf("eve"), true, false);
    peers().processPeerLookupOffline(identityOf("eve"));
    peers().processPeerConnect(identityOf("eve"));
    EXPECT_TRUE(peerEvents().empty());
    EXPECT_TRUE(network.messages().empty());
    // The lookup report is traced even so.
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Orvane::Data::PeerManager::processPeerLookupOnline eve@127.0.0.1 Peer is Local",
              log.lines()[0].text);

    // Acts even without a profile, so the next login does not inherit peers from the one before.
    peers().processNetworkOffline();
    std::string message;
    ASSERT_TRUE(owner->profiles.loginProfile("alice", kAliceKey, root.path(), false, message));
    EXPECT_FALSE(peers().isPeerConnected(identityOf("carol")));
    // Logging in does not fill the set by itself; that is left to processNetworkOnline.
    EXPECT_TRUE(peers().getFullPeerSet().empty());
}

class PeerHelloLimitTest : public PeerHelloTest {
protected:
    // Set in the constructor so that the limit is in place before gtest calls SetUp.
    PeerHelloLimitTest() { connectionLimit = 2; }

    /// The identities named by "PEER_DISCONNECT" requests since the last call.
    std::vector<std::string> disconnects()
    {
        std::vector<std::string> named;
        for (const Data::MessagePtr& m : network.messages()) {
            // As in lookups(), messages of other kinds are taken from the recorder and lost.
            if (m->getOperation() != "PEER_DISCONNECT") continue;
            EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_INTERNAL, m->getAuthKey().authSource());
            named.push_back((*m)["Network"]["PeerID"].getString());
        }
        return named;
    }
};

TEST_F(PeerHelloLimitTest, ConnectionsBeyondTheLimitAreAskedToCloseAtRandom)
{
    CapturedLog log("UserManager");
    peers().processPeerConnect(identityOf("bob"));
    peers().processPeerConnect(identityOf("carol"));
    // Two connections reach the limit of 2 without passing it. The third is one too many, which
    // gives one request and "Purging 1" in the log.
    EXPECT_TRUE(disconnects().empty());
    peers().processPeerConnect(identityOf("dave"));
    std::vector<std::string> closing = disconnects();
    ASSERT_EQ(1u, closing.size());
    bool purged = false;
    for (const CapturedLog::Line& line : log.lines())
        purged |= line.text == "PeerManager: Purging 1";
    EXPECT_TRUE(purged);
    // Nothing leaves the map until the disconnection is reported.
    for (const char* peer : {"bob", "carol", "dave"}) {
        EXPECT_TRUE(peers().isPeerConnected(identityOf(peer))) << peer;
    }

    // Every connection gets its turn: report each chosen one closed and reconnect it.
    std::set<std::string> chosen;
    // The choice is random, so the loop is long enough to make a miss negligible: if the picks are
    // even, the chance that one of three peers is never chosen in 60 rounds is about 3 * (2/3)^60,
    // well under one in a billion.
    for (int i = 0; i < 60; ++i) {
        chosen.insert(closing[0]);
        const PeerID gone(closing[0]);
        // Back to two connections, so nothing more is asked to close; reconnecting the same peer
        // makes three again and forces a new choice.
        peers().processPeerDisconnect(gone);
        EXPECT_FALSE(peers().isPeerConnected(gone));
        EXPECT_TRUE(disconnects().empty());
        peers().processPeerConnect(gone);
        closing = disconnects();
        ASSERT_EQ(1u, closing.size());
    }
    EXPECT_EQ((std::set<std::string>{"bob@127.0.0.1", "carol@127.0.0.1", "dave@127.0.0.1"}),
              chosen);
}

}  // namespace
