#pragma once
// A logged-in profile whose network answers a test chooses.

#include "orvane/context/ProfileAccess.h"

#include <memory>
#include <string>

namespace Orvane {
namespace Test {

/// The profile answers of the host utilities, set field by field.
class NetworkProfile : public Util::ProfileAccess {
public:
    Data::PeerID peer;
    bool https = false;
    int port = 10001;
    bool relay = false;
    bool relayHttps = false;
    std::string cachedIP;
    std::string proxyHost;
    int proxyPort = 80;

    bool isProfileLoggedIn() const override { return true; }
    Data::PeerID getPeerID() const override { return peer; }
    bool isHTTPS() const override { return https; }
    int getHTTPPort() const override { return port; }
    bool relayActive() const override { return relay; }
    bool relayIsHTTPS() const override { return relayHttps; }
    std::string getCachedPrivateIP() const override { return cachedIP; }
    bool getHTTPProxyEnabled() const override { return !proxyHost.empty(); }
    std::string getHTTPProxyHost() const override { return proxyHost; }
    int getHTTPProxyPort() const override { return proxyPort; }
};

/// Installs a NetworkProfile for the life of the object.
class InstalledNetworkProfile {
public:
    InstalledNetworkProfile() : profile(std::make_shared<NetworkProfile>())
    {
        Util::ProfileAccess::install(profile);
    }
    ~InstalledNetworkProfile() { Util::ProfileAccess::install(nullptr); }
    InstalledNetworkProfile(const InstalledNetworkProfile&) = delete;
    InstalledNetworkProfile& operator=(const InstalledNetworkProfile&) = delete;

    std::shared_ptr<NetworkProfile> profile;
};

}  // namespace Test
}  // namespace Orvane
