#include "ClientControl.h"

#include <utility>

namespace Orvane {
namespace SyncServer {

ClientControl::~ClientControl() { stop(); }

void ClientControl::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closing = true;
        ending = std::move(_thread);
    }
    _changed.notify_all();
    if (ending.joinable()) ending.join();
    std::lock_guard<std::mutex> lock(_mutex);
    _closing = false;
}

void ClientControl::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _jobs.push_back(std::move(job));
        if (!_thread.joinable()) _thread = std::thread([this] { run(); });
    }
    _changed.notify_all();
}

void ClientControl::drain()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _jobs.empty() && !_running; });
}

void ClientControl::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return !_jobs.empty() || _closing; });
        if (_jobs.empty()) return;
        std::function<void()> job = std::move(_jobs.front());
        _jobs.pop_front();
        _running = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The client's own operations report their failures; the next job runs.
        }
        lock.lock();
        _running = false;
        _changed.notify_all();
    }
}

}  // namespace SyncServer
}  // namespace Orvane
