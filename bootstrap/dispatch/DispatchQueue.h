#pragma once
// DispatchQueue: the queue between the posting threads and a dispatcher's own thread.

#include "orvane/message/Message.h"

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace Orvane {
namespace System {

/// One thing for the dispatcher thread: a message, or else a control notification
/// (registration, unregistration, stop).
struct DispatchItem {
    Data::MessagePtr message;
    Poco::AutoPtr<Poco::Notification> control;
};

/// Many posters, one taker. Items come out in the order of one notification queue whose
/// urgent items go to the front: every urgent item before every ordinary one, urgent items
/// last posted first, ordinary ones first posted first.
///
/// Kept as an urgent stack and a list of ordinary items. The taker swaps the whole ordinary
/// list for its emptied one (both keep their capacity, so a steady flow allocates nothing)
/// and works through it without the lock, looking at the urgent stack before each item: the
/// batch in hand is the head of the queue, and an urgent item still goes before it.
///
/// A batch's items are released together when the taker is done with the batch, before it
/// wakes waiting posters: a flooded taker then frees its messages while the posters that
/// made them wait, instead of fighting them for the allocator's locks item by item.
///
/// Bound: a poster that may wait waits while `highMark` ordinary items are waiting to be
/// taken, until the taker has taken them. It stops waiting when the taker has taken nothing
/// for `stuckMs` on Util::Clock (its thread is held, perhaps by something the poster holds),
/// so waiting never turns into a deadlock. Urgent items never wait.
class DispatchQueue {
public:
    DispatchQueue(std::size_t highMark, long stuckMs);
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    /// Appends an ordinary item; with `mayWait`, waits first while the queue is at its mark.
    void post(DispatchItem&& item, bool mayWait);
    /// Puts an item before everything queued.
    void postUrgent(DispatchItem&& item);
    /// The next item, or null, without waiting, when there is none. The item (and what it
    /// holds) lives until the taker is done with its batch, at the latest until the call
    /// after next. The taker's thread only.
    DispatchItem* tryTake();
    /// The next item, waiting while there is none; lives as tryTake()'s. The taker's thread
    /// only.
    DispatchItem* take();
    /// The number of items posted and not yet taken.
    int size() const;

private:
    bool takeUrgentLocked();
    void waitForRoom(std::unique_lock<std::mutex>& lock);

    const std::size_t _highMark;
    const long _stuckMs;

    mutable std::mutex _mutex;
    std::condition_variable _ready;  // the taker waits for items
    std::condition_variable _space;  // posters wait for room
    std::vector<DispatchItem> _incoming;
    std::vector<DispatchItem> _urgent;  // a stack: the last posted is taken first
    bool _takerWaiting;
    int _postersWaiting;

    // The taker's alone, besides the counts that other threads read.
    std::vector<DispatchItem> _batch;
    std::size_t _next;
    DispatchItem _urgentInHand;
    std::atomic<bool> _hasUrgent;
    std::atomic<std::size_t> _batchLeft;  // changed under the lock when a batch is swapped in
    std::atomic<unsigned long> _taken;    // progress, for waiting posters
};

}  // namespace System
}  // namespace Orvane
