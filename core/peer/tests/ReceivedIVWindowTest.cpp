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
