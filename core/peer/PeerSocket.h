#pragma once
// PeerSocket: the sockets of peer posts, whose every wait ends at the attempt's deadline or as
// soon as the post is stopped.

#include <Poco/Clock.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>
#include <Poco/Types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace Orvane {
namespace Util {
class HostLookup;
}
namespace Core {

/// When the attempt of a peer post that uses a session must have ended, and the flag that ends
/// it sooner: connecting (a proxy's tunnel and the TLS handshake included), sending and reading
/// the whole answer share it, so that a peer that sends or takes one byte now and then holds
/// the attempt no longer than its deadline. Used by the one thread that posts on the session.
class PostDeadline {
public:
    /// The longest that one wait lasts before the deadline and the stop are looked at again.
    static const Poco::Timespan kSlice;

    /// The attempt has `within` from now; a set `stop` (may be null) ends it at once.
    void arm(const Poco::Timespan& within, const std::atomic<bool>* stop);
    /// What is left of the attempt, at most kSlice; throws Poco::TimeoutException once the
    /// deadline has passed or the stop is set (and before the first arm).
    Poco::Timespan nextWait() const;
    /// Whether the deadline has passed or the stop is set.
    bool over() const;
    /// What is left of the attempt (none once over()), and the stop it was armed with.
    std::chrono::milliseconds left() const;
    const std::atomic<bool>* stop() const { return m_stop; }

private:
    bool m_armed = false;
    Poco::Clock m_end;
    const std::atomic<bool>* m_stop = nullptr;
};
typedef std::shared_ptr<PostDeadline> PostDeadlinePtr;

/// Where a peer session goes.
struct PeerAddress {
    std::string host;
    Poco::UInt16 port = 0;
    bool ssl = false;
    std::string proxyHost;  ///< empty: no proxy
    Poco::UInt16 proxyPort = 0;
    bool operator==(const PeerAddress& other) const;
};

/// One HTTP client session to a peer and the deadline that all its socket waits keep.
struct PeerSession {
    std::unique_ptr<Poco::Net::HTTPClientSession> http;
    PostDeadlinePtr deadline;
};

/// A session to `address` (HTTPS with `context`; through the proxy when the address names one:
/// plain posts in the proxy's absolute form, HTTPS through a tunnel the proxy opens with
/// CONNECT) that opens its connection only when a request is sent, and whose waits end at its
/// deadline, the look-up of a host name included: before each connection, the host it connects
/// to (the peer's, or the proxy's, which looks the peer's up itself) is looked up by `names`
/// within what is left of the attempt, and the connection is made to the address found, while
/// the request's Host, the TLS server name and the tunnel's target name the host as the
/// address gives it. A name without an address found in time fails the attempt as a refused
/// connection does; a numeric host is connected to as it is, at no cost.
PeerSession makePeerSession(const PeerAddress& address, Poco::Net::Context::Ptr context,
                            std::shared_ptr<Util::HostLookup> names);

}  // namespace Core
}  // namespace Orvane
