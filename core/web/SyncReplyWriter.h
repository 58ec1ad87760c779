#pragma once
// The reply writer's own piece: giving up a waiting request.
#include "orvane/dispatch/SyncProxyToken.h"
#include "orvane/message/Message.h"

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

/// What waiting for a service's decision ended with.
enum class ReplyWait {
    Replied,  ///< the first reply message arrived in time
    Stopped,  ///< the token was cancelled or the server is stopping
    TimedOut  ///< no reply was taken within the waits
};

/// Waits for the first reply message of `token` in waits of the reply writer's length (the
/// setting "WebReplyWaitMs", 5000 ms by default). Before each wait: Stopped once the token is
/// cancelled or the server is stopping. A reply is taken only from the first `replyWaits`
/// waits; the wait after them ends in TimedOut whatever it brings. On Replied `reply` holds
/// the message. Leaves the token as it is.
ReplyWait waitForFirstReply(const System::SyncProxyTokenPtr& token, int replyWaits,
                            Data::MessagePtr& reply);

}  // namespace Core
}  // namespace Orvane
