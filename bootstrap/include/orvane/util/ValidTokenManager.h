#pragma once

#include "orvane/util/ExpireCache.h"

#include <Poco/Mutex.h>

#include <string>

namespace Orvane {
namespace Util {

/// Issues any number of random tokens, each valid for a fixed time after it was issued
/// unless cancelled. Tokens are random UUID texts from the secure source; time comes from
/// Clock. Every operation holds the object's mutex.
class ValidTokenManager {
public:
    /// Tokens stay valid `expirySeconds` (at least 1) after they are issued.
    explicit ValidTokenManager(int expirySeconds = 600);

    ValidTokenManager(const ValidTokenManager&) = delete;
    ValidTokenManager& operator=(const ValidTokenManager&) = delete;

    /// A new token, valid from now for the expiry time; checks do not extend it.
    std::string getToken();

    /// True when `token` is not empty, was issued here, is not cancelled and has not
    /// expired. The token stays valid.
    bool isTokenValid(const std::string& token);

    /// Makes `token` invalid; a token never issued is ignored.
    void cancelToken(const std::string& token);

private:
    Poco::FastMutex _mutex;
    ExpireCache<std::string, bool> _tokens;
};

}  // namespace Util
}  // namespace Orvane
