#pragma once
// Helpers of the dispatch tests: a service that records what reaches it, and a gate that
// holds a dispatcher thread inside a handler.

#include "orvane/dispatch/Dispatcher.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/Service.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/dispatch/SyncProxyToken.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "support/TestSupport.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {

/// How long a test waits for something that should happen at once before it fails.
const std::chrono::seconds SAFETY_WAIT(20);

/// A service that keeps every message it receives, with the delivering dispatcher's id and
/// thread, and can run a hook first (set it before registering). It does not declare its
/// operations (Service::takesOperation): it is sent every one.
class RecordingService : public System::Service {
public:
    struct Received {
        Data::MessagePtr message;
        Defs::DispatcherID via;
        std::thread::id thread;
    };
    typedef std::function<void(const System::Dispatcher*, Data::MessagePtr&)> Hook;

    explicit RecordingService(const std::string& name, Hook hook = Hook())
        : _name(name), _hook(hook), _dispatcher(nullptr)
    {
    }

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(System::MessageDispatcher* dispatcher) override
    {
        _dispatcher = dispatcher;
        registerWith(dispatcher);
        return true;
    }
    bool shutdown() override
    {
        unregisterFrom(_dispatcher);
        return true;
    }
    /// Registers with a single dispatcher (not through the main one); the event info made
    /// for it.
    System::MessageEventInfoPtr attach(System::Dispatcher* dispatcher)
    {
        return registerWith(dispatcher);
    }
    /// Unregisters from a single dispatcher.
    void detach(System::Dispatcher* dispatcher) { unregisterFrom(dispatcher); }

    void onMessage(const void* sender, Data::MessagePtr& message) override
    {
        const System::Dispatcher* from = senderDispatcher(sender);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _received.push_back({message, from->dispatcherId(), std::this_thread::get_id()});
        }
        _changed.notify_all();
        if (_hook) _hook(from, message);
    }

    /// What has arrived so far, in order.
    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }
    /// What has arrived from position `first` on, in order (nothing when fewer arrived).
    std::vector<Received> receivedFrom(std::size_t first) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (first >= _received.size()) return std::vector<Received>();
        return std::vector<Received>(_received.begin() + static_cast<std::ptrdiff_t>(first),
                                     _received.end());
    }
    /// The operations that have arrived so far, in order.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> ops;
        for (const Received& r : received()) ops.push_back(r.message->getOperation());
        return ops;
    }
    /// Waits until at least `count` messages have arrived; false after `wait`.
    bool waitCount(std::size_t count, std::chrono::seconds wait = SAFETY_WAIT) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, wait, [&] { return _received.size() >= count; });
    }

private:
    const std::string _name;
    Hook _hook;
    System::MessageDispatcher* _dispatcher;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Received> _received;
};

/// Holds the thread that calls pass() until open() (or SAFETY_WAIT) and lets the test wait
/// until a thread is held.
class Gate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _entered = true;
        _changed.notify_all();
        _changed.wait_for(lock, SAFETY_WAIT, [this] { return _open; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, SAFETY_WAIT, [this] { return _entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _entered = false;
    bool _open = false;
};

/// Points the process-wide settings' error logs (switched on) at a fresh folder while it
/// lives.
class ErrorLogFolder {
public:
    ErrorLogFolder() : _logs(_root.path() + "/errorlogs/logs")
    {
        Orvane::Settings()->getConfigEx()->init(_root.path(), -1, -1);
        Orvane::Settings()->getMisc()->init(_root.path(), "orvane.example");
        Orvane::Settings()->getConfigEx()->setValue("EnableErrorLog", true);
        Poco::File(_logs).createDirectories();
    }

    /// The folder of the kept logs.
    const std::string& path() const { return _logs; }

    /// The kept logs, read back from their files.
    std::vector<Util::ErrorLog> logs() const
    {
        std::vector<Util::ErrorLog> found;
        for (Poco::DirectoryIterator it(_logs), end; it != end; ++it) {
            std::string bytes = readFile(it.path().toString());
            // A 4-byte length, then the log's binary form.
            found.emplace_back(reinterpret_cast<const unsigned char*>(bytes.data()) + 4,
                               bytes.size() - 4);
        }
        return found;
    }

    /// The reasons of the kept logs.
    std::vector<std::string> reasons() const
    {
        std::vector<std::string> all;
        for (const Util::ErrorLog& log : logs()) all.push_back(log.getReason());
        return all;
    }

private:
    TempDir _root;
    std::string _logs;
};

/// Waits for the replies of a sync-proxy request as a caller does: until it is cancelled or
/// its final reply has been taken (or, after an empty wait, it is complete with nothing
/// left). Stops early (with what it has) after SAFETY_WAIT without news.
inline std::vector<Data::MessagePtr> collectReplies(System::SyncProxyToken& token)
{
    std::vector<Data::MessagePtr> replies;
    const long waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(SAFETY_WAIT).count();
    while (!token.cancelled) {
        Poco::AutoPtr<Poco::Notification> n(token.queue.waitDequeueNotification(waitMs));
        if (n.isNull()) {
            if (token.cancelled || (token.complete && token.queue.empty())) break;
            if (!token.complete) break;  // nothing came in time
            continue;
        }
        replies.push_back(static_cast<System::MessageWorkNotification*>(n.get())->message());
        if (System::SyncProxyService::isFinalReply(replies.back())) break;
    }
    return replies;
}

/// A message for `service` with operation `operation`.
inline Data::MessagePtr message(const std::string& service, const std::string& operation)
{
    return Util::MessageUtil::createNewMessage(service, operation);
}

/// True when one of the lines contains `text`.
template <class Lines>
bool hasLine(const Lines& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace Test
}  // namespace Orvane
