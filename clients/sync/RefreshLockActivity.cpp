/*
 * Keeps a named server lock alive from a background activity. prepare() builds the session and one
 * request, cookies included, and has to succeed before start(), because each renewal uses both
 * without checking them. run() then alternates between a sliced wait and doRefreshLock(), which
 * sends that same request again and reads the XML reply. A failed renewal is logged and does not
 * end the loop; a stop does.
 */
#include "RefreshLockActivity.h"

#include "RequestsInFlight.h"
#include "SyncPacing.h"

#include "orvane/message/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

const char* const kRefreshRunName = "Orvane::Sync::RefreshLockActivity::run";
const char* const kRefreshName = "Orvane::Sync::RefreshLockActivity::doRefreshLock";
const long kRefreshSliceMs = 2000;

Poco::Logger& refreshLog() { return Poco::Logger::get("RefreshLockActivity"); }

}  // namespace

RefreshLockActivity::RefreshLockActivity(const std::string& name)
    : _name(name), _activity(this, &RefreshLockActivity::run)
{
}

RefreshLockActivity::~RefreshLockActivity()
{
    // The activity runs on this object's members, so it must have ended before they are destroyed.
    // Stopping comes first, since run() otherwise keeps looping and the join would not return.
    _activity.stop();
    _activity.join();
}

bool RefreshLockActivity::prepare(const std::shared_ptr<OrvaneConnector>& connector)
{
    // The cookies are put on the request here, once; a later login of the connector does not reach
    // this request.
    if (!connector || !connector->addSessionCookies(_request)) return false;
    _session = openRequestSession(connector->getBaseURL());
    _request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    _request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    _request.setURI("/app/sync/refreshlock?&name=" + syncEncode(_name));
    return true;
}

void RefreshLockActivity::start() { _activity.start(); }

void RefreshLockActivity::stop() { _activity.stop(); }

void RefreshLockActivity::wait() { _activity.join(); }

bool RefreshLockActivity::isRunning() const { return _activity.isRunning(); }

void RefreshLockActivity::run()
{
    Poco::Logger& log = refreshLog();
    log.trace(kRefreshRunName);
    // A renewal at least every second, however the setting reads: the server is not flooded.
    const long every = std::max(1L, pacingSetting("SyncLockRefreshSeconds", 60)) * 1000;
    try {
        while (!_activity.isStopped()) {
            for (long slept = 0; slept < every && !_activity.isStopped();) {
                // The last slice is cut to what is left: 5000 ms runs as 2000, 2000 and 1000. The
                // wait precedes the request, so the first renewal comes one interval after the
                // start.
                const long slice = std::min(kRefreshSliceMs, every - slept);
                if (!_activity.pause(slice)) break;
                slept += slice;
            }
            // Checked again so that a stop during the wait sends no further request.
            if (_activity.isStopped()) break;
            doRefreshLock();
        }
    } catch (const Poco::Exception& e) {
        log.error(std::string(kRefreshRunName) + "Exception caught : " + e.displayText());
    } catch (const Orvane::Exception& e) {
        log.error(std::string(kRefreshRunName) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kRefreshRunName) + "Unknown Exception caught : ");
    }
    log.trace("Ending RefreshLockActivity ");
}

bool RefreshLockActivity::doRefreshLock()
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    try {
        _session->sendRequest(_request);
        Poco::Net::HTTPResponse response;
        std::istream& in = _session->receiveResponse(response);
        std::string body;
        // Reads the reply to its end before parsing, so that even malformed XML leaves nothing
        // unread on the session when the next request goes out.
        Poco::StreamCopier::copyToString(in, body);
        XmlRecordList records;
        try {
            std::istringstream reply(body);
            records = parseXMLRecords("lock", reply);
        } catch (const Poco::Exception& e) {
            log.error(e.displayText());
        }
        // Empty both after a parse error and when the reply holds no "lock" element.
        if (records.empty()) return false;
        const XmlRecordFields& first = *records.front();
        auto success = first.find("success");
        // Just the exact text "true" counts as renewed; a missing field or "1" is a refusal.
        if (success != first.end() && success->second == "true") return true;
        auto reason = first.find("reason");
        log.trace("Background REFRESHLOCK failed. Server says: " +
                  (reason == first.end() ? std::string() : reason->second));
    } catch (const Poco::Exception& e) {
        log.error(std::string(kRefreshName) + " Poco Exception caught : " + e.displayText() + " " +
                  e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string(kRefreshName) + " Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kRefreshName) + " Unknown Exception caught : ");
    }
    return false;
}

}  // namespace Sync
}  // namespace Orvane
