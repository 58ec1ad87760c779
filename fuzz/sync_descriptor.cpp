// libFuzzer target: the chunk descriptor parser on arbitrary text.
//
// Parsing may only succeed or raise boost::bad_lexical_cast. A descriptor it reads prints a
// text that reads back to the same three values when the file name holds no "#".

#include "orvane/profile/DataShareUtil.h"
#include "support/FuzzCheck.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using Orvane::Fuzz::require;
using Orvane::DataShare::DataShareUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    DataShareUtil::isValidName(text);
    try {
        const DataShareUtil descriptor(text);
        require(descriptor.filename().find('#') == std::string::npos);
        const DataShareUtil again(descriptor.toString());
        require(again.filename() == descriptor.filename());
        require(again.offset() == descriptor.offset());
        require(again.length() == descriptor.length());
    } catch (const boost::bad_lexical_cast&) {
    }
    return 0;
}
