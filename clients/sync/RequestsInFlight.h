#pragma once
// RequestsInFlight: the worker's requests under way, which its stop cuts short.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Orvane {
namespace Sync {

/// A session of its own for requests to `baseURL` (HTTP, or HTTPS without verifying the
/// server), with a 10-second time-out.
std::unique_ptr<Poco::Net::HTTPClientSession> openRequestSession(const std::string& baseURL);

/// The requests a worker has under way. cancelAll shuts down the connection of each one at
/// once, and of each sent after it until reopen, so that a step waiting for a server that
/// does not answer (the program's own web server while it stops, say) ends now instead of
/// at the request's time-out. Any thread.
class RequestsInFlight {
public:
    /// A session of its own for one request to `baseURL` (HTTP, or HTTPS without verifying
    /// the server), with a 10-second time-out; in flight from send() to its end.
    class Session {
    public:
        Session(RequestsInFlight& requests, const std::string& baseURL);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        /// Sends the request's head (connecting first); its body goes to the stream returned.
        std::ostream& send(Poco::Net::HTTPRequest& request);
        /// The reply's head into `response`; its body is read from the stream returned.
        std::istream& receive(Poco::Net::HTTPResponse& response);

    private:
        RequestsInFlight& _requests;
        std::unique_ptr<Poco::Net::HTTPClientSession> _session;
        bool _entered = false;
    };

    RequestsInFlight() = default;
    RequestsInFlight(const RequestsInFlight&) = delete;
    RequestsInFlight& operator=(const RequestsInFlight&) = delete;

    /// Cuts every request in flight short, and every one sent until reopen.
    void cancelAll();
    /// Requests sent from now on run to their end.
    void reopen();

private:
    void enter(Poco::Net::HTTPClientSession& session);
    void leave(Poco::Net::HTTPClientSession& session);
    /// Shuts the connection down both ways: the thread waiting on it wakes with an error.
    static void cut(Poco::Net::HTTPClientSession& session);

    std::mutex _mutex;
    std::set<Poco::Net::HTTPClientSession*> _sessions;
    bool _cancelled = false;
};

}  // namespace Sync
}  // namespace Orvane
