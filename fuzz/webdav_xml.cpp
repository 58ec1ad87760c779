// libFuzzer target: the readers of PROPFIND and LOCK bodies on arbitrary bytes.
//
// Both either return or throw a Poco::Exception; a body that isReadableWebDAVXml refuses is
// never parsed (it throws), so no input nests deeper than the guard allows; the property names
// are those of one "prop" element, so no more of them than the body has bytes.

#include "WebDAVXml.h"

#include <Poco/Exception.h>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const bool readable = Orvane::Core::isReadableWebDAVXml(body);
    try {
        const std::set<std::string> names = Orvane::Core::parsePropfindBody(body);
        if (names.size() > size) std::abort();
        if (!readable) std::abort();
    } catch (const Poco::Exception&) {
    }
    try {
        const Orvane::Core::WebDAVLockOwner owner = Orvane::Core::parseLockBody(body);
        if (owner.isHref && !owner.hasDocument) std::abort();
        if (!readable) std::abort();
    } catch (const Poco::Exception&) {
    }
    return 0;
}
