#pragma once
// WebDAVMethodTable: every method the WebDAV entry knows, once, in ORVANE_WEBDAV_METHODS. The
// admission's routing, the refusal of cross-site and read-only writes and the "Allow" header
// of OPTIONS read the names and facts below; the processor makes the method objects from the
// same list (WebDAVProcessor.cpp), so that what reads the names links without the objects.
#include <cstddef>
#include <string>

/// The methods in the order the "Allow" header names them: METHOD(name, writes, object).
/// `writes`: it changes something, so it runs only where writing is allowed, and never for a
/// request from another site. `object`: the class of the method object that serves it on the
/// WebDAV road, or FileRoad for the methods that the admission leaves to the route of their
/// target (GET, HEAD and POST reach a drive path through the file road).
#define ORVANE_WEBDAV_METHODS(METHOD)               \
    METHOD(OPTIONS, false, WebDAVOptionsRequest)    \
    METHOD(GET, false, FileRoad)                    \
    METHOD(HEAD, false, FileRoad)                   \
    METHOD(POST, false, FileRoad)                   \
    METHOD(PUT, true, WebDAVPutRequest)             \
    METHOD(DELETE, true, WebDAVDeleteRequest)       \
    METHOD(MKCOL, true, WebDAVMkcolRequest)         \
    METHOD(PROPFIND, false, WebDAVPropfindRequest)  \
    METHOD(PROPPATCH, true, WebDAVProppatchRequest) \
    METHOD(COPY, true, WebDAVCopyRequest)           \
    METHOD(MOVE, true, WebDAVMoveRequest)           \
    METHOD(LOCK, true, WebDAVLockRequest)           \
    METHOD(UNLOCK, true, WebDAVUnlockRequest)

namespace Orvane {
namespace Core {

/// The place of a method object in ORVANE_WEBDAV_METHODS for the methods that have none.
class FileRoad;
#define ORVANE_WEBDAV_DECLARE(NAME, WRITES, OBJECT) class OBJECT;
ORVANE_WEBDAV_METHODS(ORVANE_WEBDAV_DECLARE)
#undef ORVANE_WEBDAV_DECLARE

/// One method of the WebDAV entry.
struct WebDAVMethod {
    /// The method's name as it comes in the request line.
    const char* name;
    /// True when it changes something.
    bool writes;
    /// True when the admission sends it to the WebDAV road, whose processor makes its method
    /// object; false for the methods left to the route of their target.
    bool road;
};

/// The methods of ORVANE_WEBDAV_METHODS, in its order.
extern const WebDAVMethod kWebDAVMethods[];
/// The number of entries of kWebDAVMethods.
extern const std::size_t kWebDAVMethodCount;

/// The entry of `method` (compared exactly, as HTTP methods are); null for one not listed.
const WebDAVMethod* findWebDAVMethod(const std::string& method);

/// True when the admission sends a request with this method to the WebDAV road (a method
/// with a method object).
bool isWebDAVRoadMethod(const std::string& method);

/// The "Allow" header of a WebDAV resource: every method of the table in its order, the
/// writing ones only when `allowWrite`.
std::string webDAVAllowHeader(bool allowWrite);

}  // namespace Core
}  // namespace Orvane
