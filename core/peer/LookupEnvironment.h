#pragma once
// LookupEnvironment: what the lookup service asks of the rest of the process.

#include "orvane/message/PeerID.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timestamp.h>

#include <string>

namespace Orvane {
namespace Core {

/// The profile's ports and switches, the network manager's cached addresses and blocks, the
/// peer and group managers' answers, the launch settings, the application's shutdown request
/// and the clock. This default asks the platform (Orvane::API, the settings); tests hand the
/// service their own. Called on the lookup thread, and by startup and init.
class LookupEnvironment {
public:
    virtual ~LookupEnvironment();

    /// Now.
    virtual Poco::Timestamp now() const;
    /// The profile's UDP port and web server port, and whether it serves HTTPS.
    virtual int udpPort() const;
    virtual int httpPort() const;
    virtual bool isHTTPS() const;
    /// The owner's relay switch and the relay server's address.
    virtual bool relayEnable() const;
    virtual Poco::Net::SocketAddress relayAddress() const;
    /// The owner's network switch; whether a profile is logged in.
    virtual bool networkEnable() const;
    virtual bool isProfileLoggedIn() const;
    /// The profile's configuration value of that section and key, `defaultValue` when none.
    virtual std::string getConfigValue(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const;
    /// The network manager's cached private IP, its refresh, and the cached public IP.
    virtual std::string getCachedPrivateIP() const;
    virtual void updateCachedPrivateIP();
    virtual void updateCachedPublicIP(const std::string& address);
    /// Whether the owner blocked that IP address, or that peer.
    virtual bool isIPBlocked(const Poco::Net::IPAddress& address) const;
    virtual bool isPeerBlocked(const Data::PeerID& peer) const;
    /// Whether the peer manager counts the peer as online.
    virtual bool getPeerOnline(const Data::PeerID& peer) const;
    /// Whether some group of the logged-in profile has more than one (non-deleted) peer.
    virtual bool hasGroupOfSeveralPeers() const;
    /// The launch setting "EnableAdaptiveHeartBeat" of "localconfig.xml"; false without it.
    virtual bool adaptiveHeartbeatSetting() const;
    /// Asks the whole application to shut down.
    virtual void requestApplicationShutdown();
};

}  // namespace Core
}  // namespace Orvane
