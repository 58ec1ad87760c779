// The local command service's forwarding of the group, invitation, mail and hand-over
// messages that peers send.

#include "orvane/usermanager/UserManager.h"

#include "orvane/profile/GroupManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/ProfileManager.h"

namespace Orvane {
namespace System {

// Each passes the message on while a profile is logged in and the message came from the
// peer network or from inside (`mayForward`); the manager authenticates the peer itself.

void UserManager::onAcceptInvitationMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onAcceptInvitationMessage"))
        _invitations->onAcceptInvitationMessage(message);
}

void UserManager::onAcceptInvitationOKMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onAcceptInvitationOKMessage"))
        _invitations->onAcceptInvitationOKMessage(message);
}

void UserManager::onAcceptInvitationOKOKMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onAcceptInvitationOKOKMessage"))
        _invitations->onAcceptInvitationOKOKMessage(message);
}

void UserManager::onAcceptInvitationFailMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onAcceptInvitationFailMessage"))
        _invitations->onAcceptInvitationFailMessage(message);
}

void UserManager::onGroupInvitationMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onGroupInvitationMessage"))
        _invitations->onGroupInvitationMessage(message);
}

void UserManager::onGroupInvitationOKMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onGroupInvitationOKMessage"))
        _invitations->onGroupInvitationOKMessage(message);
}

void UserManager::onSyncGroupList(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onSyncGroupList")) _groups->onSyncGroupListMessage(message);
}

void UserManager::onUnknownGroup(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onUnknownGroup")) _groups->onUnknownGroupMessage(message);
}

void UserManager::onRemoveGroupMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onRemoveGroupMessage")) _groups->onRemoveGroupMessage(message);
}

void UserManager::onApplyGroupList(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onApplyGroupList")) _groups->onApplyGroupListMessage(message);
}

void UserManager::onMailMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onMailMessage")) _mail->onMessageReceived(message);
}

void UserManager::onMailMessageOKMessage(const void*, Data::MessagePtr& message)
{
    if (mayForward(message, "onMailMessageOKMessage")) _mail->onMailMessageOK(message);
}

// No group changes its owner through these messages: they are accepted and ignored.

void UserManager::onBeginAssignGroupOwnerMessage(const void*, Data::MessagePtr&) {}

void UserManager::onBeginAssignGroupOwnerOKMessage(const void*, Data::MessagePtr&) {}

void UserManager::onBeginAssignGroupOwnerOKOKMessage(const void*, Data::MessagePtr&) {}

}  // namespace System
}  // namespace Orvane
