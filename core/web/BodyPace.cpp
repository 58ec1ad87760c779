#include "BodyPace.h"

#include <algorithm>

namespace Orvane {
namespace Core {

BodyPace::BodyPace(const BodyRules& rules) : _rules(rules) {}

std::uint64_t BodyPace::add(int fd, const std::string& group, Clock::time_point now)
{
    if (!group.empty()) {
        int& held = _perGroup[group];
        const bool refused = (_rules.perGroup > 0 && held >= _rules.perGroup) ||
                             (_rules.allGroups > 0 && _bounded >= _rules.allGroups);
        if (refused) {
            if (held == 0) _perGroup.erase(group);
            return 0;
        }
        ++held;
        ++_bounded;
    }
    _bodies[++_last] = Entry{fd, group, now + _rules.window};
    return _last;
}

void BodyPace::arrived(std::uint64_t ticket, std::uint64_t bytes, Clock::time_point now)
{
    const auto it = _bodies.find(ticket);
    if (it == _bodies.end() || it->second.due == Clock::time_point::max()) return;
    // What the bytes are worth, in whole seconds and the rest, counted up to a window's worth
    // at most (no overflow).
    const std::uint64_t rate = std::max<std::uint64_t>(1, _rules.minRate);
    const std::uint64_t windowSeconds = static_cast<std::uint64_t>(_rules.window.count()) / 1000;
    const std::uint64_t seconds = bytes / rate;
    const std::chrono::microseconds worth =
        seconds > windowSeconds ? std::chrono::microseconds(_rules.window) + std::chrono::seconds(1)
                                : std::chrono::seconds(seconds) +
                                      std::chrono::microseconds((bytes % rate) * 1000000 / rate);
    it->second.due = std::min(it->second.due + worth, now + _rules.window);
}

bool BodyPace::remove(std::uint64_t ticket)
{
    const auto it = _bodies.find(ticket);
    if (it == _bodies.end()) return false;
    const bool late = it->second.due == Clock::time_point::max();
    const std::string& group = it->second.group;
    if (!group.empty()) {
        const auto held = _perGroup.find(group);
        if (held != _perGroup.end() && --held->second <= 0) _perGroup.erase(held);
        --_bounded;
    }
    _bodies.erase(it);
    return late;
}

std::vector<int> BodyPace::expire(Clock::time_point now, bool all)
{
    std::vector<int> due;
    for (auto& body : _bodies) {
        Entry& entry = body.second;
        if (entry.due == Clock::time_point::max()) continue;
        if (all || entry.due <= now) {
            due.push_back(entry.fd);
            entry.due = Clock::time_point::max();
        }
    }
    return due;
}

BodyPace::Clock::time_point BodyPace::next() const
{
    Clock::time_point first = Clock::time_point::max();
    for (const auto& body : _bodies) first = std::min(first, body.second.due);
    return first;
}

}  // namespace Core
}  // namespace Orvane
