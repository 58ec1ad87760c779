#pragma once
// JoinableActivity: a Poco::Activity that can be deleted safely once it has been joined.

#include <Poco/Activity.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Orvane {
namespace Util {

/// A Poco::Activity whose owner can wait until the pool thread has left it. Poco's own
/// wait() skips waiting once the running flag is clear, which the thread clears before it
/// signals the done-event: an activity deleted right after wait() (or after isRunning()
/// turned false) can still be in use by that thread. join() returns only when the thread
/// has left run() entirely; the destructor stops and joins.
template <class C>
class JoinableActivity : public Poco::Activity<C> {
public:
    typedef typename Poco::Activity<C>::Callback Callback;

    /// The activity of `owner`, running `method`; not started.
    JoinableActivity(C* owner, Callback method) : Poco::Activity<C>(owner, method) {}
    ~JoinableActivity()
    {
        this->stop();
        join();
    }

    /// Waits until the job has ended and its thread has left the activity; at once when it
    /// was never started or has ended.
    void join()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _left.wait(lock, [this] { return !this->isRunning() && !_inside; });
    }

    /// join() for at most `bound`: true when the thread has left the activity in time.
    bool joinFor(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _left.wait_for(lock, bound, [this] { return !this->isRunning() && !_inside; });
    }

protected:
    void run() override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _inside = true;
        }
        try {
            Poco::Activity<C>::run();
        } catch (...) {
            leave();
            throw;
        }
        leave();
    }

private:
    /// The last touch of the object by the pool thread.
    void leave()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _inside = false;
        _left.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _left;
    bool _inside = false;
};

}  // namespace Util
}  // namespace Orvane
