#pragma once
// SyncWorkQueue: the sync worker's work queue and the change notification the folder monitor
// puts in it.

#include "orvane/activity/InterruptibleWait.h"

#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>

#include <mutex>

namespace Orvane {
namespace Sync {

/// "The sync folder changed": asks the worker for a folder scan. Carries nothing.
class DirChangeNotification : public Poco::Notification {
public:
    DirChangeNotification() = default;
    ~DirChangeNotification() override;
};

/// "Look again now": wakes the worker for its usual checks (a cycle when one is due).
/// Carries nothing.
class WakeNotification : public Poco::Notification {
public:
    WakeNotification() = default;
    ~WakeNotification() override;
};

/// "The folder scan numbered `scan` has ended": the worker takes its result at once instead
/// of at the end of its next wait.
class ScanEndedNotification : public Poco::Notification {
public:
    explicit ScanEndedNotification(unsigned scan) : _scan(scan) {}
    ~ScanEndedNotification() override;
    unsigned scan() const { return _scan; }

private:
    unsigned _scan;
};

/// Notifications for the worker, with a wait that a new notification or close() ends at
/// once. The wait is an InterruptibleWait, so tests can drive it. Safe from any thread.
class SyncWorkQueue {
public:
    SyncWorkQueue() = default;
    SyncWorkQueue(const SyncWorkQueue&) = delete;
    SyncWorkQueue& operator=(const SyncWorkQueue&) = delete;

    /// Queues the notification and ends a wait in progress.
    void enqueue(const Poco::Notification::Ptr& notification);
    /// The notifications waiting.
    int size() const;
    /// The oldest notification, waiting up to `milliseconds` for one when none is there;
    /// null when none came (or the queue was closed).
    Poco::Notification::Ptr waitDequeue(long milliseconds);
    /// Ends every wait, now and later, until reopen().
    void close();
    void reopen();
    void clear();

private:
    Poco::NotificationQueue _queue;
    Util::InterruptibleWait _arrived;
    std::mutex _mutex;
    bool _closed = false;
};

}  // namespace Sync
}  // namespace Orvane
