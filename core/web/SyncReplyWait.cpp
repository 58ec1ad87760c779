/*
 * Feeds a waiting web request from the queue of its sync-proxy token and decides when the waiting
 * is over. The caller alternates next() and replied(), then calls finish(). Empty waits are
 * counted in _idle, which both next() and finish() judge; _ended stops the loop, and _gaveUp keeps
 * the cancelling and the 404 answer from happening twice.
 */
#include "SyncReplyWait.h"

#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Core {

namespace {

int positiveSetting(const char* key, int fallback)
{
    const int value = Orvane::Settings()->getInt(key, fallback);
    return value > 0 ? value : fallback;
}

std::string requestPath(const Poco::Net::HTTPServerRequest& request)
{
    // A target that Poco cannot parse is used whole, query included, so that logging and the limit
    // choice still work.
    try {
        return Poco::URI(request.getURI()).getPath();
    } catch (const Poco::Exception&) {
        return request.getURI();
    }
}

}  // namespace

SyncReplyLimits SyncReplyLimits::current()
{
    SyncReplyLimits limits;
    limits.waitMs = positiveSetting("WebReplyWaitMs", 5000);
    limits.idleLimit = positiveSetting("WebReplyIdleLimit", 20);
    limits.updateIdleLimit = positiveSetting("WebReplyUpdateIdleLimit", 400);
    return limits;
}

SyncReplyWait::SyncReplyWait(const System::SyncProxyTokenPtr& token,
                             Poco::Net::HTTPServerRequest& request,
                             Poco::Net::HTTPServerResponse& response)
    : _token(token),
      _request(request),
      _response(response),
      _limits(SyncReplyLimits::current()),
      _replyNumber(1),
      _idle(0),
      _ended(false),
      _gaveUp(false)
{
    const std::string path = requestPath(request);
    _idleLimit = path == "/core/startpluginupdate" || path == "/core/startupdate"
                     ? _limits.updateIdleLimit
                     : _limits.idleLimit;
}

Data::MessagePtr SyncReplyWait::next()
{
    // Forgets the previous message, so that a replied() after a null result cannot take it for the
    // final one.
    _last.reset();
    while (!_ended && !_token->cancelled && !CoreHTTPServer::timeToDie()) {
        // Replies still queued when the token completes are handed out first; only an empty queue
        // ends the loop.
        if (_token->complete && _token->queue.empty()) break;
        Poco::AutoPtr<Poco::Notification> item(
            _token->queue.waitDequeueNotification(_limits.waitMs));
        System::MessageWorkNotification* work =
            dynamic_cast<System::MessageWorkNotification*>(item.get());
        // A wait that timed out and a notification of another type both count as idle. With the
        // defaults the 21st in a row gives up, after about 105 seconds of full waits.
        if (!work) {
            if (++_idle > _idleLimit) {
                logCanceled();
                giveUp();
                return Data::MessagePtr();
            }
            continue;
        }
        _idle = 0;
        // The state may have changed during the wait; the message is then dropped and the loop
        // condition ends the loop.
        if (_token->cancelled || CoreHTTPServer::timeToDie()) continue;
        _last = work->message();
        if (_last) return _last;
    }
    return Data::MessagePtr();
}

void SyncReplyWait::replied()
{
    ++_replyNumber;
    if (_last && System::SyncProxyService::isFinalReply(_last)) _ended = true;
}

void SyncReplyWait::giveUp()
{
    if (_gaveUp) return;
    // Set before the cancelling, so that a later giveUp() or finish() does nothing more.
    _gaveUp = true;
    _ended = true;
    cancelSyncRequest(_token, _request, _response, _replyNumber);
}

void SyncReplyWait::finish()
{
    if (_gaveUp) return;
    // The 10 is fixed, whatever the settings say: a token that completes without a reply after 11
    // empty waits still gets the 404.
    if (!_token->cancelled && _idle <= 10) return;
    logCanceled();
    if (!_response.sent()) CoreHTTPHandlers::get404(_request, _response, "Peer request canceled");
}

void SyncReplyWait::logCanceled() const
{
    Poco::Logger::get("CoreHTTPHandlers")
        .error(" HTTP request canceled or timedout: [" + _request.getMethod() + "] " +
               requestPath(_request));
}

void cancelSyncRequest(const System::SyncProxyTokenPtr& token,
                       Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response, int replyNumber)
{
    const std::string uuid = token->uuid.toString();
    const Data::VariantField* target = token->context.find("TOSERVICE");
    // Without a target service there is nobody to tell, but the token is still cancelled below.
    if (target && !target->isEmpty()) {
        Data::MessagePtr cancel =
            Util::MessageUtil::createNewMessage(target->getString(), "CANCELSYNC");
        Util::MessageUtil::addSyncProxy(cancel, uuid);
        cancel->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                         Data::AuthKey::AUTH_ROLE_OWNER,
                                         Data::AuthKey::AUTH_LOCATION_LOCAL, ""));
        Orvane::Dispatcher()->postUrgentMessage(cancel);
    }
    Poco::Logger::get("CoreHTTPHandlers")
        .warning("HTTP Request Cancelled. Sending Notification...");
    Orvane::SyncProxyService()->cancelSync(token->uuid);
    // Number 1 means that no reply has been handled yet, so the error page cannot mix with a
    // reply's body.
    if (replyNumber == 1 && !response.sent())
        CoreHTTPHandlers::get404(request, response, "Timedout getting data");
}

}  // namespace Core
}  // namespace Orvane
