#include "orvane/profile/PeerRegistryAccess.h"

#include "orvane/profile/ConfigDb.h"

#include <mutex>

namespace Orvane {
namespace Data {

namespace {

std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the registry's owner restores the stand-in when it is deleted, during the
// library's static destruction.
PeerRegistryAccess::AddFunction& installedAdd()
{
    static auto* add = new PeerRegistryAccess::AddFunction();
    return *add;
}

}  // namespace

bool PeerRegistryAccess::peerAdd(Misc::ConfigDb& db, const PeerPtr& peer)
{
    AddFunction add;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        add = installedAdd();
    }
    if (add) return add(peer);
    if (!peer || db.peerGet(peer->getPeerID())) return false;
    return db.peerAdd(peer);
}

void PeerRegistryAccess::install(AddFunction add)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    installedAdd() = std::move(add);
}

}  // namespace Data
}  // namespace Orvane
