// The encryption thread between the network service and a verified connection to the other
// computer: what it sends, what it delivers and what it drops.

#include "CoreEncryptionThread.h"
#include "NetworkTestSupport.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;
using Data::AuthKey;
using Core::PeerCrypto::rowText;

namespace {

const char* const kSouth = "south~home@127.0.0.1";

// Builds the message that travels inside the sealed one. Sender and receiver are free parameters
// because the drop rules need ids that do not belong to the connection.
Data::MessagePtr inner(const std::string& from, const std::string& to,
                       const std::string& toService = "PeerTestService",
                       const std::string& text = "hello there")
{
    Data::MessagePtr message(new Data::Message("PeerTestService", toService, "hello"));
    message->setFromPeerID(Data::PeerID(from));
    message->setToPeerID(Data::PeerID(to));
    message->getVariantTable().addRow("Body");
    (*message)["Body"]["Text"] = text;
    return message;
}

// A running service with one connected peer. The constructor body connects them once both members
// exist, and south, declared last, is destroyed before the service.
struct Connected {
    RunningService running;
    FakePeer south{kSouth};
    Connected() { running.connect(south); }

    // Reads the connection table on the network thread. The lambda writes to a local by reference,
    // so this relies on runOnNetworkThread returning only after the lambda has run. Without a
    // connection to the peer, at() throws.
    Core::SessionKeyInfoPtr keyInfo()
    {
        Core::SessionKeyInfoPtr key;
        running.service.runOnNetworkThread(
            [&] { key = running.service.connections().at(kSouth).getSessionKeyInfo(); });
        return key;
    }
    // A received body, straight to the encryption thread.
    void receive(const std::string& body)
    {
        // Goes around onPrivateMessage, so these tests exercise the encryption thread's own
        // checks. The key is fetched anew for each body.
        running.service.encryptionThread().onDecryptionMessage(
            Data::RawDataPtr(new Data::RawData(reinterpret_cast<const unsigned char*>(body.data()),
                                               body.size(), true)),
            keyInfo(), kSouth, kSouth);
    }
};

}  // namespace

TEST(EncryptionThread, ASentMessageReachesThePeerSealedForItsRole)
{
    Connected c;
    const std::pair<AuthKey::AuthRole, std::string> roles[] = {
        {AuthKey::AUTH_ROLE_ANONYMOUS, ""},
        {AuthKey::AUTH_ROLE_GROUP, kGroupID},
    };
    // The peer keeps its earlier requests, so the number to wait for grows: 1 after the anonymous
    // message, 2 after the group one. Sending one at a time is what makes back() the request of
    // the current role.
    std::size_t sent = 0;
    for (const auto& role : roles) {
        SCOPED_TRACE(AuthKey::authRoleAsString(role.first));
        Data::MessagePtr wrapper = Util::MessageUtil::prepareNetworkMessage(
            inner(kOurPeer, kSouth), role.first, role.second);
        c.running.service.onPrivateSendMessage(wrapper, c.keyInfo(), kSouth, c.south.url(),
                                               "127.0.0.1", 0, c.south.port(), 0);
        // ASSERT, because back() on an empty list of requests would be undefined.
        ASSERT_TRUE(c.south.waitRequests(++sent));
        const FakePeer::Request request = c.south.requests().back();
        EXPECT_EQ("message", request.cookie("messagetype"));
        Data::MessagePtr opened = c.south.open(request.body);
        ASSERT_TRUE(opened != nullptr);
        EXPECT_EQ("hello", opened->getOperation());
        EXPECT_EQ("hello there", rowText(*opened, "Body", "Text"));
        EXPECT_EQ(kOurPeer, opened->getFromPeerID().toString());
        EXPECT_EQ(role.first, opened->getAuthKey().authRole());
        EXPECT_EQ(role.second, opened->getAuthKey().authContext());
    }
}

TEST(EncryptionThread, LargeAndSmallMessagesReachThePeerInTheOrderTheyWereQueued)
{
    // A small message queued behind a large one, and an anonymous one (no inner encryption)
    // behind one sealed for a group, must not overtake it.
    Connected c;
    const std::size_t count = 8;
    for (std::size_t i = 0; i < count; ++i) {
        // The text is the index followed by a run of x: 614400 of them for an even index, 16 for
        // an odd one. The index identifies the message on arrival and the run sets its size.
        const std::string text = std::to_string(i) + std::string(i % 2 == 0 ? 600 * 1024 : 16, 'x');
        // Together with the size this gives each combination in turn: 0 large and group, 1 small
        // and group, 2 large and anonymous, 3 small and anonymous, then the same again for 4 to 7.
        // The step from 0 to 1 tests a small message behind a large one, the step from 1 to 2 an
        // anonymous one behind a group one.
        const bool group = i % 4 < 2;
        c.running.service.onPrivateSendMessage(
            Util::MessageUtil::prepareNetworkMessage(
                inner(kOurPeer, kSouth, "PeerTestService", text),
                group ? AuthKey::AUTH_ROLE_GROUP : AuthKey::AUTH_ROLE_ANONYMOUS,
                group ? kGroupID : ""),
            c.keyInfo(), kSouth, c.south.url(), "127.0.0.1", 0, c.south.port(), 1);
    }
    ASSERT_TRUE(c.south.waitRequests(count));
    const std::vector<FakePeer::Request> requests = c.south.requests();
    // Checked before indexing: fewer requests would make requests[i] run past the end, and more
    // would mean that something was sent twice.
    ASSERT_EQ(count, requests.size());
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        Data::MessagePtr opened = c.south.open(requests[i].body);
        ASSERT_TRUE(opened != nullptr);
        const std::string text = rowText(*opened, "Body", "Text");
        // The index is what stands before the first x. The sizes expected next count one digit for
        // it (614401 and 17), so a count above ten would need them adapted.
        EXPECT_EQ(std::to_string(i), text.substr(0, text.find('x')));
        EXPECT_EQ(i % 2 == 0 ? 600 * 1024 + 1 : 17, text.size());
    }
}

TEST(EncryptionThread, AWrapperThatHoldsNoMessageIsLoggedAndSkipped)
{
    Connected c;
    CapturedLog log("Encryption");
    Data::MessagePtr broken(new Data::Message("PeerTestService", "CoreNetworkService", "SEND"));
    // The wrapper names a valid role, so what is broken is the content: 64 equal bytes where a
    // flattened message belongs.
    broken->getVariantTable().addRow("BootAuthentication");
    (*broken)["BootAuthentication"]["AuthRole"] = std::string("AUTH_ROLE_ANONYMOUS");
    const std::string garbage(64, 'g');
    broken->setRawData(reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size());
    c.running.service.onPrivateSendMessage(broken, c.keyInfo(), kSouth, c.south.url(), "127.0.0.1",
                                           0, c.south.port(), 0);
    // Waiting here makes sure that the broken wrapper has been dealt with before the good one is
    // queued.
    EXPECT_TRUE(waitLogged(log, "Orvane::Core::CoreEncryptionThread::run"));
    // The thread goes on.
    c.running.service.onPrivateSendMessage(
        Util::MessageUtil::prepareNetworkMessage(inner(kOurPeer, kSouth),
                                                 AuthKey::AUTH_ROLE_ANONYMOUS, ""),
        c.keyInfo(), kSouth, c.south.url(), "127.0.0.1", 0, c.south.port(), 0);
    ASSERT_TRUE(c.south.waitRequests(1));
    // One request in total: the good message arrived and the broken wrapper posted nothing.
    EXPECT_EQ(1u, c.south.requests().size());
}

TEST(EncryptionThread, ReceivedMessagesReachTheirServiceWithTheRoleTheyWereSentWith)
{
    Connected c;
    // This total belongs to the class and not to one service, so earlier tests in the same process
    // may have raised it. Only the growth is compared.
    const Poco::UInt64 before = Core::CoreNetworkService::incomingTotal();
    std::size_t bodyBytes = 0;
    const AuthKey::AuthRole roles[] = {AuthKey::AUTH_ROLE_ANONYMOUS, AuthKey::AUTH_ROLE_GROUP,
                                       AuthKey::AUTH_ROLE_GUEST};
    std::size_t delivered = 0;
    for (const AuthKey::AuthRole role : roles) {
        SCOPED_TRACE(AuthKey::authRoleAsString(role));
        const std::string body = c.south.seal(inner(kSouth, kOurPeer), role);
        // The counters are expected to grow by the size of the sealed body, not by that of the
        // text inside.
        bodyBytes += body.size();
        c.running.service.onPrivateMessage(p2pMessage("message", kSouth, body));
        ASSERT_TRUE(c.running.local.waitCount(++delivered));
        const Data::MessagePtr message = c.running.local.received().back().message;
        EXPECT_EQ("hello there", rowText(*message, "Body", "Text"));
        const AuthKey& key = message->getAuthKey();
        EXPECT_EQ(AuthKey::AUTH_SOURCE_NETWORK, key.authSource());
        // A guest's role is not one a peer message is judged by.
        EXPECT_EQ(role == AuthKey::AUTH_ROLE_GUEST ? AuthKey::AUTH_ROLE_ANONYMOUS : role,
                  key.authRole());
        EXPECT_EQ(AuthKey::AUTH_LOCATION_REMOTE, key.authLocation());
        const bool group = role == AuthKey::AUTH_ROLE_GROUP ||
                           role == AuthKey::AUTH_ROLE_GROUP_ADMIN;
        EXPECT_EQ(group ? kGroupID : "", key.authContext());
    }
    EXPECT_EQ(before + bodyBytes, Core::CoreNetworkService::incomingTotal());
    // The connection's own counter starts with the connection, so it is compared without a
    // starting value. It is read on the network thread, as the connection table is in keyInfo.
    c.running.service.runOnNetworkThread([&] {
        EXPECT_EQ(static_cast<Poco::Int64>(bodyBytes),
                  c.running.service.connections().at(kSouth).getIncoming());
    });
}

TEST(EncryptionThread, DropRules)
{
    // The body is made by a function because it has to be sealed by the peer of that case's own
    // connection. The optional "before" changes our side, and "line" is the log text that tells
    // which rule dropped the message.
    struct Case {
        const char* name;
        std::function<std::string(FakePeer&)> body;
        const char* line;
        std::function<void(RunningService&)> before;
    };
    // Each message breaks one rule and is otherwise deliverable. "lookupservice" in small letters
    // is expected to be caught with the same log line as the network service. In the from-peer
    // case south itself seals a message that names west, so a body that opens correctly does not
    // prove the sender named in it.
    const Case cases[] =
        {
            {"to the network service",
             [](FakePeer& p) {
        return p.seal(inner(kSouth, kOurPeer, "CoreNetworkService"), AuthKey::AUTH_ROLE_GROUP);
             },
             "Dropping network message sent to NetworkService from south~home@127.0.0.1", nullptr},
            {"to the lookup service",
             [](FakePeer& p) {
        return p.seal(inner(kSouth, kOurPeer, "lookupservice"), AuthKey::AUTH_ROLE_ANONYMOUS);
             },
             "Dropping network message sent to NetworkService from south~home@127.0.0.1", nullptr},
               {"another from-peer",
                [](FakePeer& p) {
        return p.seal(inner("west~home@127.0.0.1", kOurPeer), AuthKey::AUTH_ROLE_GROUP);
                },
                "Dropping recvd message because fromPeerID doesn't match connection: "
                "west~home@127.0.0.1",
                nullptr},
        {"another to-peer",
         [](FakePeer& p) {
        return p.seal(inner(kSouth, "someone@127.0.0.1"), AuthKey::AUTH_ROLE_ANONYMOUS);
         },
         "Dropping recvd message hello because toPeerID doesn't match our ID: someone@127.0.0.1",
         nullptr},
        {"a blocked peer",
         [](FakePeer& p) { return p.seal(inner(kSouth, kOurPeer), AuthKey::AUTH_ROLE_GROUP); },
         "Dropping recvd message from blocked PeerID. Ignoring: south~home@127.0.0.1",
         [](RunningService& r) { r.environment->block(kSouth); }},
        {"a group we do not know",
         [](FakePeer& p) { return p.seal(inner(kSouth, kOurPeer), AuthKey::AUTH_ROLE_GROUP); },
         "Authentication Failed. Dropping Bad Message from south~home@127.0.0.1",
         [](RunningService& r) { r.profile->groups.clear(); }},
        {"an undecodable body", [](FakePeer&) { return std::string(200, '\x5a'); },
         "Orvane::Core::CoreEncryptionThread::run", nullptr},
        };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new connection for each case, so that a blocked peer or an emptied group list does not
        // reach into the next one.
        Connected c;
        // Sealed before our side is changed, so the block or the missing group can only affect how
        // the body is received.
        const std::string body = test.body(c.south);
        if (test.before) test.before(c.running);
        CapturedLog log("Encryption");
        c.receive(body);
        EXPECT_TRUE(waitLogged(log, test.line));
        // The block is still in force, so the good message that follows would be dropped as well.
        // This case ends with its log line.
        if (std::string(test.name) == "a blocked peer") continue;
        // A good message behind it still arrives, so nothing else was delivered before.
        c.receive(c.south.seal(inner(kSouth, kOurPeer, "PeerTestService", "after"),
                               AuthKey::AUTH_ROLE_ANONYMOUS));
        ASSERT_TRUE(c.running.local.waitCount(1));
        EXPECT_EQ(1u, c.running.local.received().size());
        EXPECT_EQ("after", rowText(*c.running.local.received()[0].message, "Body", "Text"));
    }
}

// The copy is the same sealed body byte for byte, and its first arrival is delivered. Three bodies
// go in and two messages come out; "fresh" as the second shows that the copy produced nothing in
// between.
TEST(EncryptionThread, ACopyOfAReceivedBodyIsDropped)
{
    Connected c;
    CapturedLog log("Encryption");
    const std::string body = c.south.seal(inner(kSouth, kOurPeer), AuthKey::AUTH_ROLE_GROUP);
    c.receive(body);
    c.receive(body);
    EXPECT_TRUE(waitLogged(log, "Dropping replayed message from south~home@127.0.0.1"));
    c.receive(c.south.seal(inner(kSouth, kOurPeer, "PeerTestService", "fresh"),
                           AuthKey::AUTH_ROLE_GROUP));
    ASSERT_TRUE(c.running.local.waitCount(2));
    EXPECT_EQ(2u, c.running.local.received().size());
    EXPECT_EQ("fresh", rowText(*c.running.local.received()[1].message, "Body", "Text"));
}

TEST(EncryptionThread, FiveUndecodableOwnerMessagesLockTheOwnerRoleOut)
{
    // Declared before the connection, so the clock is in place when the service starts and
    // outlives it.
    Util::ManualClock clock;
    Connected c;
    // The secret our side holds for the owner role. Messages sealed with "a guess" do not match it
    // and count as failed attempts.
    c.running.profile->secretDigest = "the owner's secret";
    CapturedLog log("Encryption");
    for (int i = 0; i < 5; ++i)
        c.receive(c.south.seal(inner(kSouth, kOurPeer), AuthKey::AUTH_ROLE_OWNER, "a guess"));
    const std::string right = c.south.seal(inner(kSouth, kOurPeer, "PeerTestService", "owner"),
                                           AuthKey::AUTH_ROLE_OWNER, "the owner's secret");
    // Sealed with the right secret, yet it must be refused: after five failures the role is closed
    // to everyone, including the real owner.
    c.receive(right);
    EXPECT_TRUE(waitLogged(log, "Owner Message Locked...Ignoring Message"));
    // The five guesses and the locked-out message (its line may follow the lock-out's).
    EXPECT_TRUE(waitLogged(log, "Authentication Failed. Dropping Bad Message from", 6));
    // Five guesses and the one locked-out message make six. The exact count is taken after the
    // wait above, so that a late line is not missed.
    EXPECT_EQ(6u, countLogged(log, "Authentication Failed. Dropping Bad Message from"));
    EXPECT_TRUE(c.running.local.received().empty());

    // 601 seconds is one more than ten minutes. The test shows that the lock-out is over by then,
    // not the exact moment it ends.
    clock.advanceSeconds(601);
    // Sealed anew instead of sending the earlier body again, which could be taken for a replay.
    c.receive(c.south.seal(inner(kSouth, kOurPeer, "PeerTestService", "owner"),
                           AuthKey::AUTH_ROLE_OWNER, "the owner's secret"));
    ASSERT_TRUE(c.running.local.waitCount(1));
    EXPECT_EQ(AuthKey::AUTH_ROLE_OWNER,
              c.running.local.received()[0].message->getAuthKey().authRole());
}

// The service is built directly, without the running fixture, so the encryption thread has not
// been started and nothing takes entries from its queue. That makes the counts of 2 and 0 exact.
TEST(EncryptionThread, ClearDropsWhatIsQueuedAndShutdownEndsAnIdleThread)
{
    auto environment = std::make_shared<FakeEnvironment>();
    Core::CoreNetworkService service(std::make_shared<TableProfile>(), environment);
    Core::CoreEncryptionThread& thread = service.encryptionThread();
    // Null keys do no harm here, since both entries are cleared before the thread starts and are
    // never processed.
    thread.onEncryptionMessage(Data::MessagePtr(new Data::Message()), Core::SessionKeyInfoPtr(),
                               kSouth, "http://127.0.0.1:1", "127.0.0.1", 0, 1, 0);
    thread.onDecryptionMessage(Data::RawDataPtr(new Data::RawData(Poco::UInt64(4))),
                               Core::SessionKeyInfoPtr(), kSouth, kSouth);
    EXPECT_EQ(2, thread.queued());
    thread.clear();
    EXPECT_EQ(0, thread.queued());

    CapturedLog log("Encryption");
    // Started only after clear, so the thread finds an empty queue and shutdown has to end it
    // while it waits for work.
    ASSERT_TRUE(thread.startup(Orvane::Dispatcher()));
    ASSERT_TRUE(thread.shutdown());
    // Looked up without waiting: both lines must already be in the log when shutdown returns, so
    // the thread has to have left its loop by then.
    EXPECT_TRUE(logged(log, "Shutdown Encryption Thread"));
    EXPECT_TRUE(logged(log, " Exiting EncryptionThread "));
}
