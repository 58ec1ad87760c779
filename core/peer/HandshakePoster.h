#pragma once
// HandshakePoster: the posts that answer a received "connect" or "doconnect", made on threads
// of their own.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane {
namespace Core {

/// Runs jobs on threads of its own, started as jobs find none idle, up to `threads` of them,
/// with at most `waiting` jobs queued beyond. The network service hands it the posts to an
/// address that a received "connect" or "doconnect" named: a computer that never answers then
/// holds one of these threads for the post's time-outs, never the network thread that every
/// other peer waits for; as many threads as handshakes may be open keep one such computer
/// from delaying another's post. A job that may wait long watches `stopping()` and ends soon
/// after it is set. Any thread may submit.
class HandshakePoster {
public:
    typedef std::function<void()> Job;

    explicit HandshakePoster(std::size_t threads = 64, std::size_t waiting = 64);
    /// Stops (stop()).
    ~HandshakePoster();
    HandshakePoster(const HandshakePoster&) = delete;
    HandshakePoster& operator=(const HandshakePoster&) = delete;

    /// Takes jobs (again after a stop).
    void start();
    /// Queues `job`; false, dropping it, when `waiting` jobs already wait or the poster is
    /// stopped.
    bool submit(const Job& job);
    /// Drops the jobs that wait, sets `stopping()` and returns once the threads have finished
    /// the ones they run.
    void stop();
    /// Set from stop() until the next start().
    const std::atomic<bool>& stopping() const { return m_stopping; }

private:
    void work();

    const std::size_t m_threadCount;
    const std::size_t m_waiting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_running = false;
    std::atomic<bool> m_stopping{false};
    std::size_t m_idle = 0;  // threads waiting for a job
    std::vector<std::thread> m_threads;
};

}  // namespace Core
}  // namespace Orvane
