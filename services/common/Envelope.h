#pragma once
// The command-result envelope the Orvane clients read from every service answer.

#include <string>

namespace Orvane {
namespace Services {

/// "<commands><command><type>" type "</type><result>" result "</result><message>" message
/// "</message></command></commands>", type and message XML-escaped.
std::string envelope(const std::string& type, int result, const std::string& message);

/// The text with "&", "<", ">", '"' and "'" written as entities.
std::string escapeXml(const std::string& text);

}  // namespace Services
}  // namespace Orvane
