/*
 * Tracks the peers of the logged-in profile: records and the blocked list live in its database,
 * while connections, online states, recent lookups and the full peer set are held in memory under
 * one recursive mutex. Going online empties the memory state, refills the blocked and full sets,
 * and starts the first lookup; onTimer sends further lookups in batches. Lookup results pass
 * through processPeerLookupOnline and processPeerLookupOffline, which post events on changes, and
 * unconnected peers that are online get a PEERHELLO. Code that needs the database must lock it
 * before the mutex, as onDatabase does.
 */
#include "orvane/profile/PeerManager.h"

#include "ManagerSupport.h"
#include "NetworkHandlerSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/message/Clock.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/Validation.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timezone.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

// With a profile logged in: takes the database's lock, then the registry's, and answers
// `work` on the database; `failed` otherwise. The database lock comes first because the
// database calls back into the registry while holding it (a member-list save adds peers).
template <typename Result, typename Work>
Result onDatabase(std::recursive_mutex& registry, Result failed, Work work)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    if (!db) return failed;
    Misc::ConfigDb::ScopedLock dbLock = db->scopedLock();
    std::lock_guard<std::recursive_mutex> lock(registry);
    // The work runs with both locks held, and several callers enter onDatabase again from inside
    // it, so both locks have to be re-entrant.
    return work(*db);
}

void postPeerMessage(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

Poco::Logger& peerLogger() { return Poco::Logger::get("UserManager"); }

// A lookup names peers until their identities (each its text length + 5) and this much for
// the rest of the request pass the limit.
const int LookupBudgetStart = 50;
// The budget is tested after a peer is added, so the one that crosses the limit is still sent.
// With sizes of 39, the sum runs 89, 128, 167, 206, and the batch closes at four peers.
const int LookupBudgetLimit = 200;
// How long a looked-up peer is not looked up again.
const Poco::Timestamp::TimeDiff LookupPauseMilliseconds = 600000;
const int DefaultConnectionLimit = 200;

int readConnectionLimit()
{
    // A missing or unreadable setting must not stop the manager from being constructed, so any
    // standard exception yields the default of 200.
    try {
        return Orvane::Settings()->getSetting("MaxNetworkConnections").getInt();
    } catch (const std::exception&) {
        return DefaultConnectionLimit;
    }
}

// With a profile logged in: takes the registry's lock and, for a message from the network,
// runs `work` guarded under the method's name; logs the failed authentication otherwise.
template <typename Work>
void onNetworkMessage(std::recursive_mutex& registry, const MessagePtr& message, const char* method,
                      Work work)
{
    // This helper takes the registry's lock without the database's. Work passed to it must
    // therefore stay away from onDatabase, or the lock order would be reversed; a handler that
    // needs the database uses onDatabase directly, as handlePeerInfo does.
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(registry);
    if (!ManagerSupport::fromNetwork(message)) {
        ManagerSupport::logFailedAuthentication(method);
        return;
    }
    ManagerSupport::guarded(method, work);
}

// A number below `bound` from the C library's generator, every value equally likely.
int uniformBelow(int bound)
{
    const long range = static_cast<long>(RAND_MAX) + 1;
    // Cuts the range down to a multiple of the bound, so that the remainder favours no value. If
    // RAND_MAX is 32767 and the bound 10, usable is 32760, and draws from 32760 to 32767 are
    // repeated. The bound must be positive and no larger than the range; otherwise the division
    // fails or the loop never ends.
    const long usable = range - range % bound;
    long value;
    do {
        value = std::rand();
    } while (value >= usable);
    return static_cast<int>(value % bound);
}

// A message to the peer networking service, with the system's own key.
MessagePtr networkRequest(const std::string& operation)
{
    MessagePtr request = Util::MessageUtil::createNewMessage("CoreNetworkService", operation);
    request->setAuthKey(Util::MessageUtil::internalKey());
    return request;
}

}  // namespace

PeerManager::PeerManager()
    : _connectionLimit(readConnectionLimit()), _lookupCache(LookupPauseMilliseconds)
{
}

PeerManager::~PeerManager() = default;

// -- peer records ------------------------------------------------------------------------------

PeerPtr PeerManager::peerGet(const PeerID& peerID)
{
    return onDatabase(_mutex, PeerPtr(),
                      [&](Misc::ConfigDb& db) { return db.peerGet(PeerID(peerID.toString())); });
}

bool PeerManager::peerAdd(const PeerPtr& peer)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        // One statement both looks for the identity and stores the peer.
        if (!peer || !db.peerAddUnlessStored(peer)) return false;
        // Announced only once the peer is really stored; an empty pointer or an already stored
        // identity returns false without an event.
        raiseUserEvent("USER ADDED", peer->getPeerID().toString());
        return true;
    });
}

bool PeerManager::peerUpdate(const PeerPtr& peer)
{
    return onDatabase(_mutex, false,
                      [&](Misc::ConfigDb& db) { return peer && db.peerUpdate(peer); });
}

bool PeerManager::peerDelete(const PeerID& peerID)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        // A failed delete returns early, so listeners hear of a removal only when the database
        // reports one.
        if (!db.peerDelete(peerID)) return false;
        raiseUserEvent("USER REMOVED", peerID.toString());
        return true;
    });
}

bool PeerManager::peerCollectionGet(std::vector<PeerPtr>& peers, long long limit, long long offset)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        return db.peerCollectionGet(peers, limit, offset);
    });
}

bool PeerManager::peerCollectionGet(std::vector<PeerPtr>& peers, const Poco::UUID& groupID,
                                    long long limit, long long offset)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        return db.peerCollectionGet(peers, groupID, limit, offset);
    });
}

// -- blocked peers -------------------------------------------------------------------------------

bool PeerManager::blockedPeersCollectionGet(std::vector<PeerID>& peers)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        // The caller's list is emptied only when a profile is logged in; without one, it keeps its
        // contents and the result is false.
        peers.clear();
        return db.blockedPeersCollectionGet(peers);
    });
}

bool PeerManager::blockedPeerAdd(const PeerID& peerID)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        // isPeerBlocked answers from this set and not from the database, so the set has to change
        // along with the stored list, under the same locks.
        _blockedPeers.insert(peerID);
        return db.blockedPeerAdd(peerID);
    });
}

bool PeerManager::blockedPeerDelete(const PeerID& peerID)
{
    return onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        _blockedPeers.erase(peerID);
        if (!db.blockedPeerDelete(peerID)) return false;
        // The hello goes out right after unblocking, so that a connection with the peer can be
        // made without waiting for the next lookup.
        sendHello(peerID);
        return true;
    });
}

bool PeerManager::isPeerBlocked(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _blockedPeers.count(peerID) != 0;
}

// -- connections and lookup results --------------------------------------------------------------

bool PeerManager::isPeerConnected(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return false;
    return isPeerPresent(_connections, peerID);
}

bool PeerManager::getPeerOnline(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto state = _peerStates.find(peerID);
    // A peer without an entry has had no lookup result or connection since the states were last
    // cleared, and counts as offline.
    return state != _peerStates.end() && state->second.online;
}

bool PeerManager::isPeerLocal(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto state = _peerStates.find(peerID);
    return state != _peerStates.end() && state->second.local;
}

unsigned int PeerManager::numPeersOnline()
{
    if (!ManagerSupport::loggedInProfile()) return 0;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    unsigned int online = 0;
    for (const auto& state : _peerStates) {
        if (state.second.online) ++online;
    }
    return online;
}

bool PeerManager::isPeerPresent(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID)
{
    // The lock is the registry's, whichever map is passed in, so these three helpers suit only
    // maps that belong to this manager.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return peers.count(peerID) != 0;
}

void PeerManager::addPeer(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // insert leaves an existing entry alone, so a peer that is added again keeps the time of its
    // first connection.
    peers.insert(std::make_pair(peerID, Util::Clock::now()));
}

void PeerManager::removePeer(std::map<PeerID, Poco::Timestamp>& peers, const PeerID& peerID)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    peers.erase(peerID);
}

// -- the full peer set ---------------------------------------------------------------------------

void PeerManager::processGroupAdded() {}

// The set is rebuilt instead of edited, because a peer that leaves one group may still belong to
// another.
void PeerManager::processGroupRemoved() { reloadFullPeerSet(); }

void PeerManager::processGroupUserAdded() { reloadFullPeerSet(); }

void PeerManager::processGroupUserRemoved() { reloadFullPeerSet(); }

std::set<PeerID> PeerManager::getFullPeerSet()
{
    if (!ManagerSupport::loggedInProfile()) return std::set<PeerID>();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Returns a copy, so the caller can walk through it without holding the lock.
    return _fullPeerSet;
}

void PeerManager::reloadFullPeerSet()
{
    ManagerOwner* owner = ManagerOwner::get();
    if (!owner) return;
    onDatabase(_mutex, false, [&](Misc::ConfigDb& db) {
        _fullPeerSet.clear();
        std::vector<GroupPtr> groups;
        owner->getGroupManager()->groupCollectionGet(groups);
        const PeerID self = owner->getProfileManager()->getPeerID();
        // Only the members' identities are needed, not their records.
        std::vector<PeerID> members;
        for (const GroupPtr& group : groups) {
            // The vector is reused for each group and must be emptied first, or members of earlier
            // groups could be carried along.
            members.clear();
            db.peerIDCollectionGet(members, group->getGroupID());
            for (const PeerID& member : members) {
                // Leaves out the profile's own identity and blocked peers, so onTimer never looks
                // them up from this set. The blocked set must be up to date before this runs. A
                // peer in several groups is kept once.
                if (member == self || isPeerBlocked(member)) continue;
                _fullPeerSet.insert(member);
            }
        }
        return true;
    });
}

// -- events and the hello protocol ---------------------------------------------------------------

void PeerManager::raiseUserEvent(const std::string& eventName, const std::string& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    MessagePtr event = Util::MessageUtil::createNewEventMessage(eventName);
    (*event)["UserManager"]["UserID"] = peerID;
    postPeerMessage(event);
}

void PeerManager::sendHello(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return;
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
    postPeerMessage(
        Util::MessageUtil::prepareNetworkMessage(hello, AuthKey::AUTH_ROLE_ANONYMOUS, ""));
}

void PeerManager::handlePeerHello(MessagePtr& message)
{
    onNetworkMessage(_mutex, message, "Orvane::Data::PeerManager::handlePeerHello", [&] {
        const PeerID peer = message->getFromPeerID();
        // The connect event is raised only for a peer not yet recorded, so repeated hellos
        // announce it once while it stays connected. The answer below is sent for every hello.
        if (!isPeerPresent(_connections, peer)) {
            raisePeerConnectEvent(peer.toString());
            addPeer(_connections, peer);
        }
        MessagePtr answer = Util::MessageUtil::createNewNetworkMessage("UserManager", "PEERHELLOOK",
                                                                       peer, "UserManager");
        if (!answer) {
            peerLogger().error("Null Message from createNewNetworkMessage");
            return;
        }
        postPeerMessage(
            Util::MessageUtil::prepareNetworkMessage(answer, AuthKey::AUTH_ROLE_ANONYMOUS, ""));
    });
}

void PeerManager::handlePeerHelloOk(MessagePtr& message)
{
    onNetworkMessage(_mutex, message, "Orvane::Data::PeerManager::handlePeerHelloOk", [&] {
        const PeerID& peer = message->getFromPeerID();
        if (!isPeerPresent(_connections, peer)) raisePeerConnectEvent(peer.toString());
    });
}

void PeerManager::handlePeerInfo(MessagePtr& message)
{
    static const char* const Method = "Orvane::Data::PeerManager::handlePeerInfo";
    ManagerOwner* owner = ManagerOwner::get();
    // The whole update runs under both locks, so the stored record cannot be changed through this
    // manager between the read and the write that follows.
    onDatabase(_mutex, false, [&](Misc::ConfigDb&) {
        if (!ManagerSupport::fromNetwork(message)) {
            ManagerSupport::logFailedAuthentication(Method);
            return false;
        }
        ManagerSupport::guarded(Method, [&] {
            VariantRow& info = (*message)["BootPeerInfo"];
            RawDataPtr image;
            if (info.hasField("Image") && info.hasField("GroupID")) {
                // A picture is only taken from a member of a group this profile has.
                const Poco::UUID groupID(info["GroupID"].getString());
                // The sender must authenticate for the group it names. Failure here, or a group
                // this profile lacks, drops the whole message and not just the picture. An image
                // sent without a group ID is ignored, while the other fields are still used.
                if (!Util::checkAuthentication(message, AuthKey::AUTH_SOURCE_NETWORK,
                                               AuthKey::AUTH_ROLE_GROUP,
                                               AuthKey::AUTH_LOCATION_REMOTE, groupID.toString())) {
                    peerLogger().error(std::string("PeerInfo Failed Authentication at ") + Method);
                    return;
                }
                if (!owner->getGroupManager()->groupGet(groupID)) {
                    peerLogger().error(std::string("Group does not exist for GROUPINFO. ") +
                                       "Failed Authentication at " + Method);
                    return;
                }
                image = info["Image"].getRawData();
            }
            const std::string email = info.hasField("EmailId")
                                          ? Util::sanitizeString(info["EmailId"].getString(), true)
                                          : std::string();
            // An absent offset is stored as 0 and an absent email as empty text; on an update,
            // both replace the earlier values.
            const int gmtOffset = info.hasField("GMTOffset") ? info["GMTOffset"].getInt() : 0;
            // Taken from this side's clock at the time of handling, not from the message.
            const std::string lastOnline = Poco::DateTimeFormatter::format(
                Util::Clock::now(), Poco::DateTimeFormat::SORTABLE_FORMAT);
            const PeerID& sender = message->getFromPeerID();
            PeerPtr peer = peerGet(sender);
            if (!peer) {
                peer.reset(new Peer(sender, email, info["Name"].getString(),
                                    info["Location"].getString(), image, lastOnline, gmtOffset));
                if (!peerAdd(peer)) peerLogger().error("Error Adding Peer to DB!");
                return;
            }
            peer->setName(Util::sanitizeString(info["Name"].getString(), true));
            peer->setLocation(Util::sanitizeString(info["Location"].getString(), true));
            peer->setEmailId(email);
            peer->setLastOnline(lastOnline);
            peer->setGMTOffset(gmtOffset);
            // Unlike the email and offset, a picture that was not sent leaves the stored one in
            // place.
            if (image) peer->setImage(image);
            peerUpdate(peer);
        });
        return true;
    });
}

void PeerManager::onTimer()
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    int budget = LookupBudgetStart;
    std::string domainServer;
    std::vector<PeerID> chosen;
    for (const PeerID& peer : _fullPeerSet) {
        // Skips peers asked about within the last ten minutes, which is also how successive calls
        // work through a set too large for one request.
        if (_lookupCache.has(peer)) continue;
        // One request covers a single domain server, set by the first peer chosen. Peers of other
        // servers are passed over and get their turn in a later call, when the present batch is in
        // the cache.
        if (!domainServer.empty() && peer.getDomainServer() != domainServer) continue;
        if (domainServer.empty()) domainServer = peer.getDomainServer();
        chosen.push_back(peer);
        budget += peer.getSize();
        if (budget > LookupBudgetLimit) break;
    }
    if (chosen.empty()) return;
    MessagePtr lookup = networkRequest("LOOKUP");
    VariantRow& row = (*lookup)["Network"];
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        row["PEERID_" + std::to_string(i)] = chosen[i].toString();
        // Marked when the request is built, not when a result comes, so a peer that gets no answer
        // also waits out the pause.
        _lookupCache.add(chosen[i], true);
    }
    // The keys run from PEERID_0 to one below this count; three peers give PEERID_0 to PEERID_2
    // and a count of 3.
    row["NumPeerIDs"] = VariantField(static_cast<unsigned int>(chosen.size()));
    postPeerMessage(lookup);
}

void PeerManager::processNetworkOnline()
{
    onDatabase(_mutex, false, [&](Misc::ConfigDb&) {
        // The order matters. The lookup cache is emptied so that onTimer does not skip peers asked
        // about earlier, and the blocked set is refilled before reloadFullPeerSet, which filters
        // by it. onTimer comes last because it reads the finished peer set.
        _connections.clear();
        _peerStates.clear();
        _lookupCache.clear();
        _blockedPeers.clear();
        std::vector<PeerID> blocked;
        blockedPeersCollectionGet(blocked);
        _blockedPeers.insert(blocked.begin(), blocked.end());
        reloadFullPeerSet();
        onTimer();
        return true;
    });
}

void PeerManager::processNetworkOffline()
{
    // There is no login check, so the memory state is cleared even after the profile has logged
    // out. Only the registry's lock is needed, since the database is not touched.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _connections.clear();
    _fullPeerSet.clear();
    _peerStates.clear();
    _blockedPeers.clear();
    _lookupCache.clear();
}

void PeerManager::processPeerLookupOnline(const PeerID& peerID, bool local, bool updateLocal)
{
    peerLogger().trace(std::string("Orvane::Data::PeerManager::processPeerLookupOnline") + " " +
                       peerID.toString() + (local ? " Peer is Local" : " Peer is not Local"));
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto state = _peerStates.find(peerID);
    if (state != _peerStates.end()) {
        // Callers that do not know whether the peer is local pass updateLocal as false, which
        // keeps the value from an earlier lookup.
        if (updateLocal) state->second.local = local;
        // The event marks a change from offline to online; repeated results for a peer already
        // online raise none.
        if (!state->second.online) {
            state->second.online = true;
            raisePeerEvent(peerID, true);
        }
    } else {
        _peerStates[peerID] = PeerState{true, local};
        raisePeerEvent(peerID, true);
    }
    // Tested on every online result, not just on a change, so a peer that has not connected is
    // greeted again after each later lookup.
    if (!isPeerPresent(_connections, peerID)) sendHello(peerID);
}

void PeerManager::processPeerLookupOffline(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto state = _peerStates.find(peerID);
    if (state != _peerStates.end()) {
        // A peer already known as offline raises nothing. One without an entry is recorded as
        // offline and announced once.
        if (!state->second.online) return;
        state->second.online = false;
    } else {
        _peerStates[peerID] = PeerState{false, false};
    }
    raisePeerEvent(peerID, false);
}

void PeerManager::processPeerConnect(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    peerLogger().trace(std::string("Orvane::Data::PeerManager::processPeerConnect") + " for " +
                       peerID.toString());
    // The connection is recorded before the online handling, which would otherwise find the peer
    // unconnected and send it a hello.
    addPeer(_connections, peerID);
    processPeerLookupOnline(peerID, false, false);
    purgeConnections();
}

void PeerManager::processPeerDisconnect(const PeerID& peerID)
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    peerLogger().trace(std::string("Orvane::Data::PeerManager::processPeerDisconnect") + " for " +
                       peerID.toString());
    // Only the connection is dropped; the online state stays until a lookup reports the peer
    // offline or the states are cleared.
    removePeer(_connections, peerID);
}

void PeerManager::purgeConnections()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const int count = static_cast<int>(_connections.size());
    if (count <= _connectionLimit) return;
    // A negative limit is treated as 0, so the excess never goes beyond the number of peers in the
    // list. With 205 connections and a limit of 200 it is 5; with 3 and a limit of -1 it is 3, not
    // 4.
    const int excess = count - std::max(_connectionLimit, 0);
    peerLogger().information("PeerManager: Purging " + std::to_string(excess));
    std::vector<PeerID> peers;
    for (const auto& connection : _connections) peers.push_back(connection.first);
    // Shuffles the list by swapping each place, from the last down, with a random one at or below
    // it, so the peers to disconnect are picked at random and not by their order in the map.
    for (int i = count - 1; i > 0; --i) std::swap(peers[i], peers[uniformBelow(i + 1)]);
    for (int i = 0; i < excess; ++i) {
        // This only asks the network service to disconnect; the entry stays in the map until
        // processPeerDisconnect or a clear removes it.
        MessagePtr request = networkRequest("PEER_DISCONNECT");
        (*request)["Network"]["PeerID"] = peers[i].toString();
        postPeerMessage(request);
        peerLogger().trace("PeerManager: Disconnect from " + peers[i].toString());
    }
}

void PeerManager::raisePeerEvent(const PeerID& peerID, bool online)
{
    MessagePtr event =
        Util::MessageUtil::createNewEventMessage(online ? "PEER_ONLINE" : "PEER_OFFLINE");
    (*event)["Network"]["PeerID"] = peerID.toString();
    postPeerMessage(event);
}

void PeerManager::raisePeerConnectEvent(const std::string& peerID)
{
    peerLogger().trace("PeerManager: raisePeerConnectEvent for " + peerID);
    MessagePtr event = Util::MessageUtil::createNewEventMessage("PEER_CONNECT");
    (*event)["Network"]["PeerID"] = peerID;
    postPeerMessage(event);
}

}  // namespace Data
}  // namespace Orvane
