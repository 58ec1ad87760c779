#pragma once
// ReplyBody: reading the body of an HTTP reply whole, up to a limit.

#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <istream>
#include <string>

namespace Orvane {
namespace Util {

/// The whole body of `response` from `in`, read in blocks of 8,192 bytes, when it is at most
/// `limit` bytes long. A longer body throws Poco::Net::MessageException: before anything is
/// read when the reply's Content-Length says so, else once more than `limit` bytes arrived,
/// so that no more than `limit` + one block is ever held.
std::string readReplyBody(std::istream& in, const Poco::Net::HTTPResponse& response,
                          std::size_t limit);

/// The head of a reply body for a log line: the first 200 bytes, followed by "..." when the
/// body is longer.
std::string replyHead(const std::string& body);

/// The byte limit named by the setting `key` when it holds a positive int, else `fallback`.
std::size_t replyLimit(const std::string& key, std::size_t fallback);

}  // namespace Util
}  // namespace Orvane
