#pragma once
// ProfileAccess: what the lower areas ask of the logged-in profile.

#include "orvane/message/PeerID.h"

#include <memory>
#include <string>
#include <vector>

namespace Orvane {

namespace Util {

/// The logged-in profile as the utilities, factories, system services and activities see it
/// (own PeerID, shared roots, path filters, sync folder, web-server and network answers,
/// configuration values and database). The profile subsystem installs its own
/// implementation at start-up; the base class answers as when no profile is logged in, and
/// tests install one with the answers they need.
class ProfileAccess {
public:
    virtual ~ProfileAccess();

    /// True while a profile is logged in. Base: false.
    virtual bool isProfileLoggedIn() const;
    /// A copy of the logged-in profile's own PeerID; not valid when none is logged in.
    virtual Data::PeerID getPeerID() const;
    /// True when browsing is restricted to the shared root paths. Base: false.
    virtual bool enableRoots() const;
    /// The root entries' paths in their stored order: filter 0 all, 1 those whose first flag
    /// is clear, 2 those whose second flag is clear. A path is a native folder or "USBDRIVES".
    virtual std::vector<std::string> getRootPathList(int filter) const;
    /// The profile's path filters as one regular expression ("" when none).
    virtual std::string pathFilterRegex() const;
    /// The profile's sync folder as a native path ("" when none).
    virtual std::string getOrvaneSyncDir() const;
    /// True when desktop notifications are to be shown. Base: false when the settings' INI
    /// store is missing or not open, else true exactly when the INI value "SHOW_NOTIFICATIONS" of
    /// section "ORVANE" (default "1") is "1".
    virtual bool showNotifications() const;

    /// True when the web server serves HTTPS. Base: false.
    virtual bool isHTTPS() const;
    /// The web server's port. Base: the setting "HttpPort", 10001 when it is not known.
    virtual int getHTTPPort() const;
    /// True when outgoing HTTP goes through a proxy. Base: false.
    virtual bool getHTTPProxyEnabled() const;
    /// The proxy's host ("" when none).
    virtual std::string getHTTPProxyHost() const;
    /// The proxy's port. Base: 80.
    virtual int getHTTPProxyPort() const;
    /// True while the relay tunnel is active. Base: false.
    virtual bool relayActive() const;
    /// True when the relay connection is HTTPS. Base: false.
    virtual bool relayIsHTTPS() const;
    /// The private address last found for this computer ("" when none).
    virtual std::string getCachedPrivateIP() const;
    /// The profile's directory-server domain, possibly with ":port" ("" when none).
    virtual std::string getDomain() const;
    /// The profile's configuration value of that section and name, `defaultValue` when it
    /// has none. Base: `defaultValue`.
    virtual std::string getConfigValue(const std::string& section, const std::string& name,
                                       const std::string& defaultValue) const;
    /// The owner's network speed limit in bytes per second (the profile value
    /// "NetworkSpeedLimit" of section "NETWORK"); 0 means no limit. Base: 0.
    virtual int networkSpeedLimit() const;

    /// The installed implementation; never null (the base class when none is installed).
    static std::shared_ptr<const ProfileAccess> current();
    /// Installs an implementation for every thread; null restores the base class.
    static void install(std::shared_ptr<const ProfileAccess> access);
};

}  // namespace Util
}  // namespace Orvane
