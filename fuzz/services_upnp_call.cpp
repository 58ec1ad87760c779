// libFuzzer target: the stand-in gateway's reading of a UPnP control request's SOAP body.
//
// The input is the body. Reading never throws and ends; a call it reads has an action
// without a namespace prefix, and no action or argument is longer than the body.

#include "upnp/SoapCall.h"

#include "support/FuzzCheck.h"

#include <cstdint>
#include <string>

using Orvane::Fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string action;
    Orvane::Services::SoapArguments args;
    if (!Orvane::Services::readSoapCall(body, action, args)) return 0;
    require(!action.empty() && action.find(':') == std::string::npos);
    require(action.size() <= body.size());
    for (const auto& arg : args) require(arg.first.size() + arg.second.size() <= body.size());
    return 0;
}
