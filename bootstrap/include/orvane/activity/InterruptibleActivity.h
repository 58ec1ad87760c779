#pragma once
// InterruptibleActivity: an activity whose job can pause, and whose stop ends the pause.

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/activity/JoinableActivity.h"

#include <Poco/ThreadPool.h>

namespace Orvane {
namespace Util {

/// A JoinableActivity with a pause for its job: stop() also ends a pause in progress, so
/// stopping and joining return at once however long the pause. Owners call start() and
/// stop() on this type (not through a Poco::Activity reference), and the owning class stops
/// and joins it in its own destructor, before its other members go.
template <class C>
class InterruptibleActivity : public JoinableActivity<C> {
public:
    typedef typename JoinableActivity<C>::Callback Callback;

    /// The activity of `owner`, running `method`; not started.
    InterruptibleActivity(C* owner, Callback method) : JoinableActivity<C>(owner, method) {}
    ~InterruptibleActivity()
    {
        stop();
        this->join();
    }

    /// Starts the job on the default thread pool (nothing when it is running).
    void start() { start(Poco::ThreadPool::defaultPool()); }
    /// Starts the job on `pool` (nothing when it is running).
    void start(Poco::ThreadPool& pool)
    {
        if (!this->isRunning()) _pause.reset();
        Poco::Activity<C>::start(pool);
    }
    /// Asks the job to stop and ends its pause; returns at once.
    void stop()
    {
        Poco::Activity<C>::stop();
        _pause.interrupt();
    }
    /// For the job: pauses `milliseconds` (see InterruptibleWait); false when the activity
    /// has been stopped before or during the pause.
    bool pause(long milliseconds) { return !_pause.wait(milliseconds) && !this->isStopped(); }

private:
    InterruptibleWait _pause;
};

}  // namespace Util
}  // namespace Orvane
