// libFuzzer target: the XML result envelope reader on arbitrary text.
//
// The reader never throws; when it refuses the text it leaves every output as it was, and what
// it reads is no longer than the text. (No round trip through the writer: it replaces control
// bytes and keeps character references that the text held, as it should.)

#include "orvane/replies/HTTP.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using Orvane::Fuzz::require;
using Orvane::Util::HTTP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const std::string untouched = "\x01untouched";
    std::string type = untouched, message = untouched;
    bool success = true;
    if (!HTTP::parseXMLResult(xml, type, success, message)) {
        require(type == untouched && message == untouched && success);
        return 0;
    }
    require(type == untouched || type.size() <= size);
    require(message == untouched || message.size() <= size);
    return 0;
}
