#pragma once
// How the record managers reach the logged-in profile's database.

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ProfileDatabaseSource.h"

namespace Orvane {
namespace Data {

/// The logged-in profile's database; null when no profile is logged in.
inline Misc::ConfigDb* loggedInProfileDatabase()
{
    const std::shared_ptr<const Util::ProfileAccess> profile = Util::ProfileAccess::current();
    return profile->isProfileLoggedIn() ? ProfileDatabaseSource::current() : nullptr;
}

/// The profile's database object without the logged-in test (closed, or null, while no
/// profile is logged in), for the reads that answer from it alone.
inline Misc::ConfigDb* profileDatabase() { return ProfileDatabaseSource::current(); }

}  // namespace Data
}  // namespace Orvane
