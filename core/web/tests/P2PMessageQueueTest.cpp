// The hand-over of received peer posts to the peer-networking service's queue.

#include "P2PMessageQueue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orvane;

TEST(P2PMessageQueue, PostsReachTheInstalledReceiverOnlyWhileItIsInstalled)
{
    const Data::MessagePtr message(new Data::Message("", "CoreNetworkService", "p2pmessage"));
    EXPECT_FALSE(Core::enqueueP2PMessage(message));

    std::vector<Data::MessagePtr> received;
    Core::installP2PReceiver([&](const Data::MessagePtr& m) { received.push_back(m); });
    EXPECT_TRUE(Core::enqueueP2PMessage(message));
    EXPECT_FALSE(Core::enqueueP2PMessage(Data::MessagePtr()));
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(message, received[0]);

    Core::installP2PReceiver(Core::P2PReceiver());
    EXPECT_FALSE(Core::enqueueP2PMessage(message));
    EXPECT_EQ(1u, received.size());
}
