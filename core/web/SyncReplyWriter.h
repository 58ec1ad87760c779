#pragma once
// The reply writer's own pieces: giving up a waiting request, and the lengths of its waits.
#include "orvane/dispatch/SyncProxyToken.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Core {

/// How long writeSyncReply waits for reply messages.
struct SyncReplyWaits {
    /// The length of one wait on the token's queue.
    long waitMilliseconds = 5000;
    /// Consecutive empty waits after which a request is given up (at the next one).
    int idleLimit = 20;
    /// The same for the paths "/core/startpluginupdate" and "/core/startupdate".
    int updateIdleLimit = 400;
    /// Consecutive empty waits after which a wait that ended otherwise still answers 404.
    int idleBefore404 = 10;
};

/// The waits in use; any thread.
SyncReplyWaits syncReplyWaits();
/// Replaces the waits (tests shorten them); a default-made value restores them. Any thread;
/// a request already waiting keeps the waits it started with.
void setSyncReplyWaits(const SyncReplyWaits& waits);

/// Gives up a waiting request: sends "CANCELSYNC" (urgently, with the token) to the service
/// named by the token's "TOSERVICE" when it has one, logs a warning, cancels the token with
/// the process's sync proxy, and answers the 404 page "Timedout getting data" when
/// `replyNumber` is 1 and nothing has been sent yet.
void cancelSyncRequest(const System::SyncProxyTokenPtr& token,
                       Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, int replyNumber);

}  // namespace Core
}  // namespace Orvane
