#include "orvane/dispatch/Dispatcher.h"

#include "dispatch/DispatchQueue.h"
#include "dispatch/DispatcherTesting.h"
#include "orvane/dispatch/RegisterServiceNotification.h"
#include "orvane/dispatch/Service.h"
#include "orvane/dispatch/StatsGroup.h"
#include "orvane/dispatch/UnRegisterServiceNotification.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/message/Clock.h"
#include "orvane/context/ErrorUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace Orvane {
namespace System {

namespace Testing {
std::atomic<bool (*)(const Data::MessagePtr&)> postTaken(nullptr);
}  // namespace Testing

namespace {

// Indexes of the dispatcher's statistics counters.
enum Counter {
    TOTAL_MESSAGES = 0,
    DISCARDED_MESSAGES = 1,
    PROCESSED_MESSAGES = 2,
    REGISTRATIONS = 3,
    UNREGISTRATIONS = 4
};

// How long an unregistration waits for the dispatcher thread, and the slice it waits at a
// time.
const long UNREGISTER_LIMIT_MS = 60000;
const long UNREGISTER_LIMIT_EXITING_MS = 50000;
const long UNREGISTER_POLL_MS = 10;

// The queue's mark for posting threads, and how long a dispatcher may take nothing before
// they stop waiting for it.
const std::size_t QUEUE_HIGH_MARK = 8192;
const long QUEUE_STUCK_MS = 50;

// A run of work that does not end reports its counters after this many notifications.
const long STATS_RUN_LIMIT = 1024;

// The dispatcher whose thread this is, if any: its posts never wait for room, nor those of
// the other dispatcher's thread (each hands work to the other).
thread_local const Dispatcher* servingDispatcher = nullptr;

// The services this thread is calling into from outside their dispatchers (straight posts,
// takesOperation), innermost last: an unregistration made from inside one of them does not
// wait for the call it is made from.
thread_local std::vector<const void*> callsOfThisThread;

}  // namespace

struct Dispatcher::Callee {
    Service* const service;
    const bool straight;  // takesStraightPosts() as it answered at registration
    int calls;            // under _calleesMutex: the calls under way in the service
    bool leaving;         // under _calleesMutex: out of the table, its unregistration waits
};

Dispatcher::Dispatcher(Defs::DispatcherID id, const std::string& name)
    : _last(nullptr),
      _thread(name),
      _queue(new DispatchQueue(QUEUE_HIGH_MARK, QUEUE_STUCK_MS)),
      _id(id),
      _name(name),
      _stop(false),
      _serving(true),
      _joined(false)
{
    _thread.start(*this);
    _startEvent.wait();
}

Dispatcher::~Dispatcher() { shutdownAll(); }

void Dispatcher::run()
{
    _stats.reset(new StatsGroup(_name, this, 50, 5, 0, true));
    _stats->bindInt("TotalMessages", TOTAL_MESSAGES);
    _stats->bindInt("DiscardedMessages", DISCARDED_MESSAGES);
    _stats->bindInt("ProcessedMessages", PROCESSED_MESSAGES);
    _stats->bindInt("Registrations", REGISTRATIONS);
    _stats->bindInt("UnRegistrations", UNREGISTRATIONS);
    // Counted per message, reported once per run of work (see below).
    _stats->holdUpdates(true);
    servingDispatcher = this;
    _startEvent.set();

    Poco::Logger& log = Poco::Logger::get(_name);
    long runLength = 0;
    while (!_stop) {
        DispatchItem* item = _queue->tryTake();
        if (!item) {
            // The queue ran dry: report the counters as they stood when an update last fell
            // due, then wait for more.
            _stats->postHeldUpdate();
            runLength = 0;
            item = _queue->take();
        } else if (++runLength == STATS_RUN_LIMIT) {
            _stats->postHeldUpdate();
            runLength = 0;
        }
        if (item->message) {
            deliver(item->message, log);
        } else {
            const bool goOn = handle(item->control.get(), log);
            // Released now rather than with its batch: a control notification may be the
            // last holder of what a service made.
            item->control = nullptr;
            if (!goOn) break;
        }
    }
    _serving = false;
}

bool Dispatcher::handle(Poco::Notification* notification, Poco::Logger& log)
{
    if (auto* reg = dynamic_cast<RegisterServiceNotification*>(notification)) {
        _stats->incrementInt(REGISTRATIONS);
        // The name stays with the notification; the event info moves to the table (or is
        // dropped here), so the notification holds none of it after this.
        const std::string& name = reg->info().first;
        MessageEventInfoPtr info;
        if (!takePending(reg, info)) {
            log.trace("RegisterService withdrawn: " + name);
            return true;
        }
        if (_services.emplace(name, std::move(info)).second)
            log.trace("RegisterService: " + name);
        else
            log.error("Service Already Registered " + name);
        return true;
    }
    if (auto* unreg = dynamic_cast<UnRegisterServiceNotification*>(notification)) {
        removeService(unreg->serviceName(), log);
        unreg->setDone();
        log.trace("Unregister for Dispatcher [" + std::to_string(_id) + "] " + " Done " +
                  unreg->serviceName());
        return true;
    }
    return false;
}

void Dispatcher::removeService(const std::string& name, Poco::Logger& log)
{
    _stats->incrementInt(UNREGISTRATIONS);
    if (_last && _last->first == name) _last = nullptr;
    if (_services.erase(name))
        log.trace("UnRegisterService: [" + std::to_string(_id) + "] " + name);
    else
        log.error("Service Not Found for Unregister " + name);
}

void Dispatcher::deliver(Data::MessagePtr& message, Poco::Logger& log)
{
    _stats->incrementInt(TOTAL_MESSAGES);
    const MessageEventInfoPtr* found = findService(message->getToService());
    if (!found) {
        if (!_stop) {
            const std::string text = "No Message Handler Found For " + message->getToService() +
                                     " for operation " + message->getOperation();
            // Statistics groups keep reporting while the services stop at the end of a run,
            // after the statistics service has gone, and a service stops its timer as it
            // leaves, so a tick already under way may find it gone: nothing is lost by
            // dropping those.
            if (message->getToService() == "bootstatsservice" ||
                (message->getOperation() == "TIMER" && message->getFromService() == "TimerService"))
                log.trace(text);
            else
                log.error(text);
            _stats->incrementInt(DISCARDED_MESSAGES);
        }
        return;
    }
    if (!_stop) {
        // A handler may unregister its own service, which drops the table's reference.
        MessageEventInfoPtr info = *found;
        try {
            info->notify(this, message);
        } catch (const Poco::Exception& e) {
            log.fatal(std::string("Dispatcher Invoke Caught UnHandled Poco::Exception : ") +
                      e.name() + ": " + e.className() + " : " + e.message());
        } catch (const std::exception& e) {
            log.fatal(std::string("Dispatcher Invoke Caught UnHandled std::exception : ") +
                      e.what());
        } catch (...) {
            log.fatal("Dispatcher Invoke Caught UnHandled Unknown Exception ");
        }
    }
    _stats->incrementInt(PROCESSED_MESSAGES);
}

const MessageEventInfoPtr* Dispatcher::findService(const std::string& name)
{
    if (_last && _last->first == name) return &_last->second;
    ServiceTable::const_iterator it = _services.find(name);
    if (it == _services.end()) return nullptr;
    _last = &*it;
    return &it->second;
}

void Dispatcher::shutdownAll()
{
    std::lock_guard<std::mutex> lock(_shutdownMutex);
    if (!_stop.exchange(true)) {
        // Any notification that is not one of the three ends the loop; it goes first.
        _queue->postUrgent({Data::MessagePtr(), new Poco::Notification});
    }
    if (_joined || Poco::Thread::current() == &_thread) return;
    _thread.join();
    _joined = true;
    if (!_services.empty())
        Poco::Logger::root().error("Not all registered services have been unregistered!");
}

bool Dispatcher::registerMessageHandler(Service* service, const MessageEventInfoPtr& info)
{
    const std::string& name = service->name();
    CalleePtr callee(new Callee{service, service->takesStraightPosts(), 0, false});
    {
        std::lock_guard<std::mutex> lock(_calleesMutex);
        _callees.insert(std::make_pair(name, callee));
    }
    Poco::AutoPtr<RegisterServiceNotification> registration(
        new RegisterServiceNotification(name, info));
    {
        std::lock_guard<std::mutex> lock(_infosMutex);
        _infos.insert(std::make_pair(name, info));
        _pending.insert(std::make_pair(name, registration.get()));
    }
    _queue->post({Data::MessagePtr(), registration}, false);
    return true;
}

bool Dispatcher::takePending(RegisterServiceNotification* registration, MessageEventInfoPtr& info)
{
    std::lock_guard<std::mutex> lock(_infosMutex);
    auto range = _pending.equal_range(registration->info().first);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == registration) {
            info = registration->takeInfo();
            _pending.erase(it);
            return true;
        }
    }
    return false;
}

bool Dispatcher::unRegisterMessageHandler(Service* service)
{
    const std::string name = service->name();
    forgetCallee(service);
    if (Poco::Thread::current() == &_thread) {
        // From a handler: this thread cannot take a queued request while it waits for it,
        // but it owns the table and can remove the service at once.
        forgetInfo(name);
        removeService(name, Poco::Logger::get(_name));
        return true;
    }
    Poco::FastMutex::ScopedLock lock(_unregisterMutex);
    // The unregistration goes to the front of the queue: registrations of the name still
    // behind it are withdrawn, or they would register the service after it has left.
    MessageEventInfoPtr info = forgetInfo(name);
    const long limitMs = ApplicationExiting() ? UNREGISTER_LIMIT_EXITING_MS : UNREGISTER_LIMIT_MS;
    const Poco::Timestamp deadline = Util::Clock::now() + limitMs * 1000;
    UnRegisterServiceNotification::Ptr request(new UnRegisterServiceNotification(name));
    _queue->postUrgent({Data::MessagePtr(), request});

    long polls = 0;
    bool timedOut = false;
    while (!request->waitDone(UNREGISTER_POLL_MS)) {
        ++polls;
        // A stopped thread will never take it; neither will a thread stuck past the limit.
        if ((_stop || !_serving || polls > limitMs / UNREGISTER_POLL_MS ||
             Util::Clock::now() >= deadline) &&
            !request->isDone()) {
            timedOut = true;
            break;
        }
    }

    if (timedOut) {
        // The dispatcher may still hold the registration: make sure it can no longer
        // reach the service, which its owner is about to stop or delete.
        if (info) info->disable();
        reportUnregisterTimeout(name);
    }
    return true;
}

bool Dispatcher::isRegistered(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_infosMutex);
    return _infos.count(name) != 0;
}

MessageEventInfoPtr Dispatcher::forgetInfo(const std::string& name)
{
    // The withdrawn registrations' event infos, released here, after the lock: the
    // notifications stay queued, and the service's code may be gone when the thread takes
    // them.
    std::vector<MessageEventInfoPtr> withdrawn;
    std::lock_guard<std::mutex> lock(_infosMutex);
    auto range = _pending.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        withdrawn.push_back(it->second->takeInfo());
    _pending.erase(range.first, range.second);
    MessageEventInfoPtr info;
    std::map<std::string, MessageEventInfoPtr>::iterator it = _infos.find(name);
    if (it != _infos.end()) {
        info = it->second;
        _infos.erase(it);
    }
    return info;
}

void Dispatcher::reportUnregisterTimeout(const std::string& name)
{
    try {
        Poco::Logger::get("Dispatcher")
            .fatal(":Orvane::System::Dispatcher::unRegisterMessageHandlerDispatcher [" +
                   std::to_string(_id) + "] " + " has not serviced request in time for : " + name +
                   ". Writing ErrorLog");
        Util::ErrorLog errorLog(name, "Dispatcher::unRegisterMessageHandler TimedOut");
        Util::ErrorUtil::commitLog(errorLog);
    } catch (...) {
        // Reporting must not stop the unregistration.
    }
}

void Dispatcher::postUrgentMessage(const Data::MessagePtr& message)
{
    poco_check_ptr(message.get());
    if (bool (*taken)(const Data::MessagePtr&) = Testing::postTaken.load())
        if (taken(message)) return;
    _queue->postUrgent({message, nullptr});
}

void Dispatcher::postMessage(const Data::Message& message)
{
    postMessage(Data::MessagePtr(new Data::Message(message)));
}

void Dispatcher::postMessage(const Data::MessagePtr& message)
{
    poco_check_ptr(message.get());
    if (bool (*taken)(const Data::MessagePtr&) = Testing::postTaken.load())
        if (taken(message)) return;
    // A stopped dispatcher takes nothing more: waiting for it would only slow the poster.
    _queue->post({message, nullptr}, servingDispatcher == nullptr && !_stop);
}

bool Dispatcher::postStraight(Data::MessagePtr& message)
{
    poco_check_ptr(message.get());
    if (_stop) return false;
    return callService(message->getToService(), true,
                       [&message](Service& service) { return service.takeStraight(message); });
}

bool Dispatcher::takesOperation(const std::string& service, const std::string& operation)
{
    return callService(service, false,
                       [&operation](Service& s) { return s.takesOperation(operation); });
}

bool Dispatcher::callService(const std::string& name, bool straight,
                             const std::function<bool(Service&)>& call)
{
    CalleePtr callee;
    {
        std::lock_guard<std::mutex> lock(_calleesMutex);
        const auto it = _callees.find(name);
        if (it == _callees.end() || (straight && !it->second->straight)) return false;
        callee = it->second;
        ++callee->calls;
    }
    // Counted out however the call ends; the lock is not held while the service runs, so a
    // call that waits for something (a lock its service's owner holds while it unregisters
    // another service) holds up no other service's unregistration.
    class Counted {
    public:
        Counted(Dispatcher& dispatcher, const CalleePtr& callee)
            : _dispatcher(dispatcher), _callee(callee)
        {
            callsOfThisThread.push_back(callee.get());
        }
        ~Counted()
        {
            callsOfThisThread.pop_back();
            std::lock_guard<std::mutex> lock(_dispatcher._calleesMutex);
            --_callee->calls;
            if (_callee->leaving) _dispatcher._calleeLeft.notify_all();
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;

    private:
        Dispatcher& _dispatcher;
        const CalleePtr& _callee;
    } counted(*this, callee);
    return call(*callee->service);
}

void Dispatcher::forgetCallee(Service* service)
{
    CalleePtr gone;
    std::unique_lock<std::mutex> lock(_calleesMutex);
    const auto it = _callees.find(service->name());
    if (it == _callees.end() || it->second->service != service) return;
    gone = it->second;
    _callees.erase(it);
    gone->leaving = true;
    // The calls of this thread into the service (it is unregistering from inside them) end
    // only after this returns.
    const int own = static_cast<int>(
        std::count(callsOfThisThread.begin(), callsOfThisThread.end(), gone.get()));
    _calleeLeft.wait(lock, [&gone, own] { return gone->calls == own; });
}

int Dispatcher::queuedNotifications() const { return _queue->size(); }

}  // namespace System
}  // namespace Orvane
