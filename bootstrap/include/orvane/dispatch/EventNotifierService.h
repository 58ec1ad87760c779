#pragma once
// EventNotifierService: named events, delivered to every service that subscribed to them.

#include "orvane/dispatch/Service.h"

#include <Poco/Mutex.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Orvane {
namespace System {

class StatsGroup;

/// The service "EventNotifierService". Requests (row "EventNotifierService", all texts,
/// carrying the internal key): "SUBSCRIBE" ("SubscriberName", "EventName"), "UNSUBSCRIBE"
/// (the same), "UNSUBSCRIBEALL" ("SubscriberName"), "SIGNALEVENT" ("EventName"; any other
/// rows and raw data are the event's payload). A signal reaches every subscriber of the
/// event, in name order, as a full copy re-addressed to it with the operation
/// "BOOT_EVENT_NOTIFICATION", row "EVENT" field "EVENT_NAME" set to the event and the
/// internal key. Subscriptions live in memory only. Requests are handled on the main
/// dispatcher's thread, each under the service's mutex.
class EventNotifierService : public Service {
public:
    /// No subscriptions, no dispatcher.
    EventNotifierService();
    ~EventNotifierService() override;
    EventNotifierService(const EventNotifierService&) = delete;
    EventNotifierService& operator=(const EventNotifierService&) = delete;

    /// Ignores the folder; true.
    bool init(const std::string& path) override;
    /// "EventNotifierService".
    const std::string& name() const override;
    /// Registers with the dispatcher and makes the statistics group "Notifier"; true. A
    /// refused registration fails the consistency check "retval".
    bool startup(MessageDispatcher* dispatcher) override;
    /// Unregisters and forgets every subscription; true.
    bool shutdown() override;
    /// Handles one request; nothing it raises escapes.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

private:
    void handle(Data::MessagePtr& message);
    void subscribeEvent(const std::string& subscriber, const std::string& event);
    void unsubscribeEvent(const std::string& subscriber, const std::string& event);
    void unsubscribeAll(const std::string& subscriber);
    void signalEvent(const std::string& event, const Data::MessagePtr& signal);
    void count(int counter);

    MessageDispatcher* _dispatcher;
    Poco::FastMutex _mutex;
    const std::string _name;
    std::map<std::string, std::set<std::string>> _subscriptions;
    std::shared_ptr<StatsGroup> _stats;
};

}  // namespace System
}  // namespace Orvane
