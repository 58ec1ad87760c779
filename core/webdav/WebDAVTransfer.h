#pragma once
// WebDAVTransfer: what COPY and MOVE share.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <string>

namespace Orvane {
namespace Core {

/// Copies (or, with `move`, moves) `source` so that it lands exactly at `destination` (a
/// final "/" dropped) and answers: 201 with "Date" = the destination's last-modified time;
/// 412 when the destination exists and the request says "Overwrite: F"; 403 for a missing
/// source, an empty destination, a source and destination that are equal or one inside the
/// other, and any failure. An existing destination is removed first. A move renames, or
/// copies and then removes the source when the two lie on different file systems. Failures
/// are logged on "WebDAV" with `className`.
void transferWebDAVResource(Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response, const std::string& source,
                            const std::string& destination, bool move,
                            const std::string& className);

/// Copies the file, or the folder with all it holds, to `destination`, which must not
/// exist. Throws a Poco::Exception when something cannot be copied.
void copyWebDAVResource(const std::string& source, const std::string& destination);

}  // namespace Core
}  // namespace Orvane
