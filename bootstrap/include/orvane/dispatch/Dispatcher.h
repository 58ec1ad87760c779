#pragma once
// Dispatcher: one thread that hands queued messages to the registered services.

#include "orvane/dispatch/DispatcherID.h"
#include "orvane/dispatch/MessageEventInfo.h"
#include "orvane/message/Message.h"

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Notification.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Orvane {
namespace System {

class DispatchQueue;
class RegisterServiceNotification;
class Service;
class StatsGroup;

/// A notification queue served by one thread of its own. Messages are routed by their
/// to-service name to the registered event info and handled one at a time in queue order;
/// urgent ones go to the front. Registration and unregistration are notifications on the
/// same queue, so the service table is touched by the dispatcher's thread only. Any thread
/// may post, register and unregister.
///
/// The queue is bounded for posting threads: while 8192 messages wait to be taken, a thread
/// other than a dispatcher's own that posts an ordinary message waits until the dispatcher
/// has taken them (it stops waiting if the dispatcher takes nothing for 50 ms, so a
/// dispatcher held by something the poster holds cannot deadlock). Urgent messages,
/// registrations and posts from the dispatcher threads never wait.
class Dispatcher : public Poco::Runnable {
public:
    /// Starts the thread (named `name`) and returns once it runs and has made its statistics
    /// group (counters "TotalMessages", "DiscardedMessages", "ProcessedMessages",
    /// "Registrations", "UnRegistrations"; 50 changes per update).
    Dispatcher(Defs::DispatcherID id, const std::string& name);
    /// Stops the thread (shutdownAll) and deletes the statistics group.
    ~Dispatcher() override;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    /// The thread's loop; runs until shutdownAll() or an unknown notification.
    void run() override;
    /// Sets the stop flag, wakes the thread and joins it (unless called on it). Notifications
    /// still queued are not handled. Logs "Not all registered services have been
    /// unregistered!" on the root logger when services remain. Later calls do nothing.
    virtual void shutdownAll();
    /// Queues the registration of the service's name with `info`; true at once. The service
    /// receives messages from the moment the thread has taken the registration; a name
    /// already registered keeps its first registration. An unregistration of the name made
    /// before the thread has taken the registration withdraws it.
    virtual bool registerMessageHandler(Service* service, const MessageEventInfoPtr& info);
    /// First stops new calls from other threads into the service (postStraight,
    /// takesOperation) and waits for those under way to return, the calling thread's own
    /// excepted; it holds no lock of the dispatcher while it waits, so it waits only for calls
    /// into this service. Then puts the service's unregistration at the front of the queue
    /// and waits until the thread has taken it; after that no message reaches the service
    /// through this
    /// dispatcher, and the dispatcher holds no event info the service registered here (its
    /// delegates may be code of a library about to be closed), neither in its table nor in
    /// a registration still queued or not yet released by its thread. When the thread does
    /// not take it in time (60 s on Util::Clock, 50 s while the application exits) or has
    /// stopped, logs a fatal line, commits an error log and disables the service's event
    /// info, so that nothing reaches the service afterwards (the table may then still hold
    /// it).
    /// Called from a handler on this dispatcher's own thread, removes the service at once.
    /// Returns true in every case.
    virtual bool unRegisterMessageHandler(Service* service);
    /// Puts the message at the front of the queue (of several, the last posted goes first).
    /// An empty pointer throws Poco::NullPointerException.
    virtual void postUrgentMessage(const Data::MessagePtr& message);
    /// Posts a copy of the message (default AuthKey, count 0).
    virtual void postMessage(const Data::Message& message);
    /// Appends the message to the queue, first waiting while the queue is at its mark (see
    /// the class). An empty pointer throws Poco::NullPointerException.
    virtual void postMessage(const Data::MessagePtr& message);

    /// Hands the message to its service's takeStraight on the calling thread, without this
    /// dispatcher's queue and thread, when that service takes straight posts
    /// (Service::takesStraightPosts) and is registered here; true when the service took it.
    /// False, nothing done, otherwise: the caller posts the message as usual. A message taken
    /// this way may overtake what the same thread posted before through the queue, so the
    /// road is for a caller that waits for each answer before it sends the next request (a
    /// web request waiting on the sync proxy). The call holds no lock of the dispatcher while
    /// the service runs; the service's unregistration waits for it to return. An empty
    /// pointer throws Poco::NullPointerException.
    bool postStraight(Data::MessagePtr& message);

    /// True when a service registered here under `service` takes `operation`
    /// (Service::takesOperation, asked on the calling thread as a straight call is made; true
    /// for a service that does not declare its operations); false when none is registered
    /// under that name. Any thread.
    bool takesOperation(const std::string& service, const std::string& operation);

    /// True when a service of that name is registered: its registration has been made and no
    /// unregistration since. A message posted after a true answer reaches the service unless
    /// it unregisters first. Any thread.
    bool isRegistered(const std::string& name) const;

    /// The dispatcher's id.
    Defs::DispatcherID dispatcherId() const { return _id; }
    /// The dispatcher's name ("Dispatcher" or "DeferredDispatcher").
    std::string dispatcherName() const { return _name; }
    /// The number of notifications waiting in the queue, for monitoring.
    int queuedNotifications() const;

private:
    bool handle(Poco::Notification* notification, Poco::Logger& log);
    void deliver(Data::MessagePtr& message, Poco::Logger& log);
    const MessageEventInfoPtr* findService(const std::string& name);
    bool takePending(RegisterServiceNotification* registration, MessageEventInfoPtr& info);
    void removeService(const std::string& name, Poco::Logger& log);
    MessageEventInfoPtr forgetInfo(const std::string& name);
    void reportUnregisterTimeout(const std::string& name);

    typedef std::unordered_map<std::string, MessageEventInfoPtr> ServiceTable;

    // The dispatcher thread's alone: the table, and the entry that took the last message
    // (a flow of messages mostly goes to one service; entries stay put when the table
    // grows), null when that entry has gone.
    ServiceTable _services;
    const ServiceTable::value_type* _last;
    Poco::Thread _thread;
    Poco::Event _startEvent;
    std::unique_ptr<DispatchQueue> _queue;
    Poco::FastMutex _unregisterMutex;
    const Defs::DispatcherID _id;
    const std::string _name;
    std::atomic<bool> _stop;
    std::atomic<bool> _serving;          // false once run() has returned
    std::unique_ptr<StatsGroup> _stats;  // made and used by the thread

    // The event info each registered name was given, so that a timed-out unregistration
    // can disable it from the caller's thread.
    mutable std::mutex _infosMutex;
    std::map<std::string, MessageEventInfoPtr> _infos;
    // Registrations queued and not yet taken; an unregistration withdraws those of its name
    // and takes their event infos from them. The notifications live in the queue until the
    // thread has handled them.
    std::multimap<std::string, RegisterServiceNotification*> _pending;

    std::mutex _shutdownMutex;
    bool _joined;

    // The services as other threads call them (straight posts, takesOperation), by name:
    // filled at registration, emptied of a name before its unregistration is queued. A call
    // takes its entry and counts itself in under the lock and runs without it; the
    // unregistration, once it has taken the entry out, waits until the calls in it have
    // returned (but for those of its own thread: a service may leave from inside one).
    struct Callee;
    typedef std::shared_ptr<Callee> CalleePtr;
    bool callService(const std::string& name, bool straight,
                     const std::function<bool(Service&)>& call);
    void forgetCallee(Service* service);

    std::mutex _calleesMutex;
    std::condition_variable _calleeLeft;
    std::unordered_map<std::string, CalleePtr> _callees;
};

}  // namespace System
}  // namespace Orvane
