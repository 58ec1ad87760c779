#pragma once
// SystemName: the name the server gives its operating system in its status replies.

namespace Orvane {
namespace Platform {

/// The text of the "OS" element of the system status and the plug-in launch list, for
/// example "ORVANE_LINUX". A sync client takes the server's path separator from it: "\" for
/// "ORVANE_WIN32", "/" for any other name.
const char* systemName();

}  // namespace Platform
}  // namespace Orvane
