// The network service on the process's dispatcher: received bodies by type, the handshake
// steps of a connection, send items and the throttle, disconnections, events, the
// "connectiondata" document.

#include "CoreEncryptionThread.h"
#include "MessageEncryptionWorkNotification.h"
#include "NetworkTestSupport.h"
#include "PeerConnectMessage.h"
#include "PeerNetworkEvents.h"

#include <Poco/Event.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using Core::ConnectionInfo;
using Core::CoreLookupService;
using Core::PeerCrypto::rowText;

namespace {

// The sort order of the names matters. The smaller id makes the handshake offer, so an offer from
// "south" is refused below, and tests that need the peer to offer use "east" instead.
const char* const kServiceSouth = "south~home@127.0.0.1";
const char* const kWest = "west~home@127.0.0.1";

// The bytes become the raw body with no encryption applied, so a test can compare what the peer
// received byte for byte with what it passed in.
Data::MessagePtr carryingBytes(const std::string& bytes)
{
    Data::MessagePtr message(new Data::Message());
    message->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return message;
}

// Hands an encrypted message for `peer` to the network thread, as the encryption thread does,
// and returns once the posts it led to have ended and their results are taken.
void sendItem(RunningService& running, FakePeer& peer, const std::string& bytes, int channel)
{
    // The session key pointer is empty because the bytes stand for a body already encrypted. The
    // channel picks the road: 0 posts at once to /p2p, 1 goes through the throttle to /p2pfts, and
    // 2 ends in an exception that the network thread logs and survives.
    running.service.onSendEncryptedMessage(carryingBytes(bytes), Core::SessionKeyInfoPtr(), peer.id,
                                           peer.url(), "127.0.0.1", 0, peer.port(), channel);
    running.settleSends();
}

// East, whose id is the smaller, asks us for our "connect" with `session`, which we echo to it;
// then its record makes the offer under that session: the offer's body.
std::string echoedOffer(RunningService& running, FakePeer& east, const std::string& session)
{
    running.know(east);
    Core::PeerConnectMessage::Fields fields;
    fields.privateAddress = "127.0.0.1";
    fields.port = east.port();
    fields.haid = session;
    running.service.onPrivateMessage(p2pMessage("doconnect", east.id, connectBody(fields)));
    running.settlePosts(east.id);
    // The ASSERT macros return without a value, so they don't compile in a function that returns a
    // string. Hence an EXPECT, followed by a guard that keeps [0] from reading an empty vector.
    EXPECT_EQ(1u, east.requests().size());
    if (!east.requests().empty()) {
        EXPECT_EQ("connect", east.requests()[0].cookie("messagetype"));
    }
    // East's side of the connection is built with the same session as the echoed "connect", since
    // both ends have to hold one session. The second argument is true for the side that offers;
    // the tests below pass false for a peer that answers.
    east.record.reset(new ConnectionInfo(&east.auth, true, east.id, kOurToken, "http://x:1",
                                         "127.0.0.1", 0, 1, session));
    Data::MessagePtr offer;
    EXPECT_TRUE(east.record->generateInitatedDHHandshake(offer));
    return east.handshakeBody(offer);
}

const char* const kServiceEast = "east~home@127.0.0.1";

}  // namespace

// Nothing is returned for a dropped body, so the outcome is read from the log. South has no record
// here, which is why its "message" and the later handshake steps find no connection, while west is
// refused as blocked even for "connect", the type that would open one.
TEST(NetworkReceive, BodiesAreDroppedByTheRulesBeforeTheirType)
{
    RunningService running;
    running.environment->block(kWest);
    FakePeer south(kServiceSouth);
    struct Case {
        const char* type;
        const char* from;
        std::string body;
        const char* line;
    };
    const Case cases[] = {
        {"message", kServiceSouth, "", "Bad Message data length [0] from : south~home@127.0.0.1"},
        {"connect", kWest, "x", "Ignoring Message from Blocked Peer: west~home@127.0.0.1"},
        {"message", kWest, "x", "Ignoring Message from Blocked Peer: west~home@127.0.0.1"},
        {"message", kServiceSouth, "x",
         "No connection or it is not setup for incoming message..Dropping..south~home@127.0.0.1"},
        {"whatever", kServiceSouth, "x",
         "Unknown P2P Message...Orvane::Core::CoreNetworkService::onP2PMessage"},
        // Only a smaller id makes the offer.
        {"dhhandshake", kServiceSouth, "x", "Unexpected handshake step from south~home@127.0.0.1"},
        {"dhresponse", kServiceSouth, "x", "Missing Connection for dhHandshake"},
        {"verify", kServiceSouth, "x", "Missing Connection or not inited for verify"},
        {"verifyresp", kServiceSouth, "x", "Missing Connection or not inited for verifyresp"},
    };
    // Each case gets a fresh CapturedLog. Two of the west cases expect the same line, so with one
    // shared log the second would pass on the line left by the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " from " + c.from);
        CapturedLog log("Network");
        running.service.onPrivateMessage(p2pMessage(c.type, c.from, c.body));
        running.settle();
        // The traffic line comes even for a body that is then dropped, with the body's size in
        // brackets: "[0]" for the empty message, "[1]" for "x".
        EXPECT_TRUE(logged(log, std::string("[P2P MSG]: ") + c.from + " <--<< [" +
                                    std::to_string(c.body.size()) + "]  : " + c.type));
        EXPECT_TRUE(logged(log, c.line));
    }
    // After all the cases, nothing has been passed on for decryption and south has been sent no
    // reply: a drop is silent towards the peer.
    EXPECT_EQ(0u, running.service.encryptionThread().queued());
    EXPECT_TRUE(south.requests().empty());
}

// The two bodies are ones that an active service would log: any body gets its traffic line, and
// the empty one a complaint about its length as well. An empty log therefore shows that the check
// for activity comes before both.
TEST(NetworkReceive, WhileInactiveEveryBodyIsDroppedSilently)
{
    RunningService running(false);
    CapturedLog log("Network");
    running.service.onPrivateMessage(p2pMessage("connect", kServiceSouth, "x"));
    running.service.onPrivateMessage(p2pMessage("message", kServiceSouth, ""));
    running.settle();
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// The web server's "/p2p" road as the service sees it: keeps the receiver it installs.
class ReceiverSlot {
public:
    // The installer captures this, so the slot has to be made before the service starts and has to
    // outlive it. The tests declare it first for that reason, as locals are destroyed in reverse
    // order.
    ReceiverSlot()
    {
        Core::CoreNetworkService::setReceiverInstaller([this](const Core::P2PReceiver& receiver) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_receiver = receiver;
        });
    }
    // The installer is static and outlives the test. If it were left in place, the service of a
    // later test would call into a destroyed slot.
    ~ReceiverSlot()
    {
        Core::CoreNetworkService::setReceiverInstaller(
            Core::CoreNetworkService::ReceiverInstaller());
    }
    // Returns a copy taken under the lock, so a caller keeps its receiver even when the service
    // replaces the one in the slot.
    Core::P2PReceiver get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_receiver;
    }

private:
    std::mutex m_mutex;
    Core::P2PReceiver m_receiver;
};

}  // namespace

// The inner scope ends the service while the slot is still alive to see it. At its end the service
// installs an empty receiver, so the web server is left with nothing to call into once the service
// is gone.
TEST(NetworkReceive, TheWebServersReceiverIsInstalledWhileTheServiceRuns)
{
    ReceiverSlot slot;
    {
        RunningService running;
        Core::P2PReceiver receiver = slot.get();
        ASSERT_TRUE(static_cast<bool>(receiver));
        CapturedLog log("Network");
        receiver(p2pMessage("whatever", kServiceSouth, "x"));
        running.settle();
        EXPECT_TRUE(logged(log, "Unknown P2P Message..."));
    }
    EXPECT_FALSE(static_cast<bool>(slot.get()));
}

// Follows the whole answering side: the offer goes in, one "dhresponse" comes back, east derives
// its key from it, and both keys have to be equal. The same offer is then delivered again, to show
// that a record which has its key takes no second one.
TEST(NetworkHandshake, AnOfferIsAnsweredOnceAndTheAnswerAgrees)
{
    RunningService running;
    // East has the smaller id: it asks for our "connect" and makes the offer under its session.
    const char* const kEast = kServiceEast;
    FakePeer east(kEast);
    const std::string body = echoedOffer(running, east, "HAID-7");

    // The answers among the posts the peer received: its port is one the system handed out,
    // which a client of another test that served there before may still post to.
    const auto answers = [&east] {
        std::vector<FakePeer::Request> found;
        for (const FakePeer::Request& request : east.requests())
            if (request.cookie("messagetype") == "dhresponse") found.push_back(request);
        return found;
    };
    // Lists what the peer received, for the failure text alone: a wrong count can then be traced
    // to the post that caused it.
    const auto posts = [&east] {
        std::string all;
        for (const FakePeer::Request& request : east.requests())
            all += request.method + " " + request.uri + " " + request.cookies() + "\n";
        return all;
    };
    running.service.onPrivateMessage(p2pMessage("dhhandshake", kEast, body));
    running.settlePosts(kEast);
    const std::vector<FakePeer::Request> requests = answers();
    ASSERT_EQ(1u, requests.size()) << posts();
    EXPECT_EQ(kOurPeer, requests[0].cookie("frompeer"));
    // East opens the answer and derives its secret from it, together with the peer id named in the
    // cookie. Only after this does its record have a key to compare with ours.
    ASSERT_TRUE(east.record->generateSharedSecret(east.openHandshake(requests[0].body),
                                                  requests[0].cookie("frompeer")));
    // Once the answer has been posted, the service asks the lookup service to verify the peer. The
    // entry appears once per handshake, and not at all when the post fails, as
    // AFailedAnswerToAnOfferEndsTheConnection shows.
    const auto verify = running.lookupEntries(CoreLookupService::Entry::VerifyPeer);
    ASSERT_EQ(1u, verify.size());
    EXPECT_EQ(kEast, verify[0].peer.toString());
    std::string ourKey;
    // The connection table belongs to the network thread's work, so it is read in a task there.
    // The key is copied out into a string, because a reference to the record could not be relied
    // on after the task.
    running.service.runOnNetworkThread(
        [&] { ourKey = running.service.connections().at(kEast).getAESKeyStr(); });
    EXPECT_EQ(east.record->getAESKeyStr(), ourKey);

    // A repeated offer would re-key the connection.
    CapturedLog log("Network");
    // The log is captured from here on, so a matching line can come from this second delivery
    // only. The key is compared again below, as a refusal in the log alone would not show that the
    // record was left untouched.
    running.service.onPrivateMessage(p2pMessage("dhhandshake", kEast, body));
    running.settle();
    EXPECT_TRUE(logged(log, "Unexpected handshake step from east~home@127.0.0.1"));
    EXPECT_EQ(1u, answers().size()) << posts();
    running.service.runOnNetworkThread(
        [&] { EXPECT_EQ(ourKey, running.service.connections().at(kEast).getAESKeyStr()); });
}

// The same message type is delivered three times against different states of our record: before it
// made an offer, while it waits for the answer, and after it has its key. Only the middle one may
// change the record.
TEST(NetworkHandshake, AnAnswerIsTakenOnlyByTheRecordThatMadeTheOffer)
{
    RunningService running;
    FakePeer south(kServiceSouth);
    ConnectionInfo ours(&running.service.authManager(), true, kOurPeer, south.token, south.url(),
                        "127.0.0.1", 0, south.port(), "HAID-8");
    // A record that made no offer refuses an answer.
    running.add(kServiceSouth, ours);
    south.record.reset(new ConnectionInfo(&south.auth, false, kServiceSouth, kOurToken,
                                          "http://x:1", "127.0.0.1", 0, 1, "HAID-8"));
    CapturedLog log("Network");
    running.service.onPrivateMessage(p2pMessage("dhresponse", kServiceSouth, "garbage"));
    running.settle();
    EXPECT_TRUE(logged(log, "Unexpected handshake step from south~home@127.0.0.1"));

    Data::MessagePtr offer, answer;
    ASSERT_TRUE(ours.generateInitatedDHHandshake(offer));
    // Making the offer changes the record, so it is put into the table again. Now the entry under
    // south's id is one that waits for an answer.
    running.add(kServiceSouth, ours);
    // South's record turns our offer into the matching answer and derives its own key on the way,
    // which is the one compared below.
    ASSERT_TRUE(south.record->generateResponseDHHandshake(offer, answer, kOurPeer));
    const std::string body = south.handshakeBody(answer);
    running.service.onPrivateMessage(p2pMessage("dhresponse", kServiceSouth, body));
    running.settle();
    running.service.runOnNetworkThread([&] {
        const ConnectionInfo& record = running.service.connections().at(kServiceSouth);
        EXPECT_TRUE(record.isKeyExchanged());
        EXPECT_EQ(south.record->getAESKeyStr(), record.getAESKeyStr());
    });
    EXPECT_EQ(1u, running.lookupEntries(CoreLookupService::Entry::VerifyPeer).size());

    // The answer that was good a moment ago is refused now, as the record has its key. The count
    // is 2 because the log was opened before the first refusal, and the number of verify requests
    // stays at 1.
    running.service.onPrivateMessage(p2pMessage("dhresponse", kServiceSouth, body));
    running.settle();
    EXPECT_EQ(2u, countLogged(log, "Unexpected handshake step from south~home@127.0.0.1"));
    EXPECT_EQ(1u, running.lookupEntries(CoreLookupService::Entry::VerifyPeer).size());
}

// Two answers fail at different depths. The first can't be opened and the second opens but holds
// nothing to derive a key from. Only the second ends the handshake.
TEST(NetworkHandshake, ABadAnswerMakesNoKey)
{
    RunningService running;
    FakePeer south(kServiceSouth);
    ConnectionInfo ours(&running.service.authManager(), true, kOurPeer, south.token, south.url(),
                        "127.0.0.1", 0, south.port(), "HAID-9");
    Data::MessagePtr offer;
    ASSERT_TRUE(ours.generateInitatedDHHandshake(offer));
    running.add(kServiceSouth, ours);
    south.record.reset(new ConnectionInfo(&south.auth, false, kServiceSouth, kOurToken,
                                          "http://x:1", "127.0.0.1", 0, 1, "HAID-9"));
    CapturedLog log("Network");
    // Not a message once decrypted.
    running.service.onPrivateMessage(p2pMessage("dhresponse", kServiceSouth, std::string(40, 'z')));
    running.settle();
    EXPECT_TRUE(logged(log, "Orvane::Core::CoreNetworkService::onP2PMessage"));
    // This one decrypts as a proper message, so it gets past the step that stopped the first body,
    // and fails when the secret is made. That it gets so far also shows that the unreadable body
    // left the record in place; otherwise the log would say that the connection is missing.
    Data::MessagePtr empty(new Data::Message("", "CoreNetworkService", "DHResponse"));
    running.service.onPrivateMessage(
        p2pMessage("dhresponse", kServiceSouth, south.handshakeBody(empty)));
    running.settle();
    EXPECT_TRUE(logged(log, "Failed Creating Shared Secret"));
    // The handshake ends: no key, no record.
    EXPECT_TRUE(running.connected().empty());
    EXPECT_TRUE(running.lookupEntries(CoreLookupService::Entry::VerifyPeer).empty());
}

// A connection counts as made when both halves are set: we have answered the peer's challenge and
// the peer has answered ours. The test sets one half at a time and looks for the event after each.
// The bodies are carried between the two records by hand.
TEST(NetworkHandshake, VerificationBothWaysRaisesTheConnectionEventOnce)
{
    RunningService running;
    FakePeer south(kServiceSouth);
    // The token its record answers challenges with.
    south.profile->config[{"LOOKUP", "AUTHTOKEN"}] = "south-token";
    running.connect(south, false);
    const std::string seed = "seed-1";
    // The right answer is the SHA-1 of the token's SHA-1 with the seed appended, here of the hash
    // of "south-token" followed by "seed-1". South's record works it out from its own profile and
    // the seed in our challenge, so the two sides have to build it in the same order.
    const std::string expected = Util::getSHA1Hash(Util::getSHA1Hash("south-token") + seed);
    running.service.runOnNetworkThread([&] {
        running.service.connections()
            .at(kServiceSouth)
            .setVerificationData(Core::PeerVerificationInfo(seed, expected));
    });

    // South challenges us: we answer it and set our half.
    south.record->setVerificationData(Core::PeerVerificationInfo("their-seed", "x"));
    Data::MessagePtr challenge;
    ASSERT_TRUE(south.record->generateVerificationMessage(challenge));
    running.service.onPrivateMessage(
        p2pMessage("verify", kServiceSouth, south.handshakeBody(challenge)));
    running.settlePosts(kServiceSouth);
    ASSERT_EQ(1u, south.requests().size());
    EXPECT_EQ("verifyresp", south.requests()[0].cookie("messagetype"));
    EXPECT_EQ("VERIFYPEERRESP", south.openHandshake(south.requests()[0].body)->getOperation());
    // One half is set by now. An event here would announce a peer that has not yet proved itself
    // to us.
    EXPECT_TRUE(running.raised().empty());

    // South answers our challenge: now both halves are set.
    Data::MessagePtr ourChallenge(new Data::Message());
    // The challenge is made by our own record, so it is generated on the network thread and passed
    // out through the captured pointer. It carries the seed set above, from which south builds its
    // answer.
    running.service.runOnNetworkThread([&] {
        running.service.connections().at(kServiceSouth).generateVerificationMessage(ourChallenge);
    });
    Data::MessagePtr answer(new Data::Message());
    ASSERT_TRUE(south.record->generateVerificationMessageResponse(ourChallenge, answer));
    running.service.onPrivateMessage(
        p2pMessage("verifyresp", kServiceSouth, south.handshakeBody(answer)));
    running.settle();
    // The event travels to the notifier through the dispatcher, so a settled network thread does
    // not mean it has arrived; the test waits for it.
    ASSERT_TRUE(running.waitRaised(1));
    EXPECT_EQ(std::vector<std::string>{"PEER_NETWORK_CONNECT south~home@127.0.0.1"},
              running.raised());
    Data::MessagePtr event;
    // The notifier receives other messages too, so the event is picked by its operation. With
    // several of them the last would win, but the check above has already found a single one.
    for (const RecordingService::Received& r : running.events.received())
        if (r.message->getOperation() == "SIGNALEVENT") event = r.message;
    ASSERT_TRUE(event != nullptr);
    EXPECT_EQ(south.url(), rowText(*event, "Network", "URL"));
    EXPECT_EQ("127.0.0.1", rowText(*event, "Network", "HOST"));
    EXPECT_EQ(south.port(), (*event)["Network"]["PORT"].getInt());
    EXPECT_EQ(0, (*event)["Network"]["SSL"].getInt());
    EXPECT_TRUE((*event)["Network"]["ConnectionMaster"].getBool());
    // The address is the loopback one, which does not count as site-local, hence 1.
    // UsePublicIsZeroOnlyForSiteLocalAddresses has the full table.
    EXPECT_EQ(1, (*event)["Network"]["USE_PUBLIC"].getInt());
    const auto states = running.lookupEntries(CoreLookupService::Entry::ConnectionState);
    ASSERT_EQ(1u, states.size());
    EXPECT_TRUE(states[0].connected);
}

// Two ways for verification to end a connection, each with a service of its own so that records
// and events of the first can't reach the second: the peer's answer does not match the one we
// hold, or our answer to the peer can't be delivered.
TEST(NetworkHandshake, AWrongAnswerOrAFailedAnswerPostEndsTheConnection)
{
    {
        RunningService running;
        FakePeer south(kServiceSouth);
        running.connect(south, false);
        running.service.runOnNetworkThread([&] {
            running.service.connections()
                .at(kServiceSouth)
                .setVerificationData(Core::PeerVerificationInfo("seed", "the right answer"));
        });
        // The message is built by hand with the right operation and field, so it passes as a real
        // answer and fails on its value alone.
        Data::MessagePtr wrong(new Data::Message("", "CoreNetworkService", "VERIFYPEERRESP"));
        wrong->getVariantTable().addRow("Network");
        (*wrong)["Network"]["VerifyPeerInfoAnswer"] = std::string("a wrong answer");
        CapturedLog log("Network");
        running.service.onPrivateMessage(
            p2pMessage("verifyresp", kServiceSouth, south.handshakeBody(wrong)));
        running.settle();
        EXPECT_TRUE(logged(log, "Verify Verification Response.. Failed"));
        EXPECT_TRUE(running.connected().empty());
        ASSERT_TRUE(running.waitRaised(1));
        // The disconnect event is raised although no connect event came before it. Subscribers
        // have to cope with the loss of a peer they were not told about.
        EXPECT_EQ(std::vector<std::string>{"PEER_NETWORK_DISCONNECT south~home@127.0.0.1"},
                  running.raised());
    }
    {
        RunningService running;
        FakePeer south(kServiceSouth);
        running.connect(south, false);
        south.plan({{404, "gone", 0}});
        south.record->setVerificationData(Core::PeerVerificationInfo("their-seed", "x"));
        Data::MessagePtr challenge;
        ASSERT_TRUE(south.record->generateVerificationMessage(challenge));
        CapturedLog log("Network");
        running.service.onPrivateMessage(
            p2pMessage("verify", kServiceSouth, south.handshakeBody(challenge)));
        // Removal follows the result of the post, not the arrival of the challenge, so the test
        // has to wait for the post to south to end before it looks at the table.
        running.settlePosts(kServiceSouth);
        EXPECT_TRUE(logged(log, "Sending verify resp failed"));
        EXPECT_TRUE(running.connected().empty());
    }
}

TEST(NetworkHandshake, AFailedAnswerToAnOfferEndsTheConnection)
{
    RunningService running;
    FakePeer east(kServiceEast);
    const std::string offer = echoedOffer(running, east, "HAID-3");
    // The 404 is planned after echoedOffer has run. Planned earlier, it would have been used up by
    // the "connect" post in there, and the "dhresponse" would have succeeded.
    east.plan({{404, "gone", 0}});
    CapturedLog log("Network");
    running.service.onPrivateMessage(p2pMessage("dhhandshake", kServiceEast, offer));
    running.settlePosts(kServiceEast);
    EXPECT_TRUE(logged(log, "Sending DH Response failed"));
    EXPECT_TRUE(running.connected().empty());
    // The record made for the offer is gone again and the lookup service has not been asked to
    // verify it: that request waits for a delivered answer.
    EXPECT_TRUE(running.lookupEntries(CoreLookupService::Entry::VerifyPeer).empty());
}

// Walks through the reasons to refuse an item: a service that is not active, no record for the
// peer, a record not yet verified, and a channel the service does not know. A last item on channel
// 0 then has to go out.
TEST(NetworkSend, ItemsWithoutAUsableConnectionAreRefused)
{
    {
        RunningService running(false);
        CapturedLog log("Network");
        FakePeer south(kServiceSouth);
        sendItem(running, south, "x", 0);
        EXPECT_TRUE(logged(
            log,
            "Ignoring MessageEncryptionWorkNotification Message because Profile Not Logged in"));
    }
    RunningService running;
    FakePeer south(kServiceSouth);
    CapturedLog log("Network");
    sendItem(running, south, "x", 0);
    EXPECT_TRUE(logged(log, "Dropping Message because Connection Not Found or inited!"));
    running.connect(south, false);
    // The unverified record is refused with the same line as the missing one, so the count goes
    // from 1 to 2. Channel 1 shows that the check stands before the throttle as well.
    sendItem(running, south, "x", 1);
    EXPECT_EQ(2u, countLogged(log, "Dropping Message because Connection Not Found or inited!"));
    running.connect(south);
    // With a verified record the connection check passes, so what stops this item is its channel
    // number. The exception is caught on the network thread, which drops the item and keeps
    // running.
    sendItem(running, south, "x", 2);
    EXPECT_TRUE(logged(log, "Network Service, Unhandled Exception! ignoring...."));
    EXPECT_TRUE(south.requests().empty());
    // The thread goes on.
    sendItem(running, south, "x", 0);
    EXPECT_EQ(1u, south.requests().size());
}

// A delivered post adds to two counters, the process-wide total and the record's own. The reply
// also tells which run of the peer answered: when its token differs from the one the connection
// was made with, the session is worthless and the connection ends.
TEST(NetworkSend, ChannelZeroPostsAtOnceAndAnotherTokenEndsTheConnection)
{
    RunningService running;
    FakePeer south(kServiceSouth);
    running.connect(south);
    // The total is static and grows through all the tests of the process, so the test compares
    // with the value found here instead of with a fixed number.
    const Poco::UInt64 before = Core::CoreNetworkService::outgoingTotal();
    const std::string bytes(1000, 'b');
    const Poco::UInt64 length = carryingBytes(bytes)->messageLength();
    sendItem(running, south, bytes, 0);
    ASSERT_EQ(1u, south.requests().size());
    EXPECT_EQ("/p2p", south.requests()[0].uri);
    EXPECT_EQ("message", south.requests()[0].cookie("messagetype"));
    EXPECT_EQ(bytes, south.requests()[0].body);
    EXPECT_EQ(before + length, Core::CoreNetworkService::outgoingTotal());
    running.service.runOnNetworkThread([&] {
        EXPECT_EQ(static_cast<Poco::Int64>(length),
                  running.service.connections().at(kServiceSouth).getOutgoing());
    });
    EXPECT_EQ(std::vector<std::string>{kServiceSouth}, running.connected());

    // South has started again since.
    south.plan({{200, Util::HTTP::getXMLResult("p2p", true, "2026-12-14 11:00:00"), 0}});
    // The post reaches south, but the reply names another start than the one our record knows. The
    // record is removed, and the bytes are not added to the total, which stays at before + length
    // below.
    sendItem(running, south, bytes, 0);
    EXPECT_TRUE(running.connected().empty());
    ASSERT_TRUE(running.waitRaised(1));
    EXPECT_EQ(std::vector<std::string>{"PEER_NETWORK_DISCONNECT south~home@127.0.0.1"},
              running.raised());
    EXPECT_EQ(before + length, Core::CoreNetworkService::outgoingTotal());
}

// The peer's view of the client port tells connections apart: the same port on two successive
// requests means that they shared one connection. Four posts give three comparisons, one for each
// entry of sameAsBefore.
TEST(NetworkSend, PostsShareAConnectionWhileThePeerKeepsItAndANewOneFollowsItsEnd)
{
    struct Case {
        const char* what;
        bool keepAlive;
        std::vector<bool> sameAsBefore;  // each post after the first
    };
    // The second answer is followed by a close it did not announce: the third post fails on
    // the old connection and goes out at once on a new one, without a failed attempt.
    const Case cases[] = {{"a peer that keeps connections", true, {true, false, true}},
                          {"a peer that closes each", false, {false, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunningService running;
        CapturedLog log("Network");
        FakePeer south(kServiceSouth, false, "2026-12-14 09:00:00", c.keepAlive);
        running.connect(south);
        FakePeer::Reply dropAfter;
        dropAfter.drop = true;
        south.plan({FakePeer::Reply(), dropAfter});
        // With no limit set, channel 1 lets each item go at once. sendItem waits for each post to
        // end before the next, so there is one post at a time and sharing is possible.
        for (int i = 0; i < 4; ++i) sendItem(running, south, "body-" + std::to_string(i), 1);
        const std::vector<FakePeer::Request> requests = south.requests();
        ASSERT_EQ(4u, requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ("body-" + std::to_string(i), requests[i].body);
            if (i > 0) {
                EXPECT_EQ(c.sameAsBefore[i - 1],
                          requests[i].clientPort == requests[i - 1].clientPort)
                    << i;
            }
        }
        // The repeat on a new connection is not counted as a failed attempt. Otherwise an idle
        // connection closed by the peer would look like a peer that is out of reach.
        EXPECT_FALSE(logged(log, " Attempt: "));
        EXPECT_EQ(std::vector<std::string>{kServiceSouth}, running.connected());
    }
}

// The throttle compares the bytes handed out before an item with the limit, not the sum including
// the item. An item may therefore overshoot the limit, and the excess is carried into the
// following seconds.
TEST(NetworkSend, ChannelOneWaitsForTheThrottlesTicks)
{
    RunningService running;
    FakePeer south(kServiceSouth);
    running.connect(south);
    Data::MessagePtr limit = systemMessage("NETWORKLIMIT");
    limit->getVariantTable().addRow("Network");
    (*limit)["Network"]["NetworkLimit"] = 1000u;
    running.service.onPrivateMessage(limit);
    const std::string bytes(800, 'c');
    sendItem(running, south, bytes, 1);
    sendItem(running, south, bytes, 1);
    sendItem(running, south, bytes, 1);
    // Items leave while the bytes handed out (0, then 800) are within the second's 1000.
    ASSERT_EQ(2u, south.requests().size());
    EXPECT_EQ("/p2pfts", south.requests()[0].uri);
    // The queue's size is read in a task on the network thread, where the throttle is worked on,
    // and copied out.
    auto queued = [&] {
        std::size_t size = 0;
        running.service.runOnNetworkThread(
            [&] { size = running.service.throttle().getQueueSize(); });
        return size;
    };
    EXPECT_EQ(1u, queued());

    // Two items of 800 make 1600 bytes handed out. The tick takes one second's 1000 off, which
    // leaves 600; that is within the limit, so the third item goes and brings the count to 1400.
    Data::MessagePtr tick = systemMessage("TIMER");
    tick->getVariantTable().addRow("TimerService");
    (*tick)["TimerService"]["Tag"] = std::string("1SEC");
    running.service.onPrivateMessage(tick);
    running.settleSends();
    EXPECT_EQ(3u, south.requests().size());
    EXPECT_EQ(0u, queued());

    // 1400 handed out: the next two wait, and a tick without the system's rights does
    // nothing; the daily tick neither.
    sendItem(running, south, bytes, 1);
    sendItem(running, south, bytes, 1);
    EXPECT_EQ(2u, queued());
    CapturedLog log("Network");
    // Operation and tag are those of the real tick and just the rights are a peer's, so nothing
    // but the authentication check can stop it. Had it worked, 1400 would have dropped to 400, one
    // item would have left and a single one would be queued below.
    Data::MessagePtr forged = p2pMessage("x", kServiceSouth, "x");
    forged->setOperation("TIMER");
    forged->getVariantTable().addRow("TimerService");
    (*forged)["TimerService"]["Tag"] = std::string("1SEC");
    running.service.onPrivateMessage(forged);
    // This one has the system's rights but another tag. The throttle moves on "1SEC" alone, so a
    // rare timer can't hand out an extra second's worth of bytes.
    Data::MessagePtr daily = systemMessage("TIMER");
    daily->getVariantTable().addRow("TimerService");
    (*daily)["TimerService"]["Tag"] = std::string("COREDAILY");
    running.service.onPrivateMessage(daily);
    running.settle();
    EXPECT_TRUE(logged(log, "Network: Bad Authentication for Timer Message"));
    EXPECT_EQ(2u, queued());
    EXPECT_EQ(3u, south.requests().size());
}

// Items of different peers share one queue, so the result of a post has to be matched with the
// peer it was for. West's post fails with 404 and takes west's record away, while south's, posted
// in the same drain, stays.
TEST(NetworkSend, TwoPeersInTheThrottleEachCloseOnlyTheirOwnConnection)
{
    RunningService running;
    FakePeer south(kServiceSouth), west(kWest);
    running.connect(south);
    running.connect(west);
    west.plan({{404, "gone", 0}});
    Data::MessagePtr limit = systemMessage("NETWORKLIMIT");
    limit->getVariantTable().addRow("Network");
    (*limit)["Network"]["NetworkLimit"] = 1u;
    running.service.onPrivateMessage(limit);
    sendItem(running, south, std::string(10, 's'), 1);  // goes at once
    sendItem(running, west, std::string(10, 'w'), 1);
    sendItem(running, south, std::string(10, 's'), 1);
    CapturedLog log("Network");
    // A limit of 0 means unlimited, so a single tick empties the queue. Under a limit of 1, each
    // tick would take just one byte off the ten already handed out, and the waiting items would
    // need many ticks.
    running.service.runOnNetworkThread([&] { running.service.throttle().setLimit(0); });
    Data::MessagePtr tick = systemMessage("TIMER");
    tick->getVariantTable().addRow("TimerService");
    (*tick)["TimerService"]["Tag"] = std::string("1SEC");
    running.service.onPrivateMessage(tick);
    running.settleSends();
    EXPECT_EQ(2u, south.requests().size());
    EXPECT_EQ(1u, west.requests().size());
    EXPECT_EQ(std::vector<std::string>{kServiceSouth}, running.connected());
    EXPECT_TRUE(logged(log, "Got Packet from NT for west~home@127.0.0.1"));

    // An item whose connection went while it waited is dropped by the drain.
    running.service.runOnNetworkThread([&] { running.service.throttle().setLimit(1); });
    // Two items, because the first may still leave at once. Under a limit of 1 its ten bytes use
    // up the allowance, so at least the second is sure to be waiting when the table is cleared.
    sendItem(running, south, std::string(10, 's'), 1);
    sendItem(running, south, std::string(10, 's'), 1);
    // The records are cleared directly, with no disconnect handling, which leaves the queued item
    // without a connection. The drain therefore has to look up the record again when it takes an
    // item out.
    running.service.runOnNetworkThread([&] { running.service.connections().clear(); });
    running.service.runOnNetworkThread([&] { running.service.throttle().setLimit(0); });
    running.service.onPrivateMessage(tick);
    running.settleSends();
    EXPECT_TRUE(logged(
        log, "Connection not found or inited, dropping Packet from NT south~home@127.0.0.1"));
}

// Activity depends on two conditions, a profile logged in and the network enabled, and the events
// may come in either order. The test changes one condition at a time and checks both the active
// state and the stored peer id after each.
TEST(NetworkEvents, LogInLogOutEnableAndDisable)
{
    RunningService running(false);
    CapturedLog log("Network");
    FakePeer south(kServiceSouth);
    running.environment->enabled = false;
    running.environment->speedLimit = 1500;
    // Logging in with the network disabled still records the peer id and the speed limit, so that
    // a later enable event finds them. The log prints whole kilobytes: 1500 shows as 1 KB/s, while
    // the throttle keeps the exact 1500.
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGIN_EVENT", kOurPeer));
    running.settle();
    running.service.runOnNetworkThread([&] {
        EXPECT_FALSE(running.service.isActive());
        EXPECT_EQ(kOurPeer, running.service.peerID());
        EXPECT_EQ(1500u, running.service.throttle().getLimit());
    });
    EXPECT_TRUE(logged(log, "Setting Network Speed Limit : 1 KB/s"));

    // Enabling without a log-in must not make the service active; the same event is sent again
    // once the profile is logged in and then has its effect.
    running.environment->loggedIn = false;
    running.service.onPrivateMessage(eventMessage("BOOT_NETWORK_ENABLE_EVENT"));
    running.settle();
    running.service.runOnNetworkThread([&] { EXPECT_FALSE(running.service.isActive()); });
    running.environment->loggedIn = true;
    running.service.onPrivateMessage(eventMessage("BOOT_NETWORK_ENABLE_EVENT"));
    running.settle();
    running.service.runOnNetworkThread([&] { EXPECT_TRUE(running.service.isActive()); });

    running.connect(south);
    running.service.onPrivateMessage(eventMessage("BOOT_NETWORK_DISABLE_EVENT"));
    running.settle();
    running.service.runOnNetworkThread([&] {
        EXPECT_FALSE(running.service.isActive());
        // Disabling keeps the peer id, so that enabling needs no new log-in. The log-out further
        // down clears it.
        EXPECT_EQ(kOurPeer, running.service.peerID());
    });
    EXPECT_TRUE(running.connected().empty());
    // The goodbye to south goes out as a post of its own, so it may arrive after the network
    // thread has settled; the test waits for it.
    ASSERT_TRUE(south.waitRequests(1));
    EXPECT_EQ("disconnect", south.requests().at(0).cookie("messagetype"));

    running.service.onPrivateMessage(eventMessage("BOOT_NETWORK_ENABLE_EVENT"));
    running.connect(south);
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGOUT_EVENT"));
    running.settle();
    running.service.runOnNetworkThread([&] {
        EXPECT_FALSE(running.service.isActive());
        EXPECT_EQ("", running.service.peerID());
    });
    EXPECT_TRUE(running.connected().empty());
    // One event for each of the two connections ended, the first by disabling the network and the
    // second by logging out.
    ASSERT_TRUE(running.waitRaised(2));

    running.service.onPrivateMessage(eventMessage("BOOT_SOMETHING_ELSE"));
    // The event is the right one, with the right peer id, but carries the owner's rights from the
    // local user interface. Even those are not enough: a log-in is announced by the system.
    Data::MessagePtr forged = eventMessage("BOOT_PROFILE_LOGIN_EVENT", kOurPeer);
    forged->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                     Data::AuthKey::AUTH_LOCATION_LOCAL));
    running.service.onPrivateMessage(forged);
    running.settle();
    EXPECT_TRUE(logged(log, "Unknown onEventNotification Command"));
    EXPECT_TRUE(logged(log, "Network: Bad Authentication for Event Notification"));
}

// The cases run in order against one service, so each starts from the limit left by the one
// before. The refused 7000 has to leave the 0 of the second case in place.
TEST(NetworkEvents, TheNetworkLimitNeedsTheSystemsRights)
{
    RunningService running;
    struct Case {
        unsigned int limit;
        bool rights;
        const char* line;
        unsigned int after;
    };
    const Case cases[] = {
        {1500, true, "Setting Network Speed Limit : 1 KB/s", 1500},
        {0, true, "Setting Unlimited Network Speed", 0},
        {7000, false, "CoreNetworkService : Failed Authentication for setnetworklimit", 0},
    };
    for (const Case& c : cases) {
        CapturedLog log("Network");
        Data::MessagePtr message = systemMessage("NETWORKLIMIT");
        // A default key carries no rights, so this message differs from the accepted ones in its
        // authority and not in its form.
        if (!c.rights) message->setAuthKey(Data::AuthKey());
        message->getVariantTable().addRow("Network");
        (*message)["Network"]["NetworkLimit"] = c.limit;
        running.service.onPrivateMessage(message);
        running.settle();
        EXPECT_TRUE(logged(log, c.line)) << c.line;
        running.service.runOnNetworkThread(
            [&] { EXPECT_EQ(c.after, running.service.throttle().getLimit()); });
    }
}

// A request to disconnect needs the pass phrase in addition to the system's rights. A verified
// peer is told goodbye and one still in its handshake is not, but in both cases the record goes
// and an event is raised.
TEST(NetworkEvents, DisconnectWithAndWithoutTellingThePeer)
{
    RunningService running;
    FakePeer south(kServiceSouth), west(kWest);
    running.connect(south);
    // A record not yet verified: a goodbye does not end a verified connection by itself.
    running.connect(west, false);
    CapturedLog log("Network");

    // The same message object is sent four times, with its pass phrase or peer id changed in
    // between. It is settled each time before it is changed, as the service may still be reading
    // it until then.
    Data::MessagePtr request = systemMessage("DISCONNECT");
    request->getVariantTable().addRow("Network");
    (*request)["Network"]["Passphrase"] = std::string("not the pass phrase");
    (*request)["Network"]["PeerID"] = std::string(kServiceSouth);
    running.service.onPrivateMessage(request);
    running.settle();
    EXPECT_TRUE(logged(log, "Bad Auth for CoreNetwork::onDisconnect"));
    EXPECT_EQ(2u, running.connected().size());

    (*request)["Network"]["Passphrase"] = running.service.lookupService().passPhrase();
    running.service.onPrivateMessage(request);
    running.settlePosts(kServiceSouth);
    ASSERT_EQ(1u, south.requests().size());
    EXPECT_EQ("disconnect", south.requests()[0].cookie("messagetype"));
    // The body parses directly as a message, without south's record, so a goodbye is not encrypted
    // with the session key. This is why its arrival alone is no proof of who sent it.
    const Data::Message goodbye(
        reinterpret_cast<const unsigned char*>(south.requests()[0].body.data()),
        south.requests()[0].body.size());
    EXPECT_EQ("CoreNetworkService", goodbye.getToService());
    EXPECT_EQ("DISCONNECT", goodbye.getOperation());
    EXPECT_EQ(std::vector<std::string>{kWest}, running.connected());

    // A "disconnect" in the name of a peer whose handshake is under way, which anyone may
    // post, ends nothing; our own request ends it without telling the peer, whose handshake it
    // is no connection of.
    running.service.onPrivateMessage(p2pMessage("disconnect", kWest, "bye"));
    running.settle();
    EXPECT_TRUE(logged(log, "Dropping a disconnect during the handshake with west~home@127.0.0.1"));
    EXPECT_EQ(std::vector<std::string>{kWest}, running.connected());
    (*request)["Network"]["PeerID"] = std::string(kWest);
    running.service.onPrivateMessage(request);
    running.settlePosts(kWest);
    EXPECT_TRUE(west.requests().empty());
    EXPECT_TRUE(running.connected().empty());
    ASSERT_TRUE(running.waitRaised(2));
    EXPECT_EQ((std::vector<std::string>{"PEER_NETWORK_DISCONNECT south~home@127.0.0.1",
                                        "PEER_NETWORK_DISCONNECT west~home@127.0.0.1"}),
              running.raised());
    // Each connection that ended was also reported to the lookup service, so two peers gone make
    // two messages there.
    EXPECT_EQ(2u, running.lookupEntries(CoreLookupService::Entry::Message).size());

    // Nothing left to remove: no event.
    running.service.onPrivateMessage(request);
    running.settle();
    EXPECT_TRUE(logged(log, "Missing Connection for Disconnect. Ignoring."));
    EXPECT_EQ(2u, running.raised().size());
}

// The goodbye is a courtesy: when south answers it with 404 the failure is logged, and its record
// and event are treated like the others.
TEST(NetworkEvents, DisconnectAllTellsEveryPeerAndRaisesItsEventsInOrderEvenWhenAPostFails)
{
    RunningService running;
    FakePeer south(kServiceSouth), west(kWest), east("east~home@127.0.0.1");
    for (FakePeer* peer : {&west, &south, &east}) running.connect(*peer);
    south.plan({{404, "gone", 0}});
    CapturedLog log("Network");
    Data::MessagePtr request = systemMessage("DISCONNECTALL");
    request->getVariantTable().addRow("Network");
    (*request)["Network"]["Passphrase"] = std::string("wrong");
    running.service.onPrivateMessage(request);
    running.settle();
    EXPECT_TRUE(logged(log, "Bad Auth for CoreNetwork::onDisconnectAll Now"));
    EXPECT_EQ(3u, running.connected().size());

    (*request)["Network"]["Passphrase"] = running.service.getPassPhrase();
    running.service.onPrivateMessage(request);
    // The posts to different peers run side by side, so each peer's are waited for in turn before
    // its requests are counted.
    for (FakePeer* peer : {&west, &south, &east}) {
        running.settlePosts(peer->id);
        EXPECT_EQ(1u, peer->requests().size());
    }
    EXPECT_TRUE(logged(log, "Sending disconnect failed"));
    EXPECT_TRUE(running.connected().empty());
    ASSERT_TRUE(running.waitRaised(3));
    // The peers were connected as west, south, east, but the events come sorted by id. Their order
    // does not depend on which post ended first.
    EXPECT_EQ((std::vector<std::string>{"PEER_NETWORK_DISCONNECT east~home@127.0.0.1",
                                        "PEER_NETWORK_DISCONNECT south~home@127.0.0.1",
                                        "PEER_NETWORK_DISCONNECT west~home@127.0.0.1"}),
              running.raised());
}

// Calls the event function directly for a peer that was blocked after its connection was made. It
// refuses to announce the peer but does not remove the record, so ending the connection stays a
// matter for the caller.
TEST(NetworkEvents, ABlockedPeerGetsNoConnectionEventAndKeepsItsRecord)
{
    RunningService running;
    FakePeer south(kServiceSouth);
    running.connect(south);
    running.environment->block(kServiceSouth);
    CapturedLog log("Network");
    running.service.runOnNetworkThread([&] {
        // The reference into the table is used inside the task alone, where nothing else can
        // change the table in between.
        ConnectionInfo& record = running.service.connections().at(kServiceSouth);
        running.service.generatePeerNetworkEvent(record, true, kServiceSouth,
                                                 record.getSessionKeyInfo());
    });
    EXPECT_TRUE(logged(log, "Disallowing connection from Peer: south~home@127.0.0.1"));
    EXPECT_EQ(std::vector<std::string>{kServiceSouth}, running.connected());
    running.settle();
    EXPECT_TRUE(running.raised().empty());
}

TEST(NetworkEvents, UsePublicIsZeroOnlyForSiteLocalAddresses)
{
    const std::pair<const char*, int> cases[] = {
        {"192.168.1.20", 0}, {"10.1.2.3", 0},   {"172.16.0.9", 0},
        {"172.31.255.1", 0}, {"172.32.0.1", 1}, {"127.0.0.1", 1},
        {"8.8.8.8", 1},      {"localhost", 1},  {"no-such-host.invalid", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Core::PeerNetworkEvents::usePublic(c.first, 80)) << c.first;
}

TEST(NetworkConnectionData, TheDocumentListsTheTotalsAndEveryConnection)
{
    RunningService running;
    FakePeer south(kServiceSouth), west(kWest);
    // Sends one request and returns the body of its reply. The reply comes through the sync proxy,
    // not from onMessage, and carries the token given here. The count is taken before sending, so
    // that the wait is for this reply and not for an earlier one.
    auto ask = [&](const Data::AuthKey& key) {
        Data::MessagePtr request = systemMessage("connectiondata");
        request->setAuthKey(key);
        Util::MessageUtil::addSyncProxy(request, "token-7");
        const std::size_t before = running.syncProxy.received().size();
        running.service.onMessage(nullptr, request);
        EXPECT_TRUE(running.syncProxy.waitCount(before + 1));
        const Data::MessagePtr reply = running.syncProxy.received().back().message;
        EXPECT_EQ("SYNC", reply->getOperation());
        EXPECT_EQ("token-7", Util::MessageUtil::getSyncProxyToken(reply));
        EXPECT_EQ("CoreNetworkService", reply->getFromService());
        EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ("text/xml; charset=utf-8", rowText(*reply, "HTTPResponse", "Content-Type"));
        // The raw data is bytes with a length and need not end in a zero, so the string is built
        // from both.
        return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                           reply->getRawDataLen());
    };
    const Data::AuthKey owner(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                              Data::AuthKey::AUTH_LOCATION_REMOTE);
    // The totals belong to the whole process and other tests add to them, so the expected text is
    // built from their present values. Nothing is sent between here and the request, so they can't
    // move.
    const std::string totals =
        "<outgoingtotal>" + std::to_string(Core::CoreNetworkService::outgoingTotal()) +
        "</outgoingtotal><incomingtotal>" +
        std::to_string(Core::CoreNetworkService::incomingTotal()) + "</incomingtotal>";
    // With no connections the document is compared as a whole, which fixes the order of its
    // elements and shows that no empty list element is written.
    EXPECT_EQ("<connectiondata><meta>" + totals +
                  "<messagequeue>0</messagequeue><throttlequeuesize>0</throttlequeuesize>"
                  "<throttlequeuedataintransit>0</throttlequeuedataintransit>"
                  "<throttlequeuetimerduration>1</throttlequeuetimerduration></meta>"
                  "</connectiondata>",
              ask(owner));

    running.connect(west);
    running.connect(south);
    // Different numbers for the two directions, so that a mix-up would show: 12 has to come out as
    // incoming and 34 as outgoing.
    running.service.runOnNetworkThread(
        [&] { running.service.connections().at(kWest).updateTotals(12, 34); });
    const std::string document = ask(owner);
    // West was connected first but south is listed first, since the items follow the order of the
    // ids. The text searched for runs to the closing tag, so a third item after these two would
    // make the search fail.
    EXPECT_NE(std::string::npos,
              document.find("<connectionitem><master>1</master><connectionid>"
                            "south~home@127.0.0.1</connectionid><incomingdatatotal>0"
                            "</incomingdatatotal><outgoingdatatotal>0</outgoingdatatotal>"
                            "</connectionitem><connectionitem><master>1</master>"
                            "<connectionid>west~home@127.0.0.1</connectionid>"
                            "<incomingdatatotal>12</incomingdatatotal><outgoingdatatotal>34"
                            "</outgoingdatatotal></connectionitem></connectiondata>"))
        << document;

    CapturedLog log("Network");
    // A refusal is still answered with status 200, which ask checks for this call too. The caller
    // learns of it from the XML result in the body, and a request without any reply would leave
    // the sync proxy's caller waiting.
    const std::string refused =
        ask(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_GUEST,
                          Data::AuthKey::AUTH_LOCATION_LOCAL));
    EXPECT_TRUE(logged(log, "CoreNetworkService : Failed Authentication for connectiondata"));
    std::string type, message;
    // Starts as true, the opposite of what is expected, so the check below proves that the parser
    // has set it.
    bool success = true;
    ASSERT_TRUE(Util::HTTP::parseXMLResult(refused, type, success, message));
    EXPECT_EQ("AuthenticationFailed", type);
    EXPECT_FALSE(success);
    EXPECT_EQ("Bad Role", message);
}

// Five operations are handed on to the lookup service directly, in the order they came. Any other
// operation goes into the service's own queue, and one with no handler is dropped there by the
// processor with a log line.
TEST(NetworkRouting, TheLookupsOperationsNeverEnterTheQueue)
{
    RunningService running;
    for (const char* operation :
         {"SEND", "PEER_DISCONNECT", "LOOKUP", "activecachedata", "pingdata"}) {
        Data::MessagePtr message = systemMessage(operation);
        running.service.onMessage(nullptr, message);
    }
    CapturedLog processor("Processor");
    Data::MessagePtr other = systemMessage("somethingelse");
    running.service.onMessage(nullptr, other);
    running.settle();
    std::vector<std::string> routed;
    for (const auto& entry : running.lookupEntries(CoreLookupService::Entry::Message))
        routed.push_back(entry.message->getOperation());
    EXPECT_EQ((std::vector<std::string>{"SEND", "PEER_DISCONNECT", "LOOKUP", "activecachedata",
                                        "pingdata"}),
              routed);
    EXPECT_TRUE(logged(processor, "OpProcessor: Dropping Unhandled Message : somethingelse"));
}

TEST(NetworkRouting, TheServiceHearsTheProfileAndNetworkEventsWhileItRuns)
{
    RecordingService notifier("EventNotifierService");
    // The recording notifier has to be attached before the service starts, as the subscriptions
    // are sent during startup and would otherwise have no receiver.
    notifier.attach(Orvane::Dispatcher());
    Core::CoreNetworkService service(std::make_shared<TableProfile>(),
                                     std::make_shared<FakeEnvironment>());
    quietLookup(service);
    service.startup(Orvane::Dispatcher());
    service.shutdown();
    // Four subscriptions of the lookup service and six of the network service make ten. They are
    // grouped by subscriber, so the order within each is checked but not how the two interleave.
    ASSERT_TRUE(notifier.waitCount(10));
    std::map<std::string, std::vector<std::string>> asked;
    for (const RecordingService::Received& r : notifier.received())
        asked[rowText(*r.message, "EventNotifierService", "SubscriberName")].push_back(
            r.message->getOperation() + " " +
            rowText(*r.message, "EventNotifierService", "EventName"));
    // The lookup service subscribes to the profile and network events and hands each on to the
    // network service, which hears the changes of the owner's groups itself.
    EXPECT_EQ(
        (std::map<std::string, std::vector<std::string>>{
            {"lookupservice",
             {"SUBSCRIBE BOOT_PROFILE_LOGIN_EVENT", "SUBSCRIBE BOOT_PROFILE_LOGOUT_EVENT",
              "SUBSCRIBE BOOT_NETWORK_ENABLE_EVENT", "SUBSCRIBE BOOT_NETWORK_DISABLE_EVENT"}},
            {"CoreNetworkService",
             {"SUBSCRIBE GROUP ADDED", "SUBSCRIBE GROUP REMOVED", "SUBSCRIBE GROUP USER ADDED",
              "SUBSCRIBE GROUP USER REMOVED", "SUBSCRIBE USER ADDED", "SUBSCRIBE USER REMOVED"}}}),
        asked);
    // The notifier is a local while the dispatcher belongs to the process, so it is detached
    // before it is destroyed.
    notifier.detach(Orvane::Dispatcher());
}

// The members of the owner's groups are read from the profile at log-in and again at each
// event that changes them, never while a received post waits, and forgotten at log-out.
TEST(NetworkRouting, TheGroupMembersAreReadAgainWhenTheGroupsChange)
{
    RunningService running(false);
    running.environment->addGroupPeer(kServiceSouth);
    // The peer is in the profile already, but with nobody logged in nothing has been read. The
    // question is answered from what was last read and does not go to the profile.
    EXPECT_FALSE(running.service.isGroupPeer(kServiceSouth));
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGIN_EVENT", kOurPeer));
    // The reading runs apart from the network thread, so settling that thread is not enough and
    // the answer is polled until it changes.
    const auto counted = [&](const std::string& peer, bool member) {
        return waitUntil([&] { return running.service.isGroupPeer(peer) == member; });
    };
    EXPECT_TRUE(counted(kServiceSouth, true));
    int members = 0;
    for (const char* event : {"GROUP ADDED", "GROUP REMOVED", "GROUP USER ADDED",
                              "GROUP USER REMOVED", "USER ADDED", "USER REMOVED"}) {
        SCOPED_TRACE(event);
        // Each event gets a new member. A name used before would already be known from an earlier
        // reading, and an event that triggered none would go unnoticed.
        const std::string peer = "member" + std::to_string(++members) + "~home@127.0.0.1";
        running.environment->addGroupPeer(peer);
        running.service.onPrivateMessage(eventMessage(event));
        EXPECT_TRUE(counted(peer, true));
    }
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGOUT_EVENT"));
    // Forgetting needs no reading of the profile, so it is done as soon as the event has been
    // handled, and settling is enough here.
    running.settle();
    EXPECT_FALSE(running.service.isGroupPeer(kServiceSouth));
}

// A log-out and log-in while one reading of the group members is under way and another waits
// behind it (so that the log-in's own finds no place): the reading that waited reads the
// members of the profile now logged in, and they are counted as such.
TEST(NetworkRouting, TheGroupMembersOfALogInAreReadWhileAnEarlierReadingStillRuns)
{
    RunningService running(false);
    running.environment->addGroupPeer(kServiceSouth);
    running.environment->holdGroupReads(true);
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGIN_EVENT", kOurPeer));
    // Makes sure that the first reading has begun and is stuck before the next events come.
    // Without this wait they might arrive before it started, and no second reading would have to
    // queue behind it.
    ASSERT_TRUE(running.environment->waitGroupReads(1));
    running.service.onPrivateMessage(eventMessage("GROUP USER ADDED"));
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGOUT_EVENT"));
    running.service.onPrivateMessage(eventMessage("BOOT_PROFILE_LOGIN_EVENT", kOurPeer));
    // Settles while the first reading is still held back, which shows that the log-out and log-in
    // were handled without waiting for the profile.
    running.settle();
    running.environment->holdGroupReads(false);
    EXPECT_TRUE(running.environment->waitGroupReads(2));
    EXPECT_TRUE(waitUntil([&] { return running.service.isGroupPeer(kServiceSouth); }));
}

// Many large posts while the network thread is busy: the queue takes bodies up to its bound
// and refuses the rest (the web server answers those 503); once the thread is free again the
// queue is empty and an ordinary peer message goes through.
TEST(NetworkReceive, TheQueueHoldsNoMoreThanItsBoundAndAnOrdinaryMessageStillPasses)
{
    ReceiverSlot slot;
    {
        RunningService running;
        const Poco::UInt64 bound = 1024 * 1024;
        running.environment->queueLimit = bound;
        FakePeer south(kServiceSouth);
        running.connect(south);
        Core::P2PReceiver receiver = slot.get();
        ASSERT_TRUE(static_cast<bool>(receiver));

        // The network thread is held by a task until the posts are in.
        Poco::Event busy, release;
        // runOnNetworkThread returns when its task has ended, so the blocking task needs a thread
        // of its own. Waiting for busy matters as well: if posts came in before the network thread
        // was held, some would be handled, their room freed, and more than four taken.
        std::thread holder([&] {
            running.service.runOnNetworkThread([&] {
                busy.set();
                release.wait();
            });
        });
        busy.wait();
        const std::string large(256 * 1024, 'x');
        int taken = 0, refused = 0;
        for (int i = 0; i < 40; ++i)
            (receiver(p2pMessage("message", kServiceSouth, large)) ? taken : refused) += 1;
        // The bound is 1 MiB and each body 256 KiB, so four fill it exactly and the other 36 of
        // the 40 are refused. A body that just reaches the bound is still taken.
        EXPECT_EQ(4, taken);
        EXPECT_EQ(36, refused);
        EXPECT_EQ(bound, running.service.receivedRoom()->held());
        release.set();
        holder.join();
        running.settle();
        EXPECT_EQ(0u, running.service.receivedRoom()->held());
        // The encryption thread has dropped the bodies it could not open.
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        // The encryption thread counts its waiting bodies separately, so an empty receive queue
        // does not mean that it is done. The greeting below might be dropped for lack of room if
        // it came too early. The deadline keeps a stuck thread from hanging the test.
        while (running.service.encryptionThread().waitingBytes() != 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        Data::MessagePtr greeting(new Data::Message("PeerTestService", "PeerTestService", "hello"));
        greeting->setFromPeerID(Data::PeerID(kServiceSouth));
        greeting->setToPeerID(Data::PeerID(kOurPeer));
        greeting->getVariantTable().addRow("Body");
        (*greeting)["Body"]["Text"] = std::string("still served");
        // A true result says only that the post was queued. That it was opened and delivered shows
        // when the local service receives it.
        EXPECT_TRUE(receiver(p2pMessage("message", kServiceSouth,
                                        south.seal(greeting, Data::AuthKey::AUTH_ROLE_ANONYMOUS))));
        ASSERT_TRUE(running.local.waitCount(1));
        EXPECT_EQ("still served",
                  Core::PeerCrypto::rowText(*running.local.received()[0].message, "Body", "Text"));
    }
}

// Two bodies that announce 16 MiB trickle in from two addresses at 1.2 KB/s: they hold only
// what has arrived, in the web server's 8 KiB blocks, so that a group peer's mail, read block
// by block, is delivered and an ordinary post is taken meanwhile. A trickle that goes on holds
// no more than its address's share, and a body dropped unread gives its room back.
TEST(NetworkReceive, TricklingBodiesHoldWhatArrivedAndAGroupPeersMailStillPasses)
{
    const Poco::UInt64 block = 8192;
    ReceiverSlot slot;
    RunningService running;
    FakePeer south(kServiceSouth);
    running.connect(south);
    Core::P2PReceiver receiver = slot.get();
    ASSERT_TRUE(static_cast<bool>(receiver));
    // The web server takes room through the receiver and the service gives it back, so both have
    // to work on the same object; with two, the count would not come back down.
    ASSERT_EQ(running.service.receivedRoom(), receiver.room);
    const std::shared_ptr<Core::ReceivedRoom>& room = receiver.room;
    using Sender = Core::ReceivedRoom::Sender;

    // A minute of each: 72 KB, the blocks that have filled.
    std::vector<Core::ReceivedRoom::Body> trickles;
    for (const char* address : {"203.0.113.2", "203.0.113.3"}) {
        trickles.push_back(room->body(Sender::group(address)));
        // At 1.2 KB/s a minute brings 72 KB. Eight blocks of 8192 are 65,536 bytes; a ninth would
        // need 73,728 and has not filled yet. The false says that more of the body is to come.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(trickles.back().take(block, false));
    }
    const Poco::UInt64 trickled = 2 * 8 * block;
    EXPECT_EQ(trickled, room->held());

    Data::MessagePtr mail(new Data::Message("PeerTestService", "PeerTestService", "hello"));
    mail->setFromPeerID(Data::PeerID(kServiceSouth));
    mail->setToPeerID(Data::PeerID(kOurPeer));
    mail->getVariantTable().addRow("Body");
    (*mail)["Body"]["Text"] = std::string(100000, 'm');
    const Data::MessagePtr post =
        p2pMessage("message", kServiceSouth, south.seal(mail, Data::AuthKey::AUTH_ROLE_GROUP));
    // The mail is charged to the peer itself and not to a network address, so the trickling
    // senders, counted by their addresses, don't use up its share.
    Core::ReceivedRoom::Body body = room->body(Sender::peer(kServiceSouth));
    const Poco::UInt64 length = post->getRawDataLen();
    // The last block may be shorter and is marked as the end. A body of 20,000 bytes, for
    // instance, takes 8192, 8192 and then 3616 with true.
    for (Poco::UInt64 at = 0; at < length; at += block)
        ASSERT_TRUE(body.take(std::min(block, length - at), at + block >= length));
    // The room taken moves into the queue together with the post, so it stays held until the post
    // has been handled. The local body must not be used after this.
    receiver.queue(post, std::move(body));
    ASSERT_TRUE(running.local.waitCount(1));
    EXPECT_EQ(
        100000u,
        Core::PeerCrypto::rowText(*running.local.received()[0].message, "Body", "Text").size());

    CapturedLog log("Network");
    EXPECT_TRUE(receiver(p2pMessage("whatever", kWest, "ordinary")));
    running.settle();
    EXPECT_TRUE(logged(log, "Unknown P2P Message..."));
    // The room of the mail and of the ordinary post is given back by other threads shortly after
    // they are handled, so the test polls until just the two trickles are left. The check after it
    // reports the actual number if that does not happen.
    waitUntil([&] { return room->held() == trickled; });
    EXPECT_EQ(trickled, room->held());

    // Hours later the first has all its address may hold, 2 MiB of the default 32: its next
    // block finds no room.
    while (trickles[0].take(block, false)) {
    }
    EXPECT_EQ(2u << 20, trickles[0].bytes());
    // Destroying a body gives back what it held, with no separate call, so a connection that
    // breaks off in the middle can't leave room occupied.
    trickles.clear();
    EXPECT_EQ(0u, room->held());
}

// Bodies for a connected peer pass on to the encryption thread only up to the same bound: one
// that would pass it is dropped while the thread has not opened those before it.
TEST(NetworkReceive, BodiesWaitingForTheEncryptionThreadAreBoundedToo)
{
    RunningService running;
    running.environment->queueLimit = 100000;
    FakePeer south(kServiceSouth);
    running.connect(south);
    // The thread opens nothing from now on.
    running.service.encryptionThread().shutdown();
    CapturedLog log("Network");
    const std::string body(30000, 'x');
    for (int i = 0; i < 5; ++i)
        running.service.onPrivateMessage(p2pMessage("message", kServiceSouth, body));
    running.settle();
    // Three bodies of 30,000 make 90,000. A fourth would make 120,000 and pass the bound of
    // 100,000, so it is dropped, and so is the fifth, which gives the two lines in the log.
    EXPECT_EQ(90000u, running.service.encryptionThread().waitingBytes());
    EXPECT_EQ(2u, countLogged(log, std::string("Encryption queue full, dropping message from ") +
                                       kServiceSouth));
    // Emptying the queue has to return its bytes to the count as well; otherwise the bound would
    // shrink for good each time waiting bodies are thrown away.
    running.service.encryptionThread().clear();
    EXPECT_EQ(0u, running.service.encryptionThread().waitingBytes());
}
