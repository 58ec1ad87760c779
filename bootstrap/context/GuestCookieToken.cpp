/*
 * Draws an eight-character random token on first use and returns the same one until the process
 * ends.
 */
#include "orvane/context/GuestCookieToken.h"

#include "orvane/util/SecureRandom.h"

namespace Orvane {
namespace Util {

namespace {

std::string drawGuestCookieToken()
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const unsigned kSize = sizeof(kAlphabet) - 1;  // 62
    std::string token;
    // A rejected byte adds nothing and another is drawn, so byte 247 gives index 61, '9', while
    // 248 is thrown away.
    while (token.size() < 8) {
        unsigned char byte = 0;
        secureRandomBytes(&byte, 1);
        // 248 = 4 * 62: bytes from 248 on would favour the first letters.
        if (byte < 248) token.push_back(kAlphabet[byte % kSize]);
    }
    return token;
}

}  // namespace

const std::string& guestCookieToken()
{
    // Initialising a local static is thread-safe, so concurrent first callers share one token.
    static const std::string token = drawGuestCookieToken();
    return token;
}

}  // namespace Util
}  // namespace Orvane
