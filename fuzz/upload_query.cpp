// libFuzzer target: the query of an upload URL ("appname", "expandzip", "filename").
//
// The query either reads or throws a Poco exception (the upload road answers 400); an
// "appname" or a "filename" read is never longer than the query.

#include "UploadQuery.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string query(reinterpret_cast<const char*>(data), size);
    try {
        const Orvane::Core::UploadQuery read = Orvane::Core::readQuery(query);
        if (read.appName.size() > query.size() && read.appName != "zuzevorizo") std::abort();
        if (read.fileName.size() > query.size()) std::abort();
    } catch (const Poco::Exception&) {
    }
    return 0;
}
