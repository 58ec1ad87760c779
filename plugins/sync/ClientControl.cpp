#include "ClientControl.h"

#include <utility>

namespace Orvane {
namespace SyncServer {

ClientControl::ClientControl(std::function<void()> stopping) : _stoppingHook(std::move(stopping)) {}

ClientControl::~ClientControl() { stop(); }

void ClientControl::stop()
{
    std::lock_guard<std::mutex> oneStop(_stopMutex);
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        ending = std::move(_thread);
    }
    _changed.notify_all();
    if (_stoppingHook) _stoppingHook();
    // The thread runs every job accepted before `_stopping` was set, then ends.
    if (ending.joinable()) ending.join();
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = false;
}

bool ClientControl::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) return false;
        _jobs.push_back(std::move(job));
        if (!_thread.joinable()) _thread = std::thread([this] { run(); });
    }
    _changed.notify_all();
    return true;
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
        _changed.wait(lock, [this] { return !_jobs.empty() || _stopping; });
        // Only a stop ends the thread, and only once nothing waits.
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
