// The CGI output parser on any bytes, fed in two pieces.
#include "CgiOutputParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Orvane::Core::CgiOutputParser parser;
    const size_t half = size / 2;
    parser.feed(reinterpret_cast<const char*>(data), half);
    parser.feed(reinterpret_cast<const char*>(data) + half, size - half);
    return parser.body().size() <= size ? 0 : 1;
}
