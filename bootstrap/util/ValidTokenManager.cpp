/*
 * Issues a new token per call and remembers each until it expires or is cancelled. A validity
 * check does not use a token up.
 */
#include "orvane/util/ValidTokenManager.h"

#include "orvane/util/SecureRandom.h"

namespace Orvane {
namespace Util {

ValidTokenManager::ValidTokenManager(int expirySeconds)
    : _tokens(static_cast<Poco::Timestamp::TimeDiff>(expirySeconds) * 1000)
{
}

std::string ValidTokenManager::getToken()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    const std::string token = secureRandomToken();
    _tokens.add(token, true);
    return token;
}

bool ValidTokenManager::isTokenValid(const std::string& token)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    return !token.empty() && _tokens.has(token);
}

void ValidTokenManager::cancelToken(const std::string& token)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    _tokens.remove(token);
}

}  // namespace Util
}  // namespace Orvane
