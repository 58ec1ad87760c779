#pragma once
// RequestHead: the checks a request head passes before any handler sees it.
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Types.h>
#include <cstddef>
#include <string>

namespace Orvane {
namespace Core {

/// How a request head is answered before any handler runs: `status` 0 lets it go on,
/// anything else is the HTTP status it is refused with (the connection then ends).
struct HeadVerdict {
    int status = 0;
    std::string reason;  ///< what was wrong, for the log line
};

/// Reads "Content-Length" the strict way: one or more decimal digits and nothing else, at
/// most 2^63 - 1. False for anything else (signs, spaces inside, hexadecimal, overflow).
bool readContentLength(const std::string& text, Poco::UInt64& length);

/// Checks the fields of a request head that the server and its handlers read, so that none
/// of them can fail later:
/// - "Content-Length": every occurrence strictly decimal (readContentLength) and all of them
///   equal, else 400; beside "Transfer-Encoding", 400;
/// - "Transfer-Encoding": only "chunked" (any case), once; anything else is 501;
/// - a body announced above `bodyLimit` is 413 unless `bodyUnbounded` (the roads that stream
///   their body to disk);
/// - "Destination" must be a URI, "Overwrite" "T" or "F", "Depth" "0", "1" or "infinity",
///   "Authorization" a scheme optionally followed by credentials without control characters,
///   Basic credentials Base64 text; else 400.
/// Fields HTTP lets a server ignore when malformed ("Range", "If-Modified-Since", cookies)
/// are left to their readers, which never throw. Pure; any thread.
HeadVerdict checkRequestHead(const Poco::Net::HTTPRequest& head, Poco::UInt64 bodyLimit,
                             bool bodyUnbounded);

/// The longest request line the server reads (method, target and version, without its line
/// end): POCO's own limit of a request target. A longer one is answered 414.
constexpr std::size_t kMaxRequestLine = 16384;

/// The largest request body that the connection gate waits for with its head before a worker
/// takes the request: on a plain connection, a body of at most this many bytes is handed on
/// only once it has all arrived, so that a client that sends it slowly holds no worker. It
/// and its head stay in the socket's receive buffer until then, which must hold them both.
constexpr std::size_t kGatheredBodyBytes = 32 * 1024;

/// The longest request head that the server reads on a plain connection: the connection gate
/// waits for it whole, and answers a longer one (not whole after this many bytes, or whole and
/// longer) 431 without reading it.
/// A head and a gathered body together (96 KiB at most) fit the receive buffer a connection
/// starts with (128 KiB, of which a loopback connection was measured to take about 112 KiB
/// before its reader takes any), so that neither waits for the other.
constexpr std::size_t kGatheredHeadBytes = 64 * 1024;
/// The most bytes of one request the connection gate looks at: a head and a gathered body.
constexpr std::size_t kGatheredRequestBytes = kGatheredHeadBytes + kGatheredBodyBytes;

/// How far the first bytes of a connection carry its request head.
enum class HeadProgress {
    Partial,      ///< more is to come: neither the head's end nor a line too long yet
    Complete,     ///< the empty line that ends the head has arrived
    LineTooLong,  ///< the request line is longer than the limit given
};

/// Reads the first `size` bytes a connection sent: Complete once they hold an empty line
/// ("\r\n\r\n" or "\n\n", as the request reader takes them) after the request line,
/// LineTooLong once the request line is known to be longer than `lineLimit` (its line end
/// comes after it, or more than `lineLimit` bytes came without one). Pure; any thread.
HeadProgress headProgress(const char* data, std::size_t size, std::size_t lineLimit);

/// True for the roads whose body is streamed to disk with no upper size: uploads, WebDAV
/// PUT and the sync service's transfers ("/app/sync/"). `target` as received.
bool streamsBody(const std::string& method, const std::string& target);

}  // namespace Core
}  // namespace Orvane
