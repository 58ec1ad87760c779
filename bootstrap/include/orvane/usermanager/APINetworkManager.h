#pragma once
// Orvane::API::NetworkManager: the plug-in API over the local service's NetworkManager.

#include "orvane/profile/HTTPAccessLevel.h"
#include "orvane/profile/IPData.h"
#include "orvane/usermanager/APIExport.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <string>
#include <vector>

namespace Orvane {
namespace API {

/// The network settings and the network state the core services report. Each function calls the
/// operation of the same name (unless its comment names another) on the local command service's
/// manager, with the same arguments, and returns its result unchanged; what it does without a
/// logged-in profile is the manager's.
namespace NetworkManager {

/// Whether the network is on line.
ORVANE_API bool isOnline();
/// Switches peer networking.
ORVANE_API void networkEnable(bool enable);
/// Whether peer networking is switched on.
ORVANE_API bool networkEnable();
/// The web access level.
ORVANE_API Defs::HTTPAccessLevel HTTPAccess();
/// Sets and stores the web access level.
ORVANE_API void HTTPAccess(Defs::HTTPAccessLevel level);
/// Stores the speed limit and tells the network service.
ORVANE_API void networkSpeedLimit(unsigned int limit);
/// The stored speed limit.
ORVANE_API unsigned int networkSpeedLimit();
/// Sets the UPnP choice.
ORVANE_API void UPnPEnable(bool enable);
/// The UPnP choice.
ORVANE_API bool UPnPEnable();
/// Whether the UPnP mapping is reported active.
ORVANE_API bool UPnPActive();
/// Reports the UPnP mapping's state.
ORVANE_API void UPnPActive(bool active);
/// Sets and stores the relay choice.
ORVANE_API void relayEnable(bool enable);
/// The relay choice.
ORVANE_API bool relayEnable();
/// Whether the relay tunnel is reported active.
ORVANE_API bool relayActive();
/// Reports the relay tunnel's state.
ORVANE_API void relayActive(bool active);
/// Reports whether the relay connection is HTTPS.
ORVANE_API void relayIsHTTPS(bool https);
/// Whether the relay connection is HTTPS.
ORVANE_API bool relayIsHTTPS();
/// Reports the relay client's status text.
ORVANE_API void relayStatus(const std::string& status);
/// The relay client's status text.
ORVANE_API std::string relayStatus();
/// Reports the relay client's expiry text.
ORVANE_API void relayExpiry(const std::string& expiry);
/// Reports the address the relay published.
ORVANE_API void relayAddress(const Poco::Net::SocketAddress& address);
/// The address the relay published.
ORVANE_API Poco::Net::SocketAddress relayAddress();
/// The relay client's expiry text.
ORVANE_API std::string relayExpiry();
/// Appends the stored IP records of that allow/deny value.
ORVANE_API bool ipAuthRecordsGet(std::vector<Data::IPData>& records, const unsigned int& allowDeny);
/// Stores an IP record.
ORVANE_API bool ipAuthRecordAdd(const Data::IPData& record);
/// Deletes an IP record.
ORVANE_API bool ipAuthRecordRemove(const Data::IPData& record);
/// Whether a web client at the address is refused.
ORVANE_API bool isIPBlocked(const Poco::Net::IPAddress& address);
/// The cached private address.
ORVANE_API std::string getCachedPrivateIP();
/// Looks the private address up again.
ORVANE_API void updateCachedPrivateIP();
/// The cached public address.
ORVANE_API std::string getCachedPublicIP();
/// Reports the public address.
ORVANE_API void updateCachedPublicIP(const std::string& address);
/// Adds an external add-on application unless one of that name exists.
ORVANE_API void addAppExRecord(const std::string& name, const std::string& host, int port);
/// Removes the external add-on application of that name.
ORVANE_API void removeAppExRecord(const std::string& name);
/// Fills host and port of the external add-on application of that name.
ORVANE_API bool getAppExRecord(const std::string& name, std::string& host, int& port);

}  // namespace NetworkManager
}  // namespace API
}  // namespace Orvane
