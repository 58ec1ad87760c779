#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/AuthKey.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <unordered_map>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const UserManager::FormSource NONE = UserManager::FormSource::None;
const UserManager::FormSource BODY = UserManager::FormSource::Body;
const UserManager::FormSource QUERY = UserManager::FormSource::Query;
const UserManager::FormSource BOTH = UserManager::FormSource::BodyAndQuery;

// The operations that skip the gate, in the order they are inserted ("downloadfile" twice).
const char* const kNoAuthentication[] = {
    "BOOT_EVENT_NOTIFICATION",
    "NetworkSendFailed",
    "TIMER",
    "PEERHELLO",
    "PEERHELLOOK",
    "PEERINFO",
    "GROUPINFO",
    "GROUPHELLO",
    "ACCEPTINVITATION",
    "ACCEPTINVITATIONOK",
    "ACCEPTINVITATIONOKOK",
    "ACCEPTINVITATIONFAIL",
    "UNKNOWNGROUP",
    "REMOVEGROUP",
    "SYNCGROUPLIST",
    "APPLYGROUPLIST",
    "GROUPINVITATION",
    "GROUPINVITATIONOK",
    "MAILMESSAGE",
    "MAILMESSAGEOK",
    "BEGINASSIGNGROUPOWNER",
    "BEGINASSIGNGROUPOWNEROK",
    "BEGINASSIGNGROUPOWNEROKOK",
    "beginprofilecreation",
    "checkid",
    "createprofile",
    "authenticateprofile",
    "deleteprofile",
    "resetprofile",
    "recoverprofile",
    "getauthenticationinfo",
    "loginprofile",
    "getprofileimage",
    "getuitranslations",
    "changelanguage",
    "getlanguagelist",
    "gettos",
    "getprofilelist",
    "loginguest",
    "logoutguest",
    "gueststatus",
    "getguestimage",
    "getpluginlaunchlist",
    "resetpassword",
    "downloadfile",
    "downloadfile",
    "getpeerimage",
    "recovernewaccount",
    "PLUG_DISKFULL",
    "getinternalprofileinfo",
    "OPENIDLOGIN",
    "addroot",
    "removeroot",
    "listroots",
    "getsystemstatus",
    "getfilelist",
    "getfsthumbimage",
    "getfsslideimage",
    "getallfavoritelists",
    "setfavorite",
    "getcustomizationdata",
    "getcustomimage",
};

}  // namespace

// A command served by its handler, and one that still has the stand-in.
#define HANDLER(operation, method, form)               \
    {                                                  \
        operation, #method, form, &UserManager::method \
    }
#define STAND_IN(operation, method, form) \
    {                                     \
        operation, #method, form, nullptr \
    }

// The command table, in registration order.
const std::vector<UserManager::CommandEntry>& UserManager::commandEntries()
{
    static const std::vector<CommandEntry> entries = {
        HANDLER("BOOT_EVENT_NOTIFICATION", onEventNotification, NONE),
        HANDLER("NetworkSendFailed", onNetworkSendFailed, NONE),
        HANDLER("TIMER", onTimer, NONE),
        HANDLER("PEERHELLO", onPeerHello, NONE),
        HANDLER("PEERHELLOOK", onPeerHelloOk, NONE),
        HANDLER("PEERINFO", onPeerInfo, NONE),
        HANDLER("GROUPINFO", onGroupInfo, NONE),
        HANDLER("GROUPHELLO", onGroupHello, NONE),
        STAND_IN("ACCEPTINVITATION", onAcceptInvitationMessage, NONE),
        STAND_IN("ACCEPTINVITATIONOK", onAcceptInvitationOKMessage, NONE),
        STAND_IN("ACCEPTINVITATIONOKOK", onAcceptInvitationOKOKMessage, NONE),
        STAND_IN("ACCEPTINVITATIONFAIL", onAcceptInvitationFailMessage, NONE),
        STAND_IN("SYNCGROUPLIST", onSyncGroupList, NONE),
        STAND_IN("UNKNOWNGROUP", onUnknownGroup, NONE),
        STAND_IN("REMOVEGROUP", onRemoveGroupMessage, NONE),
        STAND_IN("APPLYGROUPLIST", onApplyGroupList, NONE),
        STAND_IN("GROUPINVITATION", onGroupInvitationMessage, NONE),
        STAND_IN("GROUPINVITATIONOK", onGroupInvitationOKMessage, NONE),
        STAND_IN("MAILMESSAGE", onMailMessage, NONE),
        STAND_IN("MAILMESSAGEOK", onMailMessageOKMessage, NONE),
        STAND_IN("BEGINASSIGNGROUPOWNER", onBeginAssignGroupOwnerMessage, NONE),
        STAND_IN("BEGINASSIGNGROUPOWNEROK", onBeginAssignGroupOwnerOKMessage, NONE),
        STAND_IN("BEGINASSIGNGROUPOWNEROKOK", onBeginAssignGroupOwnerOKOKMessage, NONE),
        STAND_IN("PLUG_DISKFULL", onPlugDiskFull, NONE),
        STAND_IN("USERDATADIRUNAVAILABLE", onUserDataDirUnavailable, NONE),
        HANDLER("OPENIDLOGIN", onOpenIDLogin, NONE),
        HANDLER("gettos", onGetTOS, NONE),
        HANDLER("getack", onGetAck, NONE),
        HANDLER("getcontributions", onGetContributions, NONE),
        HANDLER("getprofilelist", onGetProfileList, NONE),
        HANDLER("beginprofilecreation", onBeginProfileCreation, NONE),
        HANDLER("checkid", onCheckID, BODY),
        HANDLER("checkorvaneurl", onCheckOrvaneURL, NONE),
        HANDLER("createprofile", onCreateProfile, BODY),
        HANDLER("authenticateprofile", onAuthenticateProfile, BODY),
        HANDLER("deleteprofile", onDeleteProfile, BODY),
        HANDLER("resetprofile", onResetProfile, BODY),
        HANDLER("recoverprofile", onRecoverProfile, BODY),
        HANDLER("getauthenticationinfo", onGetAuthenticationInfo, NONE),
        HANDLER("loginprofile", onLoginProfile, BODY),
        HANDLER("logoutprofile", onLogoutProfile, NONE),
        HANDLER("locksession", onLockSession, NONE),
        STAND_IN("getgrouplist", onGetGroupList, NONE),
        STAND_IN("addnewgroup", onAddNewGroup, QUERY),
        STAND_IN("updategroup", onUpdateGroup, QUERY),
        HANDLER("updatepassword", onUpdatePassword, BODY),
        STAND_IN("removegroup", onRemoveGroup, QUERY),
        STAND_IN("assigngroupowner", onAssignGroupOwner, QUERY),
        STAND_IN("removegroupmember", onRemoveGroupMember, BODY),
        STAND_IN("getusersforgroup", onGetUsersForGroup, QUERY),
        STAND_IN("inviteusertogroup", onInviteUserToGroup, BOTH),
        STAND_IN("inviteusertogroupdirect", onInviteUserToGroupDirect, BODY),
        STAND_IN("getactivity", onGetActivity, QUERY),
        STAND_IN("getactivitybylevel", onGetActivityByLevel, QUERY),
        STAND_IN("deleteallactivity", onDeleteAllActivity, NONE),
        STAND_IN("deleteactivity", onDeleteActivity, QUERY),
        STAND_IN("getprofileimage", onGetProfileImage, QUERY),
        STAND_IN("getpeerimage", onGetPeerImage, QUERY),
        STAND_IN("getgroupimage", onGetGroupImage, QUERY),
        STAND_IN("getinvitationimage", onGetInvitationImage, QUERY),
        STAND_IN("getorvanenewsupdate", onGetOrvaneNewsUpdate, NONE),
        STAND_IN("getrssfeed", onGetRSSFeed, QUERY),
        STAND_IN("getsentinvites", onGetSentInvites, NONE),
        STAND_IN("getpendinginvites", onGetPendingInvites, NONE),
        STAND_IN("getinvitesupdate", onGetInvitesUpdate, NONE),
        STAND_IN("deleteinvitation", onDeleteInvitation, QUERY),
        STAND_IN("acceptgroupinvite", onAcceptInvitation, QUERY),
        STAND_IN("acceptgroupinvitedirect", onAcceptDirectInvitation, QUERY),
        STAND_IN("checkupdate", onCheckUpdate, NONE),
        STAND_IN("startupdate", onStartUpdate, NONE),
        STAND_IN("getpluginlist", onGetPluginList, NONE),
        STAND_IN("startpluginupdate", onStartPluginUpdate, QUERY),
        STAND_IN("startallpluginupdate", onStartAllPluginUpdate, NONE),
        STAND_IN("startallpluginupdatestatus", onStartAllPluginUpdateStatus, NONE),
        STAND_IN("getnewpluginlist", onGetNewPluginList, NONE),
        STAND_IN("installnewplugin", onInstallNewPlugin, QUERY),
        STAND_IN("suspendplugin", onSuspendPlugin, QUERY),
        STAND_IN("getpluginicon", onGetPluginIcon, QUERY),
        STAND_IN("resumeplugin", onResumePlugin, QUERY),
        STAND_IN("resumeallplugins", onResumeAllPlugins, NONE),
        STAND_IN("deleteplugin", onDeletePlugin, QUERY),
        HANDLER("getprofilesettings", onGetProfileSettings, NONE),
        HANDLER("setprofilesettings", onSetProfileSettings, BODY),
        STAND_IN("getgeneralsettings", onGetGeneralSettings, NONE),
        STAND_IN("getsystemsettings", onGetSystemSettings, NONE),
        STAND_IN("setsystemsettings", onSetSystemSettings, BODY),
        HANDLER("getuitranslations", onGetUITranslations, QUERY),
        HANDLER("changelanguage", onChangeLanguage, QUERY),
        HANDLER("getlanguagelist", onGetLanguageList, NONE),
        HANDLER("getsystemstatus", OnGetSystemStatus, NONE),
        STAND_IN("addremoteaccesshistoryitem", OnAddRemoteAccessHistoryItem, BODY),
        STAND_IN("getremoteaccesshistoryitems", OnGetRemoteAccessHistoryItems, QUERY),
        STAND_IN("deleteallremoteaccesshistoryitems", OnDeleteAllRemoteAccessHistoryItems, NONE),
        HANDLER("getpluginlaunchlist", OnGetPluginLaunchList, NONE),
        STAND_IN("enablenetwork", onEnableNetwork, NONE),
        STAND_IN("disablenetwork", onDisableNetwork, NONE),
        HANDLER("getdirectorylist", onGetDirectoryList, BODY),
        HANDLER("getfilelist", onGetFileList, BODY),
        STAND_IN("getusers", onGetUsers, QUERY),
        STAND_IN("getacceptedinvites", onGetAcceptedInvites, NONE),
        STAND_IN("sendmessage", onSendNewMessage, QUERY),
        STAND_IN("deletemessages", onDeleteMessages, BODY),
        STAND_IN("sendfailedmessages", onSendFailedMessages, QUERY),
        STAND_IN("getmessages", onGetMessages, QUERY),
        STAND_IN("searchmessages", onSearchMessages, BODY),
        STAND_IN("setmessageread", onSetMessageRead, QUERY),
        STAND_IN("getmessagesupdate", onGetMessagesUpdate, NONE),
        STAND_IN("addremoteaccesslistitem", onAddNewRemoteAccessItem, BODY),
        STAND_IN("removeremoteaccesslistitem", onRemoveRemoteAccessItem, BODY),
        STAND_IN("enableremoteaccess", onEnableRemoteAccess, BODY),
        STAND_IN("enableremoteaccessallowall", onEnableRemoteAccessAllowAll, BODY),
        STAND_IN("getremoteaccesslist", onGetRemoteAccessList, QUERY),
        STAND_IN("setconfigitem", onSetConfigItem, QUERY),
        STAND_IN("getconfigitem", onGetConfigItem, QUERY),
        STAND_IN("getupnpdata", OnGetUpnpData, NONE),
        STAND_IN("setupnpdata", OnSetUpnpData, BODY),
        STAND_IN("addipauthrecord", onAddIpAuthRec, QUERY),
        STAND_IN("getipauthlist", onGetIPAuthList, QUERY),
        STAND_IN("deleteipauthrecord", onDeleteIpAuthRec, QUERY),
        STAND_IN("getnetworkspeeddata", OnGetNetworkSpeedData, NONE),
        STAND_IN("setnetworkspeeddata", OnSetNetworkSpeedData, QUERY),
        STAND_IN("getgroupsforuser", onGetGroupsForUser, BODY),
        STAND_IN("getblockedpeers", onGetBlockedPeers, NONE),
        STAND_IN("blockpeer", onBlockPeer, BODY),
        STAND_IN("unblockpeer", onUnblockPeer, BODY),
        HANDLER("launchexplorer", onLaunchExplorer, BODY),
        STAND_IN("ispeerblocked", onIsPeerBlocked, BODY),
        STAND_IN("getpeerinfo", onGetPeerInfo, BODY),
        STAND_IN("sethttpaccess", onSetHTTPAccess, BODY),
        STAND_IN("ipaccessallowall", onIPAccessAllowAll, BODY),
        STAND_IN("getapprootsize", onGetAppRootSize, NONE),
        STAND_IN("startapprootbackup", onStartAppRootBackup, QUERY),
        STAND_IN("getapprootbackupstatus", onAppRootBackupStatus, NONE),
        HANDLER("downloadfile", onDownloadFile, QUERY),
        STAND_IN("installzip", onInstallZip, QUERY),
        HANDLER("CANCELSYNC", onCancelSync, NONE),
        STAND_IN("getremoteadmin", onGetRemoteAdmin, NONE),
        STAND_IN("setremoteadmin", onSetRemoteAdmin, BODY),
        STAND_IN("setsslaccess", onSetSSLAccess, BODY),
        STAND_IN("getsslaccess", onGetSSLAccess, NONE),
        STAND_IN("setloglevel", onSetLogLevel, QUERY),
        STAND_IN("getloglevel", onGetLogLevel, NONE),
        STAND_IN("setorvanestorecredentials", onSetOrvaneStoreCredentials, BODY),
        STAND_IN("clearorvanestorecredentials", onClearOrvaneStoreCredentials, NONE),
        STAND_IN("isorvanestorecredentialsset", onIsOrvaneStoreCredentialsSet, NONE),
        STAND_IN("getstoreappslist", onGetStoreAppsList, BODY),
        STAND_IN("enablerelay", onEnableRelay, NONE),
        STAND_IN("disablerelay", onDisableRelay, NONE),
        STAND_IN("getrelaystatus", onGetRelayStatus, NONE),
        STAND_IN("clearrelayip", onClearRelayIP, NONE),
        HANDLER("getguestuserlist", onGetGuestUserList, NONE),
        HANDLER("addguestuser", onAddGuestUser, BODY),
        HANDLER("updateguestuser", onUpdateGuestUser, BODY),
        HANDLER("removeguestuser", onRemoveGuestUser, BODY),
        HANDLER("loginguest", onLoginGuest, BODY),
        HANDLER("logoutguest", onLogoutGuest, NONE),
        HANDLER("gueststatus", onGuestStatus, NONE),
        HANDLER("getguestimage", onGetGuestImage, NONE),
        HANDLER("resetpassword", onResetPassword, NONE),
        HANDLER("addcomment", onAddComment, QUERY),
        HANDLER("removecomment", onRemoveComment, QUERY),
        HANDLER("addtag", onAddTag, QUERY),
        HANDLER("removetag", onRemoveTag, QUERY),
        HANDLER("getcomments", onGetComments, QUERY),
        HANDLER("gettags", onGetTags, QUERY),
        HANDLER("getfsthumbimage", onGetFSThumbImage, QUERY),
        HANDLER("getfsslideimage", onGetFSSlideImage, QUERY),
        HANDLER("rotatefsimage", onRotateFSImage, QUERY),
        HANDLER("splitfilepaths", onSplitFilePaths, QUERY),
        HANDLER("getauthurl", onGetAuthURL, NONE),
        HANDLER("addpathfilter", onAddPathFilter, QUERY),
        HANDLER("removepathfilter", onRemovePathFilter, QUERY),
        HANDLER("getpathfilter", onGetPathFilter, NONE),
        HANDLER("addfavoritelist", OnAddFavoriteList, QUERY),
        HANDLER("removefavoritelist", OnRemoveFavoriteList, QUERY),
        HANDLER("updatefavoritelist", OnUpdateFavoriteList, QUERY),
        HANDLER("getallfavoritelists", OnGetAllFavoriteLists, NONE),
        HANDLER("getfavoritesinlist", OnGetFavoritesInList, QUERY),
        HANDLER("setfavorite", onSetFavorite, QUERY),
        HANDLER("unsetfavorite", onUnsetFavorite, QUERY),
        HANDLER("updatefavoriteorder", onUpdateFavoriteOrder, QUERY),
        HANDLER("getfolder.jpg", onGetFolderJpg, QUERY),
        HANDLER("getfilepositioninlist", onGetFilePositionInList, BODY),
        HANDLER("startzip", onStartZip, QUERY),
        HANDLER("zipstatus", onZipStatus, QUERY),
        HANDLER("downloadaszip", onDownloadAsZip, QUERY),
        HANDLER("SEND_FILE_COMPLETE", onSendFileComplete, NONE),
        HANDLER("abandonzip", onAbandonZip, QUERY),
        HANDLER("addroot", onAddRoot, QUERY),
        HANDLER("removeroot", onRemoveRoot, QUERY),
        HANDLER("listroots", onListRoots, NONE),
        HANDLER("enableroots", onEnableRoots, QUERY),
        HANDLER("getcapabilities", onGetCapabilities, NONE),
        HANDLER("recovernewaccount", onRecoverNewAccount, NONE),
        HANDLER("getinternalprofileinfo", onGetInternalProfileInfo, NONE),
        HANDLER("getcustomizationdata", onGetCustomizationData, NONE),
        HANDLER("getcustomimage", onGetCustomImage, QUERY),
    };
    return entries;
}

#undef HANDLER
#undef STAND_IN

const UserManager::CommandEntry* UserManager::findEntry(const std::string& operation)
{
    static const std::unordered_map<std::string, const CommandEntry*> byOperation = [] {
        std::unordered_map<std::string, const CommandEntry*> made;
        for (const CommandEntry& entry : commandEntries()) made.emplace(entry.operation, &entry);
        return made;
    }();
    auto it = byOperation.find(operation);
    return it == byOperation.end() ? nullptr : it->second;
}

void UserManager::fillTables()
{
    for (const char* operation : kNoAuthentication) _noAuthentication.insert(operation);
    for (const CommandEntry& entry : commandEntries()) {
        HandlerMethod method = entry.method ? entry.method : &UserManager::onStandIn;
        _commands.addHandler(entry.operation, OpProcessor<UserManager>::Handler(this, method));
    }
}

std::vector<UserManager::CommandInfo> UserManager::commandTable()
{
    std::vector<CommandInfo> table;
    for (const CommandEntry& entry : commandEntries())
        table.push_back({entry.operation, entry.handler, entry.form, entry.method != nullptr});
    return table;
}

std::vector<std::string> UserManager::noAuthenticationInsertions()
{
    return std::vector<std::string>(std::begin(kNoAuthentication), std::end(kNoAuthentication));
}

bool UserManager::isNoAuthentication(const std::string& operation) const
{
    return _noAuthentication.find(operation) != _noAuthentication.end();
}

bool UserManager::passesGate(const Data::MessagePtr& message, const char* handler)
{
    bool sourceFailed = false;
    const Refusal* refusal = gateRefusal(message, sourceFailed);
    if (!refusal) return true;
    if (sourceFailed)
        Poco::Logger::root().error(std::string("Authentication Error: ") + kQualified + handler);
    refuse(message, *refusal);
    return false;
}

void UserManager::readForm(const Data::MessagePtr& message, FormSource source,
                           Poco::Net::HTMLForm& form)
{
    std::string text;
    if (source == FormSource::Body) {
        const Poco::UInt64 length = message->getRawDataLen();
        if (length > 0) text.assign(reinterpret_cast<const char*>(message->getRawData()), length);
    } else if (source == FormSource::Query) {
        Data::VariantTable& table = message->getVariantTable();
        if (table.hasRow("HTTPRequest")) {
            const Data::VariantField* query = table["HTTPRequest"].find("HTTPRequest");
            if (query && !query->isEmpty()) text = query->getString();
        }
    } else {
        throw Poco::InvalidArgumentException("a form is read from the body or the query");
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + text);
    form.load(request);
}

void UserManager::readForm(const Data::MessagePtr& message, Poco::Net::HTMLForm& form)
{
    const CommandEntry* entry = findEntry(message->getOperation());
    if (!entry || (entry->form != FormSource::Body && entry->form != FormSource::Query))
        throw Poco::InvalidAccessException("no single form for " + message->getOperation());
    readForm(message, entry->form, form);
}

bool UserManager::onAuthentication(const Data::MessagePtr& message,
                                   Data::AuthKey::AuthSource source)
{
    return Util::checkAuthentication(message, source, Data::AuthKey::AUTH_ROLE_ANONYMOUS,
                                     Data::AuthKey::AUTH_LOCATION_REMOTE);
}

bool UserManager::onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthRole role)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_UNKNOWN, role,
                                     Data::AuthKey::AUTH_LOCATION_REMOTE);
}

bool UserManager::onAuthentication(const Data::MessagePtr& message,
                                   Data::AuthKey::AuthLocation location)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_UNKNOWN,
                                     Data::AuthKey::AUTH_ROLE_ANONYMOUS, location);
}

void UserManager::onStandIn(const void*, Data::MessagePtr& message)
{
    const CommandEntry* entry = findEntry(message->getOperation());
    const char* handler = entry ? entry->handler : "onStandIn";
    if (!isNoAuthentication(message->getOperation()) && !passesGate(message, handler)) return;
    sendSyncResponse(message, "<unknownoperation></unknownoperation>");
}

}  // namespace System
}  // namespace Orvane
