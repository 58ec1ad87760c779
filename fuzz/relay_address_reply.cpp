// libFuzzer target: the relay address service's reply ("<relay><ip>...</ip></relay>").
//
// The input is the reply body. Reading never throws; an address found is the text of an
// element of the body, so it is never longer than the body, and a body the XML guard
// refuses gives none.

#include "relay/RelayAddressReply.h"

#include "orvane/message/XmlGuard.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string>

using Orvane::Fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string address = Orvane::Core::relayAddressOfReply(body);
    require(address.size() <= body.size());
    if (!Orvane::Util::isReadableXml(body)) require(address.empty());
    return 0;
}
