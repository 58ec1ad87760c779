#include "PeerPost.h"

#include "orvane/replies/HTTP.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

namespace Orvane {
namespace Core {
namespace PeerPost {

std::string channelPath(int channel) { return channel == 1 ? "/p2pfts" : "/p2p"; }

std::string tokenText(const Poco::Timestamp& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

bool readBounded(std::istream& in, std::string& body, std::size_t limit)
{
    char block[8192];
    body.clear();
    while (in) {
        in.read(block, sizeof block);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (got > limit - body.size()) return false;
        body.append(block, got);
    }
    return true;
}

ReplyVerdict readReply(const std::string& body, std::string& message)
{
    std::string type;
    bool success = false;
    message.clear();
    if (!Util::HTTP::parseXMLResult(body, type, success, message)) return ReplyVerdict::NotResult;
    return success ? ReplyVerdict::Accepted : ReplyVerdict::Refused;
}

}  // namespace PeerPost
}  // namespace Core
}  // namespace Orvane
