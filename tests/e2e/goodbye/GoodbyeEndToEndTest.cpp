// Goodbyes between two computers that share a group. Forged in a connected peer's name: while
// south mails north, someone posts "disconnect" to north's "/p2p" in south's name once a second,
// each from another loopback address, with south's own start time (which any post south's
// "/p2p" takes is answered with); north keeps its connection to south: it raises no connection
// or disconnect event, and every mail arrives within seconds. Honest: each time south logs out,
// north lists it as disconnected within seconds, and once it is back, mail flows again. The
// cases share one pair of computers and run in the order written.

#include "support/OrvaneServer.h"
#include "support/PeerLink.h"
#include "support/PeerPosts.h"
#include "support/PostFlood.h"
#include "support/TwoComputers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace Orvane::Test;

namespace {

class GoodbyeEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { computers.reset(new TwoComputers()); }
    static void TearDownTestSuite() { computers.reset(); }

    static OrvaneServer& north() { return computers->north(); }
    static OrvaneServer& south() { return computers->south(); }

    static std::unique_ptr<TwoComputers> computers;
};
std::unique_ptr<TwoComputers> GoodbyeEndToEnd::computers;

}  // namespace

TEST_F(GoodbyeEndToEnd, ForgedGoodbyesFromChangingAddressesHoldNoMailOfTheConnectedPeer)
{
    // The first mail finds north however long the look-up takes.
    ASSERT_GE(
        mailArrival(south(), north(), computers->northPeer(), "before the goodbyes", 120).count(),
        0)
        << north().log() << south().log();
    const std::string token = p2pStartTime(south());
    ASSERT_FALSE(token.empty());
    const LinkEvents before = linkEvents(north(), computers->southPeer());

    PostFlood forger(north(), changingAddresses(), computers->southPeer(), "disconnect", token, "x",
                     1);
    std::chrono::milliseconds longest{0};
    for (int i = 0; i < 20; ++i) {
        const std::string text = "mail " + std::to_string(i) + " amid forged goodbyes";
        const std::chrono::milliseconds took =
            mailArrival(south(), north(), computers->northPeer(), text);
        EXPECT_GE(took.count(), 0) << text;
        longest = std::max(longest, took);
        // Spread over the goodbyes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    forger.stop();
    const int forged = forger.taken();
    std::cout << "longest mail: " << longest.count() << " ms, goodbyes answered: " << forged
              << std::endl;
    EXPECT_GE(forged, 10);
    EXPECT_NE(std::string::npos,
              north().log().find("Dropping a disconnect that the connection of " +
                                 computers->southPeer() + " did not send"));
    EXPECT_TRUE(before == linkEvents(north(), computers->southPeer()));
    EXPECT_EQ(std::string::npos, north().wholeLog().find("holds our connection no more"));
}

// South logs out and in again six times, nothing else posting in its name. Its goodbye has north
// ask south whether it still holds their connection; south, logged out, answers that it does not,
// and north lists south as disconnected within a few seconds, every time (a north that was told
// the connection is still held would list it connected until it next posted on it). Back in,
// south's mail reaches north within seconds.
TEST_F(GoodbyeEndToEnd, EachHonestGoodbyeEndsTheLinkWithinSeconds)
{
    const std::string northID = computers->northPeer();
    const std::string southID = computers->southPeer();
    std::int64_t slowest = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitListedConnected(north(), southID)) << north().log();
        ASSERT_TRUE(waitListedConnected(south(), northID)) << south().log();
        const auto out = std::chrono::steady_clock::now();
        ASSERT_EQ("1", TwoComputers::result(south().post("/core/logoutprofile", {})));
        EXPECT_TRUE(TwoComputers::waitUntil(
            [&]() { return listedState(north(), southID) != "CONNECTED"; }, 30, 100));
        const std::int64_t listedOut = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - out)
                                           .count();
        slowest = std::max(slowest, listedOut);
        EXPECT_LT(listedOut, 5000);
        south().logIn("south", TwoComputers::password());
        EXPECT_GE(
            mailArrival(south(), north(), northID, "back in after goodbye " + std::to_string(round))
                .count(),
            0);
    }
    std::cout << "[ MEASURED ] north listed south out at most " << slowest
              << " ms after it logged out, in six rounds" << std::endl;
}
