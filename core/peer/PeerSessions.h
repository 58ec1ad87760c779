#pragma once
// PeerSessions: the HTTP client sessions the network thread keeps open to peers between posts.

#include "PeerSocket.h"

#include <Poco/Timespan.h>

#include <functional>
#include <map>
#include <string>

namespace Orvane {
namespace Core {

/// One session per peer, kept while the peer's web server keeps its connection open, so that
/// a run of posts (the chunks of a transfer) costs one connection instead of one each. Used
/// by the network thread alone; it has no lock.
class PeerSessions {
public:
    /// Where a session goes: a session is kept only for the same address.
    typedef PeerAddress Address;
    /// Makes a new session to an address, its proxy set.
    typedef std::function<PeerSession(const Address&)> Maker;

    /// How long a kept connection may stay unused before the next post opens a new one:
    /// shorter than the time the web server of this system waits for a kept connection's
    /// next request, so that a post does not meet a connection that server has just closed.
    static const Poco::Timespan kIdle;

    explicit PeerSessions(Maker maker);

    /// The peer's kept session when it goes to `address`, else a new one (made with the
    /// maker, keep-alive asked) that replaces it. `open` tells whether the session already
    /// holds a connection, which the peer may have closed meanwhile.
    PeerSession& session(const std::string& peer, const Address& address, bool& open);
    /// Closes and forgets the peer's session.
    void drop(const std::string& peer);
    /// Closes and forgets every session.
    void clear();
    /// The number of sessions kept.
    std::size_t size() const { return m_sessions.size(); }

private:
    struct Kept {
        Address address;
        PeerSession session;
    };
    Maker m_maker;
    std::map<std::string, Kept> m_sessions;
};

}  // namespace Core
}  // namespace Orvane
