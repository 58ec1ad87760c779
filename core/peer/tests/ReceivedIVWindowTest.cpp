// The IVs each connection last received, against which copies of a message are refused.

#include "ReceivedIVWindow.h"

#include <gtest/gtest.h>

using Orvane::Core::ReceivedIVWindow;

TEST(ReceivedIVWindow, ARepeatOnTheSameConnectionIsRefusedUntilItLeavesTheWindow)
{
    ReceivedIVWindow window(3, 8);
    EXPECT_TRUE(window.admit("south", "a"));
    EXPECT_FALSE(window.admit("south", "a"));
    EXPECT_TRUE(window.admit("west", "a"));  // another connection
    EXPECT_TRUE(window.admit("south", "b"));
    EXPECT_TRUE(window.admit("south", "c"));
    EXPECT_FALSE(window.admit("south", "a"));  // still one of the last three
    EXPECT_TRUE(window.admit("south", "d"));   // "a" leaves
    EXPECT_TRUE(window.admit("south", "a"));
    EXPECT_FALSE(window.admit("south", "c"));
}

TEST(ReceivedIVWindow, TheConnectionUsedLongestAgoIsForgotten)
{
    ReceivedIVWindow window(4, 2);
    EXPECT_TRUE(window.admit("south", "s"));
    EXPECT_TRUE(window.admit("west", "w"));
    EXPECT_FALSE(window.admit("south", "s"));  // south is now the one used last
    EXPECT_TRUE(window.admit("east", "e"));    // west goes
    EXPECT_EQ(2u, window.connections());
    EXPECT_TRUE(window.admit("west", "w"));   // forgotten; now south goes
    EXPECT_TRUE(window.admit("south", "s"));  // forgotten; now east goes
    EXPECT_FALSE(window.admit("west", "w"));
    window.clear();
    EXPECT_EQ(0u, window.connections());
    EXPECT_TRUE(window.admit("south", "s"));
}

TEST(ReceivedIVWindow, AnEndedConnectionsIVsAreForgotten)
{
    ReceivedIVWindow window(4, 8);
    EXPECT_TRUE(window.admit("south", "s"));
    EXPECT_TRUE(window.admit("west", "w"));
    window.forget("south");
    window.forget("nobody");
    EXPECT_EQ(1u, window.connections());
    EXPECT_EQ(1u, window.fingerprints());
    EXPECT_TRUE(window.admit("south", "s"));
    EXPECT_FALSE(window.admit("west", "w"));
}

// The largest the window gets: every one of the most connections with a full window each. The
// whole holds no more than its total, and the connections used last keep their full windows.
TEST(ReceivedIVWindow, FilledToItsLimitsItHoldsNoMoreThanItsTotal)
{
    const std::size_t perConnection = 4096, connections = 256;
    ReceivedIVWindow window(perConnection, connections);
    const auto iv = [](std::size_t connection, std::size_t n) {
        // As long as a real one: Base64 of 16 bytes.
        return "IVIVIVIVIVIVIVIV" + std::to_string(connection * 100000 + n) + "==";
    };
    for (std::size_t c = 0; c < connections; ++c)
        for (std::size_t n = 0; n < perConnection + 1; ++n)
            ASSERT_TRUE(window.admit("peer" + std::to_string(c), iv(c, n)));
    EXPECT_EQ(ReceivedIVWindow::kDefaultTotal, window.fingerprints());
    const std::size_t full = ReceivedIVWindow::kDefaultTotal / perConnection;
    EXPECT_EQ(full, window.connections());
    for (std::size_t c = connections - full; c < connections; ++c)
        EXPECT_FALSE(window.admit("peer" + std::to_string(c), iv(c, 1))) << c;
    // The first IV of the last connection has left its window; the first connection is gone.
    EXPECT_TRUE(window.admit("peer" + std::to_string(connections - 1), iv(connections - 1, 0)));
    EXPECT_TRUE(window.admit("peer0", iv(0, perConnection)));
    EXPECT_EQ(ReceivedIVWindow::kDefaultTotal, window.fingerprints());
    window.clear();
    EXPECT_EQ(0u, window.fingerprints());
}
