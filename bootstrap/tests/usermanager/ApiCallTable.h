// The plug-in API's functions, each made into one row of an ApiCalls table. Included twice:
// by the loaded library, where CALL(family, function, operation) names the API function
// `Orvane::API::family::function` and EITHER(api, direct) keeps its first expression; and
// by the test, where CALL names the manager's operation `direct<family>()->operation` and
// EITHER keeps its second. Rows whose API function calls an operation of another name or
// with other arguments use EITHER.
//
// A row makes its call and, for a call that changes something, reads the change back through
// the same family; it returns what it saw as text.

#include "ApiFixture.h"

#include <Poco/Net/IPAddress.h>

// Fills a table that maps a row name to a function taking a fixture and returning text, so that
// the same row can be run by either includer and the two texts compared. CALL and EITHER must be
// defined before the inclusion, and ROW needs a variable named calls in scope. The row body is
// variadic, so a comma outside parentheses does not split it, and the macro adds the closing
// semicolon itself. The fixture parameter is marked as possibly unused because rows such as
// isOnline take nothing from it. A repeated name would replace the earlier row, hence the suffixes
// like /get and /set for overloads.
#define ROW(name, ...) \
    calls[name] = []([[maybe_unused]] Orvane::Test::ApiFixture & f) -> std::string __VA_ARGS__;

namespace {

using Orvane::Test::show;

// The "ts" and "th" values of an authenticated query.
std::string queryValue(const std::string& query, const std::string& key)
{
    // Takes the first place where the key and an equals sign stand together, by plain text search
    // and not by splitting the query into parameters. The key therefore must not also be the tail
    // of a longer parameter name that comes earlier in the query. In "ts=12&th=ab" the key "th" is
    // found at 6.
    const std::string::size_type at = query.find(key + "=");
    // A missing key and a key with no value both come back as an empty string. The isURLAuthOK row
    // passes that on as it is, so a query without one of the two values shows up in the row's
    // verdict and not as an exception here.
    if (at == std::string::npos) return std::string();
    // Steps over the key and its equals sign: for "th" in "ts=12&th=ab" this is 6 + 2 + 1 = 9. The
    // match guarantees that start is at most the length of the query, which keeps substr from
    // throwing even when the value is empty and ends the query.
    const std::string::size_type start = at + key.size() + 1;
    // For "ts" the ampersand is at 5 and start is 3, so 2 characters, "12", are taken. For the
    // last parameter find gives npos, and npos - start is still far larger than what is left, so
    // substr stops at the end of the query and returns "ab". The value is returned as it stands,
    // without percent-decoding.
    return query.substr(start, query.find('&', start) - start);
}

// Only stores the rows; no API call is made until a row is run. A row that changes something keeps
// the result in a local before it reads back, because C++ does not fix the order in which the
// operands of + are evaluated; joining both calls in one expression could read the old state.
// Output arguments often start with a marker, such as "untouched", -1, "stale" or a peer that does
// not belong, so the text shows whether the call cleared, replaced or left them. Keep such markers
// and the order of the parts when editing a row.
void fillApiCallTable(Orvane::Test::ApiCalls& calls)
{
    using namespace Orvane;
    using Orvane::Test::ApiFixture;

    // -- RemoteAccessManager ---------------------------------------------------------------
    ROW("RemoteAccessManager::remoteAccessHistoryItemAdd", {
        Data::PeerID peer = f.bob;
        const bool added =
            CALL(RemoteAccessManager, remoteAccessHistoryItemAdd, remoteAccessHistoryItemAdd)(peer);
        return show(added) + CALL(RemoteAccessManager, remoteAccessHistoryGetXML,
                                  remoteAccessHistoryGetXML)(0, 10);
    })
    ROW("RemoteAccessManager::remoteAccessHistoryGetXML", {
        return CALL(RemoteAccessManager, remoteAccessHistoryGetXML, remoteAccessHistoryGetXML)(0,
                                                                                               10);
    })
    ROW("RemoteAccessManager::remoteAccessHistoryClear", {
        const bool cleared =
            CALL(RemoteAccessManager, remoteAccessHistoryClear, remoteAccessHistoryClear)();
        return show(cleared) + CALL(RemoteAccessManager, remoteAccessHistoryGetXML,
                                    remoteAccessHistoryGetXML)(0, 10);
    })
    ROW("RemoteAccessManager::remotePeerAdd", {
        const bool added = CALL(RemoteAccessManager, remotePeerAdd, remotePeerAdd)(f.carol);
        return show(added) +
               show(CALL(RemoteAccessManager, remotePeerAllowed, remotePeerAllowed)(f.carol));
    })
    ROW("RemoteAccessManager::remotePeerDelete", {
        const bool deleted = CALL(RemoteAccessManager, remotePeerDelete, remotePeerDelete)(f.bob);
        return show(deleted) +
               show(CALL(RemoteAccessManager, remotePeerAllowed, remotePeerAllowed)(f.bob));
    })
    ROW("RemoteAccessManager::remotePeerAllowed", {
        return show(CALL(RemoteAccessManager, remotePeerAllowed, remotePeerAllowed)(f.bob)) +
               show(CALL(RemoteAccessManager, remotePeerAllowed, remotePeerAllowed)(f.carol));
    })
    ROW("RemoteAccessManager::remotePeerAllowedCollectionGet", {
        std::set<Data::PeerID> peers{f.dave};
        const bool read = CALL(RemoteAccessManager, remotePeerAllowedCollectionGet,
                               remotePeerAllowedCollectionGet)(peers);
        return show(read) + show(peers);
    })
    ROW("RemoteAccessManager::remoteAccessEnabled/get",
        { return show(CALL(RemoteAccessManager, remoteAccessEnabled, remoteAccessEnabled)()); })
    ROW("RemoteAccessManager::remoteAccessEnabled/set", {
        CALL(RemoteAccessManager, remoteAccessEnabled, remoteAccessEnabled)(true);
        return show(CALL(RemoteAccessManager, remoteAccessEnabled, remoteAccessEnabled)());
    })
    ROW("RemoteAccessManager::remoteAccessAllowAll/set", {
        CALL(RemoteAccessManager, remoteAccessAllowAll, remoteAccessAllowAll)(true);
        return show(CALL(RemoteAccessManager, remoteAccessAllowAll, remoteAccessAllowAll)()) +
               show(CALL(RemoteAccessManager, remotePeerAllowed, remotePeerAllowed)(f.dave));
    })
    ROW("RemoteAccessManager::remoteAccessAllowAll/get",
        { return show(CALL(RemoteAccessManager, remoteAccessAllowAll, remoteAccessAllowAll)()); })

    // -- MailManager -----------------------------------------------------------------------
    ROW("MailManager::messageAdd", {
        const bool added = CALL(MailManager, messageAdd, messageAdd)(f.newMail);
        return show(added) +
               show(CALL(MailManager, messageGet, messageGet)(f.newMail->getMessageID()));
    })
    ROW("MailManager::messageGet", {
        return show(CALL(MailManager, messageGet, messageGet)(f.unreadMailID)) +
               show(CALL(MailManager, messageGet, messageGet)(f.otherGroupID));
    })
    ROW("MailManager::messageCollectionGet/2", {
        std::vector<Data::MailPtr> mails;
        const bool read =
            CALL(MailManager, messageCollectionGet, messageCollectionGet)(mails, "ALL");
        return show(read) + show(mails);
    })
    ROW("MailManager::messageCollectionGet/4", {
        std::vector<Data::MailPtr> mails;
        const bool read =
            CALL(MailManager, messageCollectionGet, messageCollectionGet)(mails, "ALL", 1, 1);
        return show(read) + show(mails);
    })
    ROW("MailManager::messageSearch", {
        std::vector<Data::MailPtr> mails;
        int total = -1;
        const bool read =
            CALL(MailManager, messageSearch, messageSearch)(mails, "bob", 0, -1, total);
        return show(read) + show(mails) + show(total);
    })
    ROW("MailManager::messageCount", {
        return show(CALL(MailManager, messageCount, messageCount)("INBOX")) +
               show(CALL(MailManager, messageCount, messageCount)("OUTBOX"));
    })
    ROW("MailManager::messageDelete", {
        const bool deleted = CALL(MailManager, messageDelete, messageDelete)(f.unreadMailID);
        return show(deleted) + show(CALL(MailManager, messageCount, messageCount)("ALL"));
    })
    ROW("MailManager::messageRead", {
        const bool done = CALL(MailManager, messageRead, messageRead)(f.unreadMailID);
        return show(done) + show(CALL(MailManager, messageGet, messageGet)(f.unreadMailID));
    })
    ROW("MailManager::messageUnRead", {
        const bool done = CALL(MailManager, messageUnRead, messageUnRead)(f.outboxMailID);
        return show(done) + show(CALL(MailManager, messageGet, messageGet)(f.outboxMailID));
    })
    ROW("MailManager::messageSent", {
        const bool done = CALL(MailManager, messageSent, messageSent)(f.outboxMailID);
        return show(done) + show(CALL(MailManager, messageGet, messageGet)(f.outboxMailID));
    })
    ROW("MailManager::messageDelivered", {
        const bool done = CALL(MailManager, messageDelivered, messageDelivered)(f.outboxMailID);
        return show(done) + show(CALL(MailManager, messageGet, messageGet)(f.outboxMailID));
    })
    ROW("MailManager::messageDeliveryFailed", {
        const bool done =
            CALL(MailManager, messageDeliveryFailed, messageDeliveryFailed)(f.outboxMailID);
        return show(done) + show(CALL(MailManager, messageGet, messageGet)(f.outboxMailID));
    })
    ROW("MailManager::messageStatusUpdate", {
        const bool done =
            CALL(MailManager, messageStatusUpdate, messageStatusUpdate)(f.outboxMailID, "CUSTOM");
        return show(done) + show(CALL(MailManager, messageGet, messageGet)(f.outboxMailID));
    })
    ROW("MailManager::messagesUnreadCount",
        { return show(CALL(MailManager, messagesUnreadCount, messagesUnreadCount)()); })
    ROW("MailManager::sendMessage", {
        CALL(MailManager, sendMessage, sendMessage)(f.newMail);
        return show(CALL(MailManager, messageCount, messageCount)("ALL"));
    })

    // -- InvitationManager -----------------------------------------------------------------
    ROW("InvitationManager::invitationGet/id",
        { return show(CALL(InvitationManager, invitationGet, invitationGet)(f.invitationID)); })
    ROW("InvitationManager::invitationCollectionGetForGroup", {
        std::vector<Data::InvitationPtr> invitations;
        const bool read = CALL(InvitationManager, invitationCollectionGetForGroup,
                               invitationCollectionGetForGroup)(invitations, f.groupID);
        return show(read) + show(invitations);
    })
    ROW("InvitationManager::invitationGet/group", {
        return show(CALL(InvitationManager, invitationGet, invitationGet)(f.groupID,
                                                                          f.invitePassword)) +
               show(CALL(InvitationManager, invitationGet, invitationGet)(f.groupID, "wrong"));
    })
    ROW("InvitationManager::invitationAdd", {
        const bool added = CALL(InvitationManager, invitationAdd, invitationAdd)(f.newInvitation);
        std::vector<Data::InvitationPtr> invitations;
        CALL(InvitationManager, invitationCollectionGet, invitationCollectionGet)(invitations, "");
        return show(added) + show(invitations);
    })
    ROW("InvitationManager::invitationRemove", {
        const bool removed =
            CALL(InvitationManager, invitationRemove, invitationRemove)(f.invitationID);
        return show(removed) +
               show(CALL(InvitationManager, invitationGet, invitationGet)(f.invitationID));
    })
    ROW("InvitationManager::groupRemove", {
        const bool removed =
            EITHER(API::InvitationManager::groupRemove(f.groupID),
                   directInvitationManager()->invitationsForGroupRemove(f.groupID));
        std::vector<Data::InvitationPtr> invitations;
        CALL(InvitationManager, invitationCollectionGetForGroup, invitationCollectionGetForGroup)
        (invitations, f.groupID);
        return show(removed) + show(invitations) +
               show(CALL(GroupManager, groupGet, groupGet)(f.groupID));
    })
    ROW("InvitationManager::invitationCollectionGet/status", {
        std::vector<Data::InvitationPtr> invitations;
        const bool read = CALL(InvitationManager, invitationCollectionGet,
                               invitationCollectionGet)(invitations, "INCOMING");
        return show(read) + show(invitations);
    })
    ROW("InvitationManager::invitationCollectionGet/peer", {
        std::vector<Data::InvitationPtr> asInviting;
        std::vector<Data::InvitationPtr> asInvitee;
        const bool read = CALL(InvitationManager, invitationCollectionGet,
                               invitationCollectionGet)(asInviting, f.bob, "INCOMING", true);
        CALL(InvitationManager, invitationCollectionGet, invitationCollectionGet)
        (asInvitee, f.bob, "INCOMING", false);
        return show(read) + show(asInviting) + show(asInvitee);
    })
    ROW("InvitationManager::invitationDirectAccept", {
        return show(CALL(InvitationManager, invitationDirectAccept,
                         invitationDirectAccept)(f.invitationID));
    })

    // -- NetworkManager --------------------------------------------------------------------
    ROW("NetworkManager::isOnline", { return show(CALL(NetworkManager, isOnline, isOnline)()); })
    ROW("NetworkManager::networkEnable/set", {
        CALL(NetworkManager, networkEnable, networkEnable)(false);
        return show(CALL(NetworkManager, networkEnable, networkEnable)());
    })
    ROW("NetworkManager::networkEnable/get",
        { return show(CALL(NetworkManager, networkEnable, networkEnable)()); })
    ROW("NetworkManager::HTTPAccess/get",
        { return show(CALL(NetworkManager, HTTPAccess, HTTPAccess)()); })
    ROW("NetworkManager::HTTPAccess/set", {
        CALL(NetworkManager, HTTPAccess, HTTPAccess)(static_cast<Defs::HTTPAccessLevel>(5));
        return show(CALL(NetworkManager, HTTPAccess, HTTPAccess)());
    })
    ROW("NetworkManager::networkSpeedLimit/set", {
        CALL(NetworkManager, networkSpeedLimit, networkSpeedLimit)(250u);
        return show(CALL(NetworkManager, networkSpeedLimit, networkSpeedLimit)());
    })
    ROW("NetworkManager::networkSpeedLimit/get",
        { return show(CALL(NetworkManager, networkSpeedLimit, networkSpeedLimit)()); })
    ROW("NetworkManager::UPnPEnable/set", {
        CALL(NetworkManager, UPnPEnable, UPnPEnable)(false);
        return show(CALL(NetworkManager, UPnPEnable, UPnPEnable)());
    })
    ROW("NetworkManager::UPnPEnable/get",
        { return show(CALL(NetworkManager, UPnPEnable, UPnPEnable)()); })
    ROW("NetworkManager::UPnPActive/get",
        { return show(CALL(NetworkManager, UPnPActive, UPnPActive)()); })
    ROW("NetworkManager::UPnPActive/set", {
        CALL(NetworkManager, UPnPActive, UPnPActive)(true);
        return show(CALL(NetworkManager, UPnPActive, UPnPActive)());
    })
    ROW("NetworkManager::relayEnable/set", {
        CALL(NetworkManager, relayEnable, relayEnable)(false);
        return show(CALL(NetworkManager, relayEnable, relayEnable)());
    })
    ROW("NetworkManager::relayEnable/get",
        { return show(CALL(NetworkManager, relayEnable, relayEnable)()); })
    ROW("NetworkManager::relayActive/get",
        { return show(CALL(NetworkManager, relayActive, relayActive)()); })
    ROW("NetworkManager::relayActive/set", {
        CALL(NetworkManager, relayActive, relayActive)(true);
        return show(CALL(NetworkManager, relayActive, relayActive)());
    })
    ROW("NetworkManager::relayIsHTTPS/set", {
        CALL(NetworkManager, relayIsHTTPS, relayIsHTTPS)(true);
        return show(CALL(NetworkManager, relayIsHTTPS, relayIsHTTPS)());
    })
    ROW("NetworkManager::relayIsHTTPS/get",
        { return show(CALL(NetworkManager, relayIsHTTPS, relayIsHTTPS)()); })
    ROW("NetworkManager::relayStatus/set", {
        CALL(NetworkManager, relayStatus, relayStatus)("up");
        return show(CALL(NetworkManager, relayStatus, relayStatus)());
    })
    ROW("NetworkManager::relayStatus/get",
        { return show(CALL(NetworkManager, relayStatus, relayStatus)()); })
    ROW("NetworkManager::relayExpiry/set", {
        CALL(NetworkManager, relayExpiry, relayExpiry)("soon");
        return show(CALL(NetworkManager, relayExpiry, relayExpiry)());
    })
    ROW("NetworkManager::relayAddress/set", {
        CALL(NetworkManager, relayAddress, relayAddress)
        (Poco::Net::SocketAddress("203.0.113.9", 443));
        return show(CALL(NetworkManager, relayAddress, relayAddress)());
    })
    ROW("NetworkManager::relayAddress/get",
        { return show(CALL(NetworkManager, relayAddress, relayAddress)()); })
    ROW("NetworkManager::relayExpiry/get",
        { return show(CALL(NetworkManager, relayExpiry, relayExpiry)()); })
    ROW("NetworkManager::ipAuthRecordsGet", {
        std::vector<Data::IPData> records{f.ip[1]};
        const bool read = CALL(NetworkManager, ipAuthRecordsGet, ipAuthRecordsGet)(records, 0u);
        return show(read) + show(records);
    })
    ROW("NetworkManager::ipAuthRecordAdd", {
        const bool added = CALL(NetworkManager, ipAuthRecordAdd, ipAuthRecordAdd)(f.ip[1]);
        std::vector<Data::IPData> records;
        CALL(NetworkManager, ipAuthRecordsGet, ipAuthRecordsGet)(records, 1u);
        return show(added) + show(records);
    })
    ROW("NetworkManager::ipAuthRecordRemove", {
        const bool removed = CALL(NetworkManager, ipAuthRecordRemove, ipAuthRecordRemove)(f.ip[0]);
        std::vector<Data::IPData> records;
        CALL(NetworkManager, ipAuthRecordsGet, ipAuthRecordsGet)(records, 0u);
        return show(removed) + show(records);
    })
    ROW("NetworkManager::isIPBlocked", {
        std::string seen;
        for (const char* address : {"203.0.113.5", "192.168.1.10", "127.0.0.1"}) {
            // The three answers are joined in list order, one for an address from a documentation
            // range, one for a private address and one for loopback, so one row covers three kinds
            // of origin. Appending in a loop also fixes the order of the calls, which a single +
            // expression would not. The address is built from text here, and Poco throws if that
            // text is not a valid IP address, so an entry added to the list must be a literal
            // address and not a host name.
            seen +=
                show(CALL(NetworkManager, isIPBlocked, isIPBlocked)(Poco::Net::IPAddress(address)));
        }
        return seen;
    })
    ROW("NetworkManager::getCachedPrivateIP",
        { return CALL(NetworkManager, getCachedPrivateIP, getCachedPrivateIP)(); })
    ROW("NetworkManager::updateCachedPrivateIP", {
        CALL(NetworkManager, updateCachedPrivateIP, updateCachedPrivateIP)();
        return CALL(NetworkManager, getCachedPrivateIP, getCachedPrivateIP)();
    })
    ROW("NetworkManager::getCachedPublicIP",
        { return CALL(NetworkManager, getCachedPublicIP, getCachedPublicIP)(); })
    ROW("NetworkManager::updateCachedPublicIP", {
        CALL(NetworkManager, updateCachedPublicIP, updateCachedPublicIP)("198.51.100.1");
        return CALL(NetworkManager, getCachedPublicIP, getCachedPublicIP)();
    })
    ROW("NetworkManager::addAppExRecord", {
        CALL(NetworkManager, addAppExRecord, addAppExRecord)("media", "127.0.0.1", 8096);
        std::string host;
        int port = 0;
        const bool found =
            CALL(NetworkManager, getAppExRecord, getAppExRecord)("media", host, port);
        return show(found) + host + show(port);
    })
    ROW("NetworkManager::removeAppExRecord", {
        CALL(NetworkManager, removeAppExRecord, removeAppExRecord)("media");
        std::string host = "untouched";
        int port = -1;
        const bool found =
            CALL(NetworkManager, getAppExRecord, getAppExRecord)("media", host, port);
        return show(found) + host + show(port);
    })
    ROW("NetworkManager::getAppExRecord", {
        std::string host = "untouched";
        int port = -1;
        const bool found =
            CALL(NetworkManager, getAppExRecord, getAppExRecord)("stored", host, port);
        return show(found) + host + show(port);
    })

    // -- ProfileManager --------------------------------------------------------------------
    ROW("ProfileManager::getPeerID", { return show(CALL(ProfileManager, getPeerID, getPeerID)()); })
    ROW("ProfileManager::getDisplayName",
        { return CALL(ProfileManager, getDisplayName, getDisplayName)(); })
    ROW("ProfileManager::getDomain", { return CALL(ProfileManager, getDomain, getDomain)(); })
    ROW("ProfileManager::isProfileLoggedIn",
        { return show(CALL(ProfileManager, isProfileLoggedIn, isProfileLoggedIn)()); })
    ROW("ProfileManager::getProfile", { return CALL(ProfileManager, getProfile, getProfile)(); })
    ROW("ProfileManager::getProfileRootDir",
        { return CALL(ProfileManager, getProfileRootDir, getProfileRootDir)(); })
    ROW("ProfileManager::getLogDir", { return CALL(ProfileManager, getLogDir, getLogDir)(); })
    ROW("ProfileManager::getSecurityToken", {
        std::string digest = "untouched";
        const bool made = CALL(ProfileManager, getSecurityToken, getSecurityToken)("input", digest);
        return show(made) + digest;
    })
    ROW("ProfileManager::generateURLAuth",
        { return CALL(ProfileManager, generateURLAuth, generateURLAuth)("visitor&co"); })
    ROW("ProfileManager::isURLAuthOK", {
        const std::string query = CALL(ProfileManager, generateURLAuth, generateURLAuth)("visitor");
        const std::string ts = queryValue(query, "ts");
        const std::string th = queryValue(query, "th");
        return show(CALL(ProfileManager, isURLAuthOK, isURLAuthOK)("visitor", ts, th)) +
               show(CALL(ProfileManager, isURLAuthOK, isURLAuthOK)("other", ts, th));
    })
    ROW("ProfileManager::getDateTimeFormat",
        { return CALL(ProfileManager, getDateTimeFormat, getDateTimeFormat)(); })
    ROW("ProfileManager::getNumProfiles",
        { return show(CALL(ProfileManager, getNumProfiles, getNumProfiles)()); })
    ROW("ProfileManager::getDateFormat",
        { return CALL(ProfileManager, getDateFormat, getDateFormat)(); })
    ROW("ProfileManager::isHTTPS", { return show(CALL(ProfileManager, isHTTPS, isHTTPS)()); })
    ROW("ProfileManager::getHTTPPort",
        { return show(CALL(ProfileManager, getHTTPPort, getHTTPPort)()); })
    ROW("ProfileManager::getUDPPort",
        { return show(CALL(ProfileManager, getUDPPort, getUDPPort)()); })
    ROW("ProfileManager::getHTTPProxyEnabled",
        { return show(CALL(ProfileManager, getHTTPProxyEnabled, getHTTPProxyEnabled)()); })
    ROW("ProfileManager::getHTTPProxyHost",
        { return CALL(ProfileManager, getHTTPProxyHost, getHTTPProxyHost)(); })
    ROW("ProfileManager::getHTTPProxyPort",
        { return show(CALL(ProfileManager, getHTTPProxyPort, getHTTPProxyPort)()); })
    ROW("ProfileManager::getAppRoot", { return CALL(ProfileManager, getAppRoot, getAppRoot)(); })
    ROW("ProfileManager::getErrorLogRoot",
        { return CALL(ProfileManager, getErrorLogRoot, getErrorLogRoot)(); })
    ROW("ProfileManager::allowRemoteAdmin",
        { return show(CALL(ProfileManager, allowRemoteAdmin, allowRemoteAdmin)()); })
    ROW("ProfileManager::allowedWebServerAccess",
        { return CALL(ProfileManager, allowedWebServerAccess, allowedWebServerAccess)(); })
    ROW("ProfileManager::allowNetwork",
        { return show(CALL(ProfileManager, allowNetwork, allowNetwork)()); })
    ROW("ProfileManager::allowConnectionsFromAllIPs", {
        return show(CALL(ProfileManager, allowConnectionsFromAllIPs, allowConnectionsFromAllIPs)());
    })
    ROW("ProfileManager::showUIOnLaunch/set", {
        CALL(ProfileManager, showUIOnLaunch, showUIOnLaunch)(false);
        return show(CALL(ProfileManager, showUIOnLaunch, showUIOnLaunch)());
    })
    ROW("ProfileManager::showNotifications/set", {
        CALL(ProfileManager, showNotifications, showNotifications)(false);
        return show(CALL(ProfileManager, showNotifications, showNotifications)());
    })
    ROW("ProfileManager::needsUserAttention",
        { return show(CALL(ProfileManager, needsUserAttention, needsUserAttention)()); })
    ROW("ProfileManager::showUIOnLaunch/get",
        { return show(CALL(ProfileManager, showUIOnLaunch, showUIOnLaunch)()); })
    ROW("ProfileManager::showNotifications/get",
        { return show(CALL(ProfileManager, showNotifications, showNotifications)()); })
    ROW("ProfileManager::getProfileUserDataDir",
        { return CALL(ProfileManager, getProfileUserDataDir, getProfileUserDataDir)(); })
    ROW("ProfileManager::getProfileEmail",
        { return CALL(ProfileManager, getProfileEmail, getProfileEmail)(); })
    ROW("ProfileManager::setProfileUserDataDir", {
        CALL(ProfileManager, setProfileUserDataDir, setProfileUserDataDir)("/srv/alice-data");
        return CALL(ProfileManager, getProfileUserDataDir, getProfileUserDataDir)() +
               show(CALL(ProfileManager, isDefaultProfileUserDataDir,
                         isDefaultProfileUserDataDir)());
    })
    ROW("ProfileManager::isDefaultProfileUserDataDir", {
        return show(
            CALL(ProfileManager, isDefaultProfileUserDataDir, isDefaultProfileUserDataDir)());
    })
    ROW("ProfileManager::setOrvaneSyncDir", {
        CALL(ProfileManager, setOrvaneSyncDir, setOrvaneSyncDir)("/srv/sync");
        return CALL(ProfileManager, getOrvaneSyncDir, getOrvaneSyncDir)();
    })
    ROW("ProfileManager::getOrvaneSyncDir",
        { return CALL(ProfileManager, getOrvaneSyncDir, getOrvaneSyncDir)(); })

    // -- ConfigManager ---------------------------------------------------------------------
    ROW("ConfigManager::getConfigValue", {
        return CALL(ConfigManager, getConfigValue, getConfigValue)("API", "stored", "default") +
               CALL(ConfigManager, getConfigValue, getConfigValue)("API", "missing", "default");
    })
    ROW("ConfigManager::doesConfigExist", {
        return show(CALL(ConfigManager, doesConfigExist, doesConfigExist)("API", "stored")) +
               show(CALL(ConfigManager, doesConfigExist, doesConfigExist)("API", "missing"));
    })
    ROW("ConfigManager::setConfigValue", {
        CALL(ConfigManager, setConfigValue, setConfigValue)("API", "new", "value");
        return CALL(ConfigManager, getConfigValue, getConfigValue)("API", "new", "default");
    })

    // -- ActivityManager -------------------------------------------------------------------
    ROW("ActivityManager::activityAdd", {
        const bool added = CALL(ActivityManager, activityAdd, activityAdd)(f.newActivity);
        return show(added) + show(f.newActivity);
    })
    ROW("ActivityManager::activityCollectionGet", {
        std::vector<Data::ActivityPtr> activities;
        const bool read =
            CALL(ActivityManager, activityCollectionGet, activityCollectionGet)(activities);
        return show(read) + show(activities);
    })
    ROW("ActivityManager::activityCollectionGetXML", {
        return CALL(ActivityManager, activityCollectionGetXML, activityCollectionGetXML)(-1, 0, 10);
    })
    ROW("ActivityManager::activityDelete", {
        const bool deleted = CALL(ActivityManager, activityDelete, activityDelete)(f.activityID);
        std::vector<Data::ActivityPtr> activities;
        CALL(ActivityManager, activityCollectionGet, activityCollectionGet)(activities);
        return show(deleted) + show(activities);
    })
    ROW("ActivityManager::activityDeleteAll", {
        const bool deleted = CALL(ActivityManager, activityDeleteAll, activityDeleteAll)();
        std::vector<Data::ActivityPtr> activities;
        CALL(ActivityManager, activityCollectionGet, activityCollectionGet)(activities);
        return show(deleted) + show(activities);
    })

    // -- GroupManager ----------------------------------------------------------------------
    ROW("GroupManager::groupAdd",
        { return show(CALL(GroupManager, groupAdd, groupAdd)(f.newGroup, "O")); })
    ROW("GroupManager::groupUpdate",
        { return show(CALL(GroupManager, groupUpdate, groupUpdate)(f.newGroup)); })
    ROW("GroupManager::groupRemove", {
        const bool removed = CALL(GroupManager, groupRemove, groupRemove)(f.groupID);
        return show(removed) + show(CALL(GroupManager, groupGet, groupGet)(f.groupID));
    })
    ROW("GroupManager::groupMgrGroupRemove", {
        const bool removed = EITHER(API::GroupManager::groupMgrGroupRemove(f.groupID),
                                    directGroupManager()->groupRemove(f.groupID));
        return show(removed) + show(CALL(GroupManager, groupGet, groupGet)(f.groupID));
    })
    ROW("GroupManager::addPeerToGroup", {
        return show(CALL(GroupManager, addPeerToGroup, addPeerToGroup)(f.dave, f.newGroup, "M"));
    })
    ROW("GroupManager::groupGet", {
        return show(CALL(GroupManager, groupGet, groupGet)(f.groupID)) +
               show(CALL(GroupManager, groupGet, groupGet)(f.otherGroupID));
    })
    ROW("GroupManager::groupCollectionGet/all", {
        std::vector<Data::GroupPtr> groups;
        CALL(GroupManager, groupCollectionGet, groupCollectionGet)(groups);
        return show(groups);
    })
    ROW("GroupManager::groupCollectionGet/peer", {
        std::vector<Data::GroupPtr> withBob;
        std::vector<Data::GroupPtr> withCarol;
        CALL(GroupManager, groupCollectionGet, groupCollectionGet)(f.bob, withBob);
        CALL(GroupManager, groupCollectionGet, groupCollectionGet)(f.carol, withCarol);
        return show(withBob) + show(withCarol);
    })
    ROW("GroupManager::groupCollectionPeerNotPartOfGet", {
        std::vector<Data::GroupPtr> groups;
        CALL(GroupManager, groupCollectionPeerNotPartOfGet, groupCollectionPeerNotPartOfGet)
        (f.carol, groups);
        return show(groups);
    })
    ROW("GroupManager::getPeerGroupMembership", {
        std::set<std::string> groups{"stale"};
        CALL(GroupManager, getPeerGroupMembership, getPeerGroupMembership)(f.bob, groups);
        return show(groups);
    })
    ROW("GroupManager::getPeerGroupMemberStatus", {
        return CALL(GroupManager, getPeerGroupMemberStatus, getPeerGroupMemberStatus)(f.bob,
                                                                                      f.groupID) +
               CALL(GroupManager, getPeerGroupMemberStatus, getPeerGroupMemberStatus)(f.self,
                                                                                      f.groupID);
    })

    // -- PeerManager -----------------------------------------------------------------------
    ROW("PeerManager::peerGet", {
        return show(CALL(PeerManager, peerGet, peerGet)(f.bob)) +
               show(CALL(PeerManager, peerGet, peerGet)(f.dave));
    })
    ROW("PeerManager::peerUpdate", {
        const bool updated = CALL(PeerManager, peerUpdate, peerUpdate)(f.bobRecord);
        return show(updated) + show(CALL(PeerManager, peerGet, peerGet)(f.bob));
    })
    ROW("PeerManager::peerAdd", {
        const bool added = CALL(PeerManager, peerAdd, peerAdd)(f.newPeer);
        return show(added) + show(CALL(PeerManager, peerGet, peerGet)(f.dave));
    })
    ROW("PeerManager::peerDelete", {
        const bool deleted = CALL(PeerManager, peerDelete, peerDelete)(f.bob);
        return show(deleted) + show(CALL(PeerManager, peerGet, peerGet)(f.bob));
    })
    ROW("PeerManager::peerCollectionGet/group", {
        std::vector<Data::PeerPtr> peers;
        const bool read = CALL(PeerManager, peerCollectionGet, peerCollectionGet)(
            peers, f.groupID, Poco::Int64(-1), Poco::Int64(0));
        return show(read) + show(peers);
    })
    ROW("PeerManager::peerCollectionGet/all", {
        std::vector<Data::PeerPtr> peers;
        const bool read = CALL(PeerManager, peerCollectionGet,
                               peerCollectionGet)(peers, Poco::Int64(2), Poco::Int64(1));
        return show(read) + show(peers);
    })
    ROW("PeerManager::getPeerOnline", {
        return show(CALL(PeerManager, getPeerOnline, getPeerOnline)(f.bob)) +
               show(CALL(PeerManager, getPeerOnline, getPeerOnline)(f.carol));
    })
    ROW("PeerManager::isPeerLocal", {
        return show(CALL(PeerManager, isPeerLocal, isPeerLocal)(f.bob)) +
               show(CALL(PeerManager, isPeerLocal, isPeerLocal)(f.carol));
    })
    ROW("PeerManager::isPeerConnected", {
        return show(CALL(PeerManager, isPeerConnected, isPeerConnected)(f.bob)) +
               show(CALL(PeerManager, isPeerConnected, isPeerConnected)(f.carol));
    })
    ROW("PeerManager::isPeerBlocked", {
        return show(CALL(PeerManager, isPeerBlocked, isPeerBlocked)(f.mallory)) +
               show(CALL(PeerManager, isPeerBlocked, isPeerBlocked)(f.carol));
    })
    ROW("PeerManager::numPeersOnline",
        { return show(CALL(PeerManager, numPeersOnline, numPeersOnline)()); })
    ROW("PeerManager::blockedPeersCollectionGet", {
        std::vector<Data::PeerID> peers{f.dave};
        const bool read =
            CALL(PeerManager, blockedPeersCollectionGet, blockedPeersCollectionGet)(peers);
        return show(read) + show(peers);
    })
    ROW("PeerManager::blockedPeerAdd", {
        const bool added = CALL(PeerManager, blockedPeerAdd, blockedPeerAdd)(f.carol);
        return show(added) + show(CALL(PeerManager, isPeerBlocked, isPeerBlocked)(f.carol));
    })
    ROW("PeerManager::blockedPeerDelete", {
        const bool deleted = CALL(PeerManager, blockedPeerDelete, blockedPeerDelete)(f.mallory);
        std::vector<Data::PeerID> peers;
        CALL(PeerManager, blockedPeersCollectionGet, blockedPeersCollectionGet)(peers);
        return show(deleted) + show(peers);
    })

    // -- EmailManager, Misc ----------------------------------------------------------------
    ROW("EmailManager::sendEmail", {
        std::string error = "untouched";
        const bool sent = CALL(EmailManager, sendEmail, sendEmail)("Alice", "not an address",
                                                                   "subject", "body", "", error);
        return show(sent) + error;
    })
    ROW("Misc::getUptime",
        { return show(EITHER(API::Misc::getUptime(), directMisc()->getUptime())); })

    // -- GuestUserManager ------------------------------------------------------------------
    ROW("GuestUserManager::guestUserAdd", {
        const bool added = CALL(GuestUserManager, guestUserAdd, guestUserAdd)(f.newGuest);
        return show(added) + show(f.newGuest);
    })
    ROW("GuestUserManager::guestUserUpdate", {
        const bool updated =
            CALL(GuestUserManager, guestUserUpdate, guestUserUpdate)(f.renamedGuest);
        return show(updated) + show(CALL(GuestUserManager, guestUserGet, guestUserGet)(f.guestID));
    })
    ROW("GuestUserManager::guestUserRemove", {
        const bool removed = CALL(GuestUserManager, guestUserRemove, guestUserRemove)(f.guestID);
        return show(removed) +
               show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)(f.guestID));
    })
    ROW("GuestUserManager::getUsersXML",
        { return CALL(GuestUserManager, getUsersXML, getUsersXML)(); })
    ROW("GuestUserManager::getGuestUserID/name", {
        return show(EITHER(API::GuestUserManager::getGuestUserID("visitor"),
                           directGuestUserManager()->getGuestUserId("visitor")));
    })
    ROW("GuestUserManager::getGuestUserID/password", {
        std::string seen;
        for (const char* password : {"pw", "wrong", "1a17b95f4d0cd672e749a782899ee7c3a61ec4c7"}) {
            // Uses EITHER because the two sides differ in more than the family: the manager spells
            // the operation getGuestUserId and takes a third argument, which the API function does
            // not have. That argument is false for all three passwords, the long last one
            // included, so the direct side must keep it to match the API call. The preprocessor
            // drops the expression that is not wanted, so each includer compiles only its own
            // side. The ids are appended in list order, which lets the text tell which password
            // gave which answer.
            seen +=
                show(EITHER(API::GuestUserManager::getGuestUserID("visitor", password),
                            directGuestUserManager()->getGuestUserId("visitor", password, false)));
        }
        return seen;
    })
    ROW("GuestUserManager::guestUserCollectionGet", {
        std::vector<Data::GuestUserPtr> guests;
        CALL(GuestUserManager, guestUserCollectionGet, guestUserCollectionGet)(guests);
        return show(guests);
    })
    ROW("GuestUserManager::guestUserGet",
        { return show(CALL(GuestUserManager, guestUserGet, guestUserGet)(f.guestID)); })
    ROW("GuestUserManager::doesGuestUserExist/name", {
        return show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)("visitor")) +
               show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)("nobody"));
    })
    ROW("GuestUserManager::doesGuestUserExist/nameAndID", {
        return show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)("visitor",
                                                                                   f.guestID)) +
               show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)("visitor",
                                                                                   f.guestID + 1));
    })
    ROW("GuestUserManager::doesGuestUserExist/id", {
        return show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)(f.guestID)) +
               show(CALL(GuestUserManager, doesGuestUserExist, doesGuestUserExist)(f.guestID + 1));
    })

    // -- PathFilterManager -----------------------------------------------------------------
    ROW("PathFilterManager::pathFilterAdd", {
        const int id = CALL(PathFilterManager, pathFilterAdd, pathFilterAdd)("/srv/skip/");
        return show(id) + EITHER(API::PathFilterManager::pathFilterRegex(),
                                 directPathFilterManager()->getPathFilterRegex());
    })
    ROW("PathFilterManager::pathFilterRemove", {
        const bool removed =
            CALL(PathFilterManager, pathFilterRemove, pathFilterRemove)(f.pathFilterID);
        return show(removed) + EITHER(API::PathFilterManager::pathFilterRegex(),
                                      directPathFilterManager()->getPathFilterRegex());
    })
    ROW("PathFilterManager::pathFilterRegex", {
        return EITHER(API::PathFilterManager::pathFilterRegex(),
                      directPathFilterManager()->getPathFilterRegex());
    })
}

}  // namespace

#undef ROW
