#pragma once
// The reply of "getcustomizationdata": the branding of an installation as the browser reads it.

#include <string>

namespace Orvane {
namespace Misc {
class CustomizationManager;
}  // namespace Misc

namespace System {

/// "<customizations><customdata>", then either "<enabled>0</enabled>" or "<enabled>1</enabled>",
/// the values as UI XML and the addresses of the log-in and main logos (each element followed
/// by a line feed), then "</customdata></customizations>".
std::string customizationReply(const Misc::CustomizationManager& values);

}  // namespace System
}  // namespace Orvane
