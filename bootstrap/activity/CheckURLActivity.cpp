/*
 * Asks the directory server over HTTPS to check the address at which the current profile can be
 * reached, and hands the answer to whoever waits on the sync proxy token. The work runs on the
 * activity's own thread: run() makes one attempt and, if that one returns false, a second. Each
 * attempt builds the form from the profile, posts it and passes either the server's XML or a
 * prepared failure text to reply(), which posts it to the dispatcher.
 */
#include "orvane/activity/CheckURLActivity.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/PeerID.h"
#include "orvane/util/Checksum.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/net/IdentityEndpoint.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettingsAccessor.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <istream>

namespace Orvane {
namespace Util {

namespace {

const char* const CHECK_PATH = "/app/domain/checkorvaneurl";
const char* const METHOD_NAME = "Orvane::Util::CheckURLActivity::doActivity";

/// The directory server answers a short XML text.
const std::size_t REPLY_LIMIT = 64 * 1024;

/// The whole body, read in blocks of 8,192 bytes; a body longer than the setting
/// "MaxURLCheckReplyBytes" (REPLY_LIMIT when unset) throws, which fails the attempt.
std::string readBody(std::istream& in, const Poco::Net::HTTPResponse& response)
{
    return readReplyBody(in, response, replyLimit("MaxURLCheckReplyBytes", REPLY_LIMIT));
}

/// The form fields in their order: id, token, https, port.
void fillForm(const ProfileAccess& profile, Poco::Net::HTMLForm& form)
{
    form.add("id", profile.getPeerID().getUser());
    form.add("token", getSHA1Hash(profile.getConfigValue("LOOKUP", "AUTHTOKEN", "")));
    // With an active relay the form names the relay's scheme and its standard port, not the
    // profile's own listener. Without one, a plain HTTP profile on port 8080 sends https=0 and
    // port=8080.
    if (profile.relayActive()) {
        const bool https = profile.relayIsHTTPS();
        form.add("https", https ? "1" : "0");
        form.add("port", https ? "443" : "80");
    } else {
        form.add("https", profile.isHTTPS() ? "1" : "0");
        form.add("port", std::to_string(profile.getHTTPPort()));
    }
}

}  // namespace

CheckURLActivity::CheckURLActivity(const std::string& token)
    : _token(token), _activity(this, &CheckURLActivity::run)
{
}

CheckURLActivity::~CheckURLActivity()
{
    // stop() only sets a flag, which run() does not look at, so join() waits for a request under
    // way to end. The thread uses _token and must be finished before the members go.
    _activity.stop();
    _activity.join();
}

std::string CheckURLActivity::checkURL(const std::string& domain, bool firstAttempt)
{
    return identityServiceURL(domain, firstAttempt, CHECK_PATH);
}

void CheckURLActivity::run()
{
    try {
        // False comes only from a first attempt with a status other than 200; the second attempt
        // always replies.
        if (!doActivity(true)) doActivity(false);
    } catch (const std::exception& e) {
        // Failures of the request are caught inside doActivity; what arrives here was thrown
        // outside its try block, for example while posting the reply.
        Poco::Logger::get("CheckURLActivity")
            .error(std::string("Orvane::Util::CheckURLActivity::run") +
                   " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        Poco::Logger::get("CheckURLActivity")
            .error("Orvane::Util::CheckURLActivity::run Caught UnHandled Unknown Exception ");
    }
}

std::unique_ptr<Poco::Net::HTTPClientSession> CheckURLActivity::openSession(const Poco::URI& uri)
{
    return std::unique_ptr<Poco::Net::HTTPClientSession>(new Poco::Net::HTTPSClientSession(
        uri.getHost(), uri.getPort(), Orvane::SSLSettings()->clientContext()));
}

bool CheckURLActivity::doActivity(bool firstAttempt)
{
    Poco::Logger& log = Poco::Logger::get("CheckURLActivity");
    log.trace("CheckOrvaneURL Activity Starting ");
    // The failure text is set first and replaced only once a whole body has been read, so every
    // other path replies with it.
    std::string replyText = HTTP::getXMLResult("checkid", false, "failed to checkid");
    Poco::Net::HTTPResponse response;
    try {
        std::shared_ptr<const ProfileAccess> profile = ProfileAccess::current();
        Poco::Net::HTMLForm form;
        fillForm(*profile, form);
        const Poco::URI uri(checkURL(profile->getDomain(), firstAttempt));
        std::string target = uri.getPathAndQuery();
        if (target.empty()) target = "/";

        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(uri);
        // The limit of 10 seconds holds for each socket operation, not for the whole exchange.
        session->setTimeout(Poco::Timespan(10, 0));
        if (profile->getHTTPProxyEnabled())
            session->setProxy(profile->getHTTPProxyHost(),
                              static_cast<Poco::UInt16>(profile->getHTTPProxyPort()));

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // This sets the content type and length headers from the form, so it must come before
        // sendRequest() writes the headers.
        form.prepareSubmit(request);
        form.write(session->sendRequest(request));

        // The stream belongs to the session and must be read before the session leaves this block.
        std::istream& body = session->receiveResponse(response);
        if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
            replyText = readBody(body, response);
            log.information("CheckOrvaneURL Response: " + replyText);
        } else {
            log.error("CheckURLActivity: Bad HTTP Get Status");
        }
    } catch (const Poco::Exception& e) {
        log.error(std::string(METHOD_NAME) + "Exception caught : " + e.message());
        // Status 200 here makes the test below skip the second attempt: after an exception the
        // failure text goes out at once.
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    } catch (const Orvane::Exception& e) {
        log.error(std::string(METHOD_NAME) + "Exception caught : " + e.what());
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    } catch (...) {
        log.error(std::string(METHOD_NAME) + "Unknown Exception caught : ");
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    }

    // A 503 on the first attempt returns without a reply, leaving it to the second; a 503 there
    // sends the failure text.
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK && firstAttempt) return false;
    reply(replyText);
    return true;
}

void CheckURLActivity::reply(const std::string& body)
{
    Data::MessagePtr message = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    MessageUtil::addSyncProxy(message, _token);
    message->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // The HTTP status is 200 for failures too, so the caller must read the outcome from the XML.
    MessageUtil::addHTTPResponse(message, 200, "text/xml; charset=utf-8");
    Orvane::Dispatcher()->postMessage(message);
}

}  // namespace Util
}  // namespace Orvane
