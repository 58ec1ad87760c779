#include "orvane/profile/PeerRegistryAccess.h"

#include "orvane/profile/ConfigDb.h"
#include "orvane/util/InstalledValue.h"

#include <memory>

namespace Orvane {
namespace Data {

namespace {

// Never destroyed: the registry's owner restores the stand-in when it is deleted, during the
// library's static destruction.
Util::InstalledValue<PeerRegistryAccess::AddFunction>& installedAdd()
{
    static auto* add = new Util::InstalledValue<PeerRegistryAccess::AddFunction>();
    return *add;
}

}  // namespace

bool PeerRegistryAccess::peerAdd(Misc::ConfigDb& db, const PeerPtr& peer)
{
    if (const std::shared_ptr<const AddFunction> add = installedAdd().get()) return (*add)(peer);
    return db.peerAddUnlessStored(peer);
}

void PeerRegistryAccess::install(AddFunction add)
{
    installedAdd().install(add ? std::make_shared<const AddFunction>(std::move(add)) : nullptr);
}

}  // namespace Data
}  // namespace Orvane
