/*
 * Reads HTTP reply bodies up to a limit, shortens them to their head and takes limits from the
 * settings. A declared length over the limit is refused before reading; the bytes are counted as
 * well, since a chunked reply declares no length.
 */
#include "orvane/net/ReplyBody.h"

#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Net/NetException.h>

#include <limits>

namespace Orvane {
namespace Util {

namespace {

[[noreturn]] void tooLong(std::size_t limit)
{
    throw Poco::Net::MessageException("Reply body longer than " + std::to_string(limit) + " bytes");
}

}  // namespace

std::string readReplyBody(std::istream& in, const Poco::Net::HTTPResponse& response,
                          std::size_t limit)
{
    if (response.hasContentLength() && response.getContentLength64() >= 0 &&
        static_cast<unsigned long long>(response.getContentLength64()) > limit)
        tooLong(limit);
    std::string body;
    char block[8192];
    // The last, partial read fails but still leaves its count in gcount: 10000 bytes arrive as
    // 8192 and then 1808.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        body.append(block, static_cast<std::size_t>(in.gcount()));
        if (body.size() > limit) tooLong(limit);
    }
    return body;
}

std::string replyHead(const std::string& body)
{
    const std::size_t kHead = 200;
    return body.size() <= kHead ? body : body.substr(0, kHead) + "...";
}

// The settings hold ints, so a larger fallback is capped for the lookup. A value of zero or less
// gives the uncapped fallback.
std::size_t replyLimit(const std::string& key, std::size_t fallback)
{
    const int fallbackInt = fallback > static_cast<std::size_t>(std::numeric_limits<int>::max())
                                ? std::numeric_limits<int>::max()
                                : static_cast<int>(fallback);
    const int value = Orvane::Settings()->getInt(key, fallbackInt);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

}  // namespace Util
}  // namespace Orvane
