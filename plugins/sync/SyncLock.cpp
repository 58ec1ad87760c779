#include "SyncLock.h"

#include "orvane/message/Clock.h"

namespace Orvane {
namespace SyncServer {

SyncLock::SyncLock(int timeoutSeconds) : _lastTouch(Util::Clock::now()), _timeout(timeoutSeconds) {}

bool SyncLock::isLocked(const std::string& name)
{
    const Poco::Timestamp::TimeDiff seconds = (Util::Clock::now() - _lastTouch) / 1000000;
    if (seconds > _timeout) {
        _owner.clear();
        return false;
    }
    if (_owner.empty()) return false;
    return name.empty() || _owner == name;
}

bool SyncLock::lock(const std::string& name)
{
    if (isLocked(std::string())) return false;
    _owner = name;
    _lastTouch = Util::Clock::now();
    return true;
}

bool SyncLock::refresh(const std::string& name)
{
    if (!isLocked(std::string())) return false;
    if (!name.empty() && name != _owner) return false;
    _lastTouch = Util::Clock::now();
    return true;
}

bool SyncLock::unlock(const std::string& name)
{
    if (_owner != name) return false;
    _owner.clear();
    return true;
}

}  // namespace SyncServer
}  // namespace Orvane
