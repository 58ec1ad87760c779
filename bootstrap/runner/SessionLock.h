#pragma once
// SessionLock: the profile manager's session lock, taken by the runner's code that loads,
// starts, stops or unloads plug-ins.

#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"

namespace Orvane {
namespace Patch {

/// The profile manager's session lock while it lives, when an owner of the data managers
/// exists: log-ins, log-outs and every loading, starting, stopping and unloading of a plug-in
/// take it before the plug-in manager's, one at a time.
class SessionLock {
public:
    SessionLock()
    {
        if (Data::ManagerOwner* owner = Data::ManagerOwner::get())
            _lock = owner->getProfileManager()->sessionLock();
    }

private:
    Data::ProfileManager::Lock _lock;
};

}  // namespace Patch
}  // namespace Orvane
