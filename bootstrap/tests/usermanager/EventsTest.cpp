// Events, timer ticks and peer-protocol messages: what each makes the data managers do.

#include "usermanager/CommandServiceSupport.h"

#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

typedef std::vector<std::string> Calls;

// Goes into the "PeerID" rows and into the expected call texts alike, so both follow if it
// changes.
const std::string kBob = "bob@127.0.0.1";

class EventsTest : public CommandServiceTest {
protected:
    // A timer tick as the timer service sends it.
    static Data::MessagePtr tick(const std::string& tag)
    {
        // Every timer arrives as the same "TIMER" operation; the service can tell them apart only
        // by the tag in the "TimerService" row.
        Data::MessagePtr message = Util::MessageUtil::createNewMessage("UserManager", "TIMER");
        (*message)["TimerService"]["Tag"] = tag;
        // Ticks with a web or guest key are dropped, so without the internal key the tick tables
        // below would see no calls at all.
        message->setAuthKey(Util::MessageUtil::internalKey());
        return message;
    }

    // An event as the event notifier would deliver it, with another key.
    static Data::MessagePtr event(const std::string& name, const Data::AuthKey& key)
    {
        // Addressed to the service itself instead of going through the notifier, so that the key
        // given here is the one the handler checks.
        Data::MessagePtr message =
            Util::MessageUtil::createNewMessage("UserManager", "BOOT_EVENT_NOTIFICATION");
        (*message)["EVENT"]["EVENT_NAME"] = name;
        (*message)["Network"]["PeerID"] = kBob;
        message->setAuthKey(key);
        return message;
    }

    // Moves the timer clock a second at a time until `owner` has received `count` messages.
    bool advanceUntil(RecordingService& owner, std::size_t count)
    {
        // Gives up after 200 steps, which is 200 s on the timer clock and, at 20 waits of 1 ms a
        // step, some 4 s of real time. A fence of 31 s needs about 31 steps.
        for (int i = 0; i < 200; ++i) {
            // Small steps keep timers apart: a 30 s timer falls due one step before a 31 s fence
            // started at the same clock reading.
            clock->advance(1000);
            // Wakes the timer thread to look at the clock.
            Orvane::Dispatcher()->postMessage(
                Util::MessageUtil::createNewTimerStopMessage("nobody", "nothing"));
            // The tick crosses the timer thread and the dispatcher, which need real time. The
            // count is read before each sleep, so the clock stops moving as soon as the message is
            // seen.
            for (int wait = 0; wait < 20; ++wait) {
                if (owner.received().size() >= count) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Callers wrap this in ASSERT_TRUE, because the calls they compare next mean nothing if
        // the fence never fired.
        return false;
    }
};

// Each event (through the real event notifier) and the calls it makes, in order. Events do
// not depend on a logged-in profile.
TEST_F(EventsTest, EachEventCallsItsManagers)
{
    start();
    // `rows` adds what the event carries beyond its name and is null for events that carry nothing
    // more.
    struct Case {
        std::string event;
        std::function<void(Data::MessagePtr&)> rows;
        Calls calls;
    };
    // The inner function copies `who`, since it is stored in the table and runs long after this
    // reference parameter is gone.
    auto peer = [](const std::string& who) {
        return [who](Data::MessagePtr& m) { (*m)["Network"]["PeerID"] = who; };
    };
    // Fills the peer and the "USE_PUBLIC" row: 0 or 1 is written as given, while -1 leaves the row
    // out so that the handler's default shows.
    auto lookup = [](int usePublic) {
        return [usePublic](Data::MessagePtr& m) {
            (*m)["Network"]["PeerID"] = kBob;
            if (usePublic >= 0) (*m)["Network"]["USE_PUBLIC"] = usePublic;
        };
    };
    // In processPeerLookupOnline the first flag is the reverse of "USE_PUBLIC": 0 gives true, 1
    // gives false, and a missing row counts as 1. The second flag is true for
    // "PEER_NETWORK_CONNECT" and false for "PEER_LOOKUP_ONLINE". The last two cases expect empty
    // lists, so a handler that reacts to the startup event or to an unknown name fails here.
    const std::vector<Case> cases = {
        {"NETWORK ONLINE", nullptr, {"Network.processNetworkOnline()"}},
        {"NETWORK OFFLINE",
         nullptr,
         {"Network.processNetworkOffline()", "Peer.processNetworkOffline()"}},
        {"PEER_INITIATED_CONNECT", peer(kBob), {"Peer.sendHello(" + kBob + ")"}},
        {"PEER_NETWORK_CONNECT",
         lookup(0),
         {"Peer.processPeerLookupOnline(" + kBob + ",true,true)"}},
        {"PEER_NETWORK_CONNECT",
         lookup(1),
         {"Peer.processPeerLookupOnline(" + kBob + ",false,true)"}},
        {"PEER_CONNECT",
         peer(kBob),
         {"Profile.processPeerConnect(" + kBob + ")", "Group.processPeerConnect(" + kBob + ")",
          "Invitation.processPeerConnect(" + kBob + ")", "Mail.processPeerConnect(" + kBob + ")",
          "Peer.processPeerConnect(" + kBob + ")"}},
        {"PEER_DISCONNECT",
         peer(kBob),
         {"Mail.processPeerDisconnect(" + kBob + ")", "Peer.processPeerDisconnect(" + kBob + ")"}},
        {"GROUP ADDED", nullptr, {"Peer.processGroupAdded()"}},
        {"GROUP REMOVED", nullptr, {"Peer.processGroupRemoved()"}},
        {"GROUP USER ADDED", nullptr, {"Peer.processGroupUserAdded()"}},
        {"GROUP USER REMOVED", nullptr, {"Peer.processGroupUserRemoved()"}},
        {"PEER_LOOKUP_ONLINE",
         lookup(0),
         {"Peer.processPeerLookupOnline(" + kBob + ",true,false)"}},
        {"PEER_LOOKUP_ONLINE",
         lookup(1),
         {"Peer.processPeerLookupOnline(" + kBob + ",false,false)"}},
        {"PEER_LOOKUP_ONLINE",
         lookup(-1),
         {"Peer.processPeerLookupOnline(" + kBob + ",false,false)"}},
        {"PEER_LOOKUP_OFFLINE",
         peer(kBob),
         {"Mail.processPeerLookupOffline(" + kBob + ")",
          "Peer.processPeerLookupOffline(" + kBob + ")"}},
        {"BOOT_APP_STARTUP_EVENT", nullptr, {}},
        {"SOMETHING ELSE", peer(kBob), {}},
    };
    // Both passes use the same expected lists; that is how the test shows that the login state
    // makes no difference to events.
    for (bool profile : {true, false}) {
        factory.profiles->loggedIn = profile;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.event + (profile ? " with profile" : " without profile"));
            Data::MessagePtr message = Util::MessageUtil::createNewEventMessage(c.event);
            // Calling an empty std::function throws std::bad_function_call, hence the check for
            // cases without rows.
            if (c.rows) c.rows(message);
            Orvane::Dispatcher()->postMessage(message);
            // Draining inside the loop keeps the calls of one case out of the next. Comparing
            // whole vectors checks the order of the managers and also that no extra one was
            // called.
            EXPECT_EQ(c.calls, drain());
        }
    }
}

TEST_F(EventsTest, AnAcceptedInvitationIsShownToTheUser)
{
    start();
    std::string title, text, link;
    // Empties the queue first, so that the item read further down can only be the one this event
    // adds.
    while (Orvane::AppNotificationQueue()->getNextItem(title, text, link)) {
    }
    Data::MessagePtr message = Util::MessageUtil::createNewEventMessage("INVITATION_ACCEPTED");
    (*message)["UserManager"]["PeerAdded"] = std::string("carol~home@127.0.0.1");
    (*message)["UserManager"]["GroupAdded"] = std::string("Friends & Family");
    Orvane::Dispatcher()->postMessage(message);
    // An accepted invitation reaches the profile and group managers alone, unlike "PEER_CONNECT",
    // which calls five managers. The drain also waits until the event is handled, so the
    // notification is in the queue before it is read.
    EXPECT_EQ(Calls({"Profile.processPeerConnect(carol~home@127.0.0.1)",
                     "Group.processPeerConnect(carol~home@127.0.0.1)"}),
              drain());
    // Asserted, because the three strings are filled by this call and comparing them after a
    // failure would say nothing.
    ASSERT_TRUE(Orvane::AppNotificationQueue()->getNextItem(title, text, link));
    EXPECT_EQ("Orvane", title);
    EXPECT_EQ("carol joined Group Friends & Family", text);
    EXPECT_EQ("", link);
}

// Events and ticks are trusted only from inside the process with the owner's rights.
TEST_F(EventsTest, EventsAndTicksFromOutsideAreDropped)
{
    start();
    LogTap log("UserManager");
    // Each key fails in one half only: this one has the owner's role 100 but the web's source 70,
    // the next the inside source 100 but a guest's role 30. Both checks are thus tested
    // separately.
    const Data::AuthKey fromWeb = key(70, 100);
    const Data::AuthKey asGuest = key(100, 30);
    Orvane::Dispatcher()->postMessage(event("NETWORK OFFLINE", fromWeb));
    Orvane::Dispatcher()->postMessage(event("NETWORK OFFLINE", asGuest));
    // tick() sets the internal key, which is overwritten on the next line; the rest of the message
    // stays that of a genuine tick.
    Data::MessagePtr webTick = tick("PEERTIMER");
    webTick->setAuthKey(fromWeb);
    Data::MessagePtr guestTick = tick("PEERTIMER");
    guestTick->setAuthKey(asGuest);
    // "PEERTIMER" makes no call off line, so only with the network on line does an empty drain
    // show that the key was refused.
    factory.network->online = true;
    Orvane::Dispatcher()->postMessage(webTick);
    Orvane::Dispatcher()->postMessage(guestTick);
    EXPECT_TRUE(drain().empty());
    std::vector<std::string> traces;
    // Only trace lines are kept, since a refused message is noted at that level and other lines
    // would upset the exact comparison.
    for (const auto& line : log.lines())
        if (line.priority == Poco::Message::PRIO_TRACE) traces.push_back(line.text);
    // The lines stand in the order of posting. The two tick texts differ in one capital letter:
    // "onTimer" belongs to the refused source and "OnTimer" to the refused role.
    EXPECT_EQ(
        Calls({"USM: Authentication Failed for onEventNotification",
               "USM: Authentication Failed for onEventNotification",
               "USM: Authentication Failed for onTimer", "USM: Authentication Failed for OnTimer"}),
        traces);
}

// Each tag, on line or off line, and the calls it makes; nothing without a profile.
TEST_F(EventsTest, EachTickCallsItsManagers)
{
    start();
    // Hides the fixture's member of the same name from here on; the path is part of the expected
    // checkSystemUpdates call.
    const std::string root = this->root.path();
    // Both lists hold for a logged-in profile; without one the loop expects no calls whatever the
    // network state.
    struct Case {
        std::string tag;
        Calls online;
        Calls offline;
    };
    // Three kinds of tag stand here: those that do nothing off line ("PEERTIMER", "MESSAGETIMER",
    // "DEFER_NETWORK_ONLINE"), those that ignore the network state, and "RECUR30MIN", which skips
    // only its invitation part off line. The unknown tag has to pass without a call.
    const std::vector<Case> cases = {
        {"RECUR30MIN",
         {"Invitation.onTimer()", "Network.updateCachedPrivateIP()"},
         {"Network.updateCachedPrivateIP()"}},
        {"PEERTIMER", {"Peer.onTimer()"}, {}},
        {"MESSAGETIMER", {"Mail.onTimer()"}, {}},
        {"OWEDMAILTIMER", {"Mail.resendOwed()"}, {"Mail.resendOwed()"}},
        {"DEFER_NETWORK_ONLINE",
         {"Peer.processNetworkOnline()", "Invitation.processNetworkOnline()",
          "Mail.processNetworkOnline()", "Group.processNetworkOnline()",
          "RemoteAccess.processNetworkOnline()"},
         {}},
        {"USM_UPDATECHECKTIMER",
         {"Update.checkPluginUpdates(0)", "Update.checkSystemUpdates(" + root + ",0,0)"},
         {"Update.checkPluginUpdates(0)", "Update.checkSystemUpdates(" + root + ",0,0)"}},
        {"GROUPOWNERASSIGNTIMER",
         {"Group.onGroupOwnerAssignTimer()"},
         {"Group.onGroupOwnerAssignTimer()"}},
        {"NOSUCHTIMER", {}, {}},
    };
    for (const Case& c : cases) {
        for (bool online : {true, false}) {
            for (bool profile : {true, false}) {
                SCOPED_TRACE(c.tag + (online ? " on line" : " off line") +
                             (profile ? " with profile" : " without profile"));
                // The flags may change here because the drain of the previous round has already
                // waited for its tick to be handled.
                factory.network->online = online;
                factory.profiles->loggedIn = profile;
                Orvane::Dispatcher()->postMessage(tick(c.tag));
                const Calls calls = drain();
                // For "PEERTIMER", one of the four combinations, on line with a profile, expects
                // Peer.onTimer(); the other three expect nothing.
                EXPECT_EQ(profile ? (online ? c.online : c.offline) : Calls(), calls);
            }
        }
    }
}

// "NETWORK ONLINE" starts the one-shot "DEFER_NETWORK_ONLINE" (30 s) on the timer service;
// its tick greets the peers only if the network is still on line then.
TEST_F(EventsTest, GoingOnLineFollowsThirtySecondsLater)
{
    start();
    // Only the deferred timer is to tick here.
    for (const char* tag : {"RECUR30MIN", "PEERTIMER", "MESSAGETIMER", "USM_UPDATECHECKTIMER"})
        Orvane::Dispatcher()->postMessage(
            Util::MessageUtil::createNewTimerStopMessage("UserManager", tag));
    // Receives only its own timer's message. Its arrival marks that the 30 s are over, which the
    // round that expects no calls could not tell otherwise.
    RecordingService fence("EventsTest.Fence");
    fence.startup(Orvane::Dispatcher());
    const Calls later = {"Peer.processNetworkOnline()", "Invitation.processNetworkOnline()",
                         "Mail.processNetworkOnline()", "Group.processNetworkOnline()",
                         "RemoteAccess.processNetworkOnline()"};
    // The off-line round runs first, so the second round also shows that a later "NETWORK ONLINE"
    // starts the one-shot timer afresh.
    for (bool offlineMeanwhile : {true, false}) {
        SCOPED_TRACE(offlineMeanwhile ? "off line within 30 s" : "still on line");
        signal("NETWORK ONLINE");
        Calls calls = {"Network.processNetworkOnline()"};
        if (offlineMeanwhile) {
            signal("NETWORK OFFLINE");
            calls.push_back("Network.processNetworkOffline()");
            calls.push_back("Peer.processNetworkOffline()");
        }
        // Nothing of the deferred greeting may appear yet. This drain also ensures that the
        // service has handled the event, and so has asked for its timer, before the fence asks for
        // its own.
        EXPECT_EQ(calls, drain());
        // The deferred timer's start request is on its way before this one: a 31 s timer
        // started now fires after it.
        Orvane::Dispatcher()->postMessage(
            Util::MessageUtil::createNewTimerStartMessage("EventsTest.Fence", "fence", 31000, 1));
        // The fence keeps what it received in earlier rounds, so the wait is for one more than
        // now: 1 in the first round, 2 in the second. The clock moves only in advanceUntil(), so
        // the new fence cannot have fired yet.
        const std::size_t fences = fence.received().size();
        ASSERT_TRUE(advanceUntil(fence, fences + 1));
        // The deferred tick was sent before the fence's, but the service may still be busy with
        // it; drain() waits for that before the calls are compared.
        EXPECT_EQ(offlineMeanwhile ? Calls() : later, drain());
    }
    fence.shutdown();
}

// "DeferNetworkOnlineMs" shortens the wait, so that programs tested together meet soon.
TEST_F(EventsTest, TheDeferredOnLineTickTakesItsIntervalFromTheSettings)
{
    // Back to the default interval however the test ends.
    struct DeferSetting {
        // Runs before start(), so the shorter interval is in the settings by the time "NETWORK
        // ONLINE" makes the service read it.
        DeferSetting() { Orvane::Settings()->getConfigEx()->setValue("DeferNetworkOnlineMs", 500); }
        ~DeferSetting()
        {
            // The destructor also runs when a failed ASSERT returns early from the test body.
            // Without it the 500 ms would stay in the shared settings and upset the 30 s test
            // above.
            Orvane::Settings()->getConfigEx()->setValue("DeferNetworkOnlineMs", 30000);
        }
    } deferSetting;
    start();
    for (const char* tag : {"RECUR30MIN", "PEERTIMER", "MESSAGETIMER", "USM_UPDATECHECKTIMER"})
        Orvane::Dispatcher()->postMessage(
            Util::MessageUtil::createNewTimerStopMessage("UserManager", tag));
    RecordingService fence("EventsTest.DeferFence");
    fence.startup(Orvane::Dispatcher());
    signal("NETWORK ONLINE");
    EXPECT_EQ(Calls({"Network.processNetworkOnline()"}), drain());
    // A fence of 600 ms passes the deferred tick, which now comes after 500 ms.
    Orvane::Dispatcher()->postMessage(
        Util::MessageUtil::createNewTimerStartMessage("EventsTest.DeferFence", "fence", 600, 1));
    // Both timers fall due in the first step of 1000 ms, and the one due at 500 ms is sent before
    // the fence at 600 ms. With the default of 30 s the fence would come alone and the list below
    // would be empty.
    ASSERT_TRUE(advanceUntil(fence, 1));
    EXPECT_EQ(Calls({"Peer.processNetworkOnline()", "Invitation.processNetworkOnline()",
                     "Mail.processNetworkOnline()", "Group.processNetworkOnline()",
                     "RemoteAccess.processNetworkOnline()"}),
              drain());
    fence.shutdown();
}

// The source of the message decides here: 50 and 100 pass, even with role 0, while 70 and 0 are
// dropped, even with the owner's role. A login is needed besides.
TEST_F(EventsTest, PeerProtocolMessagesAreForwardedFromPeersWhileAProfileIsLoggedIn)
{
    start();
    LogTap log("UserManager");
    struct Forward {
        std::string operation;
        std::string call;
    };
    // The text in parentheses is the operation of the message the manager was given, which shows
    // that the message itself is forwarded.
    const std::vector<Forward> forwards = {{"PEERHELLO", "Peer.handlePeerHello(PEERHELLO)"},
                                           {"PEERHELLOOK", "Peer.handlePeerHelloOk(PEERHELLOOK)"},
                                           {"PEERINFO", "Peer.handlePeerInfo(PEERINFO)"},
                                           {"GROUPINFO", "Group.onGroupInfoMessage(GROUPINFO)"},
                                           {"GROUPHELLO", "Group.onGroupHelloMessage(GROUPHELLO)"}};
    for (const Forward& f : forwards) {
        SCOPED_TRACE(f.operation);
        factory.profiles->loggedIn = true;
        Orvane::Dispatcher()->postMessage(command(f.operation, 50, 0));     // a peer
        Orvane::Dispatcher()->postMessage(command(f.operation, 100, 100));  // inside
        Orvane::Dispatcher()->postMessage(command(f.operation, 70, 100));   // a web request
        Orvane::Dispatcher()->postMessage(command(f.operation, 0, 0));
        // Four messages were posted and two calls are expected, one for source 50 and one for
        // source 100.
        EXPECT_EQ(Calls({f.call, f.call}), drain());
        factory.profiles->loggedIn = false;
        // The same peer message that was forwarded above makes no call once the profile is gone.
        Orvane::Dispatcher()->postMessage(command(f.operation, 50, 0));
        EXPECT_TRUE(drain().empty());
    }
    std::size_t dropped = 0;
    for (const auto& line : log.lines())
        if (line.text.find("USM: Dropping ") == 0) ++dropped;
    // With five operations this is 10. The messages refused for want of a profile are not traced
    // in this form; otherwise the count would be 15.
    EXPECT_EQ(2 * forwards.size(), dropped);  // the web's and source 0's, traced
    EXPECT_TRUE(hasLine(log.lines(), "USM: Dropping PEERHELLO of source 70 in "
                                     "Orvane::System::UserManager::onPeerHello"));

    // The profile is logged in again so that a missing login cannot be the reason for the silence:
    // "NetworkSendFailed" makes no manager call even from a peer.
    factory.profiles->loggedIn = true;
    Orvane::Dispatcher()->postMessage(command("NetworkSendFailed", 50, 0));
    EXPECT_TRUE(drain().empty());
}

}  // namespace
