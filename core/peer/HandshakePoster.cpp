/*
 * Runs jobs on a small set of threads, with one lane per peer so that a peer's jobs run in order
 * and one at a time. submit() puts a job in its lane and the peer in the ready queue; work() takes
 * a peer from the front, runs one job unlocked, then queues the peer again if more wait. One mutex
 * guards the lanes, the ready queue and the counters. start() must come before submit(), and
 * requestStop() before join().
 */
#include "HandshakePoster.h"

namespace Orvane {
namespace Core {

HandshakePoster::HandshakePoster(std::size_t threads, std::size_t waiting)
    : m_threadCount(threads), m_waitingBound(waiting)
{
}

HandshakePoster::~HandshakePoster() { stop(); }

void HandshakePoster::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = true;
}

bool HandshakePoster::submit(const std::string& peer, const std::string& handshake, const Job& job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return false;
        auto found = m_lanes.find(peer);
        // A different handshake value replaces the peer's earlier one: its waiting jobs are
        // dropped and its running job is told to cancel. This comes before the bound check so that
        // the dropped jobs no longer count.
        if (found != m_lanes.end() && found->second.handshake != handshake)
            clearLane(found->second);
        if (m_waiting >= m_waitingBound) return false;
        Lane& lane = found != m_lanes.end() ? found->second : m_lanes[peer];
        lane.handshake = handshake;
        lane.waiting.push_back(job);
        ++m_waiting;
        // A lane that is running or already queued is not queued again; this keeps two threads
        // from working on one peer. After a running job, work() queues the lane itself.
        if (!lane.live && !lane.ready) {
            lane.ready = true;
            m_ready.push_back(peer);
        }
        // A thread is added when ready peers outnumber idle threads: two ready with one idle adds
        // one, one ready with one idle does not.
        if (m_ready.size() > m_idle && m_threads.size() < m_threadCount)
            m_threads.emplace_back([this] { work(); });
    }
    m_changed.notify_one();
    return true;
}

// The caller holds m_mutex. A running job is not interrupted: it sees the flag and must return by
// itself, and until then the lane stays live.
void HandshakePoster::clearLane(Lane& lane)
{
    m_waiting -= lane.waiting.size();
    lane.waiting.clear();
    if (lane.live) *lane.live = true;
}

void HandshakePoster::cancel(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_lanes.find(peer);
    if (found != m_lanes.end()) clearLane(found->second);
}

void HandshakePoster::cancelAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& lane : m_lanes) clearLane(lane.second);
}

bool HandshakePoster::busy(const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_lanes.find(peer);
    return found != m_lanes.end() && (found->second.live || !found->second.waiting.empty());
}

void HandshakePoster::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        for (auto& lane : m_lanes) clearLane(lane.second);
    }
    m_changed.notify_all();
}

// The threads are moved out and joined without the lock, because each needs it to leave work(). A
// job must not call this, as a thread cannot join itself.
void HandshakePoster::join()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lanes.clear();
    m_ready.clear();
    m_waiting = 0;
}

void HandshakePoster::stop()
{
    requestStop();
    join();
}

void HandshakePoster::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_changed.wait(lock, [this] { return !m_running || !m_ready.empty(); });
        --m_idle;
        if (!m_running) return;
        const std::string peer = m_ready.front();
        m_ready.pop_front();
        Lane& lane = m_lanes[peer];
        lane.ready = false;
        if (lane.waiting.empty()) {
            // Its jobs were dropped while it waited.
            if (!lane.live) m_lanes.erase(peer);
            continue;
        }
        Job job = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        --m_waiting;
        // Each run gets its own flag, which also serves as its identity when the lane is looked up
        // again afterwards.
        const std::shared_ptr<std::atomic<bool>> cancelled =
            std::make_shared<std::atomic<bool>>(false);
        lane.live = cancelled;
        lock.unlock();
        try {
            job(*cancelled);
        } catch (...) {
            // A job reports its own failures; the thread stays for the next one.
        }
        // Destroys what the job captured while the lock is still free, so that those destructors
        // do not run under it.
        job = Job();
        lock.lock();
        // The lane is looked up afresh because the map may have changed while the lock was
        // released.
        auto found = m_lanes.find(peer);
        if (found == m_lanes.end() || found->second.live != cancelled) continue;
        Lane& after = found->second;
        after.live.reset();
        if (after.waiting.empty()) {
            if (!after.ready) m_lanes.erase(found);
        } else if (!after.ready) {
            after.ready = true;
            // The peer goes to the back, so one with many jobs takes turns with the others.
            m_ready.push_back(peer);
            m_changed.notify_one();
        }
    }
}

}  // namespace Core
}  // namespace Orvane
