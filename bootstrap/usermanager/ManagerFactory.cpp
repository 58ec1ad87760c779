/*
 * Creates the managers that a UserManager is made of. Its constructor calls each of these methods
 * once and keeps the results in its own unique_ptr members, so the factory holds on to nothing.
 * All but one are built without arguments; the update manager also needs the network manager,
 * which it reaches through a small adapter. The includes bring in the full types, which both `new`
 * and the deleting unique_ptr require.
 */
#include "orvane/usermanager/ManagerFactory.h"

#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/CommentRecordManager.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/EmailManager.h"
#include "orvane/profile/FavoriteRecordManager.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/profile/TagRecordManager.h"
#include "orvane/runner/NetworkSwitch.h"
#include "orvane/runner/UpdateManager.h"

namespace Orvane {
namespace System {

namespace {

// Peer networking as the update manager switches it: the network manager's switch.
class NetworkManagerSwitch : public Patch::NetworkSwitch {
public:
    // Binds to the caller's network manager without copying or owning it, so that manager must be
    // alive whenever the switch is used.
    explicit NetworkManagerSwitch(Data::NetworkManager& network) : _network(network) {}
    // Being const does not stop this from calling through `_network`: constness does not extend to
    // the object a reference names.
    bool networkEnable() const override { return _network.networkEnable(); }
    void networkEnable(bool enable) override { _network.networkEnable(enable); }

private:
    Data::NetworkManager& _network;
};

}  // namespace

ManagerFactory::~ManagerFactory() = default;

// A plain `new` throws rather than giving null, so the result is never null. If a later manager's
// construction throws inside UserManager's constructor, those already held by its members are
// freed.
std::unique_ptr<Data::PeerManager> ManagerFactory::makePeerManager()
{
    return std::unique_ptr<Data::PeerManager>(new Data::PeerManager());
}

std::unique_ptr<Data::GroupManager> ManagerFactory::makeGroupManager()
{
    return std::unique_ptr<Data::GroupManager>(new Data::GroupManager());
}

std::unique_ptr<Data::ActivityManager> ManagerFactory::makeActivityManager()
{
    return std::unique_ptr<Data::ActivityManager>(new Data::ActivityManager());
}

// UserManager::getConfigDB does not come to this manager; it asks the profile manager for the
// database.
std::unique_ptr<Data::ConfigManager> ManagerFactory::makeConfigManager()
{
    return std::unique_ptr<Data::ConfigManager>(new Data::ConfigManager());
}

std::unique_ptr<Data::ProfileManager> ManagerFactory::makeProfileManager()
{
    return std::unique_ptr<Data::ProfileManager>(new Data::ProfileManager());
}

// The manager is only constructed here; UserManager::init calls its init() later, guarded by a
// flag so that repeated calls do it once.
std::unique_ptr<Data::NetworkManager> ManagerFactory::makeNetworkManager()
{
    return std::unique_ptr<Data::NetworkManager>(new Data::NetworkManager());
}

std::unique_ptr<Data::InvitationManager> ManagerFactory::makeInvitationManager()
{
    return std::unique_ptr<Data::InvitationManager>(new Data::InvitationManager());
}

std::unique_ptr<Data::MailManager> ManagerFactory::makeMailManager()
{
    return std::unique_ptr<Data::MailManager>(new Data::MailManager());
}

std::unique_ptr<Data::RemoteAccessManager> ManagerFactory::makeRemoteAccessManager()
{
    return std::unique_ptr<Data::RemoteAccessManager>(new Data::RemoteAccessManager());
}

// Takes the network manager by reference, so it must have been made first: UserManager passes
// `*_network`.
std::unique_ptr<Patch::UpdateManager> ManagerFactory::makeUpdateManager(
    Data::NetworkManager& network)
{
    // make_shared forwards `network` as a reference, so the switch acts on the very manager that
    // UserManager owns, not on a copy.
    return std::unique_ptr<Patch::UpdateManager>(
        new Patch::UpdateManager(std::make_shared<NetworkManagerSwitch>(network)));
}

std::unique_ptr<Data::EmailManager> ManagerFactory::makeEmailManager()
{
    return std::unique_ptr<Data::EmailManager>(new Data::EmailManager());
}

std::unique_ptr<Data::GuestUserManager> ManagerFactory::makeGuestUserManager()
{
    return std::unique_ptr<Data::GuestUserManager>(new Data::GuestUserManager());
}

std::unique_ptr<Data::CommentRecordManager> ManagerFactory::makeCommentRecordManager()
{
    return std::unique_ptr<Data::CommentRecordManager>(new Data::CommentRecordManager());
}

std::unique_ptr<Data::TagRecordManager> ManagerFactory::makeTagRecordManager()
{
    return std::unique_ptr<Data::TagRecordManager>(new Data::TagRecordManager());
}

std::unique_ptr<Data::FavoriteRecordManager> ManagerFactory::makeFavoriteRecordManager()
{
    return std::unique_ptr<Data::FavoriteRecordManager>(new Data::FavoriteRecordManager());
}

// UserManager lends this one out as a raw pointer through getPathFilterManager; ownership stays
// with its unique_ptr, so borrowers must not delete it.
std::unique_ptr<Data::PathFilterManager> ManagerFactory::makePathFilterManager()
{
    return std::unique_ptr<Data::PathFilterManager>(new Data::PathFilterManager());
}

}  // namespace System
}  // namespace Orvane
