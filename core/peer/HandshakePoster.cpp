#include "HandshakePoster.h"

namespace Orvane {
namespace Core {

HandshakePoster::HandshakePoster(std::size_t threads, std::size_t waiting)
    : m_threadCount(threads), m_waiting(waiting)
{
}

HandshakePoster::~HandshakePoster() { stop(); }

void HandshakePoster::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = true;
    m_stopping = false;
}

bool HandshakePoster::submit(const Job& job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_jobs.size() >= m_waiting) return false;
        m_jobs.push_back(job);
        if (m_jobs.size() > m_idle && m_threads.size() < m_threadCount)
            m_threads.emplace_back([this] { work(); });
    }
    m_changed.notify_one();
    return true;
}

void HandshakePoster::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_stopping = true;
        m_jobs.clear();
        threads.swap(m_threads);
    }
    m_changed.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void HandshakePoster::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idle;
            m_changed.wait(lock, [this] { return !m_running || !m_jobs.empty(); });
            --m_idle;
            if (!m_running) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job reports its own failures; the thread stays for the next one.
        }
    }
}

}  // namespace Core
}  // namespace Orvane
