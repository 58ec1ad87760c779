// The hand-over of received peer posts to the peer-networking service's queue, and the room
// their bodies hold in its bound from the start of their reading.

#include "P2PMessageQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orvane;

namespace {

/// A receiver whose bound is `limit` bytes of bodies being read or queued.
struct BoundedReceiver {
    Poco::UInt64 limit = 0;
    Poco::UInt64 held = 0;
    std::vector<Data::MessagePtr> queued;

    Core::P2PReceiver receiver()
    {
        Core::P2PReceiver r;
        r.reserve = [this](Poco::UInt64 bytes) {
            if (held + bytes > limit) return false;
            held += bytes;
            return true;
        };
        r.release = [this](Poco::UInt64 bytes) { held -= bytes; };
        r.queue = [this](const Data::MessagePtr& m, Poco::UInt64) { queued.push_back(m); };
        return r;
    }
};

Data::MessagePtr post(std::size_t bytes)
{
    Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
    if (bytes > 0) message->setRawData(Data::RawDataPtr(new Data::RawData(bytes)));
    return message;
}

}  // namespace

TEST(P2PMessageQueue, ABodysRoomIsHeldFromItsReadingUntilItIsQueuedOrDropped)
{
    {
        // No receiver: no room to take, and the message is dropped.
        Core::P2PRoom room(6);
        EXPECT_FALSE(room.held());
        EXPECT_FALSE(room.refused());
        EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(post(6), room));
    }
    BoundedReceiver bounded;
    bounded.limit = 10;
    Core::installP2PReceiver(bounded.receiver());
    {
        Core::P2PRoom reading(6);
        EXPECT_TRUE(reading.held());
        // A second body being read at the same time finds no room.
        EXPECT_TRUE(Core::P2PRoom(6).refused());
        EXPECT_EQ(6u, bounded.held);
    }
    // A body dropped unqueued (cut short, too large) gives its room back.
    EXPECT_EQ(0u, bounded.held);
    {
        Core::P2PRoom room(6);
        EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(Data::MessagePtr(), room));
        EXPECT_EQ(Core::P2PQueued::Queued, Core::enqueueP2PMessage(post(6), room));
    }
    // Queued, the body keeps its room: the queue's now.
    EXPECT_EQ(6u, bounded.held);
    ASSERT_EQ(1u, bounded.queued.size());
    EXPECT_TRUE(Core::P2PRoom(6).refused());
    {
        // Room taken at the hand-over when none was taken before the reading.
        Core::installP2PReceiver(Core::P2PReceiver());
        Core::P2PRoom early(4);
        Core::installP2PReceiver(bounded.receiver());
        EXPECT_EQ(Core::P2PQueued::Queued, Core::enqueueP2PMessage(post(4), early));
        Core::P2PRoom late(0);
        EXPECT_EQ(Core::P2PQueued::Full, Core::enqueueP2PMessage(post(1), late));
    }
    EXPECT_EQ(10u, bounded.held);
    EXPECT_EQ(2u, bounded.queued.size());

    Core::installP2PReceiver(Core::P2PReceiver());
    Core::P2PRoom after(1);
    EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(post(1), after));
    EXPECT_EQ(2u, bounded.queued.size());
}
