#pragma once
// The reply writer's own piece: giving up a waiting request.
#include "orvane/dispatch/SyncProxyToken.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Core {

/// Gives up a waiting request: sends "CANCELSYNC" (urgently, with the token) to the service
/// named by the token's "TOSERVICE" when it has one, logs a warning, cancels the token with
/// the process's sync proxy, and answers the 404 page "Timedout getting data" when
/// `replyNumber` is 1 and nothing has been sent yet.
void cancelSyncRequest(const System::SyncProxyTokenPtr& token,
                       Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, int replyNumber);

}  // namespace Core
}  // namespace Orvane
