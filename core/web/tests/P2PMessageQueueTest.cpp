// The hand-over of received peer posts to the peer-networking service's queue, the room their
// bodies take in its bound as their bytes arrive, and whom that room counts for.

#include "P2PMessageQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Orvane;
using Core::ReceivedRoom;

namespace {

/// A receiver whose queue keeps what it is handed (and the room with it) until cleared.
struct KeepingReceiver {
    std::shared_ptr<ReceivedRoom> room;
    std::vector<Data::MessagePtr> queued;
    std::vector<ReceivedRoom::Body> held;

    explicit KeepingReceiver(Poco::UInt64 bound)
        : room(std::make_shared<ReceivedRoom>([bound] { return bound; }))
    {
    }
    Core::P2PReceiver receiver()
    {
        Core::P2PReceiver r;
        r.room = room;
        r.queue = [this](const Data::MessagePtr& m, ReceivedRoom::Body&& body) {
            body.end();
            queued.push_back(m);
            held.push_back(std::move(body));
        };
        return r;
    }
};

Data::MessagePtr post(std::size_t bytes)
{
    Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
    if (bytes > 0) message->setRawData(Data::RawDataPtr(new Data::RawData(bytes)));
    return message;
}

const ReceivedRoom::Sender kAddress = ReceivedRoom::Sender::group("203.0.113.7");

}  // namespace

// Bound 1600: an address's bodies being read hold 100 at most.
TEST(P2PMessageQueue, ABodyTakesRoomAsItArrivesUntilItIsQueuedOrDropped)
{
    {
        // No receiver: no room to take, and the message is dropped.
        Core::P2PRoom room(kAddress);
        EXPECT_TRUE(room.take(1ull << 30, false));
        EXPECT_EQ(0u, room.held());
        EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(post(6), room));
    }
    KeepingReceiver keeping(1600);
    Core::installP2PReceiver(keeping.receiver());
    {
        Core::P2PRoom reading(kAddress);
        EXPECT_EQ(0u, keeping.room->held());
        EXPECT_TRUE(reading.take(60, false));
        EXPECT_EQ(60u, keeping.room->held());
        // A second body of the address being read at the same time finds room only up to the
        // address's share.
        Core::P2PRoom second(kAddress);
        EXPECT_TRUE(second.take(40, false));
        EXPECT_FALSE(second.take(1, false));
    }
    // Bodies dropped unqueued (cut short, too large, refused) give their room back.
    EXPECT_EQ(0u, keeping.room->held());
    {
        Core::P2PRoom room(kAddress);
        EXPECT_TRUE(room.take(100, false));
        EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(Data::MessagePtr(), room));
        EXPECT_EQ(Core::P2PQueued::Queued, Core::enqueueP2PMessage(post(100), room));
    }
    // Queued, the body keeps its room, the queue's now; its address reads again.
    EXPECT_EQ(100u, keeping.room->held());
    EXPECT_EQ(0u, keeping.room->reading());
    ASSERT_EQ(1u, keeping.queued.size());
    EXPECT_TRUE(Core::P2PRoom(kAddress).take(100, false));
    {
        // Room taken at the hand-over when no receiver was there as the body was read.
        Core::installP2PReceiver(Core::P2PReceiver());
        Core::P2PRoom early(kAddress);
        Core::P2PRoom late(kAddress);
        EXPECT_TRUE(early.take(1400, true));
        EXPECT_TRUE(late.take(101, true));
        Core::installP2PReceiver(keeping.receiver());
        EXPECT_EQ(Core::P2PQueued::Queued, Core::enqueueP2PMessage(post(1400), early));
        EXPECT_EQ(Core::P2PQueued::Full, Core::enqueueP2PMessage(post(101), late));
    }
    EXPECT_EQ(1500u, keeping.room->held());
    EXPECT_EQ(2u, keeping.queued.size());
    // Once the network thread is done with them, the room is free.
    keeping.held.clear();
    EXPECT_EQ(0u, keeping.room->held());

    Core::installP2PReceiver(Core::P2PReceiver());
    Core::P2PRoom after(kAddress);
    EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(post(1), after));
    EXPECT_EQ(2u, keeping.queued.size());
}

// A post counts for the peer it names only where that peer may have sent it; anyone else's
// counts for its address, and every relayed visitor's for the relay tunnel.
TEST(P2PMessageQueue, APostCountsForAPeerOnlyWhenItMayComeFromThatPeer)
{
    const Poco::Net::IPAddress home("198.51.100.4"), stranger("203.0.113.9"), local("127.0.0.1");
    KeepingReceiver keeping(1600);
    Core::P2PReceiver receiver = keeping.receiver();
    receiver.verified = [home](const std::string& peer, const std::string& token,
                               const Poco::Net::IPAddress& address, bool relayed) {
        return peer == "south@home" && token == "t1" && (relayed || address == home);
    };
    const struct Case {
        const char* what;
        const char* peer;
        const char* token;
        Poco::Net::IPAddress address;
        bool relayed;
        std::string key;
    } cases[] = {
        {"the peer from its address", "south@home", "t1", home, false, "peer south@home"},
        {"the peer through the relay", "south@home", "t1", local, true, "peer south@home"},
        {"its name from another address", "south@home", "t1", stranger, false, "group 203.0.113.9"},
        {"its name with another token", "south@home", "t2", home, false, "group 198.51.100.4"},
        {"its name with another token, relayed", "south@home", "t2", local, true,
         "group relay tunnel"},
        {"no name", "", "t1", stranger, false, "group 203.0.113.9"},
        {"a local client not relayed", "", "", local, false, "group 127.0.0.1"},
    };
    Core::installP2PReceiver(receiver);
    for (const Case& c : cases)
        EXPECT_EQ(c.key, Core::p2pSender(c.peer, c.token, c.address, c.relayed).key()) << c.what;
    // Without a receiver that knows verified peers, every post counts for its address.
    Core::installP2PReceiver(keeping.receiver());
    EXPECT_EQ("group 198.51.100.4", Core::p2pSender("south@home", "t1", home, false).key());
    Core::installP2PReceiver(Core::P2PReceiver());
}

// What the receiver holds decides each post before it is queued: one it refuses is not queued
// and gives its room back, one it only answers is not queued either; the receiver sees the
// post's type, sender, token and body.
TEST(P2PMessageQueue, TheReceiverJudgesEachPostBeforeItIsQueued)
{
    const struct Case {
        Core::PostHeld verdict;
        Core::P2PQueued queued;
        std::size_t kept;
    } cases[] = {
        {Core::PostHeld::Queue, Core::P2PQueued::Queued, 1},
        {Core::PostHeld::Answer, Core::P2PQueued::Answered, 0},
        {Core::PostHeld::Refuse, Core::P2PQueued::NotHeld, 0},
    };
    for (const Case& c : cases) {
        KeepingReceiver keeping(1600);
        Core::P2PReceiver receiver = keeping.receiver();
        std::string seen;
        receiver.held = [&](const std::string& type, const std::string& peer,
                            const std::string& token, const unsigned char*, std::size_t length) {
            seen = type + "|" + peer + "|" + token + "|" + std::to_string(length);
            return c.verdict;
        };
        Core::installP2PReceiver(receiver);
        Data::MessagePtr message = post(6);
        message->getVariantTable().addRow("HTTPRequest");
        Data::VariantRow& row = (*message)["HTTPRequest"];
        row["frompeer"] = std::string("south@home");
        row["messagetype"] = std::string("message");
        row["token"] = std::string("t1");
        Core::P2PRoom room(kAddress);
        EXPECT_TRUE(room.take(6, true));
        EXPECT_EQ(c.queued, Core::enqueueP2PMessage(message, room));
        EXPECT_EQ("message|south@home|t1|6", seen);
        EXPECT_EQ(c.kept, keeping.queued.size());
        Core::installP2PReceiver(Core::P2PReceiver());
    }
}
