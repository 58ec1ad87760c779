#pragma once
// WebDAVTransfer: what COPY and MOVE share.
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <string>

namespace Orvane {
namespace Core {

/// Copies (or, with `move`, moves) `source` so that it lands exactly at `destination` (a
/// final "/" dropped) and answers: 201 with "Date" = the destination's last-modified time;
/// 412 when the destination exists and the request says "Overwrite: F"; 507 when the disk
/// has no room for the copy; 403 for a missing source, an empty destination, a source and
/// destination that are equal or one inside the other, and any other failure. A file copied
/// or moved onto a file replaces it whole or not at all; any other existing destination is
/// removed first. A move renames, or copies and then removes the source when the two lie on
/// different file systems. A copy that fails leaves nothing of itself at the destination.
/// Failures are logged on "WebDAV" with `className`.
void transferWebDAVResource(Poco::Net::HTTPServerRequest& request,
                            Poco::Net::HTTPServerResponse& response, const std::string& source,
                            const std::string& destination, bool move,
                            const std::string& className);

/// Copies the file, or the folder with all it holds, to `destination`, which must not exist
/// unless both are files (then the copy replaces it whole or not at all). A copy keeps the
/// source's permissions within those a new file gets. Throws a Poco::Exception, its code the
/// error number where there is one, when something cannot be copied; what the copy made
/// before is left to the caller.
void copyWebDAVResource(const std::string& source, const std::string& destination);

}  // namespace Core
}  // namespace Orvane
