#pragma once
// Sending a file of the local disk as the answer to a web request.

#include <Poco/Types.h>

#include <iosfwd>
#include <string>

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Orvane {
namespace Core {

/// Answers `request` with the file at `path` and sends the whole answer (the caller sends
/// nothing after it): 404 for a missing file, 403 for a path Util::isAllowedPath refuses,
/// 304 when "If-Modified-Since" equals the file's "Last-Modified" text, 416 (with
/// "Content-Range: bytes */size") when a range starts beyond the end, otherwise 200 or 206
/// for the "Range" header (one range, or several as "multipart/byteranges"); a "Range" that
/// cannot be read gives the whole file with 200. "Content-Length" is set for every single
/// answer, "Pragma" and "Cache-Control" unless the query field "nocacheheader" is "true",
/// "Content-Disposition" (CR and LF removed) when `contentDisposition` is not empty. HEAD
/// gets the headers only. After the body (even one cut short), unless the answer was 403,
/// 404, 304 or 416, a "SEND_FILE_COMPLETE" message with the path and `token` is posted
/// urgently to `completionService` when it is not empty. Never throws.
void sendFileResponse(Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, const std::string& path,
                      const std::string& contentType, const std::string& contentDisposition,
                      const std::string& completionService, const std::string& token);

/// sendFileResponse for a file of the program's own folders that the caller has placed inside
/// them (a plug-in's page): no Util::isAllowedPath test, no content disposition, no
/// completion message.
void sendProgramFileResponse(Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response, const std::string& path,
                             const std::string& contentType);

/// Copies the bytes of `in` from `start` (inclusive) to `end` (exclusive) to `out` and
/// returns the read position reached. Stops early when either stream turns bad and then logs
/// "Incomplete Write" at trace level on "CoreHTTPHandlers". Throws Poco::AssertionViolation
/// when the input does not reach `start`.
Poco::Int64 copyStreamRange(std::istream& in, std::ostream& out, Poco::Int64 start,
                            Poco::Int64 end);

}  // namespace Core
}  // namespace Orvane
