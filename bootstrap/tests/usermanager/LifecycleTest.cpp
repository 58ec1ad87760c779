// The service's life as the application runner drives it: start-up, the session security
// token, shutdown and teardown.

#include "usermanager/CommandServiceSupport.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ProfileDatabaseSource.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/LogTap.h"
#include "support/ManualClock.h"

#include <Poco/RegularExpression.h>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Drives a service through its life calls and judges it by what it sends, logs and calls.
// Recorders stand in under the names of other services and collect the messages posted to them,
// LogTaps collect log lines, and the recording factory logs calls to the parts it supplies.
// Reading a Recorder or the factory's log also empties it, so a later check sees just what came
// since the last one. The last three tests build their own factory and service, because they
// depend on a fresh process, a driven clock or the moment of destruction.
class LifecycleTest : public CommandServiceTest {};

// A field absent from the "EventNotifierService" row is read from the "TimerService" row, so one
// helper serves both kinds of request: "SubscriberName" comes from the first, "Tag" from the
// second.
std::string text(const Data::MessagePtr& message, const std::string& field)
{
    return (*message)["EventNotifierService"].hasField(field)
               ? (*message)["EventNotifierService"][field].getString()
               : (*message)["TimerService"][field].getString();
}

// All three parts of the key must be 100; a single different part makes the answer false.
bool isInternal(const Data::MessagePtr& message)
{
    const Data::AuthKey& key = message->getAuthKey();
    return key.authSource() == 100 && key.authRole() == 100 && key.authLocation() == 100;
}

TEST_F(LifecycleTest, StartupSubscribesStartsTheTimersAndTheThread)
{
    // The recorders stand before startup() so that they catch the requests it posts while it runs.
    Recorder events("EventNotifierService");
    Recorder timerRequests("TimerService");
    ASSERT_TRUE(service->startup(Orvane::Dispatcher()));

    const std::vector<Data::MessagePtr> subscriptions = events.messages();
    // Compared index by index below, so the order of the subscriptions counts as well as their
    // names.
    const std::vector<std::string> expected = {"NETWORK ONLINE",      "BOOT_APP_STARTUP_EVENT",
                                               "NETWORK OFFLINE",     "PEER_CONNECT",
                                               "PEER_DISCONNECT",     "PEER_INITIATED_CONNECT",
                                               "INVITATION_ACCEPTED", "GROUP ADDED",
                                               "GROUP REMOVED",       "GROUP USER ADDED",
                                               "GROUP USER REMOVED",  "PEER_LOOKUP_ONLINE",
                                               "PEER_LOOKUP_OFFLINE", "PEER_NETWORK_CONNECT"};
    // Ends the test on a wrong count, since the loop would otherwise index past the shorter list.
    ASSERT_EQ(expected.size(), subscriptions.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ("SUBSCRIBE", subscriptions[i]->getOperation());
        EXPECT_EQ("UserManager", text(subscriptions[i], "SubscriberName"));
        EXPECT_EQ(expected[i], text(subscriptions[i], "EventName"));
        EXPECT_TRUE(isInternal(subscriptions[i]));
    }

    const std::vector<Data::MessagePtr> starts = timerRequests.messages();
    // Intervals are in milliseconds: 60000 is a minute, 86400000 a day. The update check timer
    // must stay last, because the stops after shutdown are matched by index against the first
    // three entries.
    const std::vector<std::pair<std::string, Poco::UInt64>> timers = {
        {"RECUR30MIN", 600000},
        {"PEERTIMER", 60000},
        {"MESSAGETIMER", 3600000},
        {"USM_UPDATECHECKTIMER", 86400000}};
    ASSERT_EQ(timers.size(), starts.size());
    for (std::size_t i = 0; i < timers.size(); ++i) {
        Data::VariantRow& row = (*starts[i])["TimerService"];
        EXPECT_EQ("START", starts[i]->getOperation());
        EXPECT_EQ("UserManager", row["Service"].getString());
        EXPECT_EQ(timers[i].first, row["Tag"].getString());
        EXPECT_EQ(timers[i].second, row["Interval"].getUInt64());
        EXPECT_EQ(-1, row["NumRepeats"].getInt());
        EXPECT_TRUE(isInternal(starts[i]));
    }

    // The thread takes commands as soon as startup has returned.
    EXPECT_FALSE(ask(command("gettos")).empty());

    // Tapped only after startup, so that the lines counted below are those of the shutdown.
    LogTap userManager("UserManager");
    LogTap dispatcher("Dispatcher");
    ASSERT_TRUE(service->shutdown());
    const std::vector<Data::MessagePtr> cancelled = events.messages();
    ASSERT_EQ(1u, cancelled.size());
    EXPECT_EQ("UNSUBSCRIBEALL", cancelled[0]->getOperation());
    EXPECT_EQ("UserManager", text(cancelled[0], "SubscriberName"));
    const std::vector<Data::MessagePtr> stops = timerRequests.messages();
    ASSERT_EQ(3u, stops.size());  // "USM_UPDATECHECKTIMER" keeps running
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_EQ("STOP", stops[i]->getOperation());
        EXPECT_EQ("UserManager", text(stops[i], "Service"));
        EXPECT_EQ(timers[i].first, text(stops[i], "Tag"));
        EXPECT_TRUE(isInternal(stops[i]));
    }
    // Read without any wait: the thread's exit line is there only if shutdown() returns after the
    // thread has ended.
    const auto lines = userManager.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Shutdown UserManager", lines[0].text);
    EXPECT_EQ(" UserManager Thread Exiting ", lines[1].text);
    EXPECT_EQ(Poco::Message::PRIO_TRACE, lines[1].priority);

    // Unregistered: nothing reaches it any more, and a second shutdown sends nothing.
    Orvane::Dispatcher()->postMessage(command("gettos"));
    ASSERT_TRUE(service->shutdown());
    EXPECT_TRUE(events.messages().empty());
    EXPECT_TRUE(timerRequests.messages().empty());
    EXPECT_TRUE(hasLine(dispatcher.lines(),
                        "No Message Handler Found For UserManager for operation gettos"));
}

// With nothing subscribed, no timer started and no thread running, shutdown() still answers true
// but sends no requests, and the thread's exit line is missing from the log.
TEST_F(LifecycleTest, ShutdownWithoutStartupOnlyEndsTheService)
{
    Recorder events("EventNotifierService");
    Recorder timerRequests("TimerService");
    LogTap userManager("UserManager");
    ASSERT_TRUE(service->shutdown());
    EXPECT_TRUE(events.messages().empty());
    EXPECT_TRUE(timerRequests.messages().empty());
    const auto lines = userManager.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Shutdown UserManager", lines[0].text);
}

TEST_F(LifecycleTest, CoreStartedSendsANewTokenThenRunsTheStartupActions)
{
    start();
    Recorder web("corehttpservice");
    service->onCoreStarted();
    std::vector<Data::MessagePtr> sent = web.messages();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("MO_SET_ENV", sent[0]->getOperation());
    EXPECT_EQ("UserManager", sent[0]->getFromService());
    EXPECT_TRUE(isInternal(sent[0]));
    const std::string first = (*sent[0])["MS_ENV_SECURITY"]["S_TOKEN"].getString();
    // The fixed "4" and the [89ab] digit are the version and variant of a random UUID; a
    // time-based one, with "1" in place of the "4", would not match, nor would upper-case digits.
    Poco::RegularExpression uuid4(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(uuid4.match(first)) << first;
    EXPECT_EQ(std::vector<std::string>({"Update.processActions(post,startup) session locked"}),
              factory.log.take());

    // A repeated core start must not reuse the token: it sends one more message, with a different
    // UUID.
    service->onCoreStarted();
    sent = web.messages();
    ASSERT_EQ(1u, sent.size());
    const std::string second = (*sent[0])["MS_ENV_SECURITY"]["S_TOKEN"].getString();
    EXPECT_TRUE(uuid4.match(second)) << second;
    EXPECT_NE(first, second);
}

TEST_F(LifecycleTest, InitReadsTheSettingsOnce)
{
    ASSERT_TRUE(service->init(root.path()));
    ASSERT_TRUE(service->init(root.path()));
    EXPECT_EQ(root.path(), service->getAppRoot());
    EXPECT_EQ(kDomain, factory.profiles->getDomain());
    // Two init() calls leave one entry, so the second answers true without setting up the network
    // again.
    EXPECT_EQ(std::vector<std::string>({"Network.init()"}), factory.log.take());
}

// A setting that cannot be read does not make init fail: it still hands on the domain and
// sets up the network. In a fresh process no setting layer is set up, so every read throws.
TEST(UserManagerLifeDeathTest, InitAnswersTrueWhenASettingCannotBeRead)
{
    // This style runs the test's binary anew for the child, so settings that earlier tests set up
    // in this process are not carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its verdict through its exit code, 0 for success. The inner block destroys
    // the service and the factory before _exit(), which runs no destructors itself.
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                RecordingFactory factory;
                System::UserManager service(factory);
                bool unreadable = false;
                try {
                    // Proves the precondition first: if this read succeeded, "unreadable" would
                    // stay false and the child would exit with 1.
                    Orvane::Settings()->getSetting("Domain");
                } catch (const std::exception&) {
                    unreadable = true;
                }
                ok = unreadable && service.init("/nowhere") &&
                     factory.log.take() == std::vector<std::string>({"Network.init()"});
            }
            ::_exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UserManagerLife, UptimeCountsFromConstruction)
{
    // Must exist before the service, whose constructor takes the start time from the clock.
    Util::ManualClock clock;
    RecordingFactory factory;
    System::UserManager service(factory);
    // Equals the start time although it is read after construction, because this clock moves only
    // when advanced.
    const Poco::Timestamp made = clock.now();
    clock.advanceSeconds(30);
    EXPECT_EQ(made, service.getStartupTime());
    EXPECT_EQ(30, service.getUptime().totalSeconds());
}

// A second owner (a test's) lends the lower areas' seams while it lives and hands them back.
TEST(UserManagerLife, ATestInstanceHandsTheSeamsBack)
{
    Orvane::UserManager();  // the process's own, made first
    EXPECT_FALSE(Util::ProfileAccess::current()->isProfileLoggedIn());
    {
        RecordingFactory factory;
        System::UserManager service(factory);
        EXPECT_TRUE(Util::ProfileAccess::current()->isProfileLoggedIn());  // the recording one
        // Flipping the flag and seeing the answer follow shows that the current access really is
        // this factory's.
        factory.profiles->loggedIn = false;
        EXPECT_FALSE(Util::ProfileAccess::current()->isProfileLoggedIn());
        // Set back to true so that the false expected after the block cannot come from the
        // recording access.
        factory.profiles->loggedIn = true;
    }
    EXPECT_FALSE(Util::ProfileAccess::current()->isProfileLoggedIn());
    // The profile database source is handed back too: it is again the one held by the process's
    // own manager.
    EXPECT_EQ(Orvane::UserManager()->getProfileManager()->getConfigDB(),
              Data::ProfileDatabaseSource::current());
}

}  // namespace
