#pragma once
// PluginNotices: the operations of the application plug-ins that nobody waits an answer for.
#include <string>

namespace Orvane {
namespace Util {

/// True when `operation` of the application plug-in service `service` ("sync", "portico",
/// "explorer") is a notice: sent by the system or by the web server itself ("TIMER",
/// "FINISH_UPLOAD", "profileinfo", ...) and never answered. The plug-ins send no reply to
/// them, and the web server refuses a browser's request for one at once, since no reply would
/// ever come for it. Pure; any thread.
bool isPluginNotice(const std::string& service, const std::string& operation);

}  // namespace Util
}  // namespace Orvane
