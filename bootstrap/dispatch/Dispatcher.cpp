#include "orvane/dispatch/Dispatcher.h"

#include "orvane/dispatch/MessageWorkNotification.h"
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

#include <exception>

namespace Orvane {
namespace System {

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

}  // namespace

Dispatcher::Dispatcher(Defs::DispatcherID id, const std::string& name)
    : _thread(name), _id(id), _name(name), _stop(false), _serving(true), _joined(false)
{
    _thread.start(*this);
    _startEvent.wait();
}

Dispatcher::~Dispatcher()
{
    shutdownAll();
}

void Dispatcher::run()
{
    _stats.reset(new StatsGroup(_name, this, 50, 5, 0, true));
    _stats->bindInt("TotalMessages", TOTAL_MESSAGES);
    _stats->bindInt("DiscardedMessages", DISCARDED_MESSAGES);
    _stats->bindInt("ProcessedMessages", PROCESSED_MESSAGES);
    _stats->bindInt("Registrations", REGISTRATIONS);
    _stats->bindInt("UnRegistrations", UNREGISTRATIONS);
    _startEvent.set();

    Poco::Logger& log = Poco::Logger::get(_name);
    while (!_stop) {
        Poco::AutoPtr<Poco::Notification> notification(_queue.waitDequeueNotification());
        if (notification.isNull()) continue;
        if (!handle(notification.get(), log)) break;
    }
    _serving = false;
}

bool Dispatcher::handle(Poco::Notification* notification, Poco::Logger& log)
{
    if (auto* work = dynamic_cast<MessageWorkNotification*>(notification)) {
        deliver(work->message(), log);
        return true;
    }
    if (auto* reg = dynamic_cast<RegisterServiceNotification*>(notification)) {
        _stats->incrementInt(REGISTRATIONS);
        const RegisterServiceInfo& info = reg->info();
        if (!takePending(reg)) {
            log.trace("RegisterService withdrawn: " + info.first);
            return true;
        }
        if (_services.insert(info).second)
            log.trace("RegisterService: " + info.first);
        else
            log.error("Service Already Registered " + info.first);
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
    if (_services.erase(name))
        log.trace("UnRegisterService: [" + std::to_string(_id) + "] " + name);
    else
        log.error("Service Not Found for Unregister " + name);
}

void Dispatcher::deliver(Data::MessagePtr& message, Poco::Logger& log)
{
    _stats->incrementInt(TOTAL_MESSAGES);
    ServiceTable::iterator it = _services.find(message->getToService());
    if (it == _services.end()) {
        if (!_stop) {
            log.error("No Message Handler Found For " + message->getToService() +
                      " for operation " + message->getOperation());
            _stats->incrementInt(DISCARDED_MESSAGES);
        }
        return;
    }
    if (!_stop) {
        // A handler may unregister its own service, which drops the table's reference.
        MessageEventInfoPtr info = it->second;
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

void Dispatcher::shutdownAll()
{
    std::lock_guard<std::mutex> lock(_shutdownMutex);
    if (!_stop.exchange(true)) {
        // Any notification that is not one of the three ends the loop; it goes first.
        _queue.enqueueUrgentNotification(new Poco::Notification);
        _queue.wakeUpAll();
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
    Poco::AutoPtr<RegisterServiceNotification> registration(
        new RegisterServiceNotification(name, info));
    {
        std::lock_guard<std::mutex> lock(_infosMutex);
        _infos.insert(std::make_pair(name, info));
        _pending.insert(std::make_pair(name, registration.get()));
    }
    _queue.enqueueNotification(registration);
    return true;
}

bool Dispatcher::takePending(RegisterServiceNotification* registration)
{
    std::lock_guard<std::mutex> lock(_infosMutex);
    auto range = _pending.equal_range(registration->info().first);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == registration) {
            _pending.erase(it);
            return true;
        }
    }
    return false;
}

bool Dispatcher::unRegisterMessageHandler(Service* service)
{
    const std::string name = service->name();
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
    _queue.enqueueUrgentNotification(request);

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

MessageEventInfoPtr Dispatcher::forgetInfo(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_infosMutex);
    _pending.erase(name);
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
                   std::to_string(_id) + "] " + " has not serviced request in time for : " +
                   name + ". Writing ErrorLog");
        Util::ErrorLog errorLog(name, "Dispatcher::unRegisterMessageHandler TimedOut");
        Util::ErrorUtil::commitLog(errorLog);
    } catch (...) {
        // Reporting must not stop the unregistration.
    }
}

void Dispatcher::postUrgentMessage(const Data::MessagePtr& message)
{
    poco_check_ptr(message.get());
    _queue.enqueueUrgentNotification(new MessageWorkNotification(message));
}

void Dispatcher::postMessage(const Data::Message& message)
{
    postMessage(Data::MessagePtr(new Data::Message(message)));
}

void Dispatcher::postMessage(const Data::MessagePtr& message)
{
    poco_check_ptr(message.get());
    _queue.enqueueNotification(new MessageWorkNotification(message));
}

}  // namespace System
}  // namespace Orvane
