// The local command service's events, timer ticks and peer-protocol forwarding.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/UpdateManager.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

// How long after "NETWORK ONLINE" the peers are greeted, unless "DeferNetworkOnlineMs" says.
constexpr int kDeferNetworkOnlineMs = 30000;

// The one-shot timer that posts the mail a connection or a greeting found posted within its
// window, once that window has passed.
const char* const kOwedMailTimer = "OWEDMAILTIMER";

// The text of a field; empty when the row or the field is missing or holds nothing.
std::string textOf(const Data::MessagePtr& message, const std::string& row,
                   const std::string& field)
{
    Data::VariantTable& table = message->getVariantTable();
    if (!table.hasRow(row)) return std::string();
    const Data::VariantField* value = table[row].find(field);
    return value && !value->isEmpty() ? value->getString() : std::string();
}

// The peer an event is about: row "Network", field "PeerID".
Data::PeerID eventPeer(const Data::MessagePtr& message)
{
    return Data::PeerID(textOf(message, "Network", "PeerID"));
}

}  // namespace

void UserManager::onEventNotification(const void*, Data::MessagePtr& message)
{
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL) ||
        !onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER)) {
        logger().trace("USM: Authentication Failed for onEventNotification");
        return;
    }
    const std::string event = textOf(message, "EVENT", "EVENT_NAME");
    if (event == "NETWORK ONLINE") {
        _network->processNetworkOnline();
        // The peers, invitations, mails, groups and remote access follow later, if the
        // network is still on line then: after the setting "DeferNetworkOnlineMs", 30 s when
        // it is unset or not positive.
        int deferMs = Orvane::Settings()->getInt("DeferNetworkOnlineMs", kDeferNetworkOnlineMs);
        if (deferMs <= 0) deferMs = kDeferNetworkOnlineMs;
        post(Util::MessageUtil::createNewTimerStartMessage(_name, "DEFER_NETWORK_ONLINE", deferMs,
                                                           1),
             "timer start");
    } else if (event == "NETWORK OFFLINE") {
        _network->processNetworkOffline();
        _peers->processNetworkOffline();
    } else if (event == "PEER_INITIATED_CONNECT") {
        _peers->sendHello(eventPeer(message));
    } else if (event == "PEER_NETWORK_CONNECT") {
        const bool local = (*message)["Network"]["USE_PUBLIC"].getInt() == 0;
        _peers->processPeerLookupOnline(eventPeer(message), local, true);
    } else if (event == "PEER_CONNECT") {
        const Data::PeerID peer = eventPeer(message);
        _profiles->processPeerConnect(peer);
        _groups->processPeerConnect(peer);
        _invitations->processPeerConnect(peer);
        _mail->processPeerConnect(peer);
        _peers->processPeerConnect(peer);
        scheduleOwedMail();
    } else if (event == "PEER_DISCONNECT") {
        const Data::PeerID peer = eventPeer(message);
        _mail->processPeerDisconnect(peer);
        _peers->processPeerDisconnect(peer);
    } else if (event == "INVITATION_ACCEPTED") {
        const Data::PeerID peer(textOf(message, "UserManager", "PeerAdded"));
        _profiles->processPeerConnect(peer);
        _groups->processPeerConnect(peer);
        Orvane::AppNotificationQueue()->insertItem("Orvane",
                                                   peer.getBaseUser() + " joined Group " +
                                                       textOf(message, "UserManager", "GroupAdded"),
                                                   "", false);
    } else if (event == "GROUP ADDED") {
        _peers->processGroupAdded();
    } else if (event == "GROUP REMOVED") {
        _peers->processGroupRemoved();
    } else if (event == "GROUP USER ADDED") {
        _peers->processGroupUserAdded();
    } else if (event == "GROUP USER REMOVED") {
        _peers->processGroupUserRemoved();
    } else if (event == "PEER_LOOKUP_ONLINE") {
        Data::VariantRow& network = (*message)["Network"];
        const Data::VariantField* usePublic = network.find("USE_PUBLIC");
        const bool local = usePublic && !usePublic->isEmpty() && usePublic->getInt() == 0;
        _peers->processPeerLookupOnline(eventPeer(message), local, false);
    } else if (event == "PEER_LOOKUP_OFFLINE") {
        const Data::PeerID peer = eventPeer(message);
        _mail->processPeerLookupOffline(peer);
        _peers->processPeerLookupOffline(peer);
    }
}

void UserManager::onNetworkSendFailed(const void*, Data::MessagePtr&) {}

void UserManager::onTimer(const void*, Data::MessagePtr& message)
{
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL)) {
        logger().trace("USM: Authentication Failed for onTimer");
        return;
    }
    if (!onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER)) {
        logger().trace("USM: Authentication Failed for OnTimer");
        return;
    }
    const std::string tag = textOf(message, "TimerService", "Tag");
    // Without a profile the owed mail's tick does nothing but let the next one start.
    if (tag == kOwedMailTimer) _owedMailTimerPending = false;
    if (!_profiles->isProfileLoggedIn()) return;
    if (tag == kOwedMailTimer) {
        _mail->resendOwed();
        scheduleOwedMail();
    } else if (tag == "RECUR30MIN") {
        if (_network->isOnline()) _invitations->onTimer();
        _network->updateCachedPrivateIP();
    } else if (tag == "PEERTIMER") {
        if (_network->isOnline()) _peers->onTimer();
    } else if (tag == "MESSAGETIMER") {
        if (_network->isOnline()) _mail->onTimer();
    } else if (tag == "DEFER_NETWORK_ONLINE") {
        if (_network->isOnline()) {
            _peers->processNetworkOnline();
            _invitations->processNetworkOnline();
            _mail->processNetworkOnline();
            _groups->processNetworkOnline();
            _remoteAccess->processNetworkOnline();
        }
    } else if (tag == "USM_UPDATECHECKTIMER") {
        // Checks only (nothing is patched or loaded), so no session lock across the downloads.
        if (_profiles->isProfileLoggedIn()) {
            _updates->checkPluginUpdates(false);
            _updates->checkSystemUpdates(_appRoot, false, false);
        }
    } else if (tag == "GROUPOWNERASSIGNTIMER") {
        _groups->onGroupOwnerAssignTimer();
    }
}

bool UserManager::mayForward(const Data::MessagePtr& message, const char* handler)
{
    if (!_profiles->isProfileLoggedIn()) return false;
    const int source = message->getAuthKey().authSource();
    if (source == Data::AuthKey::AUTH_SOURCE_NETWORK ||
        source == Data::AuthKey::AUTH_SOURCE_INTERNAL)
        return true;
    // Peer-protocol messages come from the peer network (or from inside), never from a web
    // request.
    logger().trace(std::string("USM: Dropping ") + message->getOperation() + " of source " +
                   std::to_string(source) + " in Orvane::System::UserManager::" + handler);
    return false;
}

void UserManager::onPeerHello(const void*, Data::MessagePtr& message)
{
    if (!mayForward(message, "onPeerHello")) return;
    // A connected peer that greets again may have stopped hearing this computer (it had
    // blocked it and has now unblocked it): the mail waiting for it goes now, or, when it
    // went within its window (a peer greets once per trigger until it has heard this
    // computer, so one connection brings several greetings), once that window has passed and
    // only if it is still unacknowledged then. A peer not yet connected gets its mail with
    // the connection's event.
    const Data::PeerID peer = message->getFromPeerID();
    const bool greetedAgain = message->getAuthKey().authSource() ==
                                  Data::AuthKey::AUTH_SOURCE_NETWORK &&
                              _peers->isPeerConnected(peer);
    _peers->handlePeerHello(message);
    if (!greetedAgain) return;
    _mail->processPeerConnect(peer);
    scheduleOwedMail();
}

void UserManager::scheduleOwedMail()
{
    if (_owedMailTimerPending) return;
    const Poco::Timestamp::TimeDiff dueIn = _mail->owedDueIn();
    if (dueIn < 0) return;
    // The timer service counts whole seconds from its next tick, which comes within a
    // second: the window left, rounded up to whole seconds, and one more.
    const Poco::UInt64 seconds =
        static_cast<Poco::UInt64>((dueIn + Poco::Timestamp::resolution() - 1) /
                                  Poco::Timestamp::resolution()) +
        1;
    post(Util::MessageUtil::createNewTimerStartMessage(_name, kOwedMailTimer, seconds * 1000, 1),
         "timer start");
    _owedMailTimerPending = true;
}

void UserManager::onPeerHelloOk(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onPeerHelloOk")) _peers->handlePeerHelloOk(message);
}

void UserManager::onPeerInfo(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onPeerInfo")) _peers->handlePeerInfo(message);
}

void UserManager::onGroupInfo(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onGroupInfo")) _groups->onGroupInfoMessage(message);
}

void UserManager::onGroupHello(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onGroupHello")) _groups->onGroupHelloMessage(message);
}

}  // namespace System
}  // namespace Orvane
