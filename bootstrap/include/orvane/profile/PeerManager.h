#pragma once
// PeerManager: the registry of the other computers the logged-in profile knows.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Peer.h"
#include "orvane/util/ExpireCache.h"

#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Stores the peer records and the blocked peers of the logged-in profile in its database
/// and keeps in memory what greeting peers needs: the peers worth looking up (members of the
/// profile's groups), the open connections and the last lookup result per peer. Every public
/// operation answers false, 0 or an empty pointer and changes nothing while no profile is
/// logged in, and never throws.
///
/// Greeting follows the hello protocol: the peers worth looking up are named to the peer
/// networking service ("LOOKUP", at most one directory server and about 200 bytes of
/// identities per tick, none twice in 10 minutes); a reachable peer that is not connected is
/// greeted ("PEERHELLO"), the greeted peer answers ("PEERHELLOOK"), and each side announces
/// the connection ("PEER_CONNECT"), after which the peers exchange "PEERINFO". Changes of
/// reachability are announced as "PEER_ONLINE" and "PEER_OFFLINE"; beyond the connection
/// limit, connections chosen at random are asked to close ("PEER_DISCONNECT").
///
/// One recursive lock guards the in-memory state. An operation that reaches the database
/// takes the database's lock before this one (the database calls back into the registry
/// while it holds its own lock, when a member-list save adds an unknown peer). Messages and
/// events are posted while it is held; nothing waits for an answer.
class PeerManager {
public:
    /// Empty sets; the connection limit is read from the setting "MaxNetworkConnections"
    /// (200 when it cannot be read). Nothing else is read until a profile is logged in.
    PeerManager();
    virtual ~PeerManager();
    PeerManager(const PeerManager&) = delete;
    PeerManager& operator=(const PeerManager&) = delete;

    // -- peer records ----------------------------------------------------------------------

    /// The record of the identity (re-read from its text form), or an empty pointer.
    PeerPtr peerGet(const PeerID& peerID);
    /// Stores a record whose identity is not stored yet and raises "USER ADDED" for it; false
    /// for an empty pointer, a known identity or a failed insert.
    bool peerAdd(const PeerPtr& peer);
    /// Rewrites the record (without a picture the stored one stays); true when one row
    /// changed.
    bool peerUpdate(const PeerPtr& peer);
    /// Deletes the record and raises "USER REMOVED" for it; true unless a database error.
    bool peerDelete(const PeerID& peerID);
    /// Appends the stored records, paged (a negative limit: all).
    bool peerCollectionGet(std::vector<PeerPtr>& peers, long long limit, long long offset);
    /// Appends the records of the group's live members (the nil UUID: of every group, once
    /// per membership), paged.
    bool peerCollectionGet(std::vector<PeerPtr>& peers, const Poco::UUID& groupID, long long limit,
                           long long offset);

    // -- blocked peers -----------------------------------------------------------------------

    /// Replaces the list by the stored blocked identities.
    bool blockedPeersCollectionGet(std::vector<PeerID>& peers);
    /// Blocks the identity in memory, then stores it (once); the result of storing. The
    /// in-memory block stays when storing fails.
    bool blockedPeerAdd(const PeerID& peerID);
    /// Unblocks the identity in memory and in the database; when the database agrees, greets
    /// the peer (`sendHello`) and answers true.
    bool blockedPeerDelete(const PeerID& peerID);
    /// True when the identity is blocked in memory.
    bool isPeerBlocked(const PeerID& peerID);

    // -- connections and lookup results -----------------------------------------------------

    /// True when the peer has an open connection.
    bool isPeerConnected(const PeerID& peerID);
    /// The peer's last lookup found it reachable.
    bool getPeerOnline(const PeerID& peerID);
    /// The peer was last reached on the local network.
    bool isPeerLocal(const PeerID& peerID);
    /// The number of peers whose last lookup found them reachable.
    unsigned int numPeersOnline();

    // -- the full peer set -------------------------------------------------------------------

    /// Nothing beyond the logged-in test: a new group has no other members yet.
    virtual void processGroupAdded();
    /// Rebuilds the set of peers worth looking up.
    virtual void processGroupRemoved();
    /// Rebuilds the set of peers worth looking up.
    virtual void processGroupUserAdded();
    /// Rebuilds the set of peers worth looking up.
    virtual void processGroupUserRemoved();
    /// The peers worth looking up: members of the profile's groups other than the profile
    /// itself and the blocked peers (a copy).
    std::set<PeerID> getFullPeerSet();

    // -- the hello protocol ------------------------------------------------------------------

    /// Sends "PEERHELLO" to the peer (role 0, no context), blocked or connected as it may be;
    /// logs "Null Message from createNewNetworkMessage" when the own identity is not valid.
    virtual void sendHello(const PeerID& peerID);
    /// "PEERHELLO" from a peer (network source needed): a peer not yet connected is announced
    /// ("PEER_CONNECT") and recorded as connected; the peer is answered "PEERHELLOOK" in
    /// every case.
    virtual void handlePeerHello(MessagePtr& message);
    /// "PEERHELLOOK" from a peer (network source needed): a peer not yet connected is
    /// announced ("PEER_CONNECT"); the connection is recorded when that event comes back.
    virtual void handlePeerHelloOk(MessagePtr& message);
    /// "PEERINFO" from a peer (network source needed): stores a new record for the sender
    /// (texts as received) or refreshes its record (texts sanitised). A picture is taken only
    /// with the id of a group of this profile that the message was authorised for; an
    /// unknown group or a failed group check drops the message.
    virtual void handlePeerInfo(MessagePtr& message);
    /// The lookup tick: names to "CoreNetworkService" ("LOOKUP") the peers of the full peer
    /// set not looked up in the last 10 minutes, of the directory server of the first of
    /// them, within the budget. Sends nothing when there is none.
    virtual void onTimer();
    /// The network came on line: forgets connections, lookup results and lookups, reloads
    /// the blocked peers and the full peer set, and looks up.
    virtual void processNetworkOnline();
    /// The network went off line: forgets connections, the full peer set, lookup results,
    /// blocked peers and lookups, without events. Also while no profile is logged in.
    virtual void processNetworkOffline();
    /// A lookup found the peer reachable (`local`: on the local network; with `updateLocal`
    /// a known peer's local flag is set too): announced "PEER_ONLINE" unless it was known
    /// reachable, and greeted unless connected.
    virtual void processPeerLookupOnline(const PeerID& peerID, bool local, bool updateLocal);
    /// A lookup found the peer unreachable: announced "PEER_OFFLINE" unless it was known
    /// unreachable.
    virtual void processPeerLookupOffline(const PeerID& peerID);
    /// "PEER_CONNECT": records the connection, marks the peer reachable and enforces the
    /// connection limit.
    virtual void processPeerConnect(const PeerID& peerID);
    /// "PEER_DISCONNECT" from the peer networking service: forgets the connection.
    virtual void processPeerDisconnect(const PeerID& peerID);

private:
    /// The last lookup result of a peer.
    struct PeerState {
        bool online;
        bool local;
    };

    /// Inserts the identity with the current time unless present.
    void addPeer(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID);
    /// Erases the identity when present.
    void removePeer(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID);
    /// True when the identity is present.
    bool isPeerPresent(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID);
    /// Refills the full peer set from the groups' member lists.
    void reloadFullPeerSet();
    /// Posts the event with row "UserManager", field "UserID" = the identity text.
    void raiseUserEvent(const std::string& eventName, const std::string& peerID);
    /// Beyond the connection limit, asks "CoreNetworkService" to close as many connections,
    /// chosen at random; the map changes only when the disconnections are reported.
    void purgeConnections();
    /// Posts "PEER_ONLINE" or "PEER_OFFLINE" with row "Network", field "PeerID".
    void raisePeerEvent(const PeerID& peerID, bool online);
    /// Posts "PEER_CONNECT" with row "Network", field "PeerID".
    void raisePeerConnectEvent(const std::string& peerID);

    std::set<PeerID> _fullPeerSet;
    std::map<PeerID, Poco::Timestamp> _connections;
    int _connectionLimit;
    std::set<PeerID> _blockedPeers;
    Util::ExpireCache<PeerID, bool> _lookupCache;
    std::map<PeerID, PeerState> _peerStates;
    std::recursive_mutex _mutex;
};

}  // namespace Data
}  // namespace Orvane
