/*
 * Opens HTTP or HTTPS sessions and keeps a set of pointers to those that have sent a request, so
 * that another thread can break off their network waits. A session joins the set after its first
 * successful send and leaves it in its destructor. One mutex guards both the set and the cancel
 * flag, so a session is either found by cancelAll or sees the flag as it enters.
 */
#include "RequestsInFlight.h"

#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <sys/socket.h>

namespace Orvane {
namespace Sync {

std::unique_ptr<Poco::Net::HTTPClientSession> openRequestSession(const std::string& baseURL)
{
    const Poco::URI uri(baseURL);
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (uri.getScheme() == "https") {
        session.reset(new Poco::Net::HTTPSClientSession(
            uri.getHost(), uri.getPort(), Orvane::SSLSettings()->unverifiedClientContext()));
    } else {
        session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
    }
    session->setTimeout(Poco::Timespan(10, 0));
    return session;
}

RequestsInFlight::Session::Session(RequestsInFlight& requests, const std::string& baseURL)
    : _requests(requests), _session(openRequestSession(baseURL))
{
}

RequestsInFlight::Session::~Session()
{
    // If the first send threw, the session was not entered and there is nothing to remove. This
    // body runs before _session is destroyed, so the set holds no pointer to a freed session.
    if (_entered) _requests.leave(*_session);
}

std::ostream& RequestsInFlight::Session::send(Poco::Net::HTTPRequest& request)
{
    std::ostream& out = _session->sendRequest(request);
    // Entered once connected: a stop that came before is seen here.
    if (!_entered) {
        _requests.enter(*_session);
        _entered = true;
    }
    return out;
}

std::istream& RequestsInFlight::Session::receive(Poco::Net::HTTPResponse& response)
{
    return _session->receiveResponse(response);
}

void RequestsInFlight::cancelAll()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _cancelled = true;
    // The lock is held through the loop, so no session can leave and be destroyed while its socket
    // is being cut.
    for (Poco::Net::HTTPClientSession* session : _sessions) cut(*session);
}

void RequestsInFlight::reopen()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _cancelled = false;
}

void RequestsInFlight::enter(Poco::Net::HTTPClientSession& session)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _sessions.insert(&session);
    if (_cancelled) cut(session);
}

void RequestsInFlight::leave(Poco::Net::HTTPClientSession& session)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _sessions.erase(&session);
}

void RequestsInFlight::cut(Poco::Net::HTTPClientSession& session)
{
    // The descriptor is shut down, not closed: the owner's thread may be reading it, and it
    // closes the socket itself after leaving (under the same lock).
    const poco_socket_t socket = session.socket().impl()->sockfd();
    if (socket != POCO_INVALID_SOCKET) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace Sync
}  // namespace Orvane
