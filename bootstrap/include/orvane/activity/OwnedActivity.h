#pragma once
// OwnedActivity: a background job on a thread that the activity owns and joins.

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Orvane {
namespace Util {

/// Runs one member function of its owner on a thread of its own, with the controls of a
/// Poco::Activity (start, stop, isStopped, isRunning, wait). Unlike a pooled activity, a
/// wait returns only once the thread has been joined, so nothing of the job runs any more
/// when it returns: the owner may then free what the job used. The destructor stops the job
/// and joins its thread; an owning class whose job uses its other members stops and waits
/// for the activity in its own destructor first.
template <class C>
class OwnedActivity : private Poco::Runnable {
public:
    typedef void (C::*Callback)();

    /// The activity of `owner`, running `method` on a thread named `threadName`; not started.
    OwnedActivity(C* owner, Callback method, const std::string& threadName)
        : _owner(owner), _method(method), _thread(threadName), _stopped(false), _running(false)
    {
    }
    ~OwnedActivity() override
    {
        stop();
        wait();
    }
    OwnedActivity(const OwnedActivity&) = delete;
    OwnedActivity& operator=(const OwnedActivity&) = delete;

    /// Starts the job (nothing when it is running); an earlier, finished run is joined first.
    void start()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_running) return;
        joinLocked();
        _stopped = false;
        _running = true;
        try {
            _thread.start(*this);
        } catch (...) {
            _running = false;
            throw;
        }
        _joinable = true;
    }
    /// Asks the job to stop (the job reads it through isStopped()); returns at once.
    void stop() { _stopped = true; }
    /// Waits until the job has returned and its thread has ended; at once when not started.
    void wait()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        joinLocked();
    }
    /// Like wait(), for at most `milliseconds`; throws Poco::TimeoutException when the job
    /// is still running then.
    void wait(long milliseconds)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_joinable && !_thread.tryJoin(milliseconds)) throw Poco::TimeoutException();
        _joinable = false;
    }
    /// True once stop() was called, until the next start().
    bool isStopped() const { return _stopped; }
    /// True from start() until the job has returned.
    bool isRunning() const { return _running; }

private:
    void run() override
    {
        try {
            (_owner->*_method)();
        } catch (...) {
            // The jobs catch what they call; nothing may end the thread abnormally.
        }
        _running = false;
    }

    void joinLocked()
    {
        if (!_joinable) return;
        _thread.join();
        _joinable = false;
    }

    C* const _owner;
    const Callback _method;
    std::mutex _mutex;  // start and wait: one thread object, joined once
    Poco::Thread _thread;
    std::atomic<bool> _stopped;
    std::atomic<bool> _running;
    bool _joinable = false;  // under _mutex: started and not yet joined
};

}  // namespace Util
}  // namespace Orvane
