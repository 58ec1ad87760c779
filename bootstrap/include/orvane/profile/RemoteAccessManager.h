#pragma once
// RemoteAccessManager: whether and which peers may reach this profile, and who did.

#include "orvane/message/PeerID.h"

#include <Poco/Types.h>

#include <mutex>
#include <set>
#include <string>

namespace Orvane {
namespace Data {

/// The logged-in profile's remote-access settings: the switch "PROFILE"/"RemoteAccess"
/// ("1" or "0", default "0"), allow-all "PROFILE"/"RemoteAccessAllowAll" ("1" or "0",
/// default "1"), the list of allowed peers and the history of remote accesses, all kept in
/// its database. The two switches and the list are held in memory, loaded by
/// processNetworkOnline (false and empty until then). While no profile is logged in every
/// operation answers false or its empty form and changes nothing. The switches and the set
/// are guarded by one lock, so any thread may ask while another changes them.
class RemoteAccessManager {
public:
    /// Both switches false, no allowed peer.
    RemoteAccessManager();
    RemoteAccessManager(const RemoteAccessManager& other);
    RemoteAccessManager& operator=(const RemoteAccessManager& other);
    virtual ~RemoteAccessManager();

    /// Records an access by the peer now; true when stored.
    bool remoteAccessHistoryItemAdd(const PeerID& peer);
    /// "<remoteaccesshistory><meta> <totalrecords>N</totalrecords></meta>", then per entry,
    /// newest first, skipping `offset`, at most `limit`: "<item><date>SORTABLE UTC</date>
    /// <nickname>BASE USER</nickname><displayname>NAME</displayname><peerid>ID</peerid>
    /// <status>1 online, else 0</status></item>", then "</remoteaccesshistory>"; every text
    /// XML-escaped (names come from other computers).
    std::string remoteAccessHistoryGetXML(Poco::Int64 offset, Poco::Int64 limit);
    /// Empties the history.
    bool remoteAccessHistoryClear();

    /// Lists the peer as allowed (once) and reloads the settings.
    bool remotePeerAdd(const PeerID& peer);
    /// Removes the peer from the list and reloads the settings.
    bool remotePeerDelete(const PeerID& peer);
    /// Adds every listed peer to `peers`.
    bool remotePeerAllowedCollectionGet(std::set<PeerID>& peers);
    /// True when allow-all is on or the peer is listed (the remote-access switch is not
    /// consulted).
    bool remotePeerAllowed(const PeerID& peer) const;

    /// The remote-access switch as loaded.
    bool remoteAccessEnabled() const;
    /// Stores and sets the remote-access switch.
    void remoteAccessEnabled(bool enabled);
    /// The allow-all switch as loaded.
    bool remoteAccessAllowAll() const;
    /// Stores and sets the allow-all switch.
    void remoteAccessAllowAll(bool allowAll);

    /// Loads the two switches and the allowed list from the database.
    virtual void processNetworkOnline();

protected:
    /// The name in the peer registry's record of the peer (the owner's registry, else the
    /// database's peer table); "" when it has none.
    virtual std::string peerDisplayName(const PeerID& peer);
    /// True when the owner's peer registry reports the peer online.
    virtual bool peerOnline(const PeerID& peer);

private:
    mutable std::mutex _mutex;  // guards the three fields below
    bool _enabled = false;
    bool _allowAll = false;
    std::set<PeerID> _allowed;
};

}  // namespace Data
}  // namespace Orvane
