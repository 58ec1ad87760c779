#include "orvane/profile/PeerManager.h"

#include "ManagerSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Data {

using namespace ManagerSupport;

namespace {

// With a profile logged in: takes the database's lock, then the registry's, and answers
// `work` on the database; `failed` otherwise. The database lock comes first because the
// database calls back into the registry while holding it (a member-list save adds peers).
template <typename Result, typename Work>
Result onDatabase(std::recursive_mutex& registry, Result failed, Work work) {
    Misc::ConfigDb* db = loggedInDatabase();
    if (!db) return failed;
    Misc::ConfigDb::ScopedLock dbLock = db->scopedLock();
    std::lock_guard<std::recursive_mutex> lock(registry);
    return work(*db);
}

void post(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

}  // namespace

PeerManager::PeerManager() = default;

PeerManager::~PeerManager() = default;

// -- peer records ------------------------------------------------------------------------------

PeerPtr PeerManager::peerGet(const PeerID& peerID) {
    return onDatabase(_mutex, PeerPtr(), [&](Misc::ConfigDb& db) {
        return db.peerGet(PeerID(peerID.toString()));
    });
}

bool PeerManager::peerAdd(const PeerPtr& peer) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        if (!peer || peerGet(peer->getPeerID())) return false;
        if (!db.peerAdd(peer)) return false;
        raiseUserEvent("USER ADDED", peer->getPeerID().toString());
        return true;
    });
}

bool PeerManager::peerUpdate(const PeerPtr& peer) {
    return onDatabase(_mutex, false,
                      [&](Misc::ConfigDb& db) { return peer && db.peerUpdate(peer); });
}

bool PeerManager::peerDelete(const PeerID& peerID) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        if (!db.peerDelete(peerID)) return false;
        raiseUserEvent("USER REMOVED", peerID.toString());
        return true;
    });
}

bool PeerManager::peerCollectionGet(std::vector<PeerPtr>& peers, long long limit,
                                    long long offset) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        return db.peerCollectionGet(peers, limit, offset);
    });
}

bool PeerManager::peerCollectionGet(std::vector<PeerPtr>& peers, const Poco::UUID& groupID,
                                    long long limit, long long offset) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        return db.peerCollectionGet(peers, groupID, limit, offset);
    });
}

// -- blocked peers -------------------------------------------------------------------------------

bool PeerManager::blockedPeersCollectionGet(std::vector<PeerID>& peers) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        peers.clear();
        return db.blockedPeersCollectionGet(peers);
    });
}

bool PeerManager::blockedPeerAdd(const PeerID& peerID) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        _blockedPeers.insert(peerID);
        return db.blockedPeerAdd(peerID);
    });
}

bool PeerManager::blockedPeerDelete(const PeerID& peerID) {
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        _blockedPeers.erase(peerID);
        if (!db.blockedPeerDelete(peerID)) return false;
        sendHello(peerID);
        return true;
    });
}

bool PeerManager::isPeerBlocked(const PeerID& peerID) {
    if (!loggedInProfile()) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _blockedPeers.count(peerID) != 0;
}

// -- connections and lookup results --------------------------------------------------------------

bool PeerManager::isPeerConnected(const PeerID& peerID) {
    if (!loggedInProfile()) return false;
    return isPeerPresent(_connections, peerID);
}

bool PeerManager::getPeerOnline(const PeerID& peerID) {
    if (!loggedInProfile()) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto state = _peerStates.find(peerID);
    return state != _peerStates.end() && state->second.online;
}

bool PeerManager::isPeerLocal(const PeerID& peerID) {
    if (!loggedInProfile()) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto state = _peerStates.find(peerID);
    return state != _peerStates.end() && state->second.local;
}

unsigned int PeerManager::numPeersOnline() {
    if (!loggedInProfile()) return 0;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    unsigned int online = 0;
    for (const auto& state : _peerStates) {
        if (state.second.online) ++online;
    }
    return online;
}

bool PeerManager::isPeerPresent(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return peers.count(peerID) != 0;
}

// -- the full peer set ---------------------------------------------------------------------------

void PeerManager::processGroupAdded() {}

void PeerManager::processGroupRemoved() { reloadFullPeerSet(); }

void PeerManager::processGroupUserAdded() { reloadFullPeerSet(); }

void PeerManager::processGroupUserRemoved() { reloadFullPeerSet(); }

std::set<PeerID> PeerManager::getFullPeerSet() {
    if (!loggedInProfile()) return std::set<PeerID>();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _fullPeerSet;
}

void PeerManager::reloadFullPeerSet() {
    ManagerOwner* owner = ManagerOwner::get();
    if (!owner) return;
    onDatabase(_mutex, false, [&](Misc::ConfigDb&) {
        _fullPeerSet.clear();
        std::vector<GroupPtr> groups;
        owner->getGroupManager()->groupCollectionGet(groups);
        const PeerID self = owner->getProfileManager()->getPeerID();
        for (const GroupPtr& group : groups) {
            std::vector<PeerPtr> members;
            peerCollectionGet(members, group->getGroupID(), -1, -1);
            for (const PeerPtr& member : members) {
                if (member->getPeerID() == self || isPeerBlocked(member->getPeerID())) continue;
                _fullPeerSet.insert(member->getPeerID());
            }
        }
        return true;
    });
}

// -- events and the hello protocol ---------------------------------------------------------------

void PeerManager::raiseUserEvent(const std::string& eventName, const std::string& peerID) {
    if (!loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    MessagePtr event = Util::MessageUtil::createNewEventMessage(eventName);
    (*event)["UserManager"]["UserID"] = peerID;
    post(event);
}

void PeerManager::sendHello(const PeerID& peerID) {
    if (!loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    Poco::Logger& log = Poco::Logger::get("UserManager");
    MessagePtr hello = Util::MessageUtil::createNewNetworkMessage("UserManager", "PEERHELLO",
                                                                  peerID, "UserManager");
    if (!hello) {
        log.error("Null Message from createNewNetworkMessage");
        return;
    }
    log.trace(std::string("Orvane::Data::PeerManager::sendHello") + " sending PEERHELLO " +
              peerID.toString());
    post(Util::MessageUtil::prepareNetworkMessage(hello, AuthKey::AUTH_ROLE_ANONYMOUS, ""));
}

}  // namespace Data
}  // namespace Orvane
