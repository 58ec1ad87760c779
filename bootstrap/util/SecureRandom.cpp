#include "orvane/util/SecureRandom.h"

#include <Poco/Exception.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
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

namespace {

/// The version 4 UUID of 16 random bytes.
Poco::UUID versionFourUUID(char (&bytes)[16])
{
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    Poco::UUID uuid;
    uuid.copyFrom(bytes);
    return uuid;
}

/// Counts the forks of this process: a child's blocks are copies of its parent's and must
/// not be used.
std::atomic<unsigned> forks(0);
const int forkCounter = ::pthread_atfork(nullptr, nullptr, [] { ++forks; });

/// The random bytes one thread has drawn and not yet handed out.
struct RandomBlock {
    char bytes[512];
    std::size_t used = sizeof bytes;
    unsigned generation = 0;
};

}  // namespace

Poco::UUID secureRandomUUID()
{
    char bytes[16];
    secureRandomBytes(bytes, sizeof bytes);
    return versionFourUUID(bytes);
}

Poco::UUID pooledSecureRandomUUID()
{
    static_cast<void>(forkCounter);
    thread_local RandomBlock block;
    char bytes[16];
    const unsigned generation = forks.load();
    if (block.used + sizeof bytes > sizeof block.bytes || block.generation != generation) {
        secureRandomBytes(block.bytes, sizeof block.bytes);
        block.used = 0;
        block.generation = generation;
    }
    std::memcpy(bytes, block.bytes + block.used, sizeof bytes);
    std::memset(block.bytes + block.used, 0, sizeof bytes);
    block.used += sizeof bytes;
    return versionFourUUID(bytes);
}

std::string secureRandomToken() { return secureRandomUUID().toString(); }

}  // namespace Util
}  // namespace Orvane
