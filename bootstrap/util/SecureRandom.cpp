#include "orvane/util/SecureRandom.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <sys/random.h>

namespace Orvane {
namespace Util {

// The kernel's generator through getrandom(2): no state of its own in this process, so the
// short-lived and pooled threads that ask for tokens leave nothing behind when they end.
void secureRandomBytes(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Poco::SystemException("secure random source failed", errno);
        }
        out += got;
        size -= static_cast<std::size_t>(got);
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
