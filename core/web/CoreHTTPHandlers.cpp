#include "CoreHTTPHandlers.h"

#include "CoreHTTPServer.h"
#include "RelayPorts.h"
#include "WebEnvironment.h"

#include "files/ErrorPages.h"
#include "orvane/util/ClientAttemptsTracker.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

namespace Orvane {
namespace Core {

namespace {

std::string cookieName(const char* stem, int port)
{
    return std::string(stem) + std::to_string(port);
}

bool equalInConstantTime(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::string::size_type i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Poco::Net::HTTPCookie loginCookie(const std::string& name, const std::string& value)
{
    Poco::Net::HTTPCookie cookie(name, value);
    cookie.setPath("/");
    cookie.setHttpOnly(true);
    cookie.setSameSite(Poco::Net::HTTPCookie::SAME_SITE_STRICT);
    return cookie;
}

}  // namespace

void CoreHTTPHandlers::get403(Poco::Net::HTTPServerRequest&,
                              Poco::Net::HTTPServerResponse& response)
{
    ErrorPages::send403(response);
}

void CoreHTTPHandlers::get404(Poco::Net::HTTPServerRequest&,
                              Poco::Net::HTTPServerResponse& response, const std::string& message)
{
    ErrorPages::send404(response, message);
}

void CoreHTTPHandlers::get500(Poco::Net::HTTPServerRequest&,
                              Poco::Net::HTTPServerResponse& response)
{
    ErrorPages::send500(response);
}

void sendNotFound(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    CoreHTTPHandlers::get404(request, response, std::string());
}

bool CoreHTTPHandlers::getCookie(const std::string& prefix, const std::string& user,
                                 std::string& seed, std::string& hash)
{
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    if (!env->isProfileLoggedIn()) return false;
    const std::string newSeed = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    std::string newHash;
    if (!env->sessionHash(prefix + CoreHTTPServer::getSecurityToken() + newSeed + user, newHash))
        return false;
    seed = newSeed;
    hash = newHash;
    return true;
}

bool setAuthCookies(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response,
                    const std::string& user, bool clear)
{
    std::string seed, hash;
    if (!clear && !CoreHTTPHandlers::getCookie("127.0.0.1", user, seed, hash)) return false;
    const int port = WebEnvironment::current()->httpPort();
    response.addCookie(loginCookie(cookieName("orvane-login-seed-", port), seed));
    response.addCookie(loginCookie(cookieName("orvane-login-hash-", port), hash));
    response.addCookie(loginCookie(cookieName("orvane-login-user-", port), clear ? "" : user));
    return true;
}

void readRequestCookies(const Poco::Net::HTTPServerRequest& request,
                        Poco::Net::NameValueCollection& cookies)
{
    // The run of headers spelled like the first one found ("Cookie", else
    // "cookie").
    Poco::Net::NameValueCollection::ConstIterator it = request.find("Cookie");
    if (it == request.end()) return;
    const std::string spelling = it->first == "Cookie" ? "Cookie" : "cookie";
    if (it->first != spelling) {
        // The first one is spelled some other way: look for the lower-case run.
        while (it != request.end() && it->first != spelling &&
               Poco::icompare(it->first, "Cookie") == 0)
            ++it;
    }
    while (it != request.end() && it->first == spelling) {
        Poco::Net::MessageHeader::splitParameters(it->second.begin(), it->second.end(), cookies);
        ++it;
    }
}

int checkCookieAuth(const Poco::Net::HTTPServerRequest& request, std::string& user)
{
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    Poco::Net::NameValueCollection cookies;
    readRequestCookies(request, cookies);
    const int port = env->httpPort();
    const std::string seedName = cookieName("orvane-login-seed-", port);
    const std::string hashName = cookieName("orvane-login-hash-", port);
    const std::string userName = cookieName("orvane-login-user-", port);
    if (!cookies.has(seedName) || !cookies.has(hashName) || !cookies.has(userName)) return 0;
    const std::string seed = cookies.get(seedName);
    const std::string hash = cookies.get(hashName);
    const std::string cookieUser = cookies.get(userName);
    if (hash.empty() || cookieUser.empty()) return 0;
    if (!env->isProfileLoggedIn()) return 0;
    std::string expected;
    // The login session is part of the hash: a cookie of an ended session proves nothing.
    if (!env->sessionHash("127.0.0.1" + CoreHTTPServer::getSecurityToken() + seed + cookieUser,
                          expected) ||
        expected.empty())
        return 0;
    if (!equalInConstantTime(hash, expected)) return 0;
    if (cookieUser == env->ownerPeerID()) return 100;
    user = cookieUser;
    return 30;
}

int checkURLAuth(const Poco::Net::HTTPServerRequest& request, std::string& user)
{
    std::string tu, ts, th;
    try {
        const Poco::URI uri(request.getURI());
        Poco::Net::HTTPRequest form("GET", "/form?" + uri.getRawQuery());
        Poco::Net::HTMLForm fields(form);
        tu = fields.get("tu");
        ts = fields.get("ts");
        th = fields.get("th");
    } catch (const Poco::Exception&) {
        return 0;
    }
    if (tu.empty() || ts.empty() || th.empty()) return 0;
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    if (!env->isURLAuthOK(tu, ts, th)) return 0;
    if (tu == env->ownerPeerID()) return 100;
    user = tu;
    return 30;
}

bool isRelayedRequest(const Poco::Net::HTTPServerRequest& request)
{
    const std::string value = request.get("orvane-relay", "");
    if (value == "1,0" || value == "1,1") return true;
    const Poco::Net::SocketAddress& peer = request.clientAddress();
    return peer.host().toString() == "127.0.0.1" && RelayPorts::contains(peer.port());
}

std::string attemptsClientKey(const Poco::Net::HTTPServerRequest& request)
{
    const std::string peer = request.clientAddress().host().toString();
    return Util::attemptsClientKey(peer, peer == "127.0.0.1" && isRelayedRequest(request));
}

void setRequestAuthKey(Data::MessagePtr& message, const Poco::Net::HTTPServerRequest& request,
                       bool allowURLAuth)
{
    std::string user;
    int role = checkCookieAuth(request, user);
    if (role == 0 && allowURLAuth) role = checkURLAuth(request, user);
    const std::string context =
        role == 30 && user != WebEnvironment::current()->ownerPeerID() ? user : std::string();
    int location = 0;
    if (request.clientAddress().host().toString() == "127.0.0.1")
        location = isRelayedRequest(request) ? 50 : 100;
    message->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                      static_cast<Data::AuthKey::AuthRole>(role),
                                      static_cast<Data::AuthKey::AuthLocation>(location), context));
}

}  // namespace Core
}  // namespace Orvane
