/*
 * Holds the stateless helpers around one peer post: the path and token text that go out, and the
 * bounded reading and judging of what comes back.
 */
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
        // The body never exceeds `limit`, so the subtraction cannot wrap. With a limit of 65536,
        // eight full blocks fit and one more byte returns false, leaving the first 65536 bytes in
        // `body`.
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

bool tunnelOpened(const std::string& head)
{
    static const std::string kOpened[] = {"HTTP/1.0 200", "HTTP/1.1 200"};
    for (const std::string& opened : kOpened) {
        // "HTTP/1.1 2001" passes this prefix test but fails on the character after it, as does a
        // head that ends right after the status.
        if (head.compare(0, opened.size(), opened) != 0) continue;
        // The status is the whole three-digit word: a blank or the line's end follows.
        return head.size() > opened.size() &&
               (head[opened.size()] == ' ' || head[opened.size()] == '\r');
    }
    return false;
}

}  // namespace PeerPost
}  // namespace Core
}  // namespace Orvane
