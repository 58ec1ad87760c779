/*
 * Works out who sent a request and answers with the shared error pages. Login cookies carry a
 * seed, a hash and a user name: getCookie makes the first two, setAuthCookies sends all three, and
 * checkCookieAuth computes the hash again from the returned seed and user and compares.
 * checkURLAuth does the like for credentials in a link. setRequestAuthKey joins the proven role
 * with the place the connection comes from and puts both on the message, so that later handlers
 * need not look at the request for them.
 */
#include "CoreHTTPHandlers.h"

#include "CoreHTTPServer.h"
#include "LoginCredentials.h"
#include "RelayPorts.h"
#include "WebEnvironment.h"

#include "files/ErrorPages.h"
#include "orvane/util/ClientAttemptsTracker.h"

#include <Poco/Net/HTTPCookie.h>
#include <Poco/UUIDGenerator.h>

namespace Orvane {
namespace Core {

namespace {

// Browsers do not separate cookies by port, so the port goes into the name: a stem with port 10001
// ends in "10001", and two servers on one host keep separate logins.
std::string cookieName(const char* stem, int port)
{
    return std::string(stem) + std::to_string(port);
}

bool equalInConstantTime(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered by OR and the loop never leaves early, so the time taken does not
    // tell where the first mismatch is. For "ab" and "ac" the last step gives 0x62 ^ 0x63 = 1, and
    // diff stays nonzero.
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
    // The order prefix, token, seed, user must stay the same as in checkCookieAuth, or no cookie
    // made here is accepted there. The outputs are written only after this succeeds, so a false
    // return leaves them as they were.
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
    // When clearing, getCookie is not called, so a logout works without a logged-in profile and
    // sends empty values. The prefix is a constant shared with checkCookieAuth, not the client's
    // address.
    if (!clear && !CoreHTTPHandlers::getCookie("127.0.0.1", user, seed, hash)) return false;
    const int port = WebEnvironment::current()->httpPort();
    response.addCookie(loginCookie(cookieName(kLoginSeedCookie, port), seed));
    response.addCookie(loginCookie(cookieName(kLoginHashCookie, port), hash));
    response.addCookie(loginCookie(cookieName(kLoginUserCookie, port), clear ? "" : user));
    return true;
}

int checkCookieAuth(const Poco::Net::HTTPServerRequest& request, std::string& user,
                    std::string* seed)
{
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    LoginCookies cookies;
    if (!readLoginCookies(request, env->httpPort(), cookies)) return 0;
    if (!env->isProfileLoggedIn()) return 0;
    std::string expected;
    // The login session is part of the hash: a cookie of an ended session proves nothing.
    if (!env->sessionHash("127.0.0.1" + CoreHTTPServer::getSecurityToken() + cookies.seed +
                              cookies.user,
                          expected) ||
        expected.empty())
        return 0;
    // An empty expected hash has been turned away above; otherwise an empty hash cookie would
    // equal it.
    if (!equalInConstantTime(cookies.hash, expected)) return 0;
    if (seed) *seed = cookies.seed;
    // The owner returns 100 with `user` untouched; only a guest's name is written.
    if (cookies.user == env->ownerPeerID()) return 100;
    user = cookies.user;
    return 30;
}

int checkURLAuth(const Poco::Net::HTTPServerRequest& request, std::string& user)
{
    LinkCredentials link;
    if (!readLinkCredentials(request.getURI(), link)) return 0;
    std::shared_ptr<const WebEnvironment> env = WebEnvironment::current();
    if (!env->isURLAuthOK(link.user, link.seed, link.hash)) return 0;
    if (link.user == env->ownerPeerID()) return 100;
    user = link.user;
    return 30;
}

bool isRelayedRequest(const Poco::Net::HTTPServerRequest& request)
{
    const auto relay = request.find("orvane-relay");
    if (relay != request.end() && (relay->second == "1,0" || relay->second == "1,1")) return true;
    const Poco::Net::SocketAddress& peer = request.clientAddress();
    // A loopback peer also counts as relayed by its source port alone. The port is looked up only
    // for local peers, because a remote client may happen to use the same number.
    return isLocalHostAddress(peer.host()) && RelayPorts::contains(peer.port());
}

std::string attemptsClientKey(const Poco::Net::HTTPServerRequest& request)
{
    const std::string peer = request.clientAddress().host().toString();
    return Util::attemptsClientKey(peer, peer == "127.0.0.1" && isRelayedRequest(request));
}

int setRequestAuthKey(Data::MessagePtr& message, const Poco::Net::HTTPServerRequest& request,
                      bool allowURLAuth, std::string* loginSeed)
{
    std::string user;
    const int cookieRole = checkCookieAuth(request, user, loginSeed);
    int role = cookieRole;
    // The link is tried only when the cookies prove nothing, so a guest cookie gives 30 even
    // beside an owner's link.
    if (role == 0 && allowURLAuth) role = checkURLAuth(request, user);
    const std::string context =
        role == 30 && user != WebEnvironment::current()->ownerPeerID() ? user : std::string();
    Data::AuthKey::AuthLocation location = Data::AuthKey::AUTH_LOCATION_REMOTE;
    // The relay test matters only for a local peer: a remote one that sends the relay header stays
    // REMOTE.
    if (isLocalHostAddress(request.clientAddress().host()))
        location = isRelayedRequest(request) ? Data::AuthKey::AUTH_LOCATION_RELAYED
                                             : Data::AuthKey::AUTH_LOCATION_LOCAL;
    message->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                      static_cast<Data::AuthKey::AuthRole>(role), location,
                                      context));
    return cookieRole;
}

}  // namespace Core
}  // namespace Orvane
