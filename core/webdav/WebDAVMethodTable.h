#pragma once
// WebDAVMethodTable: every method the WebDAV entry knows, once. The admission's routing, the
// processor's choice of method object, the refusal of cross-site and read-only writes and the
// "Allow" header of OPTIONS all read it.
#include <cstddef>
#include <string>

namespace Orvane {
namespace Core {

class WebDAVRequest;

/// One method of the WebDAV entry.
struct WebDAVMethod {
    /// The method's name as it comes in the request line.
    const char* name;
    /// True when it changes something: it runs only where writing is allowed, and never for
    /// a request from another site.
    bool writes;
    /// The method object that serves it on the WebDAV road; null for the methods that the
    /// admission leaves to the route of their target (GET, HEAD and POST reach a drive path
    /// through the file road). `allowWrite` is whether the writing methods may run there.
    WebDAVRequest* (*make)(bool allowWrite);
};

/// The methods in the order the "Allow" header names them.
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
