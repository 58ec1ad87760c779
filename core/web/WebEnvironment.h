#pragma once
// WebEnvironment: what the web server asks of the rest of the process.
#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Timestamp.h>
#include <memory>
#include <string>

namespace Orvane {
namespace Core {

/// The answers the web server reads for every request: access level, blocked
/// addresses, the logged-in profile's identity and hashes, the port, the HTTPS
/// switch and the cached addresses. The default reads the process's data
/// managers; tests install their own.
class WebEnvironment {
public:
    virtual ~WebEnvironment();
    /// The web access level: 0 none, 1 local only, 10 all.
    virtual int httpAccessLevel() const;
    /// True when the IP list refuses the address (never a loopback address).
    virtual bool isIPBlocked(const Poco::Net::IPAddress& address) const;
    /// True while a profile is logged in.
    virtual bool isProfileLoggedIn() const;
    /// The owner's peer id as text; empty when no profile is logged in.
    virtual std::string ownerPeerID() const;
    /// The profile's check value of `input`; false when it cannot be made.
    virtual bool securityHash(const std::string& input, std::string& output) const;
    /// The login session's check value of `input`: like securityHash, and made anew by each
    /// login, so that a value of an ended session never matches again; false when it cannot
    /// be made.
    virtual bool sessionHash(const std::string& input, std::string& output) const;
    /// True while the client (`Util::attemptsClientKey`) is locked out of password checks.
    virtual bool isLoginLocked(const std::string& client) const;
    /// Counts a refused password check of the client towards its lock-out.
    virtual void countFailedLogin(const std::string& client) const;
    /// True when the URL authentication fields are valid.
    virtual bool isURLAuthOK(const std::string& user, const std::string& token,
                             const std::string& hash) const;
    /// The web server's port.
    virtual int httpPort() const;
    /// True when the web server serves HTTPS.
    virtual bool isHTTPS() const;
    /// The installation's cached public address ("" when none).
    virtual std::string cachedPublicIP() const;
    /// The installation's cached private address ("" or "127.0.0.1" when none).
    virtual std::string cachedPrivateIP() const;
    /// The setting "WAN_LAN_Redirect" (true when it cannot be read).
    virtual bool wanLanRedirect() const;
    /// The server TLS context for HTTPS; null when it is not set up.
    virtual Poco::Net::Context::Ptr serverContext() const;
    /// The profile's configured domain, possibly with ":port" ("" when none).
    virtual std::string domain() const;
    /// True while the relay tunnel is active.
    virtual bool relayActive() const;
    /// True when the relay connection is HTTPS.
    virtual bool relayIsHTTPS() const;
    /// True when `service` is a service of a loaded application plug-in.
    virtual bool isApplicationService(const std::string& service) const;
    /// When the local command service started.
    virtual Poco::Timestamp startupTime() const;
    /// True when a plug-in of exactly that name is loaded.
    virtual bool isPluginNameLoaded(const std::string& name) const;

    /// The installed environment; never null (the default when none is
    /// installed).
    static std::shared_ptr<const WebEnvironment> current();
    /// Installs an environment for every thread; null restores the default.
    static void install(std::shared_ptr<const WebEnvironment> environment);
};

}  // namespace Core
}  // namespace Orvane
