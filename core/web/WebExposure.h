#pragma once
// WebExposure: which services and operations a web request may reach.
#include <string>

namespace Orvane {
namespace Core {

/// What the web server does with a command request for a service and an operation.
enum class WebExposure {
    Post,        ///< build the message and post it
    NotStarted,  ///< a listed platform or core service that is not registered yet: answer the
                 ///< result envelope (operation, 0, empty message) at once
    Refused      ///< not reachable from the web: the 404 page, nothing posted
};

/// True when a "/core/" operation may be posted to the local command service: it holds no
/// upper-case letter (the upper-case operations are the system's and the peers' own).
bool isWebCoreOperation(const std::string& operation);

/// The answer for an "/app/" request to `service` with `operation` (the text after the
/// service's "/", which may hold further "/"). Posted are: the services of loaded application
/// plug-ins, for operations whose first "/"-separated part holds no upper-case letter (their
/// upper-case operations are sent by the system itself) and is no notice of the plug-in
/// (Util::isPluginNotice: nobody answers those), and that the service, registered with the
/// dispatcher, takes (Dispatcher::takesOperation: a service that declares its operations
/// would answer no others; one that does not declare them is posted every operation and
/// answers as it will); and the listed operations of
/// platform and core services ("bootstatsservice" "getxml" and "getxmlbygroup",
/// "CoreNetworkService" "connectiondata" and "activecachedata", "CoreFTS" "transferdata",
/// "machineinfo" "getinfo"), which answer NotStarted while the service is not registered
/// with the dispatcher. Everything else, "SyncProxyService" and "corehttpservice" always, is
/// Refused. Reads the installed WebEnvironment and the dispatcher; any thread.
WebExposure appExposure(const std::string& service, const std::string& operation);

/// True when an upload may ask `service` ("START_UPLOAD") where its files go: a service of a
/// loaded application plug-in (never a platform, core or system service) that takes
/// "START_UPLOAD" (Dispatcher::takesOperation; every service that does not declare its
/// operations does). Reads the installed WebEnvironment and the dispatcher; any thread.
bool isUploadService(const std::string& service);

}  // namespace Core
}  // namespace Orvane
