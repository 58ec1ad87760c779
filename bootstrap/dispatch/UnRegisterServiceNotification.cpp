/*
 * Carries a service's name together with a flag that one thread sets and others poll or wait for,
 * guarded by a mutex and a condition variable.
 */
#include "orvane/dispatch/UnRegisterServiceNotification.h"

#include <chrono>

namespace Orvane {
namespace System {

UnRegisterServiceNotification::UnRegisterServiceNotification(const std::string& name)
    : _name(name), _done(false)
{
}

void UnRegisterServiceNotification::setDone()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = true;
    }
    _doneChanged.notify_all();
}

bool UnRegisterServiceNotification::isDone() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _done;
}

bool UnRegisterServiceNotification::waitDone(long milliseconds) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate covers a flag set before the wait began and spurious wake-ups; a timeout
    // returns false.
    return _doneChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [this] { return _done; });
}

}  // namespace System
}  // namespace Orvane
