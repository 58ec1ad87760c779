#include "SyncWorkQueue.h"

namespace Orvane {
namespace Sync {

DirChangeNotification::~DirChangeNotification() = default;

void SyncWorkQueue::enqueue(const Poco::Notification::Ptr& notification)
{
    _queue.enqueueNotification(notification);
    _arrived.interrupt();
}

int SyncWorkQueue::size() const { return _queue.size(); }

Poco::Notification::Ptr SyncWorkQueue::waitDequeue(long milliseconds)
{
    Poco::Notification::Ptr next(_queue.dequeueNotification());
    if (next) return next;
    // An enqueue between the look above and the wait has interrupted it already.
    _arrived.wait(milliseconds);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_closed) _arrived.reset();
    }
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

void SyncWorkQueue::clear() { _queue.clear(); }

}  // namespace Sync
}  // namespace Orvane
