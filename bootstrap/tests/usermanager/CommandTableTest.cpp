// The two tables of the local command service, and what the command table does with a
// handler that throws.

#include "usermanager/CommandServiceSupport.h"

#include "support/LogTap.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <set>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The command table as the service must have it: operation, handler, where it reads its
// form.
struct Row {
    // The name a message carries to pick its handler. Letter case is part of it: "REMOVEGROUP" and
    // "removegroup" are separate rows with separate handlers.
    const char* operation;
    // Compared as plain text, so the spelling has to be kept as it is. Most names begin with "on",
    // but some begin with "On", such as "OnGetSystemStatus" and "OnGetUpnpData", and evening them
    // out would fail the comparison.
    const char* handler;
    // One of the words formName() returns, with "" for a command that reads no form.
    // "inviteusertogroup" is the one row that takes "body and query".
    const char* form;
};
// Order matters here, because row i is compared with row i of the service's table. Adding,
// removing or moving a command means changing the same position here. A new command also changes
// the count of 197 and the set of implemented names in the first test, and kNoAuthentication with
// its count of 61 if it skips the gate.
const Row kTable[] = {
    {"BOOT_EVENT_NOTIFICATION", "onEventNotification", ""},
    {"NetworkSendFailed", "onNetworkSendFailed", ""},
    {"TIMER", "onTimer", ""},
    {"PEERHELLO", "onPeerHello", ""},
    {"PEERHELLOOK", "onPeerHelloOk", ""},
    {"PEERINFO", "onPeerInfo", ""},
    {"GROUPINFO", "onGroupInfo", ""},
    {"GROUPHELLO", "onGroupHello", ""},
    {"ACCEPTINVITATION", "onAcceptInvitationMessage", ""},
    {"ACCEPTINVITATIONOK", "onAcceptInvitationOKMessage", ""},
    {"ACCEPTINVITATIONOKOK", "onAcceptInvitationOKOKMessage", ""},
    {"ACCEPTINVITATIONFAIL", "onAcceptInvitationFailMessage", ""},
    {"SYNCGROUPLIST", "onSyncGroupList", ""},
    {"UNKNOWNGROUP", "onUnknownGroup", ""},
    {"REMOVEGROUP", "onRemoveGroupMessage", ""},
    {"APPLYGROUPLIST", "onApplyGroupList", ""},
    {"GROUPINVITATION", "onGroupInvitationMessage", ""},
    {"GROUPINVITATIONOK", "onGroupInvitationOKMessage", ""},
    {"MAILMESSAGE", "onMailMessage", ""},
    {"MAILMESSAGEOK", "onMailMessageOKMessage", ""},
    {"BEGINASSIGNGROUPOWNER", "onBeginAssignGroupOwnerMessage", ""},
    {"BEGINASSIGNGROUPOWNEROK", "onBeginAssignGroupOwnerOKMessage", ""},
    {"BEGINASSIGNGROUPOWNEROKOK", "onBeginAssignGroupOwnerOKOKMessage", ""},
    {"PLUG_DISKFULL", "onPlugDiskFull", ""},
    {"USERDATADIRUNAVAILABLE", "onUserDataDirUnavailable", ""},
    {"OPENIDLOGIN", "onOpenIDLogin", ""},
    {"gettos", "onGetTOS", ""},
    {"getack", "onGetAck", ""},
    {"getcontributions", "onGetContributions", ""},
    {"getprofilelist", "onGetProfileList", ""},
    {"beginprofilecreation", "onBeginProfileCreation", ""},
    {"checkid", "onCheckID", "body"},
    {"checkorvaneurl", "onCheckOrvaneURL", ""},
    {"createprofile", "onCreateProfile", "body"},
    {"authenticateprofile", "onAuthenticateProfile", "body"},
    {"deleteprofile", "onDeleteProfile", "body"},
    {"resetprofile", "onResetProfile", "body"},
    {"recoverprofile", "onRecoverProfile", "body"},
    {"getauthenticationinfo", "onGetAuthenticationInfo", ""},
    {"loginprofile", "onLoginProfile", "body"},
    {"logoutprofile", "onLogoutProfile", ""},
    {"locksession", "onLockSession", ""},
    {"getgrouplist", "onGetGroupList", ""},
    {"addnewgroup", "onAddNewGroup", "query"},
    {"updategroup", "onUpdateGroup", "query"},
    {"updatepassword", "onUpdatePassword", "body"},
    {"removegroup", "onRemoveGroup", "query"},
    {"assigngroupowner", "onAssignGroupOwner", "query"},
    {"removegroupmember", "onRemoveGroupMember", "body"},
    {"getusersforgroup", "onGetUsersForGroup", "query"},
    {"inviteusertogroup", "onInviteUserToGroup", "body and query"},
    {"inviteusertogroupdirect", "onInviteUserToGroupDirect", "body"},
    {"getactivity", "onGetActivity", "query"},
    {"getactivitybylevel", "onGetActivityByLevel", "query"},
    {"deleteallactivity", "onDeleteAllActivity", ""},
    {"deleteactivity", "onDeleteActivity", "query"},
    {"getprofileimage", "onGetProfileImage", "query"},
    {"getpeerimage", "onGetPeerImage", "query"},
    {"getgroupimage", "onGetGroupImage", "query"},
    {"getinvitationimage", "onGetInvitationImage", "query"},
    {"getorvanenewsupdate", "onGetOrvaneNewsUpdate", ""},
    {"getrssfeed", "onGetRSSFeed", "query"},
    {"getsentinvites", "onGetSentInvites", ""},
    {"getpendinginvites", "onGetPendingInvites", ""},
    {"getinvitesupdate", "onGetInvitesUpdate", ""},
    {"deleteinvitation", "onDeleteInvitation", "query"},
    {"acceptgroupinvite", "onAcceptInvitation", "query"},
    {"acceptgroupinvitedirect", "onAcceptDirectInvitation", "query"},
    {"checkupdate", "onCheckUpdate", ""},
    {"startupdate", "onStartUpdate", ""},
    {"getpluginlist", "onGetPluginList", ""},
    {"startpluginupdate", "onStartPluginUpdate", "query"},
    {"startallpluginupdate", "onStartAllPluginUpdate", ""},
    {"startallpluginupdatestatus", "onStartAllPluginUpdateStatus", ""},
    {"getnewpluginlist", "onGetNewPluginList", ""},
    {"installnewplugin", "onInstallNewPlugin", "query"},
    {"suspendplugin", "onSuspendPlugin", "query"},
    {"getpluginicon", "onGetPluginIcon", "query"},
    {"resumeplugin", "onResumePlugin", "query"},
    {"resumeallplugins", "onResumeAllPlugins", ""},
    {"deleteplugin", "onDeletePlugin", "query"},
    {"getprofilesettings", "onGetProfileSettings", ""},
    {"setprofilesettings", "onSetProfileSettings", "body"},
    {"getgeneralsettings", "onGetGeneralSettings", ""},
    {"getsystemsettings", "onGetSystemSettings", ""},
    {"setsystemsettings", "onSetSystemSettings", "body"},
    {"getuitranslations", "onGetUITranslations", "query"},
    {"changelanguage", "onChangeLanguage", "query"},
    {"getlanguagelist", "onGetLanguageList", ""},
    {"getsystemstatus", "OnGetSystemStatus", ""},
    {"addremoteaccesshistoryitem", "OnAddRemoteAccessHistoryItem", "body"},
    {"getremoteaccesshistoryitems", "OnGetRemoteAccessHistoryItems", "query"},
    {"deleteallremoteaccesshistoryitems", "OnDeleteAllRemoteAccessHistoryItems", ""},
    {"getpluginlaunchlist", "OnGetPluginLaunchList", ""},
    {"enablenetwork", "onEnableNetwork", ""},
    {"disablenetwork", "onDisableNetwork", ""},
    {"getdirectorylist", "onGetDirectoryList", "body"},
    {"getfilelist", "onGetFileList", "body"},
    {"getusers", "onGetUsers", "query"},
    {"getacceptedinvites", "onGetAcceptedInvites", ""},
    {"sendmessage", "onSendNewMessage", "query"},
    {"deletemessages", "onDeleteMessages", "body"},
    {"sendfailedmessages", "onSendFailedMessages", "query"},
    {"getmessages", "onGetMessages", "query"},
    {"searchmessages", "onSearchMessages", "body"},
    {"setmessageread", "onSetMessageRead", "query"},
    {"getmessagesupdate", "onGetMessagesUpdate", ""},
    {"addremoteaccesslistitem", "onAddNewRemoteAccessItem", "body"},
    {"removeremoteaccesslistitem", "onRemoveRemoteAccessItem", "body"},
    {"enableremoteaccess", "onEnableRemoteAccess", "body"},
    {"enableremoteaccessallowall", "onEnableRemoteAccessAllowAll", "body"},
    {"getremoteaccesslist", "onGetRemoteAccessList", "query"},
    {"setconfigitem", "onSetConfigItem", "query"},
    {"getconfigitem", "onGetConfigItem", "query"},
    {"getupnpdata", "OnGetUpnpData", ""},
    {"setupnpdata", "OnSetUpnpData", "body"},
    {"addipauthrecord", "onAddIpAuthRec", "query"},
    {"getipauthlist", "onGetIPAuthList", "query"},
    {"deleteipauthrecord", "onDeleteIpAuthRec", "query"},
    {"getnetworkspeeddata", "OnGetNetworkSpeedData", ""},
    {"setnetworkspeeddata", "OnSetNetworkSpeedData", "query"},
    {"getgroupsforuser", "onGetGroupsForUser", "body"},
    {"getblockedpeers", "onGetBlockedPeers", ""},
    {"blockpeer", "onBlockPeer", "body"},
    {"unblockpeer", "onUnblockPeer", "body"},
    {"launchexplorer", "onLaunchExplorer", "body"},
    {"ispeerblocked", "onIsPeerBlocked", "body"},
    {"getpeerinfo", "onGetPeerInfo", "body"},
    {"sethttpaccess", "onSetHTTPAccess", "body"},
    {"ipaccessallowall", "onIPAccessAllowAll", "body"},
    {"getapprootsize", "onGetAppRootSize", ""},
    {"startapprootbackup", "onStartAppRootBackup", "query"},
    {"getapprootbackupstatus", "onAppRootBackupStatus", ""},
    {"downloadfile", "onDownloadFile", "query"},
    {"installzip", "onInstallZip", "query"},
    {"CANCELSYNC", "onCancelSync", ""},
    {"getremoteadmin", "onGetRemoteAdmin", ""},
    {"setremoteadmin", "onSetRemoteAdmin", "body"},
    {"setsslaccess", "onSetSSLAccess", "body"},
    {"getsslaccess", "onGetSSLAccess", ""},
    {"setloglevel", "onSetLogLevel", "query"},
    {"getloglevel", "onGetLogLevel", ""},
    {"setorvanestorecredentials", "onSetOrvaneStoreCredentials", "body"},
    {"clearorvanestorecredentials", "onClearOrvaneStoreCredentials", ""},
    {"isorvanestorecredentialsset", "onIsOrvaneStoreCredentialsSet", ""},
    {"getstoreappslist", "onGetStoreAppsList", "body"},
    {"enablerelay", "onEnableRelay", ""},
    {"disablerelay", "onDisableRelay", ""},
    {"getrelaystatus", "onGetRelayStatus", ""},
    {"clearrelayip", "onClearRelayIP", ""},
    {"getguestuserlist", "onGetGuestUserList", ""},
    {"addguestuser", "onAddGuestUser", "body"},
    {"updateguestuser", "onUpdateGuestUser", "body"},
    {"removeguestuser", "onRemoveGuestUser", "body"},
    {"loginguest", "onLoginGuest", "body"},
    {"logoutguest", "onLogoutGuest", ""},
    {"gueststatus", "onGuestStatus", ""},
    {"getguestimage", "onGetGuestImage", ""},
    {"resetpassword", "onResetPassword", ""},
    {"addcomment", "onAddComment", "query"},
    {"removecomment", "onRemoveComment", "query"},
    {"addtag", "onAddTag", "query"},
    {"removetag", "onRemoveTag", "query"},
    {"getcomments", "onGetComments", "query"},
    {"gettags", "onGetTags", "query"},
    {"getfsthumbimage", "onGetFSThumbImage", "query"},
    {"getfsslideimage", "onGetFSSlideImage", "query"},
    {"rotatefsimage", "onRotateFSImage", "query"},
    {"splitfilepaths", "onSplitFilePaths", "query"},
    {"getauthurl", "onGetAuthURL", ""},
    {"addpathfilter", "onAddPathFilter", "query"},
    {"removepathfilter", "onRemovePathFilter", "query"},
    {"getpathfilter", "onGetPathFilter", ""},
    {"addfavoritelist", "OnAddFavoriteList", "query"},
    {"removefavoritelist", "OnRemoveFavoriteList", "query"},
    {"updatefavoritelist", "OnUpdateFavoriteList", "query"},
    {"getallfavoritelists", "OnGetAllFavoriteLists", ""},
    {"getfavoritesinlist", "OnGetFavoritesInList", "query"},
    {"setfavorite", "onSetFavorite", "query"},
    {"unsetfavorite", "onUnsetFavorite", "query"},
    {"updatefavoriteorder", "onUpdateFavoriteOrder", "query"},
    {"getfolder.jpg", "onGetFolderJpg", "query"},
    {"getfilepositioninlist", "onGetFilePositionInList", "body"},
    {"startzip", "onStartZip", "query"},
    {"zipstatus", "onZipStatus", "query"},
    {"downloadaszip", "onDownloadAsZip", "query"},
    {"SEND_FILE_COMPLETE", "onSendFileComplete", ""},
    {"abandonzip", "onAbandonZip", "query"},
    {"addroot", "onAddRoot", "query"},
    {"removeroot", "onRemoveRoot", "query"},
    {"listroots", "onListRoots", ""},
    {"enableroots", "onEnableRoots", "query"},
    {"getcapabilities", "onGetCapabilities", ""},
    {"recovernewaccount", "onRecoverNewAccount", ""},
    {"getinternalprofileinfo", "onGetInternalProfileInfo", ""},
    {"getcustomizationdata", "onGetCustomizationData", ""},
    {"getcustomimage", "onGetCustomImage", "query"},
};

// The commands that skip the gate.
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

// Turns the service's enumeration into the words used in the form column of kTable, so that a
// mismatch is reported as readable text and not as a number.
const char* formName(System::UserManager::FormSource form)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a new form source is added.
    switch (form) {
    case System::UserManager::FormSource::None:
        // Equal to the empty form column of rows such as "gettos", which take no parameters from a
        // form.
        return "";
    case System::UserManager::FormSource::Body:
        return "body";
    case System::UserManager::FormSource::Query:
        return "query";
    case System::UserManager::FormSource::BodyAndQuery:
        return "body and query";
    }
    // Reached for a value outside the four cases. No row of kTable has "?" as its form, so such a
    // value fails the comparison for its command instead of passing unnoticed.
    return "?";
}

// Walks both tables in step and collects the names the service marks as implemented. That set is
// then compared with one built up group by group, so a failure there shows which names are missing
// or extra.
TEST(CommandTable, HasTheCommandsInOrder)
{
    // Asked of the class itself, so this test needs no running service and no fixture.
    const std::vector<System::UserManager::CommandInfo> table = System::UserManager::commandTable();
    // An ASSERT and not an EXPECT, because the loop below indexes kTable by the size of the other
    // table. With 198 rows there and 197 here, going on would read past the end of kTable.
    ASSERT_EQ(sizeof(kTable) / sizeof(kTable[0]), table.size());
    // Pins the number itself. Taking the same row out of both tables would still satisfy the
    // comparison above, but would give 196 here.
    ASSERT_EQ(197u, table.size());
    std::set<std::string> implemented;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Adds the expected operation name to the failures of this pass. If a row is inserted
        // early in one table, the rows after it are all shifted by one, and the first name
        // reported tells where the shift began.
        SCOPED_TRACE(kTable[i].operation);
        EXPECT_EQ(kTable[i].operation, table[i].operation);
        EXPECT_EQ(kTable[i].handler, table[i].handler);
        // Wrapping one side in std::string makes this a comparison of characters. Two plain
        // character pointers would be compared by address.
        EXPECT_EQ(kTable[i].form, std::string(formName(table[i].form)));
        // Position no longer counts from here on: the names go into a set, which is why the groups
        // below need not follow the order of the table.
        if (table[i].implemented) implemented.insert(table[i].operation);
    }
    // The events, timers and peer-protocol forwarders; the rest answer as stand-ins.
    std::set<std::string> expected = {"BOOT_EVENT_NOTIFICATION",
                                      "NetworkSendFailed",
                                      "TIMER",
                                      "PEERHELLO",
                                      "PEERHELLOOK",
                                      "PEERINFO",
                                      "GROUPINFO",
                                      "GROUPHELLO"};
    // The translation, language, document and branding commands.
    for (const char* operation :
         {"getuitranslations", "changelanguage", "getlanguagelist", "gettos", "getack",
          "getcontributions", "getcustomizationdata", "getcustomimage"})
        expected.insert(operation);
    // The account commands.
    for (const char* operation :
         {"getprofilelist", "beginprofilecreation", "checkid", "checkorvaneurl", "createprofile",
          "getauthenticationinfo", "loginprofile", "authenticateprofile", "logoutprofile",
          "locksession", "deleteprofile", "resetprofile", "recoverprofile",
          "getinternalprofileinfo", "recovernewaccount", "getprofilesettings", "setprofilesettings",
          "updatepassword", "resetpassword"})
        expected.insert(operation);
    // The file and root-folder commands.
    for (const char* operation :
         {"getdirectorylist", "getfilelist", "getfilepositioninlist", "splitfilepaths",
          "getauthurl", "launchexplorer", "getcapabilities", "downloadfile", "OPENIDLOGIN",
          "CANCELSYNC", "addroot", "removeroot", "listroots", "enableroots"})
        expected.insert(operation);
    // The picture and zip commands.
    for (const char* operation :
         {"getfsthumbimage", "getfsslideimage", "rotatefsimage", "getfolder.jpg", "startzip",
          "zipstatus", "downloadaszip", "SEND_FILE_COMPLETE", "abandonzip"})
        expected.insert(operation);
    // The comment, tag, favourite and path-filter commands.
    for (const char* operation :
         {"addcomment", "removecomment", "addtag", "removetag", "getcomments", "gettags",
          "addpathfilter", "removepathfilter", "getpathfilter", "addfavoritelist",
          "removefavoritelist", "updatefavoritelist", "getallfavoritelists", "getfavoritesinlist",
          "setfavorite", "unsetfavorite", "updatefavoriteorder"})
        expected.insert(operation);
    // The guest-user commands.
    for (const char* operation :
         {"getguestuserlist", "addguestuser", "updateguestuser", "removeguestuser", "loginguest",
          "logoutguest", "gueststatus", "getguestimage"})
        expected.insert(operation);
    // The plug-in commands.
    expected.insert("getpluginlaunchlist");
    // The plug-in life cycle, the storage events, the plug-in lists and installations, the
    // updates and the news.
    for (const char* operation :
         {"suspendplugin", "resumeplugin", "resumeallplugins", "deleteplugin", "PLUG_DISKFULL",
          "USERDATADIRUNAVAILABLE", "getpluginlist", "getnewpluginlist", "installnewplugin",
          "getpluginicon", "installzip", "checkupdate", "startupdate", "startpluginupdate",
          "startallpluginupdate", "startallpluginupdatestatus", "getorvanenewsupdate",
          "getrssfeed"})
        expected.insert(operation);
    // The system status.
    expected.insert("getsystemstatus");
    // The settings, log-level, remote-administration and HTTPS commands.
    for (const char* operation :
         {"getgeneralsettings", "getsystemsettings", "setsystemsettings", "getconfigitem",
          "setconfigitem", "getloglevel", "setloglevel", "getremoteadmin", "setremoteadmin",
          "getsslaccess", "setsslaccess"})
        expected.insert(operation);
    // The IP record and network commands.
    for (const char* operation :
         {"addipauthrecord", "getipauthlist", "deleteipauthrecord", "enablenetwork",
          "disablenetwork", "getupnpdata", "setupnpdata", "getnetworkspeeddata",
          "setnetworkspeeddata", "sethttpaccess", "ipaccessallowall"})
        expected.insert(operation);
    // The remote-access commands.
    for (const char* operation :
         {"addremoteaccesslistitem", "removeremoteaccesslistitem", "enableremoteaccess",
          "enableremoteaccessallowall", "getremoteaccesslist", "addremoteaccesshistoryitem",
          "getremoteaccesshistoryitems", "deleteallremoteaccesshistoryitems"})
        expected.insert(operation);
    // The relay commands.
    for (const char* operation : {"enablerelay", "disablerelay", "getrelaystatus", "clearrelayip"})
        expected.insert(operation);
    // The application store commands.
    for (const char* operation : {"setorvanestorecredentials", "clearorvanestorecredentials",
                                  "isorvanestorecredentialsset", "getstoreappslist"})
        expected.insert(operation);
    // The data-root size and backup commands.
    for (const char* operation : {"getapprootsize", "startapprootbackup", "getapprootbackupstatus"})
        expected.insert(operation);
    // The group and invitation commands.
    for (const char* operation :
         {"getgrouplist", "addnewgroup", "updategroup", "removegroup", "assigngroupowner",
          "removegroupmember", "getsentinvites", "getpendinginvites", "getinvitesupdate",
          "getacceptedinvites", "deleteinvitation", "acceptgroupinvite", "acceptgroupinvitedirect",
          "inviteusertogroup", "inviteusertogroupdirect"})
        expected.insert(operation);
    // The peer, blocked-peer, peer mail, activity log and picture commands.
    for (const char* operation :
         {"getusersforgroup",   "getusers",          "getgroupsforuser",   "getblockedpeers",
          "blockpeer",          "unblockpeer",       "ispeerblocked",      "getpeerinfo",
          "sendmessage",        "deletemessages",    "sendfailedmessages", "getmessages",
          "searchmessages",     "setmessageread",    "getmessagesupdate",  "getactivity",
          "getactivitybylevel", "deleteallactivity", "deleteactivity",     "getprofileimage",
          "getpeerimage",       "getgroupimage",     "getinvitationimage"})
        expected.insert(operation);
    // The group, invitation, mail and hand-over messages of peers.
    for (const char* operation :
         {"ACCEPTINVITATION", "ACCEPTINVITATIONOK", "ACCEPTINVITATIONOKOK", "ACCEPTINVITATIONFAIL",
          "SYNCGROUPLIST", "UNKNOWNGROUP", "REMOVEGROUP", "APPLYGROUPLIST", "GROUPINVITATION",
          "GROUPINVITATIONOK", "MAILMESSAGE", "MAILMESSAGEOK", "BEGINASSIGNGROUPOWNER",
          "BEGINASSIGNGROUPOWNEROK", "BEGINASSIGNGROUPOWNEROKOK"})
        expected.insert(operation);
    // The groups above add up to 197 names, one for each row, so this holds only when every row is
    // marked as implemented. The comparison works both ways: a row that loses its mark is missing
    // on the right, and a marked command that no group lists is extra there.
    EXPECT_EQ(expected, implemented);
}

// Checks the same set in three places: the list in this test, the noAuthentication column of the
// table, and the answer of isNoAuthentication(), which takes a name.
TEST(CommandTable, HasTheNoAuthenticationSet)
{
    // A set, since the list above is not in table order: "SYNCGROUPLIST" comes after "REMOVEGROUP"
    // there and before "UNKNOWNGROUP" in kTable.
    const std::set<std::string> expected(std::begin(kNoAuthentication),
                                         std::end(kNoAuthentication));
    // Counts distinct names. The list has 61 entries, so one pasted in twice in place of another
    // would leave 60 and stop the test here.
    ASSERT_EQ(61u, expected.size());

    // The table's column is the set, and the gate follows the column for every command.
    RecordingFactory factory;
    // Built but not started: the question put to it below is answered without any message being
    // handled.
    System::UserManager service(factory);
    std::set<std::string> open;
    for (const auto& info : System::UserManager::commandTable()) {
        // Gathers what the column says, to be compared as a whole after the loop. A single wrong
        // flag therefore shows up there by name.
        if (info.noAuthentication) open.insert(info.operation);
        // Runs for gated commands too, so a command that the column keeps behind the gate but
        // isNoAuthentication() lets through is also caught.
        EXPECT_EQ(info.noAuthentication, service.isNoAuthentication(info.operation))
            << info.operation;
    }
    // Equality catches both directions: a command that lost its exemption and one that gained it
    // without being listed above.
    EXPECT_EQ(expected, open);
    // The owner's command and the peer's differ in letter case alone and fall on opposite sides of
    // the gate. A lookup that ignored case would have to get one of these two wrong.
    EXPECT_FALSE(service.isNoAuthentication("removegroup"));
    EXPECT_TRUE(service.isNoAuthentication("REMOVEGROUP"));
    // A name with no row in the table is not exempt, so an unknown command does not pass as one
    // that needs no authentication.
    EXPECT_FALSE(service.isNoAuthentication("Removegroup"));
}

// Adds nothing to its base, but gives the tests below a suite of their own. GoogleTest does not
// allow TEST and TEST_F in one suite, and the two tests above already use the name CommandTable
// without a fixture.
class CommandTableTest : public CommandServiceTest {};

// Only the letters of the table count: "REMOVEGROUP" (a peer's) and "removegroup" (the
// owner's) are two commands, "Removegroup" none.
TEST_F(CommandTableTest, OperationNamesAreExact)
{
    start();
    // Opened before the first command, so that the line about the dropped message is caught. It
    // stays open to the end of the test, where its lines are counted.
    LogTap processor("Processor");
    // The caller still gets a reply for a name without a handler, and so is not left waiting.
    EXPECT_EQ("<unknownoperation></unknownoperation>", ask(command("Removegroup")));
    EXPECT_TRUE(
        hasLine(processor.lines(), "OpProcessor: Dropping Unhandled Message : Removegroup"));

    // The peer's reaches the group manager; the owner's passes the gate first.
    Orvane::Dispatcher()->postMessage(command("REMOVEGROUP", 50, 0));
    // The recorded call has the form manager, method and, in brackets, the operation. Finding it
    // shows that the capital spelling was passed on to the group manager and not taken for the
    // owner's command.
    EXPECT_EQ(std::vector<std::string>({"Group.onRemoveGroupMessage(REMOVEGROUP)"}), drain());
    // Set after drain() has returned, because the message is handled on the service's thread.
    // Changed earlier, the flag could be seen while the peer's message was still waiting, and that
    // message is not passed on without a logged-in profile.
    factory.profiles->loggedIn = false;
    // "removegroup" is not in the exempt set, so it meets the gate and is refused before its
    // handler can act.
    const std::string refused = ask(command("removegroup", 50, 0));
    EXPECT_EQ("Bad Source", xmlText(refused, "/commands/command/message"));
    // The one line is the one for "Removegroup" checked further up. A second "Dropping" line would
    // mean that one of the other two spellings had found no row.
    EXPECT_EQ(1u, processor.lines().size());  // both had a handler
}

// The peers' group, invitation and mail messages reach their managers from the peer network
// and from inside, never from a web request or while no profile is logged in; the hand-over
// messages reach nobody.
TEST_F(CommandTableTest, PeerProtocolRowsForwardToTheirManagers)
{
    // The table test above compares handler names only. Here the messages go through a started
    // service, to show where those handlers lead.
    start();
    // Hides the Row of the same name at the top for the length of this test: here the second field
    // is a call on a manager, not a handler.
    struct Row {
        const char* operation;
        const char* call;  // "" for a row that passes nothing on
    };
    // The method after the dot belongs to the manager and need not match the handler in kTable.
    // "MAILMESSAGE", for one, has the handler onMailMessage but ends in Mail.onMessageReceived.
    const Row rows[] = {
        {"ACCEPTINVITATION", "Invitation.onAcceptInvitationMessage"},
        {"ACCEPTINVITATIONOK", "Invitation.onAcceptInvitationOKMessage"},
        {"ACCEPTINVITATIONOKOK", "Invitation.onAcceptInvitationOKOKMessage"},
        {"ACCEPTINVITATIONFAIL", "Invitation.onAcceptInvitationFailMessage"},
        {"GROUPINVITATION", "Invitation.onGroupInvitationMessage"},
        {"GROUPINVITATIONOK", "Invitation.onGroupInvitationOKMessage"},
        {"SYNCGROUPLIST", "Group.onSyncGroupListMessage"},
        {"UNKNOWNGROUP", "Group.onUnknownGroupMessage"},
        {"REMOVEGROUP", "Group.onRemoveGroupMessage"},
        {"APPLYGROUPLIST", "Group.onApplyGroupListMessage"},
        {"MAILMESSAGE", "Mail.onMessageReceived"},
        {"MAILMESSAGEOK", "Mail.onMailMessageOK"},
        {"BEGINASSIGNGROUPOWNER", ""},
        {"BEGINASSIGNGROUPOWNEROK", ""},
        {"BEGINASSIGNGROUPOWNEROKOK", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        // Builds the text as the managers record it: "SYNCGROUPLIST" gives
        // "Group.onSyncGroupListMessage(SYNCGROUPLIST)". For a hand-over message the result is
        // just the bracketed name, and is not used.
        const std::string call = std::string(row.call) + "(" + row.operation + ")";
        std::vector<std::string> expected;
        // Two calls for three messages: the peer's and the inside one are passed on, the web
        // request is not. A row with an empty call keeps the empty list, so there even one
        // recorded call is a failure.
        if (*row.call) expected = {call, call};
        // Has to be set in each pass, since the pass before ended with it false.
        factory.profiles->loggedIn = true;
        Orvane::Dispatcher()->postMessage(command(row.operation, 50, 0));     // a peer
        Orvane::Dispatcher()->postMessage(command(row.operation, 100, 100));  // inside
        Orvane::Dispatcher()->postMessage(command(row.operation, 70, 100));   // a web request
        // Compared once after all three messages. Had the web request been passed on, the list
        // would hold the call three times. Each drain also has to leave nothing behind, or the
        // calls of one row would appear in the next.
        EXPECT_EQ(expected, drain());
        // Waits for the drain above, so that the first three messages are handled while the
        // profile still counts as logged in.
        factory.profiles->loggedIn = false;
        // The two senders that got through a moment ago are repeated and the web request is left
        // out, so the missing profile is the one thing that changed for them.
        Orvane::Dispatcher()->postMessage(command(row.operation, 50, 0));
        Orvane::Dispatcher()->postMessage(command(row.operation, 100, 100));
        EXPECT_TRUE(drain().empty());
    }
}

// A handler that throws before it answered: the table logs it, and the service answers the
// request with a failure, once.
TEST_F(CommandTableTest, AHandlerThatThrowsStillAnswersOnce)
{
    start();
    // Two logs are watched: this one for what the table says about the exception, the other for
    // replies the proxy cannot deliver.
    LogTap processor("Processor");
    LogTap proxy("SyncProxyService");
    // The "Throw" field set on the message makes the call behind "PEERHELLO" fail with a Poco
    // exception. The call is recorded before it fails, as the list near the end of the test shows.
    Data::MessagePtr hello = command("PEERHELLO", 50, 0);
    (*hello)["Test"]["Throw"] = 1;
    const std::string reply = ask(hello);
    EXPECT_TRUE(xmlWellFormed(reply)) << reply;
    EXPECT_EQ("PEERHELLO", xmlText(reply, "/commands/command/type"));
    // Result 0 with an empty message is a bare failure: the exception's text, "hello failed", goes
    // to the log and is not sent to the caller.
    EXPECT_EQ("0", xmlText(reply, "/commands/command/result"));
    EXPECT_EQ("", xmlText(reply, "/commands/command/message"));
    const auto lines = processor.lines();
    // Stops the test if nothing was logged, since the next lines read the first entry. It also
    // shows that one exception gives one line.
    ASSERT_EQ(1u, lines.size());
    // Poco's exceptions derive from std::exception, so their handler has to come before the
    // general one. The other way round, this line would say "std exception", as it does for the
    // second command below.
    EXPECT_EQ("m_ls->error(): Caught unhandled Poco exception [hello failed]", lines[0].text);
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority);

    // One that answered before it threw is not answered again.
    Data::MessagePtr info = command("GROUPINFO", 50, 0);
    (*info)["Test"]["AnswerThenThrow"] = 1;
    // The reply is the handler's own, sent before the exception, and not the failure envelope the
    // first command got. A second reply would come later than this check, which is why the proxy's
    // log is read at the end.
    EXPECT_EQ("<answered></answered>", ask(info));

    // Without a token nothing is posted at all.
    Data::MessagePtr silent = command("PEERHELLO", 50, 0);
    (*silent)["Test"]["Throw"] = 1;
    // Posted directly and not through ask(), which waits for a reply that would not come here.
    Orvane::Dispatcher()->postMessage(silent);
    // The first drain of this test, so it returns the calls of all three commands in the order
    // they were sent. It also makes sure the last one has been handled before the logs are read.
    EXPECT_EQ(std::vector<std::string>({"Peer.handlePeerHello(PEERHELLO)",
                                        "Group.onGroupInfoMessage(GROUPINFO)",
                                        "Peer.handlePeerHello(PEERHELLO)"}),
              drain());
    // Searched for and not counted, because by now the log also holds lines from the two
    // "PEERHELLO" commands.
    EXPECT_TRUE(hasLine(processor.lines(),
                        "OpProcessor: Caught unhandled std exception [after the answer]"));
    // A second answer would have reached the proxy before the drain's marker went through.
    EXPECT_FALSE(hasLine(proxy.lines(), "Token not found"));
    // Covers the third command: a reply sent for it would have no token, whereas a second reply to
    // one of the first two would carry a token already used up.
    EXPECT_FALSE(hasLine(proxy.lines(), "Empty Token"));
}

// A reply token of the wrong type makes the service's own step fail: it logs and goes on.
TEST_F(CommandTableTest, TheServiceThreadSurvivesWhatEscapesAStep)
{
    start();
    // Watches the service's own log and not "Processor", because the failure happens outside the
    // handler, where the table does not catch it.
    LogTap userManager("UserManager");
    // An ordinary command whose handler works, so that the bad token is the one thing wrong with
    // the message.
    Data::MessagePtr odd = command("getack");
    (*odd)["SyncProxyService"]["Token"] = 7;
    // With 7 as its token the message has no reply to wait for, so it is posted and not asked.
    Orvane::Dispatcher()->postMessage(odd);
    // The recorded calls do not matter here. The drain is needed for its waiting: without it the
    // log could be read before the message was handled.
    drain();
    // The text names run, so the exception was caught in the thread's own loop, which could then
    // go on to the next message.
    EXPECT_TRUE(hasLine(userManager.lines(), "Orvane::System::UserManager::run"));
    // The same command with a proper token is answered by the same service, which shows that its
    // thread is still taking messages after the failure.
    EXPECT_FALSE(ask(command("getack")).empty());
}

}  // namespace
