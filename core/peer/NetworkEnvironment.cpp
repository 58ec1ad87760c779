/*
 * Supplies the network service with facts from the profile access, the managers, the settings and
 * the clock. The object has no state, and each call fetches its source anew, so two related
 * answers, such as login state and own peer id, come from separate calls that nothing here ties
 * together. Only the group peer set, the post time-outs and the queue limit involve more than
 * forwarding.
 */
#include "NetworkEnvironment.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIPeerManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

NetworkEnvironment::~NetworkEnvironment() = default;

bool NetworkEnvironment::isPeerBlocked(const Data::PeerID& peer) const
{
    return API::PeerManager::isPeerBlocked(peer);
}

// Flattens the members into id texts. A peer listed twice, as when it belongs to two groups,
// appears once in the set, and null entries are skipped.
std::set<std::string> NetworkEnvironment::groupPeers() const
{
    std::vector<Data::PeerPtr> members;
    API::PeerManager::peerCollectionGet(members, Poco::UUID::null(), -1, -1);
    std::set<std::string> peers;
    for (const Data::PeerPtr& member : members)
        if (member) peers.insert(member->getPeerID().toString());
    return peers;
}

bool NetworkEnvironment::networkEnabled() const { return API::NetworkManager::networkEnable(); }

unsigned int NetworkEnvironment::networkSpeedLimit() const
{
    return API::NetworkManager::networkSpeedLimit();
}

bool NetworkEnvironment::isProfileLoggedIn() const
{
    return Util::ProfileAccess::current()->isProfileLoggedIn();
}

Data::PeerID NetworkEnvironment::ownPeerID() const
{
    return Util::ProfileAccess::current()->getPeerID();
}

// Peers see this time as the token. HeldLinks refuses a "message" whose token differs from the
// record's, so the value must stay the same while connections last.
Poco::Timestamp NetworkEnvironment::startupTime() const
{
    return Orvane::UserManager()->getStartupTime();
}

bool NetworkEnvironment::proxyEnabled() const
{
    return Util::ProfileAccess::current()->getHTTPProxyEnabled();
}

std::string NetworkEnvironment::proxyHost() const
{
    return Util::ProfileAccess::current()->getHTTPProxyHost();
}

int NetworkEnvironment::proxyPort() const
{
    return Util::ProfileAccess::current()->getHTTPProxyPort();
}

std::string NetworkEnvironment::privateAddress() const
{
    return API::NetworkManager::getCachedPrivateIP();
}

bool NetworkEnvironment::servesHTTPS() const { return Util::ProfileAccess::current()->isHTTPS(); }

int NetworkEnvironment::httpPort() const { return Util::ProfileAccess::current()->getHTTPPort(); }

bool NetworkEnvironment::relayEnabled() const { return API::NetworkManager::relayEnable(); }

bool NetworkEnvironment::relayActive() const { return API::NetworkManager::relayActive(); }

Poco::Net::Context::Ptr NetworkEnvironment::peerClientContext() const
{
    return Orvane::SSLSettings()->unverifiedClientContext();
}

Poco::Timestamp NetworkEnvironment::now() const { return Poco::Timestamp(); }

Poco::Timespan NetworkEnvironment::postTimeout(int attempt) const
{
    static const int kSeconds[] = {3, 5, 10};
    // Attempts count from 1 and the index from 0, so attempt 2 reads entry 1, 5 seconds. Values
    // outside the range are clamped to stay within the table: 0 gives 3 seconds and 7 gives 10.
    // The second argument of Timespan is microseconds.
    return Poco::Timespan(kSeconds[attempt < 1 ? 0 : attempt > 3 ? 2 : attempt - 1], 0);
}

std::shared_ptr<Util::HostResolver> NetworkEnvironment::hostResolver() const
{
    return Util::HostResolver::system();
}

Poco::UInt64 NetworkEnvironment::receivedQueueLimit() const
{
    const int bytes = Orvane::Settings()->getInt("MaxPeerQueueBytes", 0);
    // The sign is tested before the cast, since a negative setting made unsigned would become an
    // enormous limit: -1 gives the default of 33554432 bytes instead.
    return bytes > 0 ? static_cast<Poco::UInt64>(bytes) : 32ull * 1024 * 1024;
}

}  // namespace Core
}  // namespace Orvane
