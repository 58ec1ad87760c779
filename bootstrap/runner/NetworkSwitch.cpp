/*
 * Passes reading and setting of the network-enabled flag on to the network manager of the
 * registered ManagerOwner; without an owner the read gives false and the write does nothing.
 */
#include "orvane/runner/NetworkSwitch.h"

#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"

namespace Orvane {
namespace Patch {

NetworkSwitch::~NetworkSwitch() = default;

bool NetworkSwitch::networkEnable() const
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    return owner && owner->getNetworkManager()->networkEnable();
}

void NetworkSwitch::networkEnable(bool enable)
{
    if (Data::ManagerOwner* owner = Data::ManagerOwner::get())
        owner->getNetworkManager()->networkEnable(enable);
}

}  // namespace Patch
}  // namespace Orvane
