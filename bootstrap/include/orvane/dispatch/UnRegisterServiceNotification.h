#pragma once
// UnRegisterServiceNotification: an unregistration travelling through a dispatcher's queue.

#include <Poco/Notification.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace Orvane {
namespace System {

/// Asks the dispatcher thread to remove a service name from its table and tells the
/// unregistering caller when that is done. Both hold a reference to the notification, so
/// neither frees it while the other still reads it.
class UnRegisterServiceNotification : public Poco::Notification {
public:
    typedef Poco::AutoPtr<UnRegisterServiceNotification> Ptr;

    explicit UnRegisterServiceNotification(const std::string& name);

    /// The service name to remove.
    const std::string& serviceName() const { return _name; }
    /// Marks the removal done and wakes the waiting caller.
    void setDone();
    /// True once setDone() was called.
    bool isDone() const;
    /// Waits at most `milliseconds` for setDone(); true when it is done.
    bool waitDone(long milliseconds) const;

private:
    const std::string _name;
    mutable std::mutex _mutex;
    mutable std::condition_variable _doneChanged;
    bool _done;
};

}  // namespace System
}  // namespace Orvane
