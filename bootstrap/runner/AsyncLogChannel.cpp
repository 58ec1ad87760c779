/*
 * Moves log writing onto one background thread: callers append copies to a queue under _mutex and
 * signal, and run() drains it into the target. _openMutex is taken before _mutex and keeps
 * starting and stopping from overlapping. The writer itself takes only _mutex, so close() can join
 * it while holding _openMutex.
 */
#include "AsyncLogChannel.h"

#include <utility>

namespace Orvane {
namespace Misc {

AsyncLogChannel::AsyncLogChannel(Poco::AutoPtr<Poco::Channel> target) : _target(std::move(target))
{
}

AsyncLogChannel::~AsyncLogChannel()
{
    try {
        close();
    } catch (...) {
        // A destructor lets nothing escape.
    }
}

void AsyncLogChannel::open()
{
    std::lock_guard<std::mutex> open(_openMutex);
    if (_writer.joinable()) return;
    _target->open();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Cleared before the thread starts: a true left by an earlier close() would let the new
        // writer return at the first empty queue.
        _stopping = false;
    }
    _writer = std::thread(&AsyncLogChannel::run, this);
}

void AsyncLogChannel::close()
{
    std::lock_guard<std::mutex> open(_openMutex);
    if (!_writer.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _writer.join();
    _target->close();
}

void AsyncLogChannel::log(const Poco::Message& msg)
{
    open();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back(msg);
    }
    _wake.notify_one();
}

void AsyncLogChannel::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_queue.empty()) return;  // stopping, and everything is written
        Poco::Message msg(std::move(_queue.front()));
        _queue.pop_front();
        // Released during the write so a slow target does not hold up threads that are queuing.
        lock.unlock();
        try {
            _target->log(msg);
        } catch (...) {
            // A message the target cannot write is lost; the channel goes on.
        }
        lock.lock();
    }
}

}  // namespace Misc
}  // namespace Orvane
