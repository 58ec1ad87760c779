#pragma once
// InterruptibleActivity: an owned activity whose job can pause, and whose stop ends the pause.

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/activity/OwnedActivity.h"

#include <string>

namespace Orvane {
namespace Util {

/// An OwnedActivity with a pause for its job: stop() also ends a pause in progress, so
/// stopping and waiting return at once however long the pause. Owners call start() and
/// stop() on this type (not through an OwnedActivity reference), and the owning class stops
/// and waits for it in its own destructor, before its other members go.
template <class C>
class InterruptibleActivity : public OwnedActivity<C> {
public:
    typedef typename OwnedActivity<C>::Callback Callback;

    /// The activity of `owner`, running `method` on a thread named `threadName`; not started.
    InterruptibleActivity(C* owner, Callback method, const std::string& threadName)
        : OwnedActivity<C>(owner, method, threadName)
    {
    }
    ~InterruptibleActivity()
    {
        stop();
        this->wait();
    }

    /// Starts the job (nothing when it is running).
    void start()
    {
        if (!this->isRunning()) _pause.reset();
        OwnedActivity<C>::start();
    }
    /// Asks the job to stop and ends its pause; returns at once.
    void stop()
    {
        OwnedActivity<C>::stop();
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
