/*
 * Keeps one shared token that getToken replaces once it is older than the lifetime. The replaced
 * token stays valid until the next replacement, so a form fetched just before still passes.
 */
#include "orvane/util/UniqueTokenManager.h"

#include "orvane/message/Clock.h"
#include "orvane/util/SecureRandom.h"

namespace Orvane {
namespace Util {

UniqueTokenManager::UniqueTokenManager(int lifetimeSeconds)
    : _lifetime(lifetimeSeconds), _issueTime(Clock::now()), _currentToken(secureRandomToken())
{
}

std::string UniqueTokenManager::getToken()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    const Poco::Timestamp now = Clock::now();
    if ((now - _issueTime) / Poco::Timestamp::resolution() > _lifetime) {
        _previousToken = _currentToken;
        _currentToken = secureRandomToken();
        _issueTime = now;
    }
    return _currentToken;
}

bool UniqueTokenManager::isTokenValid(const std::string& token)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    // The empty test matters while no replacement has filled `_previousToken`. Age is not checked
    // here.
    return !token.empty() && (token == _currentToken || token == _previousToken);
}

}  // namespace Util
}  // namespace Orvane
