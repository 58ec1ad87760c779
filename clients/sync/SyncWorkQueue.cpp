#include "SyncWorkQueue.h"

namespace Orvane {
namespace Sync {

DirChangeNotification::~DirChangeNotification() = default;

WakeNotification::~WakeNotification() = default;

ScanEndedNotification::~ScanEndedNotification() = default;

void SyncWorkQueue::enqueue(const Poco::Notification::Ptr& notification)
{
    _queue.enqueueNotification(notification);
    _arrived.interrupt();
}

int SyncWorkQueue::size() const { return _queue.size(); }

Poco::Notification::Ptr SyncWorkQueue::waitDequeue(long milliseconds)
{
    // Forget the wake-ups of notifications already taken; one that comes after this point
    // either is found below or ends the wait.
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_closed) _arrived.reset();
    }
    Poco::Notification::Ptr next(_queue.dequeueNotification());
    if (next) return next;
    _arrived.wait(milliseconds);
    return Poco::Notification::Ptr(_queue.dequeueNotification());
}

void SyncWorkQueue::close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _arrived.interrupt();
}

void SyncWorkQueue::reopen()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = false;
    _arrived.reset();
}

void SyncWorkQueue::clear()
{
    // Taken one by one so that each notification's last reference goes here, where the
    // thread sanitizer sees it, not inside the queue's own library.
    while (Poco::Notification::Ptr next = Poco::Notification::Ptr(_queue.dequeueNotification())) {
    }
}

}  // namespace Sync
}  // namespace Orvane
