/*
 * Announces this installation to a registration service with one HTTP form post and tells whether
 * the service accepted it. The form carries the device id, an address, the HTTP port and mode, and
 * an optional tag. The URL's scheme decides between a TLS and a plain session; the reply is read
 * up to a size limit and parsed as an XML result. A bad status, an unusable reply or an exception
 * along the way ends as false, so callers need no handler of their own.
 */
#include "orvane/net/Registration.h"

#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/replies/HTTP.h"
#include "orvane/context/HostUtil.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/util/SecureRandom.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <memory>

namespace Orvane {
namespace Util {

const char* const DEFAULT_REGISTRATION_URL = "https://registration.invalid/api/ip/init.php";

namespace {

/// The service answers a result envelope of a few hundred bytes.
const std::size_t DEFAULT_REPLY_LIMIT = 64 * 1024;

/// The hardware address, else the id kept in the INI store (made once when missing).
std::string deviceId()
{
    std::string id = getMacID();
    if (!id.empty()) return id;
    const auto& ini = Orvane::Settings()->getIniConfigManager();
    id = ini->getConfigValue("Settings", "GENPLUGID", "");
    if (id.empty()) {
        // Stored at once so that later runs find the same id; otherwise each run without a
        // hardware address would register under a new one.
        id = secureRandomUUID().toString();
        ini->setConfigValue("Settings", "GENPLUGID", id);
    }
    return id;
}

// The argument goes before the setting, and the setting before the built-in URL. A setting that is
// present but empty counts as not configured.
std::string endpoint(const std::string& url)
{
    if (!url.empty()) return url;
    try {
        std::string configured = Orvane::Settings()->getSetting("RegistrationURL").getString();
        if (!configured.empty()) return configured;
    } catch (const Orvane::Exception&) {
        // Not configured: the built-in endpoint.
    }
    return DEFAULT_REGISTRATION_URL;
}

std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri)
{
    // The TLS session gets the verifying client context, so the server's certificate is checked.
    // Any scheme other than https gets a plain session.
    if (uri.getScheme() == "https")
        return std::unique_ptr<Poco::Net::HTTPClientSession>(new Poco::Net::HTTPSClientSession(
            uri.getHost(), uri.getPort(), Orvane::SSLSettings()->clientContext()));
    return std::unique_ptr<Poco::Net::HTTPClientSession>(
        new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
}

}  // namespace

// Makes a single attempt; repeating it is up to the caller. An empty `url` selects the configured
// endpoint, and an empty `tag` leaves that field out of the form.
bool registerOrvane(bool usePrivateIP, const std::string& tag, const std::string& url)
{
    Poco::Logger& log = Poco::Logger::get("root");
    try {
        const std::string id = deviceId();
        log.trace("Registering Orvane " + id);
        std::shared_ptr<const ProfileAccess> profile = ProfileAccess::current();
        const std::string privateIP = usePrivateIP ? profile->getCachedPrivateIP() : "127.0.0.1";

        Poco::Net::HTMLForm form;
        form.add("plugid", id);
        form.add("plugprivateip", privateIP);
        form.add("httpport", std::to_string(Orvane::Settings()->getSetting("HttpPort").getInt()));
        form.add("httpmode", profile->isHTTPS() ? "1" : "0");
        if (!tag.empty()) form.add("tag", tag);

        const Poco::URI uri(endpoint(url));
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(uri);
        // Ten seconds and no microseconds. This bounds each wait on the socket, not the whole
        // exchange, and is set before sendRequest because that call connects.
        session->setTimeout(Poco::Timespan(10, 0));
        if (profile->getHTTPProxyEnabled())
            session->setProxy(profile->getHTTPProxyHost(),
                              static_cast<Poco::UInt16>(profile->getHTTPProxyPort()));

        std::string path = uri.getPathAndQuery();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path.empty() ? "/" : path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // Sets the content headers from the fields, so it comes after the last add and before
        // sendRequest sends the headers.
        form.prepareSubmit(request);
        form.write(session->sendRequest(request));

        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            log.error("Hollestra Register failed with Bad HTTP Status");
            return false;
        }
        // A reply over the limit throws, which the handler below logs and turns into false.
        const std::string reply = readReplyBody(
            body, response, replyLimit("MaxRegistrationReplyBytes", DEFAULT_REPLY_LIMIT));
        log.trace("--- Hollestra Server Response: " + reply);
        std::string type, message;
        bool success = false;
        if (!HTTP::parseXMLResult(reply, type, success, message)) return false;
        if (success) {
            log.trace("--- Hollestra Registered OK: " + message);
            return true;
        }
        log.error("--- Hollestra Registered Failed: " + message);
    } catch (const Poco::Exception& e) {
        log.error("Exception when registering ID: " + e.message());
    } catch (...) {
        log.error("Unknown Exception when registering ID");
    }
    return false;
}

}  // namespace Util
}  // namespace Orvane
