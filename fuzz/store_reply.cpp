// libFuzzer target: the application store's replies on arbitrary text.
//
// The credential check accepts only a non-empty pass, which it hands out; the log form of a
// reply never grows, and an accepted reply's pass element is logged empty.

#include "runner/StoreReply.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using Orvane::Plugin::StoreReply;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string pass;
    if (StoreReply::accepted(body, pass) && pass.empty()) std::abort();
    const std::string logged = StoreReply::withoutPass(body);
    if (logged.size() > body.size()) std::abort();
    if (!pass.empty() && logged.find("<pass>" + pass + "</pass>") != std::string::npos)
        std::abort();
    return 0;
}
