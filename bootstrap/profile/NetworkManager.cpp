/*
 * Keeps the network state in memory behind one mutex and carries changes to the settings file, the
 * profile's configuration or database, and the core services. A setter with a stored value
 * generally updates the field under the lock, lets the lock go, writes the value and then posts an
 * event or a request. The mutex isn't recursive, so a method must not call another locking method
 * while it holds it. processLogin forgets the cached choices of the profile, and
 * processNetworkOnline loads the address records that isIPBlocked then scans.
 */
#include "orvane/profile/NetworkManager.h"

#include "ManagerSupport.h"
#include "orvane/context/HostUtil.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Sleeper.h"

#include <Poco/Logger.h>

#include <climits>

namespace Orvane {
namespace Data {

namespace {

Poco::Logger& networkLogger() { return Poco::Logger::get("UserManager"); }

void postToDispatcher(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

// A message to one of the core plug-in's services, with the system's own key.
MessagePtr coreRequest(const std::string& service, const std::string& operation)
{
    MessagePtr message = Util::MessageUtil::createNewMessage(service, operation);
    message->setAuthKey(Util::MessageUtil::internalKey());
    return message;
}

// The configuration values of the logged-in profile; null while none is logged in.
ConfigManager* profileConfig()
{
    if (!ManagerSupport::loggedInProfile()) return nullptr;
    return ManagerOwner::get()->getConfigManager();
}

// Stores one value of "configex.xml" and writes the file.
void storeSetting(const std::string& name, const VariantField& value)
{
    const auto settings = Orvane::Settings()->getConfigEx();
    settings->setValue(name, value);
    // A failed save is only logged: the value has already been set on the settings object, and the
    // callers go on.
    if (!settings->save()) networkLogger().error("NetworkManager: could not save configex.xml");
}

// The leading decimal number of the text; 0 when it starts with none, the largest value
// when it does not fit.
unsigned int leadingNumber(const std::string& text)
{
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // The limit is tested after each digit, so value is at most UINT_MAX before the
        // multiplication and the wider type can't overflow. "12ab" gives 12, while "-5" and an
        // empty text give 0.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT_MAX) return UINT_MAX;
    }
    return static_cast<unsigned int>(value);
}

}  // namespace

// For the UPnP and relay choices -1 means not yet read from the profile; 0 and 1 are off and on.
NetworkManager::NetworkManager()
    : _online(false),
      _networkEnabled(true),
      _upnpEnabled(-1),
      _upnpActive(false),
      _relayEnabled(-1),
      _relayActive(false),
      _accessLevel(Defs::HTTP_ACCESS_LOCAL),
      _privateIP("127.0.0.1"),
      _privateIPKnown(false),
      _relayIsHTTPS(false)
{
}

NetworkManager::NetworkManager(const NetworkManager& other)
{
    // The mutex itself isn't copied. Nobody else can use the object under construction yet, so
    // locking the source is enough.
    std::lock_guard<std::mutex> lock(other._mutex);
    copyFields(other);
}

NetworkManager& NetworkManager::operator=(const NetworkManager& other)
{
    // Locking one mutex twice would be undefined behaviour, so self-assignment must leave first.
    // scoped_lock then takes the two mutexes without deadlock, even when a = b and b = a run at
    // the same time.
    if (this == &other) return *this;
    std::scoped_lock lock(_mutex, other._mutex);
    copyFields(other);
    return *this;
}

NetworkManager::~NetworkManager() = default;

void NetworkManager::copyFields(const NetworkManager& other)
{
    // The caller holds the lock. A field added to the class must be added here as well, or copies
    // miss it without notice.
    _online = other._online;
    _networkEnabled = other._networkEnabled;
    _upnpEnabled = other._upnpEnabled;
    _upnpActive = other._upnpActive;
    _relayEnabled = other._relayEnabled;
    _relayActive = other._relayActive;
    _accessLevel = other._accessLevel;
    _allowRecords = other._allowRecords;
    _denyRecords = other._denyRecords;
    _privateIP = other._privateIP;
    _privateIPKnown = other._privateIPKnown;
    _relayStatus = other._relayStatus;
    _relayExpiry = other._relayExpiry;
    _publicIP = other._publicIP;
    _relayIsHTTPS = other._relayIsHTTPS;
    _relayAddress = other._relayAddress;
    _appEx = other._appEx;
}

void NetworkManager::init()
{
    bool enabled = true;
    std::string access;
    // Each setting has its own try block, so one that can't be read is logged and leaves its
    // default (network on, web access local) without affecting the other. Both are read before the
    // lock is taken.
    try {
        enabled = Orvane::Settings()->getSetting("NetworkAccess").getBool();
    } catch (const std::exception& e) {
        networkLogger().error(std::string("Orvane::Data::NetworkManager::init ") + e.what());
    }
    try {
        access = Orvane::Settings()->getSetting("WebAccess").getString();
    } catch (const std::exception& e) {
        networkLogger().error(std::string("Orvane::Data::NetworkManager::init ") + e.what());
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _networkEnabled = enabled;
    if (access == "all")
        _accessLevel = Defs::HTTP_ACCESS_ALL;
    else if (access == "none")
        _accessLevel = Defs::HTTP_ACCESS_NONE;
    else
        _accessLevel = Defs::HTTP_ACCESS_LOCAL;
}

bool NetworkManager::isOnline() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _online;
}

// -- networking and web access ------------------------------------------------------------------

bool NetworkManager::networkEnable() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _networkEnabled;
}

void NetworkManager::networkEnable(bool enable)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Setting the present value again writes nothing and posts no event.
        if (_networkEnabled == enable) return;
        _networkEnabled = enable;
    }
    storeSetting("NetworkAccess", VariantField(enable));
    // Must run without the lock, since it takes the lock itself and may call back into this method
    // when the address has changed.
    updateCachedPrivateIP();
    postToDispatcher(Util::MessageUtil::createNewEventMessage(
        enable ? "BOOT_NETWORK_ENABLE_EVENT" : "BOOT_NETWORK_DISABLE_EVENT"));
}

Defs::HTTPAccessLevel NetworkManager::HTTPAccess() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _accessLevel;
}

void NetworkManager::HTTPAccess(Defs::HTTPAccessLevel level)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _accessLevel = level;
    }
    // init reads these same words back and takes any other text as local.
    const char* text = level == Defs::HTTP_ACCESS_ALL    ? "all"
                       : level == Defs::HTTP_ACCESS_NONE ? "none"
                                                         : "local";
    storeSetting("WebAccess", VariantField(std::string(text)));
}

// -- speed limit ----------------------------------------------------------------------------------

unsigned int NetworkManager::networkSpeedLimit() const
{
    ConfigManager* config = profileConfig();
    if (!config) return 0;
    // The setter stores the number with a line break after it, at which leadingNumber stops: "512"
    // and a line break give 512.
    return leadingNumber(config->getConfigValue("NETWORK", "NetworkSpeedLimit", "0"));
}

void NetworkManager::networkSpeedLimit(unsigned int limit)
{
    ConfigManager* config = profileConfig();
    if (!config) return;
    config->setConfigValue("NETWORK", "NetworkSpeedLimit", std::to_string(limit) + "\n");
    MessagePtr request = coreRequest("CoreNetworkService", "NETWORKLIMIT");
    (*request)["Network"]["NetworkLimit"] = VariantField(limit);
    postToDispatcher(request);
}

// -- UPnP -----------------------------------------------------------------------------------------

bool NetworkManager::UPnPEnable()
{
    // The store is asked only while the cached choice is -1. With "1" stored, the first call
    // writes "0", caches 1 and returns true; later calls answer from the cache, and UPnPActive
    // writes "1" back.
    ConfigManager* config = profileConfig();
    if (!config) return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_upnpEnabled != -1) return _upnpEnabled == 1;
    }
    const bool stored = config->getConfigValue("UPNP", "EnableUPnP", "0") == "1";
    // A stored "on" is taken back at once; the UPnP service's next report restores it while
    // the choice stays on.
    if (stored) config->setConfigValue("UPNP", "EnableUPnP", "0");
    std::lock_guard<std::mutex> lock(_mutex);
    // A choice made while the store was read stands.
    if (_upnpEnabled == -1) _upnpEnabled = stored ? 1 : 0;
    return _upnpEnabled == 1;
}

void NetworkManager::UPnPEnable(bool enable)
{
    ConfigManager* config = profileConfig();
    if (!config) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _upnpEnabled = enable ? 1 : 0;
    }
    // Only off is written at once; on reaches the store through UPnPActive, when activity is
    // reported.
    if (!enable) config->setConfigValue("UPNP", "EnableUPnP", "0");
    postToDispatcher(coreRequest("UPnPService", enable ? "ENABLE_UPNP" : "DISABLE_UPNP"));
}

bool NetworkManager::UPnPActive() const
{
    if (!ManagerSupport::loggedInProfile()) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _upnpActive;
}

void NetworkManager::UPnPActive(bool active)
{
    ConfigManager* config = profileConfig();
    if (!config) return;
    int choice;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _upnpActive = active;
        choice = _upnpEnabled;
    }
    // What is written is the choice, not the reported activity: with the choice on, a report of
    // inactive still stores "1". While the choice is -1 nothing is written, as neither the store
    // nor a caller has settled it yet.
    if (choice == 1) {
        networkLogger().trace("Writing UPnP Enabled to Store");
        config->setConfigValue("UPNP", "EnableUPnP", "1");
    } else if (choice == 0) {
        networkLogger().trace("Writing UPnP Disabled to Store");
        config->setConfigValue("UPNP", "EnableUPnP", "0");
    }
}

// -- relay ----------------------------------------------------------------------------------------

bool NetworkManager::relayEnable()
{
    ConfigManager* config = profileConfig();
    if (!config) return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_relayEnabled != -1) return _relayEnabled == 1;
    }
    // Relay counts as on when nothing is stored, unlike UPnP, and reading a stored "on" doesn't
    // take it back.
    const bool stored = config->getConfigValue("corerelayservice", "EnableRelay", "1") == "1";
    std::lock_guard<std::mutex> lock(_mutex);
    // A choice made while the store was read stands.
    if (_relayEnabled == -1) _relayEnabled = stored ? 1 : 0;
    return _relayEnabled == 1;
}

void NetworkManager::relayEnable(bool enable)
{
    ConfigManager* config = profileConfig();
    if (!config) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _relayEnabled = enable ? 1 : 0;
        // Cleared under the same lock as the choice, so a reader that has seen the relay go off no
        // longer gets the old status text.
        if (!enable) _relayStatus.clear();
    }
    config->setConfigValue("corerelayservice", "EnableRelay", enable ? "1" : "0");
    postToDispatcher(coreRequest("corerelayservice", enable ? "ENABLE_RELAY" : "DISABLE_RELAY"));
}

bool NetworkManager::relayActive() const
{
    // The flag is only reported during a login; without one the answer is false whatever the field
    // still holds.
    if (!ManagerSupport::loggedInProfile()) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _relayActive;
}

void NetworkManager::relayActive(bool active)
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _relayActive = active;
}

bool NetworkManager::relayIsHTTPS() const
{
    if (!ManagerSupport::loggedInProfile()) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    return _relayIsHTTPS;
}

void NetworkManager::relayIsHTTPS(bool https)
{
    if (!ManagerSupport::loggedInProfile()) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _relayIsHTTPS = https;
}

std::string NetworkManager::relayStatus() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _relayStatus;
}

void NetworkManager::relayStatus(const std::string& status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _relayStatus = status;
}

std::string NetworkManager::relayExpiry() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _relayExpiry;
}

void NetworkManager::relayExpiry(const std::string& expiry)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _relayExpiry = expiry;
}

Poco::Net::SocketAddress NetworkManager::relayAddress() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _relayAddress;
}

void NetworkManager::relayAddress(const Poco::Net::SocketAddress& address)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _relayAddress = address;
}

void NetworkManager::clearCurrentRelayIP()
{
    ManagerOwner* owner = ManagerOwner::get();
    // Needs an owner but no login, unlike the other configuration writes here, which go through
    // profileConfig.
    if (owner) owner->getConfigManager()->setConfigValue("CORERELAY", "LASTUSEDRELAYIP", "");
}

// -- IP records -----------------------------------------------------------------------------------

bool NetworkManager::ipAuthRecordAdd(const IPData& record)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    // The database goes first: a record it refuses doesn't get into the list in memory, so the
    // scan can't apply a rule that would be gone at the next load.
    if (!db || !db->ipAuthRecordAdd(record)) return false;
    // Only 1 counts as allow; any other value lands in the deny list.
    std::lock_guard<std::mutex> lock(_mutex);
    (record.getAllowDeny() == 1 ? _allowRecords : _denyRecords).push_back(record);
    return true;
}

bool NetworkManager::ipAuthRecordsGet(std::vector<IPData>& records, const unsigned int& allowDeny)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    if (!db) return false;
    // Read into a local first, so the caller's vector is appended to on success and left as it was
    // on failure.
    std::vector<IPData> stored;
    if (!db->ipAuthRecordsGet(stored, allowDeny)) return false;
    records.insert(records.end(), stored.begin(), stored.end());
    return true;
}

bool NetworkManager::ipAuthRecordRemove(const IPData& record)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    if (!db || !db->ipAuthRecordRemove(record)) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // The kept record that the delete matched: same start and same end, a wildcard end
    // matching only a wildcard end, as in the database. (Taking any end for a wildcard would
    // drop a range starting at the same address while the database keeps it.)
    std::vector<IPData>& kept = record.getAllowDeny() == 1 ? _allowRecords : _denyRecords;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->getIPStart() == record.getIPStart() && it->getIPEnd() == record.getIPEnd()) {
            kept.erase(it);
            break;
        }
    }
    // At most one kept record goes. If none matched, the result is still true, because the
    // database has done its removal.
    return true;
}

bool NetworkManager::isIPBlocked(const Poco::Net::IPAddress& address) const
{
    // Loopback clients pass before any rule is looked at, so no record can lock out the machine
    // itself.
    if (address.isLoopback()) return false;
    ProfileManager* profiles = ManagerSupport::loggedInProfile();
    if (!profiles) return false;
    const bool allowAll = profiles->allowConnectionsFromAllIPs();
    const IPData::Key client(address);  // made once for every record
    std::lock_guard<std::mutex> lock(_mutex);
    return scanRecords(client, allowAll);
}

bool NetworkManager::scanRecords(const IPData::Key& client, bool allowAll) const
{
    // The caller holds the lock. Just one list is used: with all addresses allowed, a matching
    // deny record blocks; otherwise only a matching allow record lets the client in, so an empty
    // allow list blocks everyone who gets this far and deny records play no part.
    if (allowAll) {
        for (const IPData& deny : _denyRecords) {
            if (deny.isIPBlocked(client)) return true;
        }
        return false;
    }
    for (const IPData& allow : _allowRecords) {
        if (allow.isIPAllowed(client)) return false;
    }
    return true;
}

// -- addresses ------------------------------------------------------------------------------------

std::string NetworkManager::getCachedPrivateIP()
{
    bool known;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        known = _privateIPKnown;
    }
    // The flag was copied out because the update takes the lock itself; the lock is then taken
    // again to read the result.
    if (!known) updateCachedPrivateIP();
    std::lock_guard<std::mutex> lock(_mutex);
    return _privateIP;
}

void NetworkManager::updateCachedPrivateIP()
{
    std::string address;
    bool fallback = false;
    if (!Util::getPrivateIPAddress(address, fallback)) address = "127.0.0.1";
    bool changed;
    bool enabled;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        changed = _privateIPKnown && address != _privateIP;
        enabled = _networkEnabled;
    }
    if (changed) {
        networkLogger().trace("Private IP Changed...Clearing all Connections");
        // networkEnable calls this method again. In the nested call the network is already off, so
        // that call just stores the new address; by the time of networkEnable(true) an address
        // that stays the same is no longer a change, and the recursion ends.
        if (enabled) {
            // The switching makes the core services drop every connection made from the
            // old address; the lock is not held meanwhile.
            networkEnable(false);
            Util::Sleeper::sleep(2000);
            networkEnable(true);
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _privateIP = address;
    _privateIPKnown = true;
}

std::string NetworkManager::getCachedPublicIP() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _publicIP;
}

void NetworkManager::updateCachedPublicIP(const std::string& address)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _publicIP = address;
}

// -- AppEx records --------------------------------------------------------------------------------

void NetworkManager::addAppExRecord(const std::string& name, const std::string& host, int port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _appEx.insert(std::make_pair(name, AppExInfo(host, port)));
}

void NetworkManager::removeAppExRecord(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _appEx.erase(name);
}

bool NetworkManager::getAppExRecord(const std::string& name, std::string& host, int& port) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _appEx.find(name);
    // Host and port are left untouched when the name is unknown.
    if (found == _appEx.end()) return false;
    host = found->second.getHost();
    port = found->second.getPort();
    return true;
}

// -- hooks ----------------------------------------------------------------------------------------

void NetworkManager::processLogin()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // -1 makes the next read go to the new profile's store, so the last profile's choices don't
    // carry over.
    _upnpEnabled = -1;
    _relayEnabled = -1;
    _relayStatus.clear();
    _relayExpiry.clear();
    _relayIsHTTPS = false;
    _relayAddress = Poco::Net::SocketAddress();
}

void NetworkManager::processNetworkOnline()
{
    // Without a database both stay empty, and the swap below clears the old lists. The old records
    // end up in these locals, which are destroyed after the lock is released because they are
    // declared before it.
    std::vector<IPData> allow;
    std::vector<IPData> deny;
    if (Misc::ConfigDb* db = ManagerSupport::loggedInDatabase()) {
        db->ipAuthRecordsGet(allow, 1);
        db->ipAuthRecordsGet(deny, 0);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _allowRecords.swap(allow);
    _denyRecords.swap(deny);
    _online = true;
}

void NetworkManager::processNetworkOffline()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Only the flag changes; the loaded records stay in force until the next processNetworkOnline
    // replaces them.
    _online = false;
}

}  // namespace Data
}  // namespace Orvane
