#pragma once
// The relay address service's reply: "<relay><ip>ADDRESS</ip></relay>".

#include <string>

namespace Orvane {
namespace Core {

/// The text of the "ip" element inside the root element "relay" of `body`; "" when the body
/// is no such document (or the XML guard refuses it) or the element is missing or empty.
std::string relayAddressOfReply(const std::string& body);

}  // namespace Core
}  // namespace Orvane
