#pragma once
// What one peer post puts on the wire and how its reply is read.

#include <Poco/Timestamp.h>

#include <cstddef>
#include <istream>
#include <string>

namespace Orvane {
namespace Core {
namespace PeerPost {

/// The most reply bytes a post reads: the genuine answer, the command result with the peer's
/// start time, holds about 130.
const std::size_t kMaxReplyBytes = 64 * 1024;

/// "/p2pfts" for channel 1, else "/p2p".
std::string channelPath(int channel);

/// A start-up time as the peer token travels: POCO's sortable format in UTC
/// ("2026-12-14 10:12:19").
std::string tokenText(const Poco::Timestamp& time);

/// Reads the stream to its end into `body` in blocks of 8192 bytes, keeping at most `limit`
/// bytes. False, as soon as it is known, when the stream holds more than `limit` bytes.
bool readBounded(std::istream& in, std::string& body, std::size_t limit = kMaxReplyBytes);

/// What a reply body says.
enum class ReplyVerdict {
    Accepted,  ///< the command result with result 1; its message is the peer's token
    Refused,   ///< the command result with another result; its message says why
    NotResult  ///< no command result at all
};

/// Reads the command result of a reply body; `message` receives its message text (left
/// empty when there is none).
ReplyVerdict readReply(const std::string& body, std::string& message);

/// The most bytes of a proxy's answer to CONNECT that are read before the tunnel counts as
/// refused.
const std::size_t kMaxTunnelHeadBytes = 8192;

/// Whether a proxy's answer to CONNECT, read up to its empty line, opened the tunnel: its
/// status line is "HTTP/1.0" or "HTTP/1.1", a blank and the status 200.
bool tunnelOpened(const std::string& head);

}  // namespace PeerPost
}  // namespace Core
}  // namespace Orvane
