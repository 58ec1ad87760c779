#include "ClientControl.h"

#include <utility>

namespace Orvane {
namespace SyncServer {

ClientControl::~ClientControl()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closing = true;
    }
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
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
