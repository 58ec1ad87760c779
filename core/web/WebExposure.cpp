/*
 * Judges a web request by its service and operation names, using the installed environment and the
 * dispatcher, and hands the caller a verdict without posting anything. Fixed refusals come first,
 * then the table of listed operations, and last the services of loaded application plug-ins, so a
 * service in the table is never judged as a plug-in. The upload check keeps the same order.
 * Nothing is remembered between calls, so the same names can get another verdict once a service
 * registers.
 */
#include "WebExposure.h"

#include "WebEnvironment.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/PluginNotices.h"

#include <algorithm>
#include <cctype>

namespace Orvane {
namespace Core {

namespace {

bool hasUpperCase(const std::string& text)
{
    // The cast keeps bytes above 127 from reaching isupper as negative numbers, which would be
    // undefined behaviour.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
}

struct ListedOperation {
    const char* service;
    const char* operation;
};

/// The operations of platform and core services that browsers call on the application road.
const ListedOperation LISTED[] = {
    {"bootstatsservice", "getxml"},
    {"bootstatsservice", "getxmlbygroup"},
    {"CoreNetworkService", "connectiondata"},
    {"CoreNetworkService", "activecachedata"},
    {"CoreFTS", "transferdata"},
    {"machineinfo", "getinfo"},
};

bool isListedService(const std::string& service)
{
    for (const ListedOperation& l : LISTED)
        if (service == l.service) return true;
    return false;
}

bool isListed(const std::string& service, const std::string& operation)
{
    for (const ListedOperation& l : LISTED)
        if (service == l.service && operation == l.operation) return true;
    return false;
}

}  // namespace

bool isWebCoreOperation(const std::string& operation) { return !hasUpperCase(operation); }

WebExposure appExposure(const std::string& service, const std::string& operation)
{
    if (service.empty() || service == "SyncProxyService" || service == "corehttpservice" ||
        service == "UserManager")
        return WebExposure::Refused;
    if (isListedService(service)) {
        // A listed service is open for its table rows alone: "CoreFTS" with "transferdata" goes
        // on, with any other operation it stops here even when registered.
        if (!isListed(service, operation)) return WebExposure::Refused;
        return Orvane::Dispatcher()->isRegistered(service) ? WebExposure::Post
                                                           : WebExposure::NotStarted;
    }
    if (!WebEnvironment::current()->isApplicationService(service)) return WebExposure::Refused;
    // No reply ever comes for a notice, nor for an operation that a service declaring its
    // operations does not take: a request for one would hold its worker until the reply's
    // time-out.
    const std::string first = operation.substr(0, operation.find('/'));
    // For "getsong/12/A" only "getsong" is tested, so capitals after the first "/" do not refuse
    // the request. Without a "/" the whole operation is tested.
    if (hasUpperCase(first) || Util::isPluginNotice(service, first)) return WebExposure::Refused;
    // Unlike the two tests above, this one is given the whole operation, further parts included.
    return Orvane::Dispatcher()->takesOperation(service, operation) ? WebExposure::Post
                                                                    : WebExposure::Refused;
}

bool isUploadService(const std::string& service)
{
    if (service.empty() || service == "SyncProxyService" || service == "corehttpservice" ||
        service == "UserManager" || isListedService(service))
        return false;
    return WebEnvironment::current()->isApplicationService(service) &&
           Orvane::Dispatcher()->takesOperation(service, "START_UPLOAD");
}

}  // namespace Core
}  // namespace Orvane
