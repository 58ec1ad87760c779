/*
 * Makes UUIDs in two ways: repeatable ones from a text's MD5 digest and random ones from the
 * secure source.
 */
#include "orvane/util/UUIDUtil.h"

#include "orvane/util/SecureRandom.h"

#include <Poco/MD5Engine.h>

#include <mutex>

namespace Orvane {
namespace Util {

Poco::UUID createUUIDFromString(const std::string& text)
{
    Poco::MD5Engine md5;
    md5.update(text);
    const Poco::DigestEngine::Digest& digest = md5.digest();
    Poco::UUID uuid;
    // The 16 digest bytes fill the UUID unchanged, with no version bits set.
    uuid.copyFrom(reinterpret_cast<const char*>(digest.data()));
    return uuid;
}

Poco::UUID generateUUID()
{
    static std::mutex mutex;
    static Poco::UUID last;
    std::lock_guard<std::mutex> lock(mutex);
    Poco::UUID next;
    // Draws again if the value equals the previous one.
    do {
        next = secureRandomUUID();
    } while (next == last);
    last = next;
    return next;
}

}  // namespace Util
}  // namespace Orvane
