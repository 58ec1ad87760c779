#pragma once
// SoapCall: the action and arguments of a UPnP control request's SOAP body.

#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Services {

/// The arguments of a call, name and text, in the order they came.
typedef std::vector<std::pair<std::string, std::string>> SoapArguments;

/// Reads a SOAP call: the action is the name of the first element inside the Body element,
/// after its last colon (the namespace prefix dropped); its child elements are the
/// arguments, their text with the five predefined entities decoded. False when the body
/// holds no such element or breaks off inside it.
bool readSoapCall(const std::string& body, std::string& action, SoapArguments& args);

}  // namespace Services
}  // namespace Orvane
