/*
 * Expands ORVANE_WEBDAV_METHODS into a constant table and answers the questions about a method by
 * a linear search through it. The order of the entries matters: the "Allow" header follows it, and
 * WebDAVProcessor.cpp uses an entry's place as an index.
 */
#include "WebDAVMethodTable.h"

#include <type_traits>

namespace Orvane {
namespace Core {

const WebDAVMethod kWebDAVMethods[] = {
#define ORVANE_WEBDAV_ENTRY(NAME, WRITES, OBJECT) \
    {#NAME, WRITES, !std::is_same<OBJECT, FileRoad>::value},
    ORVANE_WEBDAV_METHODS(ORVANE_WEBDAV_ENTRY)
#undef ORVANE_WEBDAV_ENTRY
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
    return entry && entry->road;
}

std::string webDAVAllowHeader(bool allowWrite)
{
    std::string allow;
    for (std::size_t i = 0; i < kWebDAVMethodCount; ++i) {
        // Without writing the result is "OPTIONS,GET,HEAD,POST,PROPFIND".
        if (kWebDAVMethods[i].writes && !allowWrite) continue;
        if (!allow.empty()) allow += ',';
        allow += kWebDAVMethods[i].name;
    }
    return allow;
}

}  // namespace Core
}  // namespace Orvane
