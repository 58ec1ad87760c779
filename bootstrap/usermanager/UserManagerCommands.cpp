/*
 * Maps operation names to member functions through one static table, and holds the gate check and
 * form reading that the handlers share. fillTables walks the table once to bind each row's method
 * to this object and to collect the open operations in _noAuthentication, so it has to run before
 * isNoAuthentication can tell open from gated. A gated handler such as onStartAppRootBackup first
 * calls passesGate, returns if that fails, and then calls readForm, whose short form goes back to
 * the table through findEntry to learn where the fields are. Rows without a method end in
 * onStandIn, which takes its gate decision from the same table.
 */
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

// Short names for the form column. The value is more than documentation: the two-argument readForm
// picks the part of the message to parse from it, and commandTable reports it. A handler whose row
// says NONE gets an exception from that readForm, so a command that starts to take fields needs
// its row changed too.
const UserManager::FormSource NONE = UserManager::FormSource::None;
const UserManager::FormSource BODY = UserManager::FormSource::Body;
const UserManager::FormSource QUERY = UserManager::FormSource::Query;
// BOTH marks a command with fields in the body and in the query, such as inviteusertogroup.
// Neither readForm accepts it as a source, so such a handler has to name Body and Query in
// separate calls of the three-argument version.
const UserManager::FormSource BOTH = UserManager::FormSource::BodyAndQuery;

// The authentication column: kOpen skips the gate (the command checks what it needs itself),
// kGated passes it first.
const bool kOpen = true;
// The column ends up in CommandEntry::noAuthentication, which is why the open value is the true
// one. Handlers such as onGetActivity call passesGate themselves, so changing a row between kOpen
// and kGated has to go together with the matching change in its handler.
const bool kGated = false;

}  // namespace

// A command served by its handler, and one that still has the stand-in.
#define HANDLER(operation, method, form, open)               \
    {                                                        \
        operation, #method, form, &UserManager::method, open \
    }
// Leaves the method pointer null, which fillTables turns into onStandIn and commandTable reports
// as a false flag. The method argument is only turned into text here, so a row can name a handler
// that the class does not declare; HANDLER takes its address and needs the declaration.
#define STAND_IN(operation, method, form, open) \
    {                                           \
        operation, #method, form, nullptr, open \
    }

// The command table, in registration order.
const std::vector<UserManager::CommandEntry>& UserManager::commandEntries()
{
    // Built on the first call and constant from then on, so its rows keep their addresses for the
    // rest of the program; findEntry relies on this when it stores pointers to them. Operation
    // names are compared exactly, including case: "TIMER" is found and "timer" is not. Each row
    // carries the operation, the handler's name as text, the form source, the method and the open
    // flag, in the order in which CommandEntry is initialised.
    static const std::vector<CommandEntry> entries = {
        HANDLER("BOOT_EVENT_NOTIFICATION", onEventNotification, NONE, kOpen),
        HANDLER("NetworkSendFailed", onNetworkSendFailed, NONE, kOpen),
        HANDLER("TIMER", onTimer, NONE, kOpen),
        HANDLER("PEERHELLO", onPeerHello, NONE, kOpen),
        HANDLER("PEERHELLOOK", onPeerHelloOk, NONE, kOpen),
        HANDLER("PEERINFO", onPeerInfo, NONE, kOpen),
        HANDLER("GROUPINFO", onGroupInfo, NONE, kOpen),
        HANDLER("GROUPHELLO", onGroupHello, NONE, kOpen),
        HANDLER("ACCEPTINVITATION", onAcceptInvitationMessage, NONE, kOpen),
        HANDLER("ACCEPTINVITATIONOK", onAcceptInvitationOKMessage, NONE, kOpen),
        HANDLER("ACCEPTINVITATIONOKOK", onAcceptInvitationOKOKMessage, NONE, kOpen),
        HANDLER("ACCEPTINVITATIONFAIL", onAcceptInvitationFailMessage, NONE, kOpen),
        HANDLER("SYNCGROUPLIST", onSyncGroupList, NONE, kOpen),
        HANDLER("UNKNOWNGROUP", onUnknownGroup, NONE, kOpen),
        HANDLER("REMOVEGROUP", onRemoveGroupMessage, NONE, kOpen),
        HANDLER("APPLYGROUPLIST", onApplyGroupList, NONE, kOpen),
        HANDLER("GROUPINVITATION", onGroupInvitationMessage, NONE, kOpen),
        HANDLER("GROUPINVITATIONOK", onGroupInvitationOKMessage, NONE, kOpen),
        HANDLER("MAILMESSAGE", onMailMessage, NONE, kOpen),
        HANDLER("MAILMESSAGEOK", onMailMessageOKMessage, NONE, kOpen),
        HANDLER("BEGINASSIGNGROUPOWNER", onBeginAssignGroupOwnerMessage, NONE, kOpen),
        HANDLER("BEGINASSIGNGROUPOWNEROK", onBeginAssignGroupOwnerOKMessage, NONE, kOpen),
        HANDLER("BEGINASSIGNGROUPOWNEROKOK", onBeginAssignGroupOwnerOKOKMessage, NONE, kOpen),
        HANDLER("PLUG_DISKFULL", onPlugDiskFull, NONE, kOpen),
        HANDLER("USERDATADIRUNAVAILABLE", onUserDataDirUnavailable, NONE, kGated),
        HANDLER("OPENIDLOGIN", onOpenIDLogin, NONE, kOpen),
        HANDLER("gettos", onGetTOS, NONE, kOpen),
        HANDLER("getack", onGetAck, NONE, kGated),
        HANDLER("getcontributions", onGetContributions, NONE, kGated),
        HANDLER("getprofilelist", onGetProfileList, NONE, kOpen),
        HANDLER("beginprofilecreation", onBeginProfileCreation, NONE, kOpen),
        HANDLER("checkid", onCheckID, BODY, kOpen),
        HANDLER("checkorvaneurl", onCheckOrvaneURL, NONE, kGated),
        HANDLER("createprofile", onCreateProfile, BODY, kOpen),
        HANDLER("authenticateprofile", onAuthenticateProfile, BODY, kOpen),
        HANDLER("deleteprofile", onDeleteProfile, BODY, kOpen),
        HANDLER("resetprofile", onResetProfile, BODY, kOpen),
        HANDLER("recoverprofile", onRecoverProfile, BODY, kOpen),
        HANDLER("getauthenticationinfo", onGetAuthenticationInfo, NONE, kOpen),
        HANDLER("loginprofile", onLoginProfile, BODY, kOpen),
        HANDLER("logoutprofile", onLogoutProfile, NONE, kGated),
        HANDLER("locksession", onLockSession, NONE, kGated),
        HANDLER("getgrouplist", onGetGroupList, NONE, kGated),
        HANDLER("addnewgroup", onAddNewGroup, QUERY, kGated),
        HANDLER("updategroup", onUpdateGroup, QUERY, kGated),
        HANDLER("updatepassword", onUpdatePassword, BODY, kGated),
        HANDLER("removegroup", onRemoveGroup, QUERY, kGated),
        HANDLER("assigngroupowner", onAssignGroupOwner, QUERY, kGated),
        HANDLER("removegroupmember", onRemoveGroupMember, BODY, kGated),
        HANDLER("getusersforgroup", onGetUsersForGroup, QUERY, kGated),
        HANDLER("inviteusertogroup", onInviteUserToGroup, BOTH, kGated),
        HANDLER("inviteusertogroupdirect", onInviteUserToGroupDirect, BODY, kGated),
        HANDLER("getactivity", onGetActivity, QUERY, kGated),
        HANDLER("getactivitybylevel", onGetActivityByLevel, QUERY, kGated),
        HANDLER("deleteallactivity", onDeleteAllActivity, NONE, kGated),
        HANDLER("deleteactivity", onDeleteActivity, QUERY, kGated),
        HANDLER("getprofileimage", onGetProfileImage, QUERY, kOpen),
        HANDLER("getpeerimage", onGetPeerImage, QUERY, kOpen),
        HANDLER("getgroupimage", onGetGroupImage, QUERY, kGated),
        HANDLER("getinvitationimage", onGetInvitationImage, QUERY, kGated),
        HANDLER("getorvanenewsupdate", onGetOrvaneNewsUpdate, NONE, kGated),
        HANDLER("getrssfeed", onGetRSSFeed, QUERY, kGated),
        HANDLER("getsentinvites", onGetSentInvites, NONE, kGated),
        HANDLER("getpendinginvites", onGetPendingInvites, NONE, kGated),
        HANDLER("getinvitesupdate", onGetInvitesUpdate, NONE, kGated),
        HANDLER("deleteinvitation", onDeleteInvitation, QUERY, kGated),
        HANDLER("acceptgroupinvite", onAcceptInvitation, QUERY, kGated),
        HANDLER("acceptgroupinvitedirect", onAcceptDirectInvitation, QUERY, kGated),
        HANDLER("checkupdate", onCheckUpdate, NONE, kGated),
        HANDLER("startupdate", onStartUpdate, NONE, kGated),
        HANDLER("getpluginlist", onGetPluginList, NONE, kGated),
        HANDLER("startpluginupdate", onStartPluginUpdate, QUERY, kGated),
        HANDLER("startallpluginupdate", onStartAllPluginUpdate, NONE, kGated),
        HANDLER("startallpluginupdatestatus", onStartAllPluginUpdateStatus, NONE, kGated),
        HANDLER("getnewpluginlist", onGetNewPluginList, NONE, kGated),
        HANDLER("installnewplugin", onInstallNewPlugin, QUERY, kGated),
        HANDLER("suspendplugin", onSuspendPlugin, QUERY, kGated),
        HANDLER("getpluginicon", onGetPluginIcon, QUERY, kGated),
        HANDLER("resumeplugin", onResumePlugin, QUERY, kGated),
        HANDLER("resumeallplugins", onResumeAllPlugins, NONE, kGated),
        HANDLER("deleteplugin", onDeletePlugin, QUERY, kGated),
        HANDLER("getprofilesettings", onGetProfileSettings, NONE, kGated),
        HANDLER("setprofilesettings", onSetProfileSettings, BODY, kGated),
        HANDLER("getgeneralsettings", onGetGeneralSettings, NONE, kGated),
        HANDLER("getsystemsettings", onGetSystemSettings, NONE, kGated),
        HANDLER("setsystemsettings", onSetSystemSettings, BODY, kGated),
        HANDLER("getuitranslations", onGetUITranslations, QUERY, kOpen),
        HANDLER("changelanguage", onChangeLanguage, QUERY, kOpen),
        HANDLER("getlanguagelist", onGetLanguageList, NONE, kOpen),
        HANDLER("getsystemstatus", OnGetSystemStatus, NONE, kOpen),
        HANDLER("addremoteaccesshistoryitem", OnAddRemoteAccessHistoryItem, BODY, kGated),
        HANDLER("getremoteaccesshistoryitems", OnGetRemoteAccessHistoryItems, QUERY, kGated),
        HANDLER("deleteallremoteaccesshistoryitems", OnDeleteAllRemoteAccessHistoryItems, NONE,
                kGated),
        HANDLER("getpluginlaunchlist", OnGetPluginLaunchList, NONE, kOpen),
        HANDLER("enablenetwork", onEnableNetwork, NONE, kGated),
        HANDLER("disablenetwork", onDisableNetwork, NONE, kGated),
        HANDLER("getdirectorylist", onGetDirectoryList, BODY, kGated),
        HANDLER("getfilelist", onGetFileList, BODY, kOpen),
        HANDLER("getusers", onGetUsers, QUERY, kGated),
        HANDLER("getacceptedinvites", onGetAcceptedInvites, NONE, kGated),
        HANDLER("sendmessage", onSendNewMessage, QUERY, kGated),
        HANDLER("deletemessages", onDeleteMessages, BODY, kGated),
        HANDLER("sendfailedmessages", onSendFailedMessages, QUERY, kGated),
        HANDLER("getmessages", onGetMessages, QUERY, kGated),
        HANDLER("searchmessages", onSearchMessages, BODY, kGated),
        HANDLER("setmessageread", onSetMessageRead, QUERY, kGated),
        HANDLER("getmessagesupdate", onGetMessagesUpdate, NONE, kGated),
        HANDLER("addremoteaccesslistitem", onAddNewRemoteAccessItem, BODY, kGated),
        HANDLER("removeremoteaccesslistitem", onRemoveRemoteAccessItem, BODY, kGated),
        HANDLER("enableremoteaccess", onEnableRemoteAccess, BODY, kGated),
        HANDLER("enableremoteaccessallowall", onEnableRemoteAccessAllowAll, BODY, kGated),
        HANDLER("getremoteaccesslist", onGetRemoteAccessList, QUERY, kGated),
        HANDLER("setconfigitem", onSetConfigItem, QUERY, kGated),
        HANDLER("getconfigitem", onGetConfigItem, QUERY, kGated),
        HANDLER("getupnpdata", OnGetUpnpData, NONE, kGated),
        HANDLER("setupnpdata", OnSetUpnpData, BODY, kGated),
        HANDLER("addipauthrecord", onAddIpAuthRec, QUERY, kGated),
        HANDLER("getipauthlist", onGetIPAuthList, QUERY, kGated),
        HANDLER("deleteipauthrecord", onDeleteIpAuthRec, QUERY, kGated),
        HANDLER("getnetworkspeeddata", OnGetNetworkSpeedData, NONE, kGated),
        HANDLER("setnetworkspeeddata", OnSetNetworkSpeedData, QUERY, kGated),
        HANDLER("getgroupsforuser", onGetGroupsForUser, BODY, kGated),
        HANDLER("getblockedpeers", onGetBlockedPeers, NONE, kGated),
        HANDLER("blockpeer", onBlockPeer, BODY, kGated),
        HANDLER("unblockpeer", onUnblockPeer, BODY, kGated),
        HANDLER("launchexplorer", onLaunchExplorer, BODY, kGated),
        HANDLER("ispeerblocked", onIsPeerBlocked, BODY, kGated),
        HANDLER("getpeerinfo", onGetPeerInfo, BODY, kGated),
        HANDLER("sethttpaccess", onSetHTTPAccess, BODY, kGated),
        HANDLER("ipaccessallowall", onIPAccessAllowAll, BODY, kGated),
        HANDLER("getapprootsize", onGetAppRootSize, NONE, kGated),
        HANDLER("startapprootbackup", onStartAppRootBackup, QUERY, kGated),
        HANDLER("getapprootbackupstatus", onAppRootBackupStatus, NONE, kGated),
        HANDLER("downloadfile", onDownloadFile, QUERY, kOpen),
        HANDLER("installzip", onInstallZip, QUERY, kGated),
        HANDLER("CANCELSYNC", onCancelSync, NONE, kGated),
        HANDLER("getremoteadmin", onGetRemoteAdmin, NONE, kGated),
        HANDLER("setremoteadmin", onSetRemoteAdmin, BODY, kGated),
        HANDLER("setsslaccess", onSetSSLAccess, BODY, kGated),
        HANDLER("getsslaccess", onGetSSLAccess, NONE, kGated),
        HANDLER("setloglevel", onSetLogLevel, QUERY, kGated),
        HANDLER("getloglevel", onGetLogLevel, NONE, kGated),
        HANDLER("setorvanestorecredentials", onSetOrvaneStoreCredentials, BODY, kGated),
        HANDLER("clearorvanestorecredentials", onClearOrvaneStoreCredentials, NONE, kGated),
        HANDLER("isorvanestorecredentialsset", onIsOrvaneStoreCredentialsSet, NONE, kGated),
        HANDLER("getstoreappslist", onGetStoreAppsList, BODY, kGated),
        HANDLER("enablerelay", onEnableRelay, NONE, kGated),
        HANDLER("disablerelay", onDisableRelay, NONE, kGated),
        HANDLER("getrelaystatus", onGetRelayStatus, NONE, kGated),
        HANDLER("clearrelayip", onClearRelayIP, NONE, kGated),
        HANDLER("getguestuserlist", onGetGuestUserList, NONE, kGated),
        HANDLER("addguestuser", onAddGuestUser, BODY, kGated),
        HANDLER("updateguestuser", onUpdateGuestUser, BODY, kGated),
        HANDLER("removeguestuser", onRemoveGuestUser, BODY, kGated),
        HANDLER("loginguest", onLoginGuest, BODY, kOpen),
        HANDLER("logoutguest", onLogoutGuest, NONE, kOpen),
        HANDLER("gueststatus", onGuestStatus, NONE, kOpen),
        HANDLER("getguestimage", onGetGuestImage, NONE, kOpen),
        HANDLER("resetpassword", onResetPassword, NONE, kOpen),
        HANDLER("addcomment", onAddComment, QUERY, kGated),
        HANDLER("removecomment", onRemoveComment, QUERY, kGated),
        HANDLER("addtag", onAddTag, QUERY, kGated),
        HANDLER("removetag", onRemoveTag, QUERY, kGated),
        HANDLER("getcomments", onGetComments, QUERY, kGated),
        HANDLER("gettags", onGetTags, QUERY, kGated),
        HANDLER("getfsthumbimage", onGetFSThumbImage, QUERY, kOpen),
        HANDLER("getfsslideimage", onGetFSSlideImage, QUERY, kOpen),
        HANDLER("rotatefsimage", onRotateFSImage, QUERY, kGated),
        HANDLER("splitfilepaths", onSplitFilePaths, QUERY, kGated),
        HANDLER("getauthurl", onGetAuthURL, NONE, kGated),
        HANDLER("addpathfilter", onAddPathFilter, QUERY, kGated),
        HANDLER("removepathfilter", onRemovePathFilter, QUERY, kGated),
        HANDLER("getpathfilter", onGetPathFilter, NONE, kGated),
        HANDLER("addfavoritelist", OnAddFavoriteList, QUERY, kGated),
        HANDLER("removefavoritelist", OnRemoveFavoriteList, QUERY, kGated),
        HANDLER("updatefavoritelist", OnUpdateFavoriteList, QUERY, kGated),
        HANDLER("getallfavoritelists", OnGetAllFavoriteLists, NONE, kOpen),
        HANDLER("getfavoritesinlist", OnGetFavoritesInList, QUERY, kGated),
        HANDLER("setfavorite", onSetFavorite, QUERY, kOpen),
        HANDLER("unsetfavorite", onUnsetFavorite, QUERY, kGated),
        HANDLER("updatefavoriteorder", onUpdateFavoriteOrder, QUERY, kGated),
        HANDLER("getfolder.jpg", onGetFolderJpg, QUERY, kGated),
        HANDLER("getfilepositioninlist", onGetFilePositionInList, BODY, kGated),
        HANDLER("startzip", onStartZip, QUERY, kGated),
        HANDLER("zipstatus", onZipStatus, QUERY, kGated),
        HANDLER("downloadaszip", onDownloadAsZip, QUERY, kGated),
        HANDLER("SEND_FILE_COMPLETE", onSendFileComplete, NONE, kGated),
        HANDLER("abandonzip", onAbandonZip, QUERY, kGated),
        HANDLER("addroot", onAddRoot, QUERY, kOpen),
        HANDLER("removeroot", onRemoveRoot, QUERY, kOpen),
        HANDLER("listroots", onListRoots, NONE, kOpen),
        HANDLER("enableroots", onEnableRoots, QUERY, kGated),
        HANDLER("getcapabilities", onGetCapabilities, NONE, kGated),
        HANDLER("recovernewaccount", onRecoverNewAccount, NONE, kOpen),
        HANDLER("getinternalprofileinfo", onGetInternalProfileInfo, NONE, kOpen),
        HANDLER("getcustomizationdata", onGetCustomizationData, NONE, kOpen),
        HANDLER("getcustomimage", onGetCustomImage, QUERY, kOpen),
    };
    return entries;
}

#undef HANDLER
#undef STAND_IN

// Looks a row up by its exact operation name and returns null for a name the table lacks, so
// callers must test the result. The pointer refers to the static table and is not the caller's to
// delete.
const UserManager::CommandEntry* UserManager::findEntry(const std::string& operation)
{
    // The index is made once, by a lambda that runs on the first call, and only read afterwards;
    // the language guarantees that simultaneous first calls build it a single time. Calling
    // commandEntries inside the lambda also completes the table before the index, so the index is
    // destroyed first and its pointers do not outlive the rows.
    static const std::unordered_map<std::string, const CommandEntry*> byOperation = [] {
        std::unordered_map<std::string, const CommandEntry*> made;
        // The loop variable must stay a reference: the address of a copy would dangle after each
        // pass. emplace keeps the first row if an operation occurs twice, so a later duplicate
        // would never be found here, although fillTables would still hand it to addHandler.
        for (const CommandEntry& entry : commandEntries()) made.emplace(entry.operation, &entry);
        return made;
    }();
    auto it = byOperation.find(operation);
    return it == byOperation.end() ? nullptr : it->second;
}

// Turns the static table into this object's own state: the set of open operations and the handlers
// in _commands. Both come from the same rows in one pass, so an operation cannot be marked open
// without also being registered.
void UserManager::fillTables()
{
    for (const CommandEntry& entry : commandEntries()) {
        if (entry.noAuthentication) _noAuthentication.insert(entry.operation);
        // The null test keeps an unusable member pointer out of the handler. With a method the row
        // is bound to it directly; without one the operation is still registered, so a request for
        // it reaches onStandIn and gets a defined answer.
        HandlerMethod method = entry.method ? entry.method : &UserManager::onStandIn;
        _commands.addHandler(entry.operation, OpProcessor<UserManager>::Handler(this, method));
    }
}

// Gives a description of the table in registration order as a new vector, leaving out the method
// pointer and reducing it to whether there is one. The row for checkid, for example, becomes
// "checkid", "onCheckID", Body, true, true: it has a method and it is open.
std::vector<UserManager::CommandInfo> UserManager::commandTable()
{
    std::vector<CommandInfo> table;
    for (const CommandEntry& entry : commandEntries())
        table.push_back({entry.operation, entry.handler, entry.form, entry.method != nullptr,
                         entry.noAuthentication});
    return table;
}

// Answers from the set filled by fillTables and not from the table itself. An operation that is
// unknown, or any operation before fillTables has run, gives false and therefore counts as gated.
bool UserManager::isNoAuthentication(const std::string& operation) const
{
    return _noAuthentication.find(operation) != _noAuthentication.end();
}

// Returns true when the handler may go on. On false the refusal has already been passed to refuse,
// so the handler must return at once and not send a reply of its own, as onGetActivity and the
// other gated handlers do. The handler argument serves only to name the place in the log.
bool UserManager::passesGate(const Data::MessagePtr& message, const char* handler)
{
    bool sourceFailed = false;
    // A null pointer means that nothing stands against the request; otherwise it points to the
    // refusal to be given. The flag is a second result, separate from the refusal, and decides
    // only whether the error is logged.
    const Refusal* refusal = gateRefusal(message, sourceFailed);
    if (!refusal) return true;
    // An ordinary refusal leaves no line in the log from here; only one with sourceFailed set
    // does. The request is refused either way.
    if (sourceFailed)
        Poco::Logger::root().error(std::string("Authentication Error: ") + kQualified + handler);
    refuse(message, *refusal);
    return false;
}

// Parses one named part of the message into the form, whichever source the table gives for the
// operation. Loading clears the form first, so reading the body and then the query into the same
// object would keep only the query's fields; a command that needs both should use two forms.
void UserManager::readForm(const Data::MessagePtr& message, FormSource source,
                           Poco::Net::HTMLForm& form)
{
    std::string text;
    if (source == FormSource::Body) {
        const Poco::UInt64 length = message->getRawDataLen();
        // The explicit length is needed because raw data need not end in a zero byte. An empty
        // body skips the copy and leaves the text empty, which gives a form without fields and no
        // error here; a later form.get for a required field is what throws.
        if (length > 0) text.assign(reinterpret_cast<const char*>(message->getRawData()), length);
    } else if (source == FormSource::Query) {
        text = queryText(message);
    } else {
        // None and BodyAndQuery end here, since neither says which single part to parse. The
        // exception is a Poco::Exception, so a handler that catches that type, such as
        // sendActivityPage, turns it into its normal error reply.
        throw Poco::InvalidArgumentException("a form is read from the body or the query");
    }
    // Body text is treated as a query too, which lets one parser serve both sources. For a GET
    // request HTMLForm reads the fields from the URI alone, so the path before the question mark
    // has no effect. A body of "id=7&name=a+b" becomes "/form?id=7&name=a+b", and the form then
    // holds id as "7" and name as "a b", with plus signs and percent escapes decoded.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + text);
    form.load(request);
}

// Takes the source from the table row of the message's own operation, so handler and table cannot
// disagree. For startapprootbackup the row says QUERY, and onStartAppRootBackup therefore reads
// foldername from the query without naming a source.
void UserManager::readForm(const Data::MessagePtr& message, Poco::Net::HTMLForm& form)
{
    const CommandEntry* entry = findEntry(message->getOperation());
    // The null test has to come first, because the operation may have no row. A row with None or
    // BodyAndQuery is refused as well, with the operation's name in the exception, before the
    // general version is reached.
    if (!entry || (entry->form != FormSource::Body && entry->form != FormSource::Query))
        throw Poco::InvalidAccessException("no single form for " + message->getOperation());
    readForm(message, entry->form, form);
}

// The three overloads each put one demand to checkAuthentication and fill the other two places
// with the same fixed values: unknown source, anonymous role and remote location. The enum type of
// the second argument selects the overload, so a plain integer does not compile. This one demands
// a source.
bool UserManager::onAuthentication(const Data::MessagePtr& message,
                                   Data::AuthKey::AuthSource source)
{
    return Util::checkAuthentication(message, source, Data::AuthKey::AUTH_ROLE_ANONYMOUS,
                                     Data::AuthKey::AUTH_LOCATION_REMOTE);
}

// Demands a role; source and location get the fixed values. A handler that needs a role and a
// location together cannot express that in one call of these overloads.
bool UserManager::onAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthRole role)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_UNKNOWN, role,
                                     Data::AuthKey::AUTH_LOCATION_REMOTE);
}

// Demands a location, with the source left unknown and the role anonymous.
bool UserManager::onAuthentication(const Data::MessagePtr& message,
                                   Data::AuthKey::AuthLocation location)
{
    return Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_UNKNOWN,
                                     Data::AuthKey::AUTH_ROLE_ANONYMOUS, location);
}

// Serves every row whose method is null, and so has to find out from the message which operation
// it stands for.
void UserManager::onStandIn(const void*, Data::MessagePtr& message)
{
    const CommandEntry* entry = findEntry(message->getOperation());
    // The name goes to passesGate for its log line, so a failure is reported under the handler the
    // row names and not under this shared one. The fallback covers an operation without a row.
    const char* handler = entry ? entry->handler : "onStandIn";
    // Unlike a handler with a fixed gate call, this one serves open and gated rows alike and must
    // decide for each message. The order of the two tests matters: passesGate sends a refusal on
    // failure, so it must not run for an open operation. A gated caller who is refused never
    // learns that the operation has no implementation.
    if (!isNoAuthentication(message->getOperation()) && !passesGate(message, handler)) return;
    sendSyncResponse(message, "<unknownoperation></unknownoperation>");
}

}  // namespace System
}  // namespace Orvane
