#pragma once
// ReplyQueue: the queue on which a sync-proxy caller takes its replies.

#include <Poco/Notification.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Orvane {
namespace System {

/// A notification queue with the operations of Poco::NotificationQueue that a waiting caller
/// uses, and one more: close(). Once closed, a wait on the empty queue returns null at once
/// instead of blocking, so the end of a request cannot be missed by a thread that was not yet
/// waiting when it came. Notifications still queued are taken first. Safe from any thread;
/// the queue must outlive every call on it (a caller that fills it holds its owner).
class ReplyQueue {
public:
    ReplyQueue();
    ~ReplyQueue();
    ReplyQueue(const ReplyQueue&) = delete;
    ReplyQueue& operator=(const ReplyQueue&) = delete;

    /// Appends the notification (the queue takes a reference) and wakes one waiting thread.
    void enqueueNotification(Poco::Notification::Ptr notification);
    /// Puts the notification at the front and wakes one waiting thread.
    void enqueueUrgentNotification(Poco::Notification::Ptr notification);
    /// The first notification, or null when the queue is empty; never blocks. The caller owns
    /// the returned reference (hold it in a Poco::AutoPtr).
    Poco::Notification* dequeueNotification();
    /// The first notification, waiting as long as it takes; null when woken by wakeUpAll() or
    /// close() with nothing queued. The caller owns the returned reference.
    Poco::Notification* waitDequeueNotification();
    /// As above, waiting at most `milliseconds`; null also when the time ran out.
    Poco::Notification* waitDequeueNotification(long milliseconds);
    /// Makes every thread waiting now return (null, unless something is queued).
    void wakeUpAll();
    /// Wakes every waiting thread; from now on a wait on the empty queue returns null at once.
    /// Nothing reopens the queue; notifications may still be queued and taken.
    void close();
    /// True after close().
    bool isClosed() const;
    /// True when nothing is queued.
    bool empty() const;
    /// The number of queued notifications.
    int size() const;
    /// Drops every queued notification.
    void clear();
    /// True while at least one thread waits in waitDequeueNotification.
    bool hasIdleThreads() const;

private:
    template <class Wait>
    Poco::Notification* waitFor(Wait wait);
    Poco::Notification* take();
    void wakeAfter(std::unique_lock<std::mutex>& lock, bool all);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Poco::Notification::Ptr> _items;
    int _waiting;
    unsigned long _wakeUps;  // counts wakeUpAll() calls, so that waiters see one happened
    bool _closed;
};

}  // namespace System
}  // namespace Orvane
