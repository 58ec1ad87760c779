#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Util {

/// One current random token, replaced after a lifetime, that still accepts the token it
/// replaced. Tokens are random UUID texts from the secure source; time comes from Clock.
/// Safe to use from several threads at once.
class UniqueTokenManager {
public:
    /// Makes the first token now; it is replaced once more than `lifetimeSeconds` whole
    /// seconds have passed.
    explicit UniqueTokenManager(int lifetimeSeconds);

    UniqueTokenManager(const UniqueTokenManager&) = delete;
    UniqueTokenManager& operator=(const UniqueTokenManager&) = delete;

    /// A copy of the current token. When more whole seconds than the lifetime have passed
    /// since it was made, it first becomes the previous token and a new one is made.
    /// Replacement happens only here.
    std::string getToken();

    /// True when `token` is not empty and equals the current or the previous token.
    bool isTokenValid(const std::string& token);

private:
    Poco::FastMutex _mutex;
    const Poco::Int32 _lifetime;  // seconds
    Poco::Timestamp _issueTime;
    std::string _currentToken;
    std::string _previousToken;
};

}  // namespace Util
}  // namespace Orvane
