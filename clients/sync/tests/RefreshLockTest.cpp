/*
 * Drives RefreshLockActivity through minutes of pauses without spending them: the fixture replaces
 * the source of InterruptibleWait, so a pause of the refresher adds to a counter and moves a
 * manual clock. Tests log a connector in, hand it to prepare(), and then either call
 * doRefreshLock() directly or start the activity. limitMs holds the refresher at a chosen driven
 * time until a test raises or lifts it, which fixes the moment of a renewal or a stop. What was
 * sent is read from the fake server's log.
 */
#include "clients/sync/RefreshLockActivity.h"
#include "SyncFakeServer.h"

#include "orvane/activity/InterruptibleWait.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::Sync::RefreshLockActivity;
using Orvane::SyncTest::PlannedReply;

class RefreshLockTest : public ::testing::Test {
protected:
    RefreshLockTest() : fake(Orvane::SyncTest::sharedFakeSyncServer())
    {
        // Each of the refresher's pauses (2-second slices) moves the driven clock on; none
        // passes the limit while one is set. Pauses of other lengths are not the refresher's.
        Orvane::Util::InterruptibleWait::setSource([this](long ms) {
            if (ms != 2000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return;
            }
            // A negative limit means none. With a limit of 58000, the pause from 56000 to 58000
            // passes, and the next one loops here because 60000 would be over it.
            while (limitMs >= 0 && sleptMs + ms > limitMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sleptMs += ms;
            // Poco counts time differences in microseconds, so a pause of 2000 ms moves the clock
            // by 2000000.
            clock.advance(static_cast<Poco::Timestamp::TimeDiff>(ms) * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~RefreshLockTest() override
    {
        // The limit goes first so that a pause still looping in the source can end. The source
        // must then be taken out because it captures this fixture.
        limitMs = -1;
        Orvane::Util::InterruptibleWait::setSource(nullptr);
    }

    std::shared_ptr<Orvane::OrvaneConnector> loggedIn(const std::string& url)
    {
        // The cookie set by this reply is the one a later renewal is expected to send back.
        fake.plan({{"/core/loginprofile",
                    {{200, Orvane::SyncTest::commandReply("1"), {{"Set-Cookie", "sid=c00kie"}}}}}});
        auto connector = std::make_shared<Orvane::OrvaneConnector>(
            Orvane::SyncConfigList{{{"url", url}, {"profile", "me"}, {"sha1password", "x"}}},
            false);
        EXPECT_TRUE(connector->Authenticate());
        // An empty plan brings back the fake's default replies, and emptying the log keeps the
        // login out of what the test reads next.
        fake.plan({});
        fake.newRequests();
        return connector;
    }

    /// Waits until the refresher has paused `ms` in all; false after ten real seconds.
    bool sleptAtLeast(long ms)
    {
        for (int i = 0; i < 10000 && sleptMs < ms; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return sleptMs >= ms;
    }

    // Reading empties the log: requests to other paths are dropped, and a second call returns just
    // what came in between. The path is matched by its beginning because the query follows it.
    std::vector<Orvane::Test::FakeRequest> refreshes()
    {
        std::vector<Orvane::Test::FakeRequest> found;
        for (const auto& request : fake.newRequests()) {
            if (request.path.find("/app/sync/refreshlock") == 0) found.push_back(request);
        }
        return found;
    }

    Orvane::SyncTest::FakeSyncServer& fake;
    Orvane::Util::ManualClock clock;
    // Atomic because the pause source changes it while the test's thread reads it.
    std::atomic<long> sleptMs{0};
    std::atomic<long> limitMs{-1};
};

TEST_F(RefreshLockTest, TheFirstRenewalComesAfterAMinuteEncodedAndWithTheCookies)
{
    auto connector = loggedIn(fake.url());
    // The space, the ampersand and the question mark must be percent-encoded, or the ampersand
    // would cut the name short in the query.
    RefreshLockActivity refresher("pc & co?1");
    ASSERT_TRUE(refresher.prepare(connector));
    // Lets 29 pauses of 2000 ms through; the thirtieth, which would complete the minute, is held.
    limitMs = 58000;
    refresher.start();
    ASSERT_TRUE(sleptAtLeast(58000));
    // Gives a renewal sent too early some real time to reach the server's log before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(refreshes().empty()) << "nothing before 60 driven seconds";

    // Lets exactly one more pause through, to 60000, and the loop below then waits up to about
    // five real seconds for the request.
    limitMs = 60000;
    std::vector<Orvane::Test::FakeRequest> sent;
    for (int i = 0; i < 5000 && sent.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sent = refreshes();
    }
    // Taken before the limit is lifted, since later pauses would raise the counter past 60000.
    const long atRenewal = sleptMs;
    refresher.stop();
    limitMs = -1;  // the pause after the renewal may be held at the limit
    refresher.wait();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(60000, atRenewal);
    EXPECT_EQ("GET", sent[0].method);
    EXPECT_EQ("/app/sync/refreshlock?&name=pc%20%26%20co%3F1", sent[0].path);
    EXPECT_EQ("sid=c00kie", sent[0].header("Cookie"));
}

TEST_F(RefreshLockTest, AStopDuringThePausesEndsItWithinOnePause)
{
    auto connector = loggedIn(fake.url());
    RefreshLockActivity refresher("pc");
    ASSERT_TRUE(refresher.prepare(connector));
    limitMs = 40000;  // the renewal's minute cannot pass before the stop, however slow we are
    refresher.start();
    ASSERT_TRUE(sleptAtLeast(20000));
    const long atStop = sleptMs;
    refresher.stop();
    limitMs = -1;  // the pause held at the limit ends
    refresher.wait();
    EXPECT_FALSE(refresher.isRunning());
    // A pause already under way at the stop may still add its 2000 ms; a second one would make
    // 4000 and fail.
    EXPECT_LE(sleptMs - atStop, 2000);
    EXPECT_TRUE(refreshes().empty());
}

TEST_F(RefreshLockTest, OnlyTheFirstLockRecordCounts)
{
    auto connector = loggedIn(fake.url());
    RefreshLockActivity refresher("pc");
    ASSERT_TRUE(refresher.prepare(connector));
    Orvane::Test::CapturedLog log("Sync");
    // The four replies answer the four calls below in order. The first record says false although
    // a later one says true, then the reverse; the third reply has no lock record, and the fourth
    // is a server error whose body is not XML. Only the second counts as renewed.
    fake.plan({{"/app/sync/refreshlock",
                {{200,
                  "<lockstatus><lock><success>false</success><reason>held by x</reason></lock>"
                  "<lock><success>true</success></lock></lockstatus>",
                  {}},
                 {200,
                  "<lockstatus><lock><success>true</success></lock><lock><success>false</success>"
                  "</lock></lockstatus>",
                  {}},
                 {200, "<lockstatus></lockstatus>", {}},
                 {500, "not xml", {}}}}});
    EXPECT_FALSE(refresher.doRefreshLock());
    EXPECT_TRUE(refresher.doRefreshLock());
    EXPECT_FALSE(refresher.doRefreshLock());
    EXPECT_FALSE(refresher.doRefreshLock());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ("Background REFRESHLOCK failed. Server says: held by x", log.lines().front().text);
}

TEST_F(RefreshLockTest, AnHttpsServerIsRenewedOverTls)
{
    auto connector = loggedIn(fake.tlsUrl());
    RefreshLockActivity refresher("pc");
    ASSERT_TRUE(refresher.prepare(connector));
    EXPECT_TRUE(refresher.doRefreshLock());
    const auto sent = refreshes();
    ASSERT_EQ(1u, sent.size());
    // The fake listens on one port for HTTP and another for HTTPS, so the port shows which way the
    // request came.
    EXPECT_EQ(fake.tlsPort(), sent[0].port);
}

TEST_F(RefreshLockTest, NothingIsPreparedWithoutALogin)
{
    fake.plan({{"/core/loginprofile", {{200, Orvane::SyncTest::commandReply("0"), {}}}}});
    // The login is refused with result 0, so prepare() gets a connector that exists but has no
    // login; a null one must be turned down too.
    auto connector = std::make_shared<Orvane::OrvaneConnector>(
        Orvane::SyncConfigList{{{"url", fake.url()}, {"profile", "me"}}}, false);
    EXPECT_FALSE(connector->Authenticate());
    RefreshLockActivity refresher("pc");
    EXPECT_FALSE(refresher.prepare(connector));
    EXPECT_FALSE(refresher.prepare(nullptr));
}

}  // namespace
