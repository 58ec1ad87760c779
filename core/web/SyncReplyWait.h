#pragma once
// SyncReplyWait: a web request waiting for the reply messages of the service it asked.
#include "orvane/dispatch/SyncProxyToken.h"
#include "orvane/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Core {

/// The waits of a request: each wait lasts waitMs; the request is given up when more than
/// idleLimit waits in a row bring nothing (updateIdleLimit for the paths
/// "/core/startpluginupdate" and "/core/startupdate"). From the settings "WebReplyWaitMs"
/// (5000), "WebReplyIdleLimit" (20) and "WebReplyUpdateIdleLimit" (400), so that tests can
/// shorten them; a missing or non-positive value gives the default.
struct SyncReplyLimits {
    long waitMs;
    int idleLimit;
    int updateIdleLimit;

    /// The limits as the settings give them now.
    static SyncReplyLimits current();
};

/// Hands a request its reply messages one by one, in the order they arrive, and gives the
/// request up when they stop coming. Use on the request's own connection thread:
///
///     SyncReplyWait wait(token, request, response);
///     while (Data::MessagePtr reply = wait.next()) { ...write it...; wait.replied(); }
///     wait.finish();
///
/// next() returns null when the request ends: after the final reply (replied() saw it), when
/// the token was cancelled, when the web server stops, or when the idle limit ran out (then
/// next() has already cancelled the request with cancelSyncRequest). The writer that cannot
/// write (the client left) calls giveUp() and stops.
class SyncReplyWait {
public:
    SyncReplyWait(const System::SyncProxyTokenPtr& token, Poco::Net::HTTPServerRequest& request,
                  Poco::Net::HTTPServerResponse& response);

    /// The next reply message, or null when the request ends (see the class).
    Data::MessagePtr next();
    /// Tells the wait that the reply message last returned has been handled: the reply
    /// number goes up, and the wait ends when that message was the final one
    /// (SyncProxyService::isFinalReply).
    void replied();
    /// Cancels the request (cancelSyncRequest with the current reply number); next() then
    /// returns null.
    void giveUp();
    /// After the loop: when the token was cancelled or more than 10 waits in a row were
    /// empty and the request was not given up already, logs and answers the 404 page "Peer
    /// request canceled" (when nothing has been sent yet).
    void finish();

    /// 1 before the first reply message; one more after each replied().
    int replyNumber() const { return _replyNumber; }

private:
    void logCanceled() const;

    System::SyncProxyTokenPtr _token;
    Poco::Net::HTTPServerRequest& _request;
    Poco::Net::HTTPServerResponse& _response;
    SyncReplyLimits _limits;
    int _idleLimit;
    int _replyNumber;
    int _idle;
    bool _ended;
    bool _gaveUp;
    Data::MessagePtr _last;
};

}  // namespace Core
}  // namespace Orvane
