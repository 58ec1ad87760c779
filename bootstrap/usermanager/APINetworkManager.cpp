/*
 * Forwards network settings, relay state, address rules and cached addresses to the network
 * manager, fetched through the user manager on each call. Many names are pairs of overloads: with
 * an argument they set, without one they read. Values are neither stored nor checked here, so what
 * a getter returns is the manager's answer at that moment. Calls are not grouped or locked at this
 * level.
 */
#include "orvane/usermanager/APINetworkManager.h"

#include "orvane/profile/NetworkManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace NetworkManager {

bool isOnline() { return UserManager()->getNetworkManager()->isOnline(); }

void networkEnable(bool enable) { UserManager()->getNetworkManager()->networkEnable(enable); }

bool networkEnable() { return UserManager()->getNetworkManager()->networkEnable(); }

Defs::HTTPAccessLevel HTTPAccess() { return UserManager()->getNetworkManager()->HTTPAccess(); }

void HTTPAccess(Defs::HTTPAccessLevel level)
{
    UserManager()->getNetworkManager()->HTTPAccess(level);
}

// The parameter is unsigned, so a negative int is converted without an error: with 32 bits, -1
// arrives as 4294967295.
void networkSpeedLimit(unsigned int limit)
{
    UserManager()->getNetworkManager()->networkSpeedLimit(limit);
}

unsigned int networkSpeedLimit() { return UserManager()->getNetworkManager()->networkSpeedLimit(); }

void UPnPEnable(bool enable) { UserManager()->getNetworkManager()->UPnPEnable(enable); }

bool UPnPEnable() { return UserManager()->getNetworkManager()->UPnPEnable(); }

bool UPnPActive() { return UserManager()->getNetworkManager()->UPnPActive(); }

// Separate from UPnPEnable: setting one makes no call here that sets the other. The relay pair
// below works the same way.
void UPnPActive(bool active) { UserManager()->getNetworkManager()->UPnPActive(active); }

void relayEnable(bool enable) { UserManager()->getNetworkManager()->relayEnable(enable); }

bool relayEnable() { return UserManager()->getNetworkManager()->relayEnable(); }

bool relayActive() { return UserManager()->getNetworkManager()->relayActive(); }

void relayActive(bool active) { UserManager()->getNetworkManager()->relayActive(active); }

void relayIsHTTPS(bool https) { UserManager()->getNetworkManager()->relayIsHTTPS(https); }

bool relayIsHTTPS() { return UserManager()->getNetworkManager()->relayIsHTTPS(); }

void relayStatus(const std::string& status)
{
    UserManager()->getNetworkManager()->relayStatus(status);
}

std::string relayStatus() { return UserManager()->getNetworkManager()->relayStatus(); }

void relayExpiry(const std::string& expiry)
{
    UserManager()->getNetworkManager()->relayExpiry(expiry);
}

// Address, status, expiry and the HTTPS flag are set by separate calls, so a reader between two of
// them may see a new address with an old expiry.
void relayAddress(const Poco::Net::SocketAddress& address)
{
    UserManager()->getNetworkManager()->relayAddress(address);
}

Poco::Net::SocketAddress relayAddress()
{
    return UserManager()->getNetworkManager()->relayAddress();
}

std::string relayExpiry() { return UserManager()->getNetworkManager()->relayExpiry(); }

// allowDeny is an input although it is a reference; the records come back through the vector.
bool ipAuthRecordsGet(std::vector<Data::IPData>& records, const unsigned int& allowDeny)
{
    return UserManager()->getNetworkManager()->ipAuthRecordsGet(records, allowDeny);
}

bool ipAuthRecordAdd(const Data::IPData& record)
{
    return UserManager()->getNetworkManager()->ipAuthRecordAdd(record);
}

bool ipAuthRecordRemove(const Data::IPData& record)
{
    return UserManager()->getNetworkManager()->ipAuthRecordRemove(record);
}

bool isIPBlocked(const Poco::Net::IPAddress& address)
{
    return UserManager()->getNetworkManager()->isIPBlocked(address);
}

std::string getCachedPrivateIP()
{
    return UserManager()->getNetworkManager()->getCachedPrivateIP();
}

// Takes no address, unlike updateCachedPublicIP below, whose caller must supply one.
void updateCachedPrivateIP() { UserManager()->getNetworkManager()->updateCachedPrivateIP(); }

std::string getCachedPublicIP() { return UserManager()->getNetworkManager()->getCachedPublicIP(); }

void updateCachedPublicIP(const std::string& address)
{
    UserManager()->getNetworkManager()->updateCachedPublicIP(address);
}

void addAppExRecord(const std::string& name, const std::string& host, int port)
{
    UserManager()->getNetworkManager()->addAppExRecord(name, host, port);
}

void removeAppExRecord(const std::string& name)
{
    UserManager()->getNetworkManager()->removeAppExRecord(name);
}

// host and port are outputs, so check the returned bool before using them.
bool getAppExRecord(const std::string& name, std::string& host, int& port)
{
    return UserManager()->getNetworkManager()->getAppExRecord(name, host, port);
}

}  // namespace NetworkManager
}  // namespace API
}  // namespace Orvane
