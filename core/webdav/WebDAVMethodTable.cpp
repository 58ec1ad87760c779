#include "WebDAVMethodTable.h"

#include "WebDAVMethods.h"
#include "WebDAVOptionsRequest.h"
#include "WebDAVPutRequest.h"

namespace Orvane {
namespace Core {

namespace {

template <class Method>
WebDAVRequest* make(bool)
{
    return new Method;
}

WebDAVRequest* makeOptions(bool allowWrite) { return new WebDAVOptionsRequest(allowWrite); }

}  // namespace

const WebDAVMethod kWebDAVMethods[] = {
    {"OPTIONS", false, makeOptions},
    {"GET", false, nullptr},
    {"HEAD", false, nullptr},
    {"POST", false, nullptr},
    {"PUT", true, make<WebDAVPutRequest>},
    {"DELETE", true, make<WebDAVDeleteRequest>},
    {"MKCOL", true, make<WebDAVMkcolRequest>},
    {"PROPFIND", false, make<WebDAVPropfindRequest>},
    {"PROPPATCH", true, make<WebDAVProppatchRequest>},
    {"COPY", true, make<WebDAVCopyRequest>},
    {"MOVE", true, make<WebDAVMoveRequest>},
    {"LOCK", true, make<WebDAVLockRequest>},
    {"UNLOCK", true, make<WebDAVUnlockRequest>},
};

const std::size_t kWebDAVMethodCount = sizeof kWebDAVMethods / sizeof kWebDAVMethods[0];

const WebDAVMethod* findWebDAVMethod(const std::string& method)
{
    for (std::size_t i = 0; i < kWebDAVMethodCount; ++i)
        if (method == kWebDAVMethods[i].name) return &kWebDAVMethods[i];
    return nullptr;
}

bool isWebDAVRoadMethod(const std::string& method)
{
    const WebDAVMethod* entry = findWebDAVMethod(method);
    return entry && entry->make;
}

std::string webDAVAllowHeader(bool allowWrite)
{
    std::string allow;
    for (std::size_t i = 0; i < kWebDAVMethodCount; ++i) {
        if (kWebDAVMethods[i].writes && !allowWrite) continue;
        if (!allow.empty()) allow += ',';
        allow += kWebDAVMethods[i].name;
    }
    return allow;
}

}  // namespace Core
}  // namespace Orvane
