/*
 * Exercises an event notifier from both sides: requests go in as messages, and the tests check
 * which recording services receive a notification, what it carries and what is logged. Some
 * requests travel through the dispatcher, others are handed straight to the notifier's onMessage.
 * Notifications come back through the dispatcher, so a test has to drain the queue before it looks
 * at received messages or arrival order. The last test stands apart from the fixture and checks
 * that the global accessor yields one shared instance.
 */
#include "orvane/dispatch/EventNotifierService.h"

#include "support/DispatchTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using Orvane::Data::AuthKey;
using Orvane::Data::MessagePtr;
using Notifier = Orvane::System::EventNotifierService;
using Orvane::Test::LogTap;
using Orvane::Test::RecordingService;
using Orvane::Test::hasLine;
using Orvane::Util::MessageUtil;

namespace {

// A started notifier on the main dispatcher, subscriber services that note the order in
// which notifications reach them, and a way to wait until every notification sent so far
// has been delivered.
class EventNotifierServiceTest : public ::testing::Test {
protected:
    EventNotifierServiceTest() : probe("EventNotifierTest.Probe")
    {
        notifier.startup(Orvane::Dispatcher());
        probe.startup(Orvane::Dispatcher());
    }
    ~EventNotifierServiceTest() override
    {
        // Members are destroyed in reverse order of declaration, so _arrivals and _mutex go before
        // the subscribers whose callbacks use them. The services are therefore shut down here,
        // while both still exist.
        for (auto& subscriber : subscribers) subscriber->shutdown();
        probe.shutdown();
        notifier.shutdown();
    }

    // Starting the service subscribes it to no event; a test still has to send a subscribe message
    // with the same name. The returned reference stays valid as more subscribers are added,
    // because the vector moves only the owning pointers when it grows.
    RecordingService& subscriber(const std::string& name)
    {
        subscribers.push_back(std::make_unique<RecordingService>(
            name, [this, name](const Orvane::System::Dispatcher*, MessagePtr&) {
                // Pairs with the lock in arrivals(), so a delivery cannot append while the test is
                // copying the list.
                std::lock_guard<std::mutex> lock(_mutex);
                _arrivals.push_back(name);
            }));
        subscribers.back()->startup(Orvane::Dispatcher());
        return *subscribers.back();
    }

    // Hands the request to the notifier as the dispatcher does.
    void request(MessagePtr message) { notifier.onMessage(Orvane::Dispatcher(), message); }

    // Returns once the dispatcher has delivered everything queued before the call.
    void drain()
    {
        // The count is taken before the flush is posted. Taken afterwards, it could already
        // include that flush, and the wait would be for a message nobody sends. On a second drain,
        // for example, it is 1 and the wait is for 2. A failed assertion leaves only this method;
        // the test body carries on.
        const std::size_t before = probe.received().size();
        Orvane::Dispatcher()->postMessage(MessageUtil::createNewMessage(probe.name(), "FLUSH"));
        ASSERT_TRUE(probe.waitCount(before + 1));
    }

    std::vector<std::string> arrivals()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _arrivals;
    }

    Notifier notifier;
    RecordingService probe;
    std::vector<std::unique_ptr<RecordingService>> subscribers;

private:
    std::mutex _mutex;
    std::vector<std::string> _arrivals;
};

// The names differ only in their last letter, so they sort A, B, C. The delivery order test
// depends on this.
const char* const kA = "EventNotifierTest.A";
const char* const kB = "EventNotifierTest.B";
const char* const kC = "EventNotifierTest.C";

TEST_F(EventNotifierServiceTest, SignalReachesEverySubscriberInNameOrderWithThePayload)
{
    // B is created and subscribed before A, so an arrival order of A, B can come only from sorting
    // by name, not from the order of creation or subscription. C subscribes to another event and
    // must stay silent.
    RecordingService& b = subscriber(kB);
    RecordingService& a = subscriber(kA);
    RecordingService& c = subscriber(kC);
    // Through the dispatcher, as services send them.
    Orvane::Dispatcher()->postMessage(MessageUtil::createNewEventNotifierSubscribeMessage(kB, "E"));
    Orvane::Dispatcher()->postMessage(MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E"));
    Orvane::Dispatcher()->postMessage(MessageUtil::createNewEventNotifierSubscribeMessage(kC, "F"));
    MessagePtr signal = MessageUtil::createNewEventMessage("E");
    signal->setFromService("Signaller");
    (*signal)["Payload"]["Size"] = 42;
    signal->setRawData(reinterpret_cast<const unsigned char*>("abc"), 3);
    Orvane::Dispatcher()->postMessage(signal);
    // One drain would not be enough here. The notifications are posted only while the signal is
    // being handled, so they can stand in the queue behind the first flush; the second flush is
    // posted after them.
    drain();  // the requests are handled
    drain();  // the notifications they sent are delivered

    EXPECT_EQ((std::vector<std::string>{kA, kB}), arrivals());
    EXPECT_TRUE(c.received().empty());
    for (RecordingService* subscriber : {&a, &b}) {
        // Stops the test before front() is called on an empty list.
        ASSERT_EQ(1u, subscriber->received().size());
        const MessagePtr got = subscriber->received().front().message;
        EXPECT_EQ(subscriber->name(), got->getToService());
        EXPECT_EQ("BOOT_EVENT_NOTIFICATION", got->getOperation());
        // The notification is addressed to the subscriber but still names the service that
        // signalled, not the notifier, as its sender.
        EXPECT_EQ("Signaller", got->getFromService());
        EXPECT_EQ("E", (*got)["EVENT"]["EVENT_NAME"].getString());
        EXPECT_EQ("E", (*got)["EventNotifierService"]["EventName"].getString());
        EXPECT_EQ(42, (*got)["Payload"]["Size"].getInt());
        ASSERT_EQ(3u, got->getRawDataLen());
        EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(got->getRawData()), 3));
        EXPECT_EQ(AuthKey::AUTH_SOURCE_INTERNAL, got->getAuthKey().authSource());
        EXPECT_EQ(AuthKey::AUTH_ROLE_OWNER, got->getAuthKey().authRole());
        EXPECT_EQ(AuthKey::AUTH_LOCATION_LOCAL, got->getAuthKey().authLocation());
    }
}

TEST_F(EventNotifierServiceTest, SubscribingTwiceStillGivesOneNotificationPerSignal)
{
    // request() runs onMessage on the test's own thread, so the notifications are queued before
    // drain() posts its flush and a single drain covers them. Two signals must give 2
    // notifications; a subscriber stored twice would get 4.
    RecordingService& a = subscriber(kA);
    request(MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E"));
    request(MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E"));
    request(MessageUtil::createNewEventMessage("E"));
    request(MessageUtil::createNewEventMessage("E"));
    drain();
    EXPECT_EQ(2u, a.received().size());
}

TEST_F(EventNotifierServiceTest, ExistingEventRowIsKeptAndGetsTheEventName)
{
    RecordingService& a = subscriber(kA);
    request(MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E"));
    // The event to signal is taken from the request's own row, not from EVENT. The differing
    // EVENT_NAME set below therefore does not redirect the signal and is replaced by E, while the
    // other field of that row survives.
    MessagePtr signal = MessageUtil::createNewEventMessage("E");
    (*signal)["EVENT"]["Detail"] = std::string("kept");
    (*signal)["EVENT"]["EVENT_NAME"] = std::string("overwritten");
    request(signal);
    drain();
    ASSERT_EQ(1u, a.received().size());
    const MessagePtr got = a.received().front().message;
    EXPECT_EQ("kept", (*got)["EVENT"]["Detail"].getString());
    EXPECT_EQ("E", (*got)["EVENT"]["EVENT_NAME"].getString());
}

TEST_F(EventNotifierServiceTest, LastUnsubscribeDropsTheEvent)
{
    // Only the first signal finds A subscribed, since removing B, who never subscribed, leaves A
    // in place. A's first unsubscribe empties the event and drops it, so the repeated unsubscribe
    // and the last signal both meet an event that is gone.
    RecordingService& a = subscriber(kA);
    LogTap log("Notifier");
    request(MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E"));
    request(MessageUtil::createNewEventNotifierUnSubscribeMessage(kB, "E"));  // not subscribed
    request(MessageUtil::createNewEventMessage("E"));
    request(MessageUtil::createNewEventNotifierUnSubscribeMessage(kA, "E"));
    request(MessageUtil::createNewEventNotifierUnSubscribeMessage(kA, "E"));
    request(MessageUtil::createNewEventMessage("E"));
    drain();
    EXPECT_EQ(1u, a.received().size());

    const auto lines = log.lines();
    // Text and priority must match exactly. The method name running straight into the message and
    // the trailing space after "Dropping event" are thus part of what is expected.
    const std::pair<Poco::Message::Priority, std::string> expected[] = {
        {Poco::Message::PRIO_TRACE, "Subscribe [" + std::string(kA) + "] for [E]"},
        {Poco::Message::PRIO_INFORMATION, "Unsubscribe [" + std::string(kB) + "] for [E]"},
        {Poco::Message::PRIO_TRACE,
         "Orvane::System::EventNotifierService::unsubscribeEventsubscriber [" + std::string(kA) +
             "] removed from event [E]subscribers list"},
        {Poco::Message::PRIO_TRACE,
         "Orvane::System::EventNotifierService::unsubscribeEventEvent [E] has no subscribers. "
         "Dropping event "},
        {Poco::Message::PRIO_WARNING, "Signal [E] does not exist."},
        {Poco::Message::PRIO_TRACE, "No subscribers found for [E]. Ignoring!"},
    };
    for (const auto& e : expected) {
        // A match anywhere in the log counts, so neither the order of the lines nor repeats are
        // checked.
        bool found = false;
        for (const auto& line : lines)
            found = found || (line.priority == e.first && line.text == e.second);
        EXPECT_TRUE(found) << e.second;
    }
    // The unknown subscriber changed nothing and logged nothing past its request line.
    EXPECT_FALSE(hasLine(lines, "subscriber [" + std::string(kB) + "] removed"));
}

TEST_F(EventNotifierServiceTest, UnsubscribeAllLeavesOtherSubscribersAlone)
{
    RecordingService& a = subscriber(kA);
    RecordingService& b = subscriber(kB);
    // A holds E1, E2 and E3, and B holds E2. Once A is removed from all of them, the three signals
    // can produce just one notification, E2 for B, and the other two events are logged as having
    // no subscribers.
    for (const char* event : {"E1", "E2", "E3"})
        request(MessageUtil::createNewEventNotifierSubscribeMessage(kA, event));
    request(MessageUtil::createNewEventNotifierSubscribeMessage(kB, "E2"));
    LogTap log("Notifier");
    request(MessageUtil::createNewEventNotifierUnSubscribeAllMessage(kA));
    for (const char* event : {"E1", "E2", "E3"}) request(MessageUtil::createNewEventMessage(event));
    drain();
    EXPECT_TRUE(a.received().empty());
    ASSERT_EQ(1u, b.received().size());
    EXPECT_EQ("E2", (*b.received().front().message)["EVENT"]["EVENT_NAME"].getString());
    const auto lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "Unsubscribe from all [" + std::string(kA) + "]"));
    EXPECT_TRUE(hasLine(lines, "No subscribers found for [E1]. Ignoring!"));
    EXPECT_TRUE(hasLine(lines, "No subscribers found for [E3]. Ignoring!"));
    EXPECT_FALSE(hasLine(lines, "No subscribers found for [E2]"));
}

TEST_F(EventNotifierServiceTest, RequestsWithoutTheInternalKeyAreRefused)
{
    RecordingService& a = subscriber(kA);
    LogTap log("Notifier");
    MessagePtr subscribe = MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E");
    // Even with an internal source and a local location, a role of 30 gets the request refused.
    subscribe->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_INTERNAL, AuthKey::AuthRole(30),
                                  AuthKey::AUTH_LOCATION_LOCAL));
    request(subscribe);
    // This signal keeps the key it was built with. It shows that the refused request stored
    // nothing, since a stored subscription would bring A one notification.
    request(MessageUtil::createNewEventMessage("E"));
    drain();
    EXPECT_TRUE(a.received().empty());
    EXPECT_TRUE(hasLine(log.lines(), "EventNotifier: Failed Authentication for onMessage"));
}

TEST_F(EventNotifierServiceTest, UnknownOperationLeavesAnErrorLogOnly)
{
    Orvane::Test::ErrorLogFolder errorLogs;
    RecordingService& a = subscriber(kA);
    MessagePtr lowerCase = MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E");
    // Operation names are case-sensitive: the lower-case form is treated as unknown, not as a
    // subscription. The exact comparison below also requires that the following signal adds no
    // error log of its own.
    lowerCase->setOperation("subscribe");
    request(lowerCase);
    request(MessageUtil::createNewEventMessage("E"));
    drain();
    EXPECT_TRUE(a.received().empty());
    EXPECT_EQ(std::vector<std::string>{"BootEventNotifier::BOOT_ERR_EVENT_NOTIFIER_UNKNOWN_OP"},
              errorLogs.reasons());
}

TEST_F(EventNotifierServiceTest, RequestMissingAFieldIsLoggedAndChangesNothing)
{
    RecordingService& a = subscriber(kA);
    LogTap log("Notifier");
    // Built by hand so that the event name can be left out. The key has to be set as well,
    // otherwise the request could be refused before the missing field is ever read.
    MessagePtr noEvent = MessageUtil::createNewMessage("EventNotifierService", "SUBSCRIBE");
    noEvent->setAuthKey(MessageUtil::internalKey());
    (*noEvent)["EventNotifierService"]["SubscriberName"] = std::string(kA);
    request(noEvent);
    request(MessageUtil::createNewEventMessage(""));
    drain();
    EXPECT_TRUE(a.received().empty());
    // The failure is caught and logged inside onMessage, so request() returns normally instead of
    // throwing into the test.
    EXPECT_TRUE(
        hasLine(log.lines(), "Orvane::System::EventNotifierService::onMessage Caught UnHandled"));
}

TEST_F(EventNotifierServiceTest, ShutdownForgetsEverySubscription)
{
    RecordingService& a = subscriber(kA);
    request(MessageUtil::createNewEventNotifierSubscribeMessage(kA, "E"));
    notifier.shutdown();
    // The signal needs a running notifier, so that silence can only mean the subscription is gone.
    // The fixture's destructor shuts this second run down.
    notifier.startup(Orvane::Dispatcher());
    request(MessageUtil::createNewEventMessage("E"));
    drain();
    EXPECT_TRUE(a.received().empty());
}

TEST(EventNotifierServiceAccessorTest, OneInstanceNamedEventNotifierService)
{
    // Two threads may race to obtain the instance. Each writes its own array element, and both are
    // joined before the results are read, so the test needs no lock.
    Notifier* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = Orvane::EventNotifierService(); });
    std::thread second([&] { seen[1] = Orvane::EventNotifierService(); });
    first.join();
    second.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ("EventNotifierService", seen[0]->name());
}

}  // namespace
