// The hand-over of received peer posts to the peer-networking service's queue.

#include "P2PMessageQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orvane;

TEST(P2PMessageQueue, PostsReachTheInstalledReceiverOnlyWhileItIsInstalled)
{
    const Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
    EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(message));

    std::vector<Data::MessagePtr> received;
    bool room = true;
    Core::installP2PReceiver([&](const Data::MessagePtr& m) {
        if (room) received.push_back(m);
        return room;
    });
    EXPECT_EQ(Core::P2PQueued::Queued, Core::enqueueP2PMessage(message));
    EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(Data::MessagePtr()));
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(message, received[0]);
    room = false;
    EXPECT_EQ(Core::P2PQueued::Full, Core::enqueueP2PMessage(message));
    EXPECT_EQ(1u, received.size());

    Core::installP2PReceiver(Core::P2PReceiver());
    EXPECT_EQ(Core::P2PQueued::NoReceiver, Core::enqueueP2PMessage(message));
    EXPECT_EQ(1u, received.size());
}
