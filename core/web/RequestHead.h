#pragma once
// RequestHead: the checks a request head passes before any handler sees it.
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Types.h>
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

/// True for the roads whose body is streamed to disk with no upper size: uploads, WebDAV
/// PUT and the sync service's transfers ("/app/sync/"). `target` as received.
bool streamsBody(const std::string& method, const std::string& target);

}  // namespace Core
}  // namespace Orvane
