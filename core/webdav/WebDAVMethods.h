#pragma once
// WebDAVMethods: the WebDAV method objects that add nothing to WebDAVRequest but their
// processRequest (OPTIONS and PUT have headers of their own).
#include "WebDAVRequest.h"

namespace Orvane {
namespace Core {

#define ORVANE_WEBDAV_METHOD(NAME)                                                        \
    class NAME : public WebDAVRequest {                                                   \
    public:                                                                               \
        bool processRequest(Poco::Net::HTTPServerRequest& request,                        \
                            Poco::Net::HTTPServerResponse& response,                      \
                            const std::string& resourcePath, const std::string& baseHref, \
                            const std::string& destinationPath) override;                 \
    };

/// COPY: the copy lands exactly at `destinationPath` (201). An existing destination is
/// replaced, unless the request says "Overwrite: F" (412, nothing changed). A missing
/// source, an empty destination, or a source and destination that are equal or one inside
/// the other answer 403.
ORVANE_WEBDAV_METHOD(WebDAVCopyRequest)

/// DELETE: removes the file or the folder with all it holds; 204, also for a path that does not
/// exist; 403 for the top level and the drive root.
ORVANE_WEBDAV_METHOD(WebDAVDeleteRequest)

/// LOCK: answers an exclusive write lock with a fresh token; nothing is recorded. A body above
/// WEBDAV_MAX_XML_BODY answers 413, one that is not readable XML 400.
ORVANE_WEBDAV_METHOD(WebDAVLockRequest)

/// MKCOL: creates the folder with every missing parent (201); 409 when the path exists.
ORVANE_WEBDAV_METHOD(WebDAVMkcolRequest)

/// MOVE: the resource lands exactly at `destinationPath` (201). An existing destination is
/// replaced, unless the request says "Overwrite: F" (412, nothing changed). A missing
/// source, an empty destination, or a source and destination that are equal or one inside
/// the other answer 403. Renamed within one file system, else copied and then removed.
ORVANE_WEBDAV_METHOD(WebDAVMoveRequest)

/// PROPFIND: the 207 multistatus answer for the resource and, for a folder, its visible
/// children. A body above WEBDAV_MAX_XML_BODY answers 413, one that is not readable XML 400.
ORVANE_WEBDAV_METHOD(WebDAVPropfindRequest)

/// PROPPATCH: reads the body (413 above WEBDAV_MAX_XML_BODY, 400 when it is not readable XML)
/// and answers 404; no property is stored.
ORVANE_WEBDAV_METHOD(WebDAVProppatchRequest)

/// UNLOCK: answers 204; nothing is locked, so nothing is released.
ORVANE_WEBDAV_METHOD(WebDAVUnlockRequest)

#undef ORVANE_WEBDAV_METHOD

}  // namespace Core
}  // namespace Orvane
