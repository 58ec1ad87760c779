#include "HeadWatch.h"

#include <algorithm>
#include <sys/socket.h>

namespace Orvane {
namespace Core {

HeadDeadlines::HeadDeadlines(std::chrono::milliseconds limit) : _limit(limit) {}

std::uint64_t HeadDeadlines::add(int fd, Clock::time_point now)
{
    _watched[++_last] = Entry{fd, now + _limit};
    return _last;
}

bool HeadDeadlines::remove(std::uint64_t ticket)
{
    if (_watched.erase(ticket) > 0) return false;
    const auto it = std::find(_expired.begin(), _expired.end(), ticket);
    if (it == _expired.end()) return false;
    _expired.erase(it);
    return true;
}

std::vector<int> HeadDeadlines::expire(Clock::time_point now, bool all)
{
    std::vector<int> due;
    for (auto it = _watched.begin(); it != _watched.end();) {
        if (all || it->second.due <= now) {
            due.push_back(it->second.fd);
            _expired.push_back(it->first);
            it = _watched.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

HeadDeadlines::Clock::time_point HeadDeadlines::next() const
{
    Clock::time_point first = Clock::time_point::max();
    for (const auto& entry : _watched) first = std::min(first, entry.second.due);
    return first;
}

HeadWatch::HeadWatch(std::chrono::milliseconds limit, const BodyRules& bodies)
    : _deadlines(limit), _bodies(bodies)
{
    _thread = std::thread([this]() { run(); });
}

HeadWatch::~HeadWatch()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _changed.notify_all();
    _thread.join();
}

std::uint64_t HeadWatch::begin(int fd)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const std::uint64_t ticket = _deadlines.add(fd, HeadDeadlines::Clock::now());
    wakeFor(_deadlines.next());
    return ticket;
}

bool HeadWatch::end(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _deadlines.remove(ticket);
}

std::uint64_t HeadWatch::beginBody(int fd, const BodySlot& slot)
{
    // Not paced yet: the thread needs no waking.
    std::lock_guard<std::mutex> lock(_mutex);
    return _bodies.add(fd, slot);
}

void HeadWatch::bodyWaits(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(_mutex);
    wakeFor(_bodies.readBegins(ticket, BodyPace::Clock::now()));
}

void HeadWatch::bodyRead(std::uint64_t ticket, std::uint64_t bytes)
{
    // A body nobody waits for cannot fall behind: the thread needs no waking.
    std::lock_guard<std::mutex> lock(_mutex);
    _bodies.readEnds(ticket, bytes, BodyPace::Clock::now());
}

bool HeadWatch::endBody(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _bodies.remove(ticket);
}

void HeadWatch::expireAll()
{
    std::lock_guard<std::mutex> lock(_mutex);
    const HeadDeadlines::Clock::time_point now = HeadDeadlines::Clock::now();
    for (int fd : _deadlines.expire(now, true)) ::shutdown(fd, SHUT_RD);
    for (int fd : _bodies.expire(now, true)) ::shutdown(fd, SHUT_RD);
}

void HeadWatch::wakeFor(HeadDeadlines::Clock::time_point first)
{
    // Every head gets the same time, so a new one mostly runs out after the one the thread
    // already waits for: the thread is woken only when it would sleep past it.
    if (first < _wakeAt) _changed.notify_all();
}

void HeadWatch::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stop) {
        // The descriptors are shut under the lock, so none is closed and reused meanwhile.
        const HeadDeadlines::Clock::time_point now = HeadDeadlines::Clock::now();
        for (int fd : _deadlines.expire(now)) ::shutdown(fd, SHUT_RD);
        for (int fd : _bodies.expire(now)) ::shutdown(fd, SHUT_RD);
        _wakeAt = std::min(_deadlines.next(), _bodies.next());
        if (_wakeAt == HeadDeadlines::Clock::time_point::max())
            _changed.wait(lock);
        else
            _changed.wait_until(lock, _wakeAt);
    }
}

}  // namespace Core
}  // namespace Orvane
