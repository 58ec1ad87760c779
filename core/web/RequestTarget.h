#pragma once
// RequestTarget: what the web server reads from a request's target alone.
#include "Routes.h"

#include <string>

namespace Orvane {
namespace Core {

/// The route table (ORVANE_ROUTE_TARGETS) alone, for a target that passed admission.
Route routeTarget(const std::string& target);

/// True for a peer's post (a POST routed to "/p2p" or "/p2pfts"): the one request after
/// which the web server keeps the connection open for the next, since peers post in runs (the
/// chunks of a transfer) from one thread each.
bool keepsConnection(const std::string& method, const std::string& target);

/// The target with the values of the query fields "th", "ts", "key" and
/// "password" shown as "***", for log lines.
std::string maskedTarget(const std::string& target);

}  // namespace Core
}  // namespace Orvane
