/*
 * Talks to the store's web API over HTTPS and keeps the resulting login in the profile
 * configuration. Both API calls go through request(), which builds the query, applies the SSL
 * context and the proxy, and hands back status and body; the callers turn a bad status or an
 * exception into a logged false. Setting credentials clears the stored ones, verifies the new ones
 * and stores the user name with the pass taken from the reply. Without a registered ManagerOwner,
 * reading a credential gives an empty text and storing one does nothing.
 */
#include "orvane/runner/OrvaneStoreHelper.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/util/UUIDUtil.h"
#include "runner/StoreReply.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <sstream>
#include <utility>
#include <vector>

namespace Orvane {
namespace Plugin {

namespace {

const char* const CHECK_PATH = "/api/test/checkcredentials.php";
const char* const APPS_PATH = "/api/test/getapps.php";
const char* const RESERVED = "#:?/\\$@!^&*()-;'><=+";
const char* const SECTION = "PROFILE";
const char* const USER_NAME = "ORVANESTOREUSERNAME";
const char* const PASS = "ORVANESTOREPASSWORD";
const long TIMEOUT_SECONDS = 10;
/// The largest store reply taken unless the setting "MaxStoreReplyBytes" says otherwise.
const std::size_t DEFAULT_REPLY_LIMIT = 1024 * 1024;

Poco::Logger& storeLogger() { return Poco::Logger::get("OrvaneStoreHelper"); }

typedef std::vector<std::pair<std::string, std::string>> Fields;

/// GETs the store's `path` with the fields as query; the status and body out. Logs the head
/// of the body (without pass values) with `prefix` on the root logger. Network errors, and a
/// body longer than the setting "MaxStoreReplyBytes" (1 MiB by default), throw.
void request(const char* path, const Fields& fields, const std::string& prefix, int& status,
             std::string& body)
{
    // The API paths begin with a slash, so trailing slashes of the base are dropped: a base ending
    // in "store//" gives "store/api/test/getapps.php".
    std::string base = storeURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    const Poco::URI uri(base + path);

    Poco::Net::HTMLForm form;
    for (const auto& field : fields) {
        // Values go out encoded twice, because form.write percent-encodes again: "a&b" becomes
        // "a%26b" here and "a%2526b" in the query.
        std::string encoded;
        Poco::URI::encode(field.second, RESERVED, encoded);
        form.add(field.first, encoded);
    }
    std::ostringstream query;
    form.write(query);

    Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(),
                                          Orvane::SSLSettings()->clientContext());
    // The limit holds for each wait on the socket, not for the whole exchange.
    session.setTimeout(Poco::Timespan(TIMEOUT_SECONDS, 0));
    const auto profile = Util::ProfileAccess::current();
    if (profile->getHTTPProxyEnabled())
        session.setProxy(profile->getHTTPProxyHost(),
                         static_cast<Poco::UInt16>(profile->getHTTPProxyPort()));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, uri.getPath() + "?" + query.str(),
                               Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(get);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    // The body is read and its head logged before the callers test the status, so the text of an
    // error reply reaches the log too.
    body = Util::readReplyBody(in, response,
                               Util::replyLimit("MaxStoreReplyBytes", DEFAULT_REPLY_LIMIT));
    status = response.getStatus();
    Poco::Logger::root().information(prefix + Util::replyHead(StoreReply::withoutPass(body)));
}

Data::ConfigManager* config()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner ? owner->getConfigManager() : nullptr;
}

std::string stored(const char* name)
{
    // A missing owner gives the same answer as an unset value, so callers need just one test, for
    // empty.
    Data::ConfigManager* values = config();
    return values ? values->getConfigValue(SECTION, name, "") : std::string();
}

void store(const char* name, const std::string& value)
{
    if (Data::ConfigManager* values = config()) values->setConfigValue(SECTION, name, value);
}

}  // namespace

// False stands for a rejected login, a bad status and a network failure alike; the result does not
// tell them apart. On success `pass` holds what the store's reply supplied, which is what gets
// stored later instead of the password.
bool OrvaneStoreHelper::doVerify(const std::string& userName, const std::string& password,
                                 std::string& pass)
{
    try {
        int status = 0;
        std::string body;
        request(CHECK_PATH,
                {{"username", userName},
                 {"password", password},
                 {"seed", Util::generateUUID().toString()}},
                "--- Orvane Store API Credentials Verify Response: ", status, body);
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            storeLogger().error("Orvane Store API Credentials Verify failed with Bad HTTP Status");
            return false;
        }
        return StoreReply::accepted(body, pass);
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Exception when Verifying ID: " + e.displayText());
    } catch (...) {
        storeLogger().error("Unknown Exception when Verifying ID");
    }
    return false;
}

// `reply` is assigned only on success; after a false it still holds what the caller put there.
bool OrvaneStoreHelper::getAppsList(const std::string& userName, std::string& reply)
{
    try {
        int status = 0;
        std::string body;
        request(APPS_PATH, {{"username", userName}},
                "--- Orvane Store APP LIST Verify Response: ", status, body);
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            storeLogger().error("Orvane Store GET APP LIST failed with Bad HTTP Status");
            return false;
        }
        // An empty body counts as a failure even with status 200, so a true result comes with some
        // text.
        if (body.empty()) return false;
        reply = body;
        return true;
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Exception when getting Store App List: " + e.displayText());
    } catch (...) {
        storeLogger().error("Unknown Exception when getting Store App List");
    }
    return false;
}

bool OrvaneStoreHelper::setOrvaneStoreCredentials(const std::string& userName,
                                                  const std::string& password)
{
    // Clearing comes first, so a failed verification also removes the login that was stored before
    // it.
    clearOrvaneStoreCredentials();
    std::string pass;
    const bool accepted = doVerify(userName, password, pass);
    if (accepted) {
        store(USER_NAME, userName);
        store(PASS, pass);
    }
    return accepted;
}

void OrvaneStoreHelper::clearOrvaneStoreCredentials()
{
    store(USER_NAME, "");
    store(PASS, "");
}

// `userName` is filled in even when the result is false, for example when a name is stored without
// a pass.
bool OrvaneStoreHelper::isOrvaneStoreCredentialsSet(std::string& userName)
{
    userName = stored(USER_NAME);
    return !userName.empty() && !stored(PASS).empty();
}

bool OrvaneStoreHelper::getOrvaneStoreCredentials(std::string& userName, std::string& pass)
{
    userName = stored(USER_NAME);
    pass = stored(PASS);
    return !userName.empty() && !pass.empty();
}

}  // namespace Plugin
}  // namespace Orvane
