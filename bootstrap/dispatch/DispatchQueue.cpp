/*
 * Passes items from posting threads to one taker, which swaps in ordinary items as a batch and
 * works through it without the lock. Posts append to _incoming or _urgent under the mutex;
 * tryTake() looks at the urgent stack, then the batch in hand, then swaps in _incoming. take()
 * adds sleeping to that, and waitForRoom() holds a poster back until a swap makes room or the
 * taker stalls.
 */
#include "dispatch/DispatchQueue.h"

#include "orvane/message/Clock.h"

#include <chrono>
#include <utility>

namespace Orvane {
namespace System {

namespace {

// How often a waiting poster looks whether the taker still takes.
const long WAIT_SLICE_MS = 10;

}  // namespace

DispatchQueue::DispatchQueue(std::size_t highMark, long stuckMs)
    : _highMark(highMark),
      _stuckMs(stuckMs),
      _takerWaiting(false),
      _postersWaiting(0),
      _next(0),
      _hasUrgent(false),
      _batchLeft(0),
      _taken(0)
{
}

void DispatchQueue::post(DispatchItem&& item, bool mayWait)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (mayWait && _incoming.size() >= _highMark) waitForRoom(lock);
    _incoming.push_back(std::move(item));
    // Clearing the flag lets one post notify a sleeping taker; later posts skip the call until it
    // sleeps again.
    const bool wake = _takerWaiting;
    _takerWaiting = false;
    lock.unlock();
    // After unlocking: a taker woken under the lock would only run into it and sleep again.
    if (wake) _ready.notify_one();
}

// Called with the lock held, which each wait releases. After a stall it returns with the list
// still full and post() appends anyway, so the mark can be exceeded.
void DispatchQueue::waitForRoom(std::unique_lock<std::mutex>& lock)
{
    ++_postersWaiting;
    unsigned long seen = _taken.load(std::memory_order_relaxed);
    Poco::Timestamp progressed = Util::Clock::now();
    while (_incoming.size() >= _highMark) {
        _space.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
        const unsigned long taken = _taken.load(std::memory_order_relaxed);
        // An item taken from the batch counts as progress though it frees no room. The limit is
        // compared in microseconds: a stuckMs of 50 is 50000.
        if (taken != seen) {
            seen = taken;
            progressed = Util::Clock::now();
        } else if (Util::Clock::now() - progressed >= _stuckMs * 1000) {
            break;  // the taker is held, perhaps by what this poster holds: do not wait on it
        }
    }
    --_postersWaiting;
}

void DispatchQueue::postUrgent(DispatchItem&& item)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _urgent.push_back(std::move(item));
    _hasUrgent.store(true, std::memory_order_release);
    const bool wake = _takerWaiting;
    _takerWaiting = false;
    lock.unlock();
    if (wake) _ready.notify_one();
}

bool DispatchQueue::takeUrgentLocked()
{
    if (_urgent.empty()) return false;
    _urgentInHand = std::move(_urgent.back());
    _urgent.pop_back();
    _hasUrgent.store(!_urgent.empty(), std::memory_order_relaxed);
    return true;
}

DispatchItem* DispatchQueue::tryTake()
{
    DispatchItem* item = &_urgentInHand;
    // Releases the urgent item handed out by the previous call, whose pointer must no longer be
    // used.
    _urgentInHand = DispatchItem();
    if (_hasUrgent.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!takeUrgentLocked()) item = nullptr;
    } else {
        item = nullptr;
    }
    if (!item && _next < _batch.size()) {
        item = &_batch[_next++];
        // With a batch of 3, the first take leaves _next at 1 and 2 items still counted by size().
        _batchLeft.store(_batch.size() - _next, std::memory_order_relaxed);
    }
    if (!item) {
        // The batch in hand is done: release it, then swap in everything posted since. An
        // urgent item posted before those still goes first.
        _batch.clear();
        _next = 0;
        std::unique_lock<std::mutex> lock(_mutex);
        if (takeUrgentLocked()) {
            item = &_urgentInHand;
        } else {
            if (_incoming.empty()) return nullptr;
            _batch.swap(_incoming);
            item = &_batch[_next++];
            _batchLeft.store(_batch.size() - _next, std::memory_order_relaxed);
            const bool room = _postersWaiting > 0;
            lock.unlock();
            if (room) _space.notify_all();
        }
    }
    // Only the taker writes this count, so a plain load and store is enough.
    _taken.store(_taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return item;
}

DispatchItem* DispatchQueue::take()
{
    for (;;) {
        if (DispatchItem* item = tryTake()) return item;
        std::unique_lock<std::mutex> lock(_mutex);
        // Checked again under the lock, because an item posted since tryTake() gave up saw no
        // waiting taker and sent no wake-up.
        while (_incoming.empty() && _urgent.empty()) {
            _takerWaiting = true;
            _ready.wait(lock);
        }
        _takerWaiting = false;
    }
}

int DispatchQueue::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_incoming.size() + _urgent.size() +
                            _batchLeft.load(std::memory_order_relaxed));
}

}  // namespace System
}  // namespace Orvane
