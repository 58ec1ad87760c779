#pragma once
// NetworkEnvironment: what the network service and its encryption thread ask of the rest of
// the process.

#include "orvane/message/PeerID.h"
#include "orvane/net/HostResolver.h"

#include <Poco/Net/Context.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <memory>
#include <set>
#include <string>

namespace Orvane {
namespace Core {

/// The profile facts (own peer id, proxy, speed limit) through Util::ProfileAccess, the
/// managers' answers (blocked peers, the network switch) through Orvane::API, the local
/// command service's start-up time, the TLS context of peer posts and the time-outs of a
/// post's three attempts. The plug-in uses this default; tests hand the service their own.
/// Implementations may be called from several threads at once.
class NetworkEnvironment {
public:
    virtual ~NetworkEnvironment();

    /// True when the owner has blocked that peer.
    virtual bool isPeerBlocked(const Data::PeerID& peer) const;
    /// The peer id texts of the members of the owner's groups (a query of the profile's
    /// database: never on the network thread).
    virtual std::set<std::string> groupPeers() const;
    /// The owner's network switch.
    virtual bool networkEnabled() const;
    /// The owner's speed limit in bytes per second; 0 means none.
    virtual unsigned int networkSpeedLimit() const;
    /// True while a profile is logged in.
    virtual bool isProfileLoggedIn() const;
    /// The logged-in profile's own PeerID (not valid when none is logged in).
    virtual Data::PeerID ownPeerID() const;
    /// When the local command service started: this computer's peer token.
    virtual Poco::Timestamp startupTime() const;
    /// Whether outgoing HTTP goes through a proxy, and which.
    virtual bool proxyEnabled() const;
    virtual std::string proxyHost() const;
    virtual int proxyPort() const;
    /// What a connect message tells of this computer: its address in its own network (the
    /// network manager's cached one), whether its web server serves HTTPS and on which port,
    /// the owner's relay setting and whether the relay tunnel is up now.
    virtual std::string privateAddress() const;
    virtual bool servesHTTPS() const;
    virtual int httpPort() const;
    virtual bool relayEnabled() const;
    virtual bool relayActive() const;
    /// The client context of HTTPS peer posts: peers' certificates are self-signed and they
    /// prove who they are in the handshake, so it verifies nothing.
    virtual Poco::Net::Context::Ptr peerClientContext() const;
    /// The time now, by which the service times its handshakes.
    virtual Poco::Timestamp now() const;
    /// The time-out of attempt 1, 2 or 3 of a peer post: 3, 5 and 10 seconds.
    virtual Poco::Timespan postTimeout(int attempt) const;
    /// The look-up of the host names that peer posts go to: the system's.
    virtual std::shared_ptr<Util::HostResolver> hostResolver() const;
    /// The most bytes of received bodies that may be read or wait for the network thread
    /// (ReceivedRoom, which gives bodies still being read shares of it): the setting
    /// "MaxPeerQueueBytes", 32 MiB when it is missing or not above 0. A post beyond it is
    /// refused (503).
    virtual Poco::UInt64 receivedQueueLimit() const;
};

}  // namespace Core
}  // namespace Orvane
