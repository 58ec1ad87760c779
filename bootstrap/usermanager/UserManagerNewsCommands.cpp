// The news feed: refreshed into the profile at most daily at log-in, and served to the
// browser from there or fetched on its behalf.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/Clock.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "runner/HttpGet.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <memory>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const char* const kEmptyFeed = "<rss></rss>";
const char* const kSection = "PROFILE";
const long kFeedTimeoutSeconds = 10;
/// The largest feed document taken: it is held whole and stored in the profile.
const std::size_t kFeedLimit = 4 * 1024 * 1024;
const int kRefreshHours = 24;

/// GETs `url` (HTTP, or HTTPS verified against the trusted certificates) with the feed's
/// time-out and the profile's proxy: the status into `status`, the body returned. A body
/// above kFeedLimit, and every network failure, throws a Poco::Exception.
std::string fetchFeed(const std::string& url, int& status)
{
    const Poco::URI uri(url);
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (uri.getScheme() == "https")
        session.reset(new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(),
                                                        Orvane::SSLSettings()->clientContext()));
    else
        session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
    Poco::Net::HTTPResponse response;
    std::istream& in =
        Patch::sendGet(*session, Patch::requestPathOf(uri), kFeedTimeoutSeconds, response);
    status = static_cast<int>(response.getStatus());
    return Util::readReplyBody(in, response, kFeedLimit);
}

/// True when `text` is a refresh time that is less than a day old (or lies in the future);
/// a text that does not parse is no refresh at all.
bool refreshedRecently(const std::string& text)
{
    if (text.empty()) return false;
    Poco::DateTime when;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, when, zone))
        return false;
    const Poco::Timespan since = Util::Clock::now() - when.timestamp();
    return since.totalHours() < kRefreshHours;
}

}  // namespace

bool UserManager::checkRSSFeed()
{
    const std::string url = Orvane::Settings()->getSetting("RSSURL").getString();
    if (url.empty()) {
        logger().warning("Orvane RSS News URL Missing. Skipping Orvane News Update!");
        return false;
    }
    if (refreshedRecently(_config->getConfigValue(kSection, "LastRSSCheck", ""))) {
        logger().trace("Orvane RSS News recently updated. Skipping!");
        return false;
    }
    logger().information("Updating Orvane RSS News");
    std::string body;
    try {
        int status = 0;
        body = fetchFeed(url, status);
        // An error page is no news: the cached document stays, and the next log-in tries again.
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            Poco::Logger::root().error("Failed to get Orvane RSS News: HTTP status " +
                                       std::to_string(status));
            return false;
        }
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Failed to get Orvane RSS News" + e.message());
        return false;
    }
    logger().information("Orvane RSS News Updated Successfully");
    _config->setConfigValue(
        kSection, "LastRSSCheck",
        Poco::DateTimeFormatter::format(Util::Clock::now(), Poco::DateTimeFormat::SORTABLE_FORMAT));
    if (body != _config->getConfigValue(kSection, "RSSNews", "")) {
        _config->setConfigValue(kSection, "RSSNews", body);
        _config->setConfigValue(kSection, "RSSNewsUpdated", "1");
    }
    return true;
}

void UserManager::onGetOrvaneNewsUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetOrvaneNewsUpdate")) return;
    const bool updated = _config->getConfigValue(kSection, "RSSNewsUpdated", "0") == "1";
    sendSyncResponse(message, result("orvanenews", updated ? 1 : 0, std::string()));
}

void UserManager::onGetRSSFeed(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetRSSFeed")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    const std::string feed = optional(form, "feed");
    if (feed.empty()) {
        const std::string cached = _config->getConfigValue(kSection, "RSSNews", kEmptyFeed);
        _config->setConfigValue(kSection, "RSSNewsUpdated", "0");
        sendSyncResponse(message, cached);
        return;
    }
    std::string reply = kEmptyFeed;
    try {
        int status = 0;
        std::string body = fetchFeed(feed, status);
        if (status == Poco::Net::HTTPResponse::HTTP_OK)
            reply.swap(body);
        else
            logger().error("onGetRSSFeed failed with Bad HTTP Status");
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Failed to get RSS feed" + e.message());
    }
    sendSyncResponse(message, reply);
}

}  // namespace System
}  // namespace Orvane
