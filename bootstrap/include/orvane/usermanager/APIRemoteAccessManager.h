#pragma once
// Orvane::API::RemoteAccessManager: the plug-in API over the local service's RemoteAccessManager.

#include "orvane/message/PeerID.h"
#include "orvane/usermanager/APIExport.h"

#include <Poco/Types.h>
#include <set>
#include <string>

namespace Orvane {
namespace API {

/// The remote-access settings, allowed peers and history of the logged-in profile. Each function
/// calls the operation of the same name (unless its comment names another) on the local command
/// service's manager, with the same arguments, and returns its result unchanged; what it does
/// without a logged-in profile is the manager's.
namespace RemoteAccessManager {

/// Records an access by the peer in the history.
ORVANE_API bool remoteAccessHistoryItemAdd(Data::PeerID& peer);
/// The history as XML, newest first, paged.
ORVANE_API std::string remoteAccessHistoryGetXML(Poco::Int64 offset, Poco::Int64 limit);
/// Empties the history.
ORVANE_API bool remoteAccessHistoryClear();
/// Allows the peer remote access.
ORVANE_API bool remotePeerAdd(const Data::PeerID& peer);
/// Withdraws the peer's remote access.
ORVANE_API bool remotePeerDelete(const Data::PeerID& peer);
/// Whether the peer may have remote access.
ORVANE_API bool remotePeerAllowed(const Data::PeerID& peer);
/// Adds the allowed peers to the set.
ORVANE_API bool remotePeerAllowedCollectionGet(std::set<Data::PeerID>& peers);
/// Whether remote access is switched on.
ORVANE_API bool remoteAccessEnabled();
/// Switches remote access.
ORVANE_API void remoteAccessEnabled(bool enabled);
/// Sets whether every peer may have remote access.
ORVANE_API void remoteAccessAllowAll(bool allowAll);
/// Whether every peer may have remote access.
ORVANE_API bool remoteAccessAllowAll();

}  // namespace RemoteAccessManager
}  // namespace API
}  // namespace Orvane
