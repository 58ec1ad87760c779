#pragma once
// ManagerFactory: how the local command service makes its sixteen data managers.

#include <memory>

namespace Orvane {
namespace Data {
class ActivityManager;
class CommentRecordManager;
class ConfigManager;
class EmailManager;
class FavoriteRecordManager;
class GroupManager;
class GuestUserManager;
class InvitationManager;
class MailManager;
class NetworkManager;
class PathFilterManager;
class PeerManager;
class ProfileManager;
class RemoteAccessManager;
class TagRecordManager;
}  // namespace Data

namespace Patch {
class UpdateManager;
}  // namespace Patch

namespace System {

/// Makes each data manager with its default constructor. `UserManager` calls the members once
/// each, in this order: peer, group, activity, configuration, profile, network, invitation,
/// mail, remote access, update, e-mail, guest user, comment, tag, favourite, path filter.
/// Tests derive from it to hand in managers that record what they are asked.
class ManagerFactory {
public:
    virtual ~ManagerFactory();

    virtual std::unique_ptr<Data::PeerManager> makePeerManager();
    virtual std::unique_ptr<Data::GroupManager> makeGroupManager();
    virtual std::unique_ptr<Data::ActivityManager> makeActivityManager();
    virtual std::unique_ptr<Data::ConfigManager> makeConfigManager();
    virtual std::unique_ptr<Data::ProfileManager> makeProfileManager();
    virtual std::unique_ptr<Data::NetworkManager> makeNetworkManager();
    virtual std::unique_ptr<Data::InvitationManager> makeInvitationManager();
    virtual std::unique_ptr<Data::MailManager> makeMailManager();
    virtual std::unique_ptr<Data::RemoteAccessManager> makeRemoteAccessManager();
    /// The update manager switches peer networking through `network`, made before it.
    virtual std::unique_ptr<Patch::UpdateManager> makeUpdateManager(Data::NetworkManager& network);
    virtual std::unique_ptr<Data::EmailManager> makeEmailManager();
    virtual std::unique_ptr<Data::GuestUserManager> makeGuestUserManager();
    virtual std::unique_ptr<Data::CommentRecordManager> makeCommentRecordManager();
    virtual std::unique_ptr<Data::TagRecordManager> makeTagRecordManager();
    virtual std::unique_ptr<Data::FavoriteRecordManager> makeFavoriteRecordManager();
    virtual std::unique_ptr<Data::PathFilterManager> makePathFilterManager();
};

}  // namespace System
}  // namespace Orvane
