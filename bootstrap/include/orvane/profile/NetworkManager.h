#pragma once
// NetworkManager: the node's network settings and the network state the core services
// report back.

#include "orvane/profile/AppExInfo.h"
#include "orvane/profile/HTTPAccessLevel.h"
#include "orvane/profile/IPData.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Keeps whether peer networking is on, which web clients may reach the web server (access
/// level, IP allow and deny records), the speed limit, the UPnP and relay choices with their
/// live state, the cached private and public addresses and the external add-on applications
/// (AppEx records). Settings live in "configex.xml" ("NetworkAccess", "WebAccess") and in
/// the logged-in profile's database; changes are told to the core services by message and
/// the switching of networking is announced as an event.
///
/// One small lock guards the fields; it is a leaf (nothing is called while it is held), so
/// any thread may call any operation, also while holding the profile's or the database's
/// lock. Operations marked "profile-bound" answer false or 0 and change nothing while no
/// profile is logged in.
class NetworkManager {
public:
    /// Offline, networking on, choices unread, access level local, no records, private
    /// address "127.0.0.1" (not yet looked up).
    NetworkManager();
    /// Copies every field.
    NetworkManager(const NetworkManager& other);
    /// Copies every field.
    NetworkManager& operator=(const NetworkManager& other);
    virtual ~NetworkManager();

    /// Reads "NetworkAccess" (networking on; stays on when the setting is unknown) and
    /// "WebAccess" ("all" 10, "none" 0, anything else 1).
    virtual void init();

    /// True between "NETWORK ONLINE" and "NETWORK OFFLINE".
    virtual bool isOnline() const;

    /// Whether peer networking is switched on.
    bool networkEnable() const;
    /// Switches peer networking: a change is stored as "NetworkAccess" in "configex.xml",
    /// the private address is looked up again, and "BOOT_NETWORK_ENABLE_EVENT" or
    /// "BOOT_NETWORK_DISABLE_EVENT" is posted. The current value changes nothing.
    void networkEnable(bool enable);

    /// The web access level.
    Defs::HTTPAccessLevel HTTPAccess() const;
    /// Keeps the level and stores it as "WebAccess" ("all" for 10, "none" for 0, "local" for
    /// any other value) in "configex.xml".
    void HTTPAccess(Defs::HTTPAccessLevel level);

    /// Profile-bound: the leading decimal number of "NETWORK"/"NetworkSpeedLimit" ("0").
    unsigned int networkSpeedLimit() const;
    /// Profile-bound: stores the limit as digits and a line feed, then posts "NETWORKLIMIT"
    /// to "CoreNetworkService".
    void networkSpeedLimit(unsigned int limit);

    /// Profile-bound: the UPnP choice. Its first reading after a log-in takes "UPNP" /
    /// "EnableUPnP" ("0"); a stored "1" counts as on and "0" is written back at once (the
    /// UPnP service's next report writes "1" again).
    bool UPnPEnable();
    /// Profile-bound: sets the choice and posts "ENABLE_UPNP" (nothing stored) or, for off,
    /// stores "0" and posts "DISABLE_UPNP" to "UPnPService".
    void UPnPEnable(bool enable);
    /// Profile-bound: whether the UPnP service reported its mapping active.
    bool UPnPActive() const;
    /// Profile-bound: keeps the report, then stores the choice when it has been read or set
    /// since the log-in ("1" on, "0" off).
    void UPnPActive(bool active);

    /// Profile-bound: the relay choice, read once per log-in from "corerelayservice" /
    /// "EnableRelay" ("1").
    bool relayEnable();
    /// Profile-bound: sets and stores the choice and posts "ENABLE_RELAY" or "DISABLE_RELAY"
    /// to "corerelayservice"; off also empties the relay status.
    void relayEnable(bool enable);
    /// Profile-bound: whether the relay tunnel is reported active.
    bool relayActive() const;
    /// Profile-bound: keeps the report.
    void relayActive(bool active);
    /// Profile-bound: whether the relay connection is HTTPS.
    bool relayIsHTTPS() const;
    /// Profile-bound: keeps the report.
    void relayIsHTTPS(bool https);
    /// The relay client's status text.
    std::string relayStatus() const;
    /// Keeps the relay client's report.
    void relayStatus(const std::string& status);
    /// The relay client's expiry text.
    std::string relayExpiry() const;
    /// Keeps the relay client's report.
    void relayExpiry(const std::string& expiry);
    /// The address the relay published.
    Poco::Net::SocketAddress relayAddress() const;
    /// Keeps the relay client's report.
    void relayAddress(const Poco::Net::SocketAddress& address);
    /// Stores an empty "CORERELAY"/"LASTUSEDRELAYIP" in the profile's configuration.
    void clearCurrentRelayIP();

    /// Profile-bound: stores the record and keeps it in the list of its kind; false for a
    /// record the database already holds (type, start, end and allow/deny equal).
    bool ipAuthRecordAdd(const IPData& record);
    /// Profile-bound: appends the stored records whose allow/deny value is `allowDeny`.
    bool ipAuthRecordsGet(std::vector<IPData>& records, const unsigned int& allowDeny);
    /// Profile-bound: deletes the record's rows; when that worked, drops the first kept record
    /// of its kind with the same start and end (a wildcard end matches only a wildcard end),
    /// as the database did. True when the database delete worked.
    bool ipAuthRecordRemove(const IPData& record);
    /// Whether a web client at `address` is refused. Loopback addresses never are, nor is
    /// anything while no profile is logged in. With "PROFILE"/"IPAllowAll" "1" (read at
    /// every call) the deny records refuse; otherwise only the allow records admit.
    bool isIPBlocked(const Poco::Net::IPAddress& address) const;

    /// The cached private IPv4 address, looked up first when it never was.
    std::string getCachedPrivateIP();
    /// Looks the private address up ("127.0.0.1" when that fails). When it changed since an
    /// earlier lookup while networking is on, networking is switched off, and on again
    /// after 2000 ms (`Util::Sleeper`), so that the core services drop their connections;
    /// no lock is held during the pause.
    virtual void updateCachedPrivateIP();
    /// The public address the lookup service reported last ("" at first).
    std::string getCachedPublicIP() const;
    /// Keeps the lookup service's report.
    void updateCachedPublicIP(const std::string& address);

    /// Adds the record unless one of that name exists (then it stays unchanged).
    void addAppExRecord(const std::string& name, const std::string& host, int port);
    /// Removes the record of that name, when there is one.
    void removeAppExRecord(const std::string& name);
    /// Fills host and port from the record of that name; false, outputs untouched, when none.
    bool getAppExRecord(const std::string& name, std::string& host, int& port) const;

    /// At each log-in: the UPnP and relay choices are read again on first use; relay status,
    /// expiry, HTTPS flag and address are forgotten.
    void processLogin();
    /// Reloads the allow and deny records from the profile's database; online.
    virtual void processNetworkOnline();
    /// Offline.
    virtual void processNetworkOffline();

private:
    /// Copies every field of `other` (both locks held by the caller).
    void copyFields(const NetworkManager& other);
    /// Whether the kept records refuse the client (the lock held by the caller).
    bool scanRecords(const IPData::Key& client, bool allowAll) const;

    mutable std::mutex _mutex;  ///< guards every field below
    bool _online;
    bool _networkEnabled;
    int _upnpEnabled;  ///< -1 unread, 0 off, 1 on
    bool _upnpActive;
    int _relayEnabled;  ///< -1 unread, 0 off, 1 on
    bool _relayActive;
    Defs::HTTPAccessLevel _accessLevel;
    std::vector<IPData> _allowRecords;
    std::vector<IPData> _denyRecords;
    std::string _privateIP;
    bool _privateIPKnown;
    std::string _relayStatus;
    std::string _relayExpiry;
    std::string _publicIP;
    bool _relayIsHTTPS;
    Poco::Net::SocketAddress _relayAddress;
    std::map<std::string, AppExInfo> _appEx;
};

}  // namespace Data
}  // namespace Orvane
