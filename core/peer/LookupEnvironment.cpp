/*
 * Answers the lookup service's questions by passing them to the static managers of the platform.
 * The object has no state of its own and remembers no answer, so each call asks again. Two answers
 * are worked out here: whether some group has several peers, from the group and peer managers
 * together, and the adaptive heartbeat switch, from a settings file.
 */
#include "LookupEnvironment.h"

#include "orvane/message/VariantRow.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APIGroupManager.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIPeerManager.h"
#include "orvane/usermanager/APIProfileManager.h"

#include <vector>

namespace Orvane {
namespace Core {

LookupEnvironment::~LookupEnvironment() = default;

Poco::Timestamp LookupEnvironment::now() const { return Poco::Timestamp(); }

int LookupEnvironment::udpPort() const { return API::ProfileManager::getUDPPort(); }

int LookupEnvironment::httpPort() const { return API::ProfileManager::getHTTPPort(); }

bool LookupEnvironment::isHTTPS() const { return API::ProfileManager::isHTTPS(); }

bool LookupEnvironment::relayEnable() const { return API::NetworkManager::relayEnable(); }

Poco::Net::SocketAddress LookupEnvironment::relayAddress() const
{
    return API::NetworkManager::relayAddress();
}

bool LookupEnvironment::networkEnable() const { return API::NetworkManager::networkEnable(); }

bool LookupEnvironment::isProfileLoggedIn() const
{
    return API::ProfileManager::isProfileLoggedIn();
}

std::string LookupEnvironment::getConfigValue(const std::string& section, const std::string& key,
                                              const std::string& defaultValue) const
{
    return API::ConfigManager::getConfigValue(section, key, defaultValue);
}

// Reads the cached address without refreshing it; a caller that needs a fresh one calls
// updateCachedPrivateIP() first.
std::string LookupEnvironment::getCachedPrivateIP() const
{
    return API::NetworkManager::getCachedPrivateIP();
}

void LookupEnvironment::updateCachedPrivateIP() { API::NetworkManager::updateCachedPrivateIP(); }

void LookupEnvironment::updateCachedPublicIP(const std::string& address)
{
    API::NetworkManager::updateCachedPublicIP(address);
}

// Looks at the address alone. Blocks on peers are kept by another manager, so a caller that must
// honour both kinds also asks isPeerBlocked().
bool LookupEnvironment::isIPBlocked(const Poco::Net::IPAddress& address) const
{
    return API::NetworkManager::isIPBlocked(address);
}

bool LookupEnvironment::isPeerBlocked(const Data::PeerID& peer) const
{
    return API::PeerManager::isPeerBlocked(peer);
}

bool LookupEnvironment::getPeerOnline(const Data::PeerID& peer) const
{
    return API::PeerManager::getPeerOnline(peer);
}

// Stops at the first group with more than one peer: for groups of 1, 3 and 5 peers the third is
// never queried. No groups, or only groups of one, give false.
bool LookupEnvironment::hasGroupOfSeveralPeers() const
{
    std::vector<Data::GroupPtr> groups;
    API::GroupManager::groupCollectionGet(groups);
    for (const Data::GroupPtr& group : groups) {
        // A fresh list for each group keeps the counts apart; two groups of one peer must not add
        // up to two.
        std::vector<Data::PeerPtr> peers;
        API::PeerManager::peerCollectionGet(peers, group->getGroupID(), -1, -1);
        if (peers.size() > 1) return true;
    }
    return false;
}

// The file is read on each call, so an edit shows at the next one. An unreadable file, a missing
// field and a false value all give false.
bool LookupEnvironment::adaptiveHeartbeatSetting() const
{
    Data::VariantRow local;
    if (!local.read("localconfig.xml")) return false;
    const Data::VariantField* field = local.find("EnableAdaptiveHeartBeat");
    return field && field->getBool();
}

void LookupEnvironment::requestApplicationShutdown() { Orvane::RequestApplicationShutdown(true); }

}  // namespace Core
}  // namespace Orvane
