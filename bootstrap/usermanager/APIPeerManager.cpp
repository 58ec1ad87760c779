/*
 * Forwards peer record, peer state and block list calls to the peer manager, fetched through the
 * user manager on each call. Records travel as PeerPtr, while state and block list calls need only
 * a PeerID.
 */
#include "orvane/usermanager/APIPeerManager.h"

#include "orvane/profile/PeerManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace PeerManager {

Data::PeerPtr peerGet(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->peerGet(peer);
}

bool peerUpdate(const Data::PeerPtr& record)
{
    return UserManager()->getPeerManager()->peerUpdate(record);
}

bool peerAdd(const Data::PeerPtr& record)
{
    return UserManager()->getPeerManager()->peerAdd(record);
}

bool peerDelete(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->peerDelete(peer);
}

// limit comes before offset, the reverse of messageCollectionGet in the MailManager namespace.
// Both are Int64, so a swap compiles: limit 50 with offset 100 would become limit 100 with offset
// 50.
bool peerCollectionGet(std::vector<Data::PeerPtr>& records, const Poco::UUID& groupID,
                       Poco::Int64 limit, Poco::Int64 offset)
{
    return UserManager()->getPeerManager()->peerCollectionGet(records, groupID, limit, offset);
}

bool peerCollectionGet(std::vector<Data::PeerPtr>& records, Poco::Int64 limit, Poco::Int64 offset)
{
    return UserManager()->getPeerManager()->peerCollectionGet(records, limit, offset);
}

// Online, local, connected and blocked are four separate questions to the manager; none is derived
// from another here.
bool getPeerOnline(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->getPeerOnline(peer);
}

bool isPeerLocal(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->isPeerLocal(peer);
}

bool isPeerConnected(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->isPeerConnected(peer);
}

bool isPeerBlocked(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->isPeerBlocked(peer);
}

unsigned int numPeersOnline() { return UserManager()->getPeerManager()->numPeersOnline(); }

// Yields IDs, not records; use peerGet for the record of one.
bool blockedPeersCollectionGet(std::vector<Data::PeerID>& peers)
{
    return UserManager()->getPeerManager()->blockedPeersCollectionGet(peers);
}

bool blockedPeerAdd(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->blockedPeerAdd(peer);
}

// Makes no call to peerDelete, just as peerDelete makes none to this.
bool blockedPeerDelete(const Data::PeerID& peer)
{
    return UserManager()->getPeerManager()->blockedPeerDelete(peer);
}

}  // namespace PeerManager
}  // namespace API
}  // namespace Orvane
