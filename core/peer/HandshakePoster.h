#pragma once
// HandshakePoster: the handshake posts of the network service, made on threads of their own.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Core {

/// Runs jobs on threads of its own, started as jobs find none idle, up to `threads` of them,
/// with at most `waiting` jobs queued beyond. The network service hands it the posts of a
/// handshake to the address that the handshake's record holds, which whoever started the
/// handshake chose: a computer that answers slowly or never then holds one of these threads
/// until the post's deadline, never the network thread that every other peer waits for.
///
/// Each job belongs to one handshake of one peer, and a peer has at most one live job: a
/// further job of the same handshake waits behind it, while a job of another handshake of the
/// peer (the handshake was replaced) cancels the live one and drops those waiting, so that a
/// flood of handshakes in one name holds one thread at a time. A job watches the flag it is
/// given and ends soon after it is set: by cancel(), by a newer handshake, or by a stop. Any
/// thread may call any member.
class HandshakePoster {
public:
    /// A job; `cancelled` is set once it is to end.
    typedef std::function<void(const std::atomic<bool>& cancelled)> Job;

    explicit HandshakePoster(std::size_t threads = 64, std::size_t waiting = 64);
    /// Stops (stop()).
    ~HandshakePoster();
    HandshakePoster(const HandshakePoster&) = delete;
    HandshakePoster& operator=(const HandshakePoster&) = delete;

    /// Takes jobs (again after a stop).
    void start();
    /// Queues `job` of the handshake `handshake` with `peer`; false, dropping it, when
    /// `waiting` jobs already wait or the poster is stopped.
    bool submit(const std::string& peer, const std::string& handshake, const Job& job);
    /// Cancels the peer's live job and drops those waiting.
    void cancel(const std::string& peer);
    /// Cancels every live job and drops every waiting one.
    void cancelAll();
    /// Whether the peer has a job that runs or waits.
    bool busy(const std::string& peer) const;
    /// Cancels and drops every job and takes no more until the next start; returns at once.
    void requestStop();
    /// Returns once the threads have finished their jobs (after requestStop()).
    void join();
    /// requestStop(), then join().
    void stop();

private:
    /// The jobs of one peer.
    struct Lane {
        std::string handshake;
        std::deque<Job> waiting;
        /// The flag of the live job; null while none runs.
        std::shared_ptr<std::atomic<bool>> live;
        /// Whether the lane is among m_ready.
        bool ready = false;
    };
    void work();
    /// Cancels the lane's live job and drops its waiting ones; with the lock held.
    void clearLane(Lane& lane);

    const std::size_t m_threadCount;
    const std::size_t m_waitingBound;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Lane> m_lanes;
    /// The peers whose next job may start, in the order they became so.
    std::deque<std::string> m_ready;
    std::size_t m_waiting = 0;  // jobs waiting in all lanes
    bool m_running = false;
    std::size_t m_idle = 0;  // threads waiting for a job
    std::vector<std::thread> m_threads;
};

}  // namespace Core
}  // namespace Orvane
