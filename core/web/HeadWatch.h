#pragma once
// HeadWatch: closes connections that take too long to send their request head, or send its
// body too slowly.
#include "BodyPace.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Core {

/// Which watched connections are due at a given time: each is added with its descriptor when
/// its head starts and taken out when the head is complete. Not locked; no I/O.
class HeadDeadlines {
public:
    typedef std::chrono::steady_clock Clock;

    /// Every connection gets `limit` from the time it is added.
    explicit HeadDeadlines(std::chrono::milliseconds limit);

    /// Watches descriptor `fd` from `now`; returns its ticket (never 0).
    std::uint64_t add(int fd, Clock::time_point now);
    /// Stops watching `ticket`. True when its time had run out (expire took it).
    bool remove(std::uint64_t ticket);
    /// Takes out every connection whose time has run out at `now` and returns their
    /// descriptors; `all` takes out every one.
    std::vector<int> expire(Clock::time_point now, bool all = false);
    /// The earliest time a watched connection runs out; Clock::time_point::max() when none.
    Clock::time_point next() const;

private:
    struct Entry {
        int fd;
        Clock::time_point due;
    };
    std::chrono::milliseconds _limit;
    std::uint64_t _last = 0;
    std::map<std::uint64_t, Entry> _watched;
    std::vector<std::uint64_t> _expired;
};

/// Runs HeadDeadlines and BodyPace on a thread of its own: when a connection's time for its
/// head runs out, or its body falls behind its pace, the reading side of its socket is shut
/// (shutdown(2) with SHUT_RD), which wakes the worker that waits in it with the end of its
/// input, whether the client sent nothing or trickles a byte now and then. A descriptor is
/// touched only while it is watched, and the worker stops watching it before it closes the
/// socket. Any thread.
class HeadWatch {
public:
    /// Heads get `limit`; bodies keep the pace and the bounds of `bodies`.
    explicit HeadWatch(std::chrono::milliseconds limit, const BodyRules& bodies);
    /// Stops the thread.
    ~HeadWatch();
    HeadWatch(const HeadWatch&) = delete;
    HeadWatch& operator=(const HeadWatch&) = delete;

    /// Starts watching the socket `fd`; returns the ticket for end().
    std::uint64_t begin(int fd);
    /// Stops watching; true when the time had run out and the reading side was shut.
    bool end(std::uint64_t ticket);

    /// Takes a slot of `slot` for the body that socket `fd` is sending (see BodyPace::add);
    /// returns the ticket for the calls below, or 0 when the bounds refuse it. The body is
    /// paced only while its reader waits for it (bodyWaits to bodyRead).
    std::uint64_t beginBody(int fd, const BodySlot& slot);
    /// The body's reader starts waiting for more of it.
    void bodyWaits(std::uint64_t ticket);
    /// The read ended with `bytes` more of the body.
    void bodyRead(std::uint64_t ticket, std::uint64_t bytes);
    /// Gives the slot back and stops pacing; true when the body fell behind and the reading
    /// side was shut.
    bool endBody(std::uint64_t ticket);

    /// Shuts the reading side of every watched socket now (the server is stopping).
    void expireAll();

private:
    /// With the lock held: wakes the thread when `first` comes before it would wake.
    void wakeFor(HeadDeadlines::Clock::time_point first);
    void run();

    std::mutex _mutex;
    std::condition_variable _changed;
    HeadDeadlines _deadlines;
    BodyPace _bodies;
    // When the thread wakes by itself next (max: only when woken); it is woken only for a
    // connection that runs out before then.
    HeadDeadlines::Clock::time_point _wakeAt = HeadDeadlines::Clock::time_point::min();
    bool _stop = false;
    std::thread _thread;
};

}  // namespace Core
}  // namespace Orvane
