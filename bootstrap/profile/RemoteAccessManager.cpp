/*
 * Keeps the remote access switch, the allow-all switch and the allowed peers in memory under
 * _mutex, with the logged-in profile's database as their stored form. processNetworkOnline loads
 * all three, and adding or deleting a peer writes the database and then reloads through it. The
 * permission checks read memory alone, so they reflect the last load or switch change. The access
 * history is not cached but read from the database for each XML request.
 */
#include "orvane/profile/RemoteAccessManager.h"

#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/RemoteAccessHistoryItem.h"
#include "orvane/util/EncodeString.h"
#include "profile/ProfileDatabase.h"

#include <Poco/NumberFormatter.h>

#include <vector>

namespace Orvane {
namespace Data {

RemoteAccessManager::RemoteAccessManager() = default;

RemoteAccessManager::RemoteAccessManager(const RemoteAccessManager& other)
{
    // Only the source needs locking, since no other thread can see the new object yet. The mutex
    // itself is not copied.
    std::lock_guard<std::mutex> lock(other._mutex);
    _enabled = other._enabled;
    _allowAll = other._allowAll;
    _allowed = other._allowed;
}

RemoteAccessManager& RemoteAccessManager::operator=(const RemoteAccessManager& other)
{
    // Needed before the lock below, which would otherwise take the same mutex twice.
    if (this == &other) return *this;
    // Takes both mutexes without deadlock, even when two threads assign a = b and b = a at once.
    std::scoped_lock lock(_mutex, other._mutex);
    _enabled = other._enabled;
    _allowAll = other._allowAll;
    _allowed = other._allowed;
    return *this;
}

RemoteAccessManager::~RemoteAccessManager() = default;

bool RemoteAccessManager::remoteAccessHistoryItemAdd(const PeerID& peer)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->addRemoteAccessHistoryItem(
                     RemoteAccessHistoryItemPtr(new RemoteAccessHistoryItem(peer)));
}

std::string RemoteAccessManager::remoteAccessHistoryGetXML(Poco::Int64 offset, Poco::Int64 limit)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    std::vector<RemoteAccessHistoryItemPtr> items;
    // Without a logged-in profile this stays 0 and the list stays empty, so the caller still gets
    // a complete document.
    Poco::Int64 total = 0;
    if (db) {
        db->getRemoteAccessHistory(items, offset, limit);
        // Counted apart from the fetched page: if a page of 10 is taken from 35 entries,
        // totalrecords says 35.
        total = db->getRemoteAccessHistoryCount();
    }
    std::string xml("<remoteaccesshistory><meta> <totalrecords>");
    Poco::NumberFormatter::append(xml, total);
    xml += "</totalrecords></meta>";
    for (const RemoteAccessHistoryItemPtr& item : items) {
        const PeerID& peer = item->getPeerID();
        xml += "<item><date>";
        Util::EncodeString(item->getDateDB(), xml);
        xml += "</date><nickname>";
        Util::EncodeString(peer.getBaseUser(), xml);
        xml += "</nickname><displayname>";
        Util::EncodeString(peerDisplayName(peer), xml);
        xml += "</displayname><peerid>";
        Util::EncodeString(item->getPeerIdDB(), xml);
        xml += "</peerid><status>";
        xml += peerOnline(peer) ? "1" : "0";
        xml += "</status></item>";
    }
    return xml + "</remoteaccesshistory>";
}

bool RemoteAccessManager::remoteAccessHistoryClear()
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->deleteAllRemoteAccessItems();
}

bool RemoteAccessManager::remotePeerAdd(const PeerID& peer)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db || !db->remotePeerAdd(peer)) return false;
    // The reload is what brings the new peer into _allowed; the set is not edited here.
    processNetworkOnline();
    return true;
}

bool RemoteAccessManager::remotePeerDelete(const PeerID& peer)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db || !db->remotePeerDelete(peer)) return false;
    processNetworkOnline();
    return true;
}

bool RemoteAccessManager::remotePeerAllowedCollectionGet(std::set<PeerID>& peers)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->remotePeerAllowedCollectionGet(peers);
}

bool RemoteAccessManager::remotePeerAllowed(const PeerID& peer) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Answers for the peer list alone; whether remote access is on at all is asked through
    // remoteAccessEnabled().
    return _allowAll || _allowed.count(peer) != 0;
}

bool RemoteAccessManager::remoteAccessEnabled() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _enabled;
}

void RemoteAccessManager::remoteAccessEnabled(bool enabled)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db) return;
    // The database is written before the lock is taken, so permission checks do not wait for it.
    db->setConfigValue("PROFILE", "RemoteAccess", enabled ? "1" : "0");
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled = enabled;
}

bool RemoteAccessManager::remoteAccessAllowAll() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _allowAll;
}

void RemoteAccessManager::remoteAccessAllowAll(bool allowAll)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db) return;
    db->setConfigValue("PROFILE", "RemoteAccessAllowAll", allowAll ? "1" : "0");
    std::lock_guard<std::mutex> lock(_mutex);
    _allowAll = allowAll;
}

void RemoteAccessManager::processNetworkOnline()
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db) return;
    const bool enabled = db->getConfigValue("PROFILE", "RemoteAccess", "0") == "1";
    // The defaults differ: a profile with neither value stored loads as access off but allow-all
    // on.
    const bool allowAll = db->getConfigValue("PROFILE", "RemoteAccessAllowAll", "1") == "1";
    std::set<PeerID> allowed;
    const bool listed = db->remotePeerAllowedCollectionGet(allowed);
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled = enabled;
    _allowAll = allowAll;
    // A failed list read keeps the previous peers. After the swap the old set is freed once the
    // lock is gone, as allowed was declared before it.
    if (listed) _allowed.swap(allowed);
}

std::string RemoteAccessManager::peerDisplayName(const PeerID& peer)
{
    PeerPtr record;
    // The peer manager is asked first. A peer with no record gives an empty name, not an error.
    if (ManagerOwner* owner = ManagerOwner::get()) {
        record = owner->getPeerManager()->peerGet(peer);
    } else if (Misc::ConfigDb* db = loggedInProfileDatabase()) {
        record = db->peerGet(peer);  // no registry in this process: its table
    }
    return record ? record->getName() : std::string();
}

bool RemoteAccessManager::peerOnline(const PeerID& peer)
{
    ManagerOwner* owner = ManagerOwner::get();
    return owner && owner->getPeerManager()->getPeerOnline(peer);
}

}  // namespace Data
}  // namespace Orvane
