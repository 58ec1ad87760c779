#pragma once
// Orvane::API::PeerManager: the plug-in API over the local service's PeerManager.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Peer.h"
#include "orvane/usermanager/APIExport.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>
#include <vector>

namespace Orvane {
namespace API {

/// The peers the logged-in profile knows. Each function calls the operation of the same name
/// (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace PeerManager {

/// The peer's record, or an empty pointer.
ORVANE_API Data::PeerPtr peerGet(const Data::PeerID& peer);
/// Rewrites the record.
ORVANE_API bool peerUpdate(const Data::PeerPtr& record);
/// Stores a record of a peer not yet known.
ORVANE_API bool peerAdd(const Data::PeerPtr& record);
/// Deletes the peer's record.
ORVANE_API bool peerDelete(const Data::PeerID& peer);
/// Appends a page of the group's members' records.
ORVANE_API bool peerCollectionGet(std::vector<Data::PeerPtr>& records, const Poco::UUID& groupID,
                                  Poco::Int64 limit, Poco::Int64 offset);
/// Appends a page of the stored records.
ORVANE_API bool peerCollectionGet(std::vector<Data::PeerPtr>& records, Poco::Int64 limit,
                                  Poco::Int64 offset);
/// Whether the peer's last lookup found it reachable.
ORVANE_API bool getPeerOnline(const Data::PeerID& peer);
/// Whether the peer was last reached on the local network.
ORVANE_API bool isPeerLocal(const Data::PeerID& peer);
/// Whether the peer has an open connection.
ORVANE_API bool isPeerConnected(const Data::PeerID& peer);
/// Whether the peer is blocked.
ORVANE_API bool isPeerBlocked(const Data::PeerID& peer);
/// The number of reachable peers.
ORVANE_API unsigned int numPeersOnline();
/// Replaces the list by the blocked peers.
ORVANE_API bool blockedPeersCollectionGet(std::vector<Data::PeerID>& peers);
/// Blocks the peer.
ORVANE_API bool blockedPeerAdd(const Data::PeerID& peer);
/// Unblocks the peer and greets it.
ORVANE_API bool blockedPeerDelete(const Data::PeerID& peer);

}  // namespace PeerManager
}  // namespace API
}  // namespace Orvane
