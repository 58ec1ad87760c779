#pragma once
// VerifiedPeers: the peers this computer holds a verified connection with, for every thread.

#include <Poco/Net/IPAddress.h>

#include <map>
#include <mutex>
#include <string>

namespace Orvane {
namespace Core {

/// The peers this computer holds a connection verified both ways with, as the network thread
/// last set them: the token (the peer's start-up time) each connection was made with, the
/// address the peer's posts come from and whether they come through the relay tunnel, both as
/// the post that proved the peer showed them. The web server's threads ask it
/// (P2PReceiver::verified) without touching the connection table. Any thread.
class VerifiedPeers {
public:
    struct Connection {
        std::string token;
        std::string address;
        bool relayed = false;
    };

    /// Whether a post with `token`, sent from `address` (`relayed`: through the relay tunnel),
    /// may be one of `connection`'s peer: the token is the connection's and, unless that
    /// peer's posts come through the relay (from the tunnel, whose address says nothing), the
    /// post came straight from the connection's own address. Cheap checks on what the post
    /// claims, not a proof.
    static bool fits(const Connection& connection, const std::string& token,
                     const Poco::Net::IPAddress& address, bool relayed);

    /// The peer holds this verified connection now.
    void set(const std::string& peer, const Connection& connection);
    /// The peer holds none any more.
    void remove(const std::string& peer);
    void clear();
    /// fits() for the connection the peer holds; false when it holds none.
    bool matches(const std::string& peer, const std::string& token,
                 const Poco::Net::IPAddress& address, bool relayed) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Connection> m_peers;
};

}  // namespace Core
}  // namespace Orvane
