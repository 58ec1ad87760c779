/*
 * Keeps a table of which services want which event, and turns each signalled event into one posted
 * notification for each subscriber. Requests enter through onMessage, which takes _mutex, checks
 * the caller's key and passes the message to handle. The subscribe, unsubscribe and signal helpers
 * touch _subscriptions without locking, so they rely on that mutex being held already. startup has
 * to run before any event is signalled, because notifications go out through the dispatcher it
 * stores.
 */
#include "orvane/dispatch/EventNotifierService.h"

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/StatsGroup.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/context/ErrorUtil.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <boost/make_shared.hpp>

#include <exception>

namespace Orvane {
namespace System {

namespace {

// These values are the integer indices of the StatsGroup made in startup. They run from 0 to 4 to
// match its size of 5, so a further counter needs a larger size there as well as a name bound to
// it; an index outside the size ends in an assertion.
enum NotifierCounter {
    COUNT_SUBSCRIBE = 0,
    COUNT_UNSUBSCRIBE = 1,
    COUNT_UNSUBSCRIBE_ALL = 2,
    COUNT_SIGNAL = 3,
    COUNT_UNKNOWN = 4
};

// Requests carry their SubscriberName and EventName fields in the row of this name.
const char* const kRow = "EventNotifierService";
const char* const kOnMessage = "Orvane::System::EventNotifierService::onMessage";
const char* const kUnsubscribeEvent = "Orvane::System::EventNotifierService::unsubscribeEvent";

Poco::Logger& logger() { return Poco::Logger::get("Notifier"); }

}  // namespace

// The dispatcher stays null until startup, which is how shutdown knows whether there is a
// registration to undo.
EventNotifierService::EventNotifierService() : _dispatcher(nullptr), _name("EventNotifierService")
{
}

EventNotifierService::~EventNotifierService() = default;

bool EventNotifierService::init(const std::string&) { return true; }

const std::string& EventNotifierService::name() const { return _name; }

// The group holds 5 integers and no doubles and sends itself once more than 50 changes have
// gathered: 50 requests only count, the 51st posts the totals.
bool EventNotifierService::startup(MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    _stats = std::make_shared<StatsGroup>("Notifier", dispatcher, 50, 5, 0, true);
    _stats->bindInt("Subscribe", COUNT_SUBSCRIBE);
    _stats->bindInt("UnSubscribe", COUNT_UNSUBSCRIBE);
    _stats->bindInt("UnSubscribeAll", COUNT_UNSUBSCRIBE_ALL);
    _stats->bindInt("Signal", COUNT_SIGNAL);
    _stats->bindInt("UnknownCommand", COUNT_UNKNOWN);
    return true;
}

// Unregistering comes before the lock, because onMessage holds the same mutex for as long as it
// handles a message. Only then are the subscriptions dropped.
bool EventNotifierService::shutdown()
{
    logger().trace("Shutdown Boot Event Notifier Service");
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    Poco::FastMutex::ScopedLock lock(_mutex);
    _subscriptions.clear();
    return true;
}

// The mutex is held from the check to the end of the handling, so requests change the table one at
// a time. Exceptions from handle are logged and stop here instead of reaching the dispatcher.
void EventNotifierService::onMessage(const void*, Data::MessagePtr& message)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (!Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                   Data::AuthKey::AUTH_ROLE_OWNER,
                                   Data::AuthKey::AUTH_LOCATION_LOCAL)) {
        logger().error("EventNotifier: Failed Authentication for onMessage");
        return;
    }
    // Poco::Exception derives from std::exception, so its handler must stand first; otherwise the
    // more general one would take it and the class name and message text would not be logged.
    try {
        handle(message);
    } catch (const Poco::Exception& e) {
        logger().error(std::string(kOnMessage) + " Caught UnHandled Poco::Exception : " + e.name() +
                       ": " + e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        logger().error(std::string(kOnMessage) + " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        logger().error(std::string(kOnMessage) + " Caught UnHandled Unknown Exception ");
    }
}

// An operation is counted after its work for the subscription changes, so one that throws on a
// missing or unsuitable field is not counted. Operation names are compared exactly, including
// case.
void EventNotifierService::handle(Data::MessagePtr& message)
{
    const std::string& operation = message->getOperation();
    if (operation == "SUBSCRIBE") {
        Data::VariantRow& row = (*message)[kRow];
        const std::string subscriber = row["SubscriberName"].getString();
        const std::string event = row["EventName"].getString();
        logger().trace("Subscribe [" + subscriber + "] for [" + event + "]");
        subscribeEvent(subscriber, event);
        count(COUNT_SUBSCRIBE);
    } else if (operation == "UNSUBSCRIBE") {
        Data::VariantRow& row = (*message)[kRow];
        const std::string subscriber = row["SubscriberName"].getString();
        const std::string event = row["EventName"].getString();
        logger().information("Unsubscribe [" + subscriber + "] for [" + event + "]");
        unsubscribeEvent(subscriber, event);
        count(COUNT_UNSUBSCRIBE);
    } else if (operation == "UNSUBSCRIBEALL") {
        const std::string subscriber = (*message)[kRow]["SubscriberName"].getString();
        logger().information("Unsubscribe from all [" + subscriber + "]");
        unsubscribeAll(subscriber);
        count(COUNT_UNSUBSCRIBE_ALL);
    } else if (operation == "SIGNALEVENT") {
        const std::string event = (*message)[kRow]["EventName"].getString();
        logger().trace("Orvane Event [" + event + "]");
        // Counted before the fan-out, so a signal that finds no subscribers still counts.
        count(COUNT_SIGNAL);
        signalEvent(event, message);
    } else {
        // An unknown operation leaves the subscriptions alone; the message itself is committed
        // with the error log so that its sender can be traced.
        auto log = boost::make_shared<Util::ErrorLog>(
            "BootEventNotifier::BOOT_ERR_EVENT_NOTIFIER_UNKNOWN_OP", kOnMessage);
        Util::ErrorUtil::commitLogWithMessage(log, "BootEventNotifier", message);
        count(COUNT_UNKNOWN);
    }
}

// The first subscription to an event creates its entry, so events need no declaration beforehand.
void EventNotifierService::subscribeEvent(const std::string& subscriber, const std::string& event)
{
    _subscriptions[event].insert(subscriber);
}

// Keeps the rule that no event stays in the table without subscribers. With A and B subscribed,
// removing A leaves B in place, and removing B then drops the event as well. A name that was not
// subscribed changes nothing.
void EventNotifierService::unsubscribeEvent(const std::string& subscriber, const std::string& event)
{
    const auto found = _subscriptions.find(event);
    if (found == _subscriptions.end()) {
        logger().warning("Signal [" + event + "] does not exist.");
        return;
    }
    if (found->second.erase(subscriber) == 0) return;
    logger().trace(std::string(kUnsubscribeEvent) + "subscriber [" + subscriber +
                   "] removed from event [" + event + "]subscribers list");
    if (found->second.empty()) {
        _subscriptions.erase(found);
        logger().trace(std::string(kUnsubscribeEvent) + "Event [" + event +
                       "] has no subscribers. Dropping event ");
    }
}

void EventNotifierService::unsubscribeAll(const std::string& subscriber)
{
    for (auto it = _subscriptions.begin(); it != _subscriptions.end();) {
        // A copy and not a reference: the name is still used after unsubscribeEvent may have
        // erased the entry that holds the key.
        const std::string event = it->first;
        logger().trace("Unsubscribing " + subscriber + " from event " + event);
        ++it;  // unsubscribeEvent may drop the event just left
        // Called for every event, whether or not the subscriber is in it; where it is not, the
        // call returns without a change.
        unsubscribeEvent(subscriber, event);
    }
}

void EventNotifierService::signalEvent(const std::string& event, const Data::MessagePtr& signal)
{
    const auto found = _subscriptions.find(event);
    if (found == _subscriptions.end()) {
        logger().trace("No subscribers found for [" + event + "]. Ignoring!");
        return;
    }
    for (const std::string& subscriber : found->second) {
        // Each subscriber gets a message object of its own, because the receiving service is set
        // on the message itself.
        Data::MessagePtr notification(new Data::Message(*signal));
        notification->setToService(subscriber);
        notification->setOperation("BOOT_EVENT_NOTIFICATION");
        notification->getVariantTable().addRow("EVENT");
        (*notification)["EVENT"]["EVENT_NAME"] = event;
        // The notification goes out under the internal key, in place of the key the signal came
        // with.
        notification->setAuthKey(Util::MessageUtil::internalKey());
        _dispatcher->postMessage(notification);
        logger().trace(event + " --> " + subscriber);
    }
}

// Does nothing until startup has created the group, so counting needs no check at the callers.
void EventNotifierService::count(int counter)
{
    if (_stats) _stats->incrementInt(counter);
}

}  // namespace System
}  // namespace Orvane
