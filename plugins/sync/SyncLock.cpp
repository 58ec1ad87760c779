/*
 * Keeps one named lock whose expiry is worked out from the clock whenever it is tested. `lock` and
 * `refresh` both ask `isLocked` first, so an expired owner is dropped before they decide.
 */
#include "SyncLock.h"

#include "orvane/message/Clock.h"

namespace Orvane {
namespace SyncServer {

SyncLock::SyncLock(int timeoutSeconds) : _lastTouch(Util::Clock::now()), _timeout(timeoutSeconds) {}

bool SyncLock::isLocked(const std::string& name, const std::string& session)
{
    // Timestamps count microseconds and the division drops the fraction: with a time-out of 60, a
    // lock touched 60.9 seconds ago gives 60 and still holds, and at 61 it expires.
    const Poco::Timestamp::TimeDiff seconds = (Util::Clock::now() - _lastTouch) / 1000000;
    if (seconds > _timeout) {
        _owner.clear();
        _session.clear();
        return false;
    }
    if (_owner.empty()) return false;
    return name.empty() || (_owner == name && _session == session);
}

bool SyncLock::lock(const std::string& name, const std::string& session)
{
    if (isLocked(std::string())) return false;
    _owner = name;
    _session = session;
    _lastTouch = Util::Clock::now();
    return true;
}

bool SyncLock::refresh(const std::string& name, const std::string& session)
{
    if (!isLocked(std::string())) return false;
    if (!name.empty() && (name != _owner || session != _session)) return false;
    _lastTouch = Util::Clock::now();
    return true;
}

bool SyncLock::unlock(const std::string& name, const std::string& session)
{
    if (_owner != name || _session != session) return false;
    _owner.clear();
    _session.clear();
    return true;
}

}  // namespace SyncServer
}  // namespace Orvane
