#pragma once
// Private helpers of the data managers: the logged-in profile through the owner.

#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"

namespace Orvane {
namespace Data {
namespace ManagerSupport {

/// The owner's profile manager while a profile is logged in; null otherwise (or without an
/// owner).
inline ProfileManager* loggedInProfile()
{
    ManagerOwner* owner = ManagerOwner::get();
    if (!owner) return nullptr;
    ProfileManager* profiles = owner->getProfileManager();
    return profiles->isProfileLoggedIn() ? profiles : nullptr;
}

/// The logged-in profile's database; null while none is logged in.
inline Misc::ConfigDb* loggedInDatabase()
{
    ProfileManager* profiles = loggedInProfile();
    return profiles ? profiles->getConfigDB() : nullptr;
}

}  // namespace ManagerSupport
}  // namespace Data
}  // namespace Orvane
