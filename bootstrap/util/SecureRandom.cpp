#include "orvane/util/SecureRandom.h"

#include <Poco/Exception.h>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace Orvane {
namespace Util {

void secureRandomBytes(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const int step = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                                  : static_cast<int>(size);
        if (RAND_bytes(out, step) != 1)
            throw Poco::SystemException("secure random source failed",
                                        static_cast<int>(ERR_get_error()));
        out += step;
        size -= static_cast<std::size_t>(step);
    }
}

Poco::UUID secureRandomUUID()
{
    char bytes[16];
    secureRandomBytes(bytes, sizeof bytes);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    Poco::UUID uuid;
    uuid.copyFrom(bytes);
    return uuid;
}

std::string secureRandomToken() { return secureRandomUUID().toString(); }

}  // namespace Util
}  // namespace Orvane
