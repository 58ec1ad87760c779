// The web server's environment for the fuzz targets: fixed answers instead of the process's
// data managers (which the fuzz build does not link). The targets that read it choose the
// answers through FuzzWebEnvironment.
#include "FuzzWebEnvironment.h"

#include <mutex>

namespace Orvane {
namespace Core {

namespace {

// Held by current() and install() around their use of installed(), which takes no lock itself.
std::mutex guard;
std::shared_ptr<const WebEnvironment>& installed()
{
    // Built on the first call and null until something is stored, so it does not depend on the
    // order in which other statics are set up.
    static std::shared_ptr<const WebEnvironment> environment;
    return environment;
}

}  // namespace

WebEnvironment::~WebEnvironment() = default;
// These answers also stand for whatever a derived environment leaves alone: under
// FuzzWebEnvironment, logins, hashes and URL authorisation still fail.
int WebEnvironment::httpAccessLevel() const { return 10; }
bool WebEnvironment::isIPBlocked(const Poco::Net::IPAddress&) const { return false; }
bool WebEnvironment::isProfileLoggedIn() const { return false; }
std::string WebEnvironment::ownerPeerID() const { return std::string(); }
bool WebEnvironment::securityHash(const std::string&, std::string&) const { return false; }
bool WebEnvironment::sessionHash(const std::string&, std::string&) const { return false; }
bool WebEnvironment::isLoginLocked(const std::string&) const { return false; }
void WebEnvironment::countFailedLogin(const std::string&) const {}
bool WebEnvironment::isURLAuthOK(const std::string&, const std::string&, const std::string&) const
{
    return false;
}
int WebEnvironment::httpPort() const { return 8080; }
bool WebEnvironment::isHTTPS() const { return false; }
std::string WebEnvironment::cachedPublicIP() const { return std::string(); }
std::string WebEnvironment::cachedPrivateIP() const { return std::string(); }
bool WebEnvironment::wanLanRedirect() const { return true; }
Poco::Net::Context::Ptr WebEnvironment::serverContext() const { return Poco::Net::Context::Ptr(); }
std::string WebEnvironment::domain() const { return std::string(); }
bool WebEnvironment::relayActive() const { return false; }
bool WebEnvironment::relayIsHTTPS() const { return false; }
bool WebEnvironment::isApplicationService(const std::string&) const { return false; }
// The epoch rather than the clock, so the answer is the same in each run.
Poco::Timestamp WebEnvironment::startupTime() const { return Poco::Timestamp(0); }
bool WebEnvironment::isPluginNameLoaded(const std::string&) const { return false; }

std::shared_ptr<const WebEnvironment> WebEnvironment::current()
{
    std::lock_guard<std::mutex> lock(guard);
    // Makes the default environment on first use, and again after a null install(), so callers
    // never get null.
    if (!installed()) installed() = std::make_shared<WebEnvironment>();
    return installed();
}

void WebEnvironment::install(std::shared_ptr<const WebEnvironment> environment)
{
    std::lock_guard<std::mutex> lock(guard);
    // Callers that already hold the earlier environment keep it alive. If none does, it is
    // destroyed here under the lock, so its destructor must not call current() or install().
    installed() = std::move(environment);
}

}  // namespace Core
}  // namespace Orvane
