/*
 * Forwards remote-access calls to the manager that the UserManager service owns, on the caller's
 * thread and with no state or lock of its own. The service must exist for the length of each call,
 * and results come back unchanged.
 */
#include "orvane/usermanager/APIRemoteAccessManager.h"

#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace RemoteAccessManager {

// `peer` is a non-const reference, so the caller needs a named object, not a temporary, and the
// manager is able to change it.
bool remoteAccessHistoryItemAdd(Data::PeerID& peer)
{
    return UserManager()->getRemoteAccessManager()->remoteAccessHistoryItemAdd(peer);
}

std::string remoteAccessHistoryGetXML(Poco::Int64 offset, Poco::Int64 limit)
{
    return UserManager()->getRemoteAccessManager()->remoteAccessHistoryGetXML(offset, limit);
}

bool remoteAccessHistoryClear()
{
    return UserManager()->getRemoteAccessManager()->remoteAccessHistoryClear();
}

bool remotePeerAdd(const Data::PeerID& peer)
{
    return UserManager()->getRemoteAccessManager()->remotePeerAdd(peer);
}

bool remotePeerDelete(const Data::PeerID& peer)
{
    return UserManager()->getRemoteAccessManager()->remotePeerDelete(peer);
}

bool remotePeerAllowed(const Data::PeerID& peer)
{
    return UserManager()->getRemoteAccessManager()->remotePeerAllowed(peer);
}

// The peers come back through the caller's set, the bool beside them; the set is not cleared here
// before the call.
bool remotePeerAllowedCollectionGet(std::set<Data::PeerID>& peers)
{
    return UserManager()->getRemoteAccessManager()->remotePeerAllowedCollectionGet(peers);
}

bool remoteAccessEnabled()
{
    return UserManager()->getRemoteAccessManager()->remoteAccessEnabled();
}

void remoteAccessEnabled(bool enabled)
{
    UserManager()->getRemoteAccessManager()->remoteAccessEnabled(enabled);
}

// With an argument the setting is passed in; the overload without one reads it.
void remoteAccessAllowAll(bool allowAll)
{
    UserManager()->getRemoteAccessManager()->remoteAccessAllowAll(allowAll);
}

bool remoteAccessAllowAll()
{
    return UserManager()->getRemoteAccessManager()->remoteAccessAllowAll();
}

}  // namespace RemoteAccessManager
}  // namespace API
}  // namespace Orvane
