/*
 * A blocking queue whose waiting readers return when an item comes, when the queue is closed or
 * when wakeUpAll is called. One mutex guards the items and the counters, and the methods that
 * change what waiters look for end in wakeAfter. Closing does not discard queued items: readers
 * still get those before they get null.
 */
#include "orvane/dispatch/ReplyQueue.h"

#include <Poco/Bugcheck.h>

#include <chrono>

namespace Orvane {
namespace System {

ReplyQueue::ReplyQueue() : _waiting(0), _wakeUps(0), _closed(false) {}

ReplyQueue::~ReplyQueue() {}

void ReplyQueue::enqueueNotification(Poco::Notification::Ptr notification)
{
    poco_check_ptr(notification.get());
    std::unique_lock<std::mutex> lock(_mutex);
    _items.push_back(notification);
    wakeAfter(lock, false);
}

void ReplyQueue::enqueueUrgentNotification(Poco::Notification::Ptr notification)
{
    poco_check_ptr(notification.get());
    std::unique_lock<std::mutex> lock(_mutex);
    _items.push_front(notification);
    wakeAfter(lock, false);
}

// Reads the waiter count while the lock is still held. A thread not yet counted misses no wake-up,
// since it must take the mutex first and then finds the new state by itself.
void ReplyQueue::wakeAfter(std::unique_lock<std::mutex>& lock, bool all)
{
    const bool waiting = _waiting > 0;
    lock.unlock();
    // After unlocking: a waiter woken under the lock would only run into it and sleep again.
    if (!waiting) return;
    if (all)
        _changed.notify_all();
    else
        _changed.notify_one();
}

Poco::Notification* ReplyQueue::take()
{
    if (_items.empty()) return nullptr;
    // Adds a reference for the caller, who has to release it; pop_front gives up the queue's own,
    // which might be the last.
    Poco::Notification* first = _items.front().duplicate();
    _items.pop_front();
    return first;
}

Poco::Notification* ReplyQueue::dequeueNotification()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return take();
}

template <class Wait>
Poco::Notification* ReplyQueue::waitFor(Wait wait)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (Poco::Notification* first = take()) return first;
    if (_closed) return nullptr;
    // A number instead of a flag, so nothing has to be reset: a thread that started at 3 leaves
    // when it reads 4, while one that comes later starts at 4 and sleeps.
    const unsigned long wakeUps = _wakeUps;
    ++_waiting;
    wait(lock, [&] { return !_items.empty() || _closed || _wakeUps != wakeUps; });
    --_waiting;
    // Null after a time-out, a close or a wakeUpAll with nothing queued, and also if another
    // thread took the item first.
    return take();
}

Poco::Notification* ReplyQueue::waitDequeueNotification()
{
    return waitFor(
        [this](std::unique_lock<std::mutex>& lock, auto ready) { _changed.wait(lock, ready); });
}

Poco::Notification* ReplyQueue::waitDequeueNotification(long milliseconds)
{
    // The deadline is fixed once, so wake-ups without a result do not lengthen the wait, and the
    // steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    return waitFor([this, deadline](std::unique_lock<std::mutex>& lock, auto ready) {
        _changed.wait_until(lock, deadline, ready);
    });
}

void ReplyQueue::wakeUpAll()
{
    std::unique_lock<std::mutex> lock(_mutex);
    ++_wakeUps;
    wakeAfter(lock, true);
}

// Wakes the present waiters and makes later waits on an empty queue return null at once.
void ReplyQueue::close()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _closed = true;
    wakeAfter(lock, true);
}

bool ReplyQueue::isClosed() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _closed;
}

bool ReplyQueue::empty() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _items.empty();
}

int ReplyQueue::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_items.size());
}

void ReplyQueue::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _items.clear();
}

bool ReplyQueue::hasIdleThreads() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _waiting > 0;
}

}  // namespace System
}  // namespace Orvane
