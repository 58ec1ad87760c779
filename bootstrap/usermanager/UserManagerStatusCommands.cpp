// The system status: one document with the versions, the profile, updates, peers, network,
// relay, web access and counters, and the form token that the settings commands take back.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/context/HostUtil.h"
#include "orvane/message/Clock.h"
#include "orvane/platform/SystemName.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/HTTPAccessLevel.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/UniqueTokenManager.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/String.h>

#include <string>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

// The last part of this version, 15716, is also kept on its own in kBaseVersion. Nothing derives
// one from the other, so a new build number has to be entered in both.
const char* const kAppVersion = "2.33.0.15716";
const char* const kSdkVersion = "0.1.0.0";
const char* const kBaseVersion = "15716";
// While the relay is switched on, it counts as active for this long after a log-in, so that
// the page does not report it down while the tunnel is still being opened.
const Poco::Int64 kRelayGraceSeconds = 60;
// The plug-in without which the web server refuses every WebDAV request.
const char* const kWebDAVGatePlugin = "zuzevorizo";

// Flags go into the document as the digits 1 and 0, never as words.
const char* flagDigit(bool value) { return value ? "1" : "0"; }

// Puts the name into the tags as it stands, so it must be a valid element name; the callers pass
// literals.
std::string flagElement(const char* name, bool value)
{
    return std::string("<") + name + ">" + flagDigit(value) + "</" + name + ">";
}

}  // namespace

// Builds one of two documents. Guests get the versions, the identity, the display name and the
// system name; other callers who pass the gate get these and everything below. A new element
// therefore belongs after the guest return unless a guest may see it.
void UserManager::OnGetSystemStatus(const void*, Data::MessagePtr& message)
{
    // This check applies to guests as well, and it comes first because the gate below is skipped
    // for them.
    if (!passesSource(message, "OnGetSystemStatus")) return;
    const Data::AuthKey& key = message->getAuthKey();
    const bool guest = static_cast<int>(key.authRole()) == Data::AuthKey::AUTH_ROLE_GUEST;
    // The gate is asked only for callers who are not guests. Without the exception for guests, the
    // short document would depend on their passing it too.
    if (!guest && !passesGate(message, "OnGetSystemStatus")) return;

    std::string status = "<systemstatus><status>";
    status += element("appversion", kAppVersion);
    status += element("sdkversion", kSdkVersion);
    status += std::string("<baseversion>") + kBaseVersion + "</baseversion>";
    const Data::PeerID self = _profiles->getPeerID();
    status += element("peerid", self.toString());
    status += element("displayname", _profiles->getDisplayName());
    status += element("OS", Platform::systemName()) + "<oem></oem>";
    if (guest) {
        // Closes the two elements itself, since the guest's document ends here; the full one is
        // closed at the end of the method.
        sendSyncResponse(message, status + "</status></systemstatus>");
        return;
    }

    status += flagElement("needsupdate", _updates->systemUpdateAvailable);
    // The critical flag counts only together with an available update, so one left set on its own
    // is not reported. The plug-in pair below follows the same rule.
    status += flagElement("iscritical",
                          _updates->systemUpdateAvailable && _updates->systemUpdateCritical);
    status += element("autoupdate", _config->getConfigValue("PROFILE", "AutoUpdate", "0"));
    status += flagElement("needspluginupdate", _updates->pluginUpdateAvailable);
    status += flagElement("iscriticalpluginupdate",
                          _updates->pluginUpdateAvailable && _updates->pluginUpdateCritical);
    status += element("currentprofile", Poco::toLower(_profiles->getProfile()));
    status += element("numpeersonline", _peers->numPeersOnline());
    // The second d in "%dd" is a plain letter after the day count: 1 day, 2 hours, 3 minutes and
    // 4.005 seconds read as "1d 02:03:04.005".
    status += element("uptime", Poco::DateTimeFormatter::format(getUptime(), "%dd %H:%M:%S.%i"));
    status += element("httpport", _profiles->getHTTPPort());
    status += element("udpport", _profiles->getUDPPort());
    status += flagElement("isonline", _network->isOnline());

    // Poco timestamps count microseconds and resolution() is 1000000, so this gives whole seconds
    // with the fraction dropped.
    const Poco::Int64 sinceLogin = (Util::Clock::now() - getLoginTime()) /
                                   Poco::Timestamp::resolution();
    // The grace period needs the relay switched on: 59 seconds after the log-in it is reported
    // active even without a tunnel, at 60 only relayActive() decides. A clock set back makes the
    // difference negative, which also counts as within the period.
    const bool relayActive = _network->relayActive() ||
                             (_network->relayEnable() && sinceLogin < kRelayGraceSeconds);
    status += flagElement("relayactive", relayActive);
    status += flagElement("relayishttps", _network->relayIsHTTPS());
    status += "<savepassword>0</savepassword>";
    status += flagElement("networkenabled", _network->networkEnable());
    // Two answers are possible: a level other than HTTP_ACCESS_ALL is reported as local.
    status += _network->HTTPAccess() == Defs::HTTP_ACCESS_ALL ? "<httpaccess>all</httpaccess>"
                                                              : "<httpaccess>local</httpaccess>";
    status += element("unreadmessages", _mail->messagesUnreadCount());

    std::vector<Data::InvitationPtr> incoming;
    // The filter "INCOMING" keeps invitations of other kinds out of the count.
    _invitations->invitationCollectionGet(incoming, "INCOMING");
    status += element("newinvitations", static_cast<Poco::Int64>(incoming.size()));
    std::vector<Data::GroupPtr> groups;
    _groups->groupCollectionGet(groups);
    status += element("numgroups", static_cast<Poco::Int64>(groups.size()));

    // A value that is not "0" counts as on, and an item that is not set reads as "0" and so as
    // off. onGetGeneralSettings sends the same item as its stored text.
    status +=
        flagElement("remoteaccess", _config->getConfigValue("PROFILE", "RemoteAccess", "0") != "0");
    const int location = static_cast<int>(key.authLocation());
    // Two locations count as remote: a caller who came through the relay, and one marked
    // AUTH_LOCATION_REMOTE.
    status += flagElement("isremote", location == kLocationRelay ||
                                          location == Data::AuthKey::AUTH_LOCATION_REMOTE);
    status += element("upnpenabled", _config->getConfigValue("UPNP", "EnableUPnP", "0"));
    status += flagElement("upnpactive", _network->UPnPActive());
    // onSetSystemSettings and the two remote-access switches refuse a form that does not bring
    // this token back. It stands below the guest return, so guests do not receive one.
    status += element("servertoken", _formTokens->getToken());
    status += element("urlprefix", self.getHost());
    status += element("logdir", _profiles->getLogDir());
    status += flagElement("ishttps", _profiles->isHTTPS());
    status += element("privateip", _network->getCachedPrivateIP());
    status += element("serverurl", Util::getPublicBaseURL());
    // onStartUpdate sets this item to "1" after a system update that succeeded, and both commands
    // that start plug-in updates set it back to "0". It tells the page that the plug-ins are still
    // to be brought up to date.
    status += flagElement("continueupdate",
                          _config->getConfigValue("PROFILE", "NeedAppUpdate", "0") == "1");
    // Whether WebDAV clients are served at all, for the page that tells how to connect one.
    Plugin::PluginManager* plugins = Orvane::PluginManager();
    // The pointer is tested first, so without a plug-in manager the answer is 0.
    status += flagElement("webdav", plugins && plugins->isPluginNameLoaded(kWebDAVGatePlugin));
    status += "</status></systemstatus>";
    sendSyncResponse(message, status);
}

}  // namespace System
}  // namespace Orvane
