#pragma once
// Orvane::API::GuestUserManager: the plug-in API over the local service's GuestUserManager.

#include "orvane/profile/GuestUser.h"
#include "orvane/usermanager/APIExport.h"

#include <string>
#include <vector>

namespace Orvane {
namespace API {

/// The guest users of the logged-in profile. Each function calls the operation of the same name
/// (unless its comment names another) on the local command service's manager, with the same
/// arguments, and returns its result unchanged; what it does without a logged-in profile is the
/// manager's.
namespace GuestUserManager {

/// Stores the guest and gives it its id.
ORVANE_API bool guestUserAdd(Data::GuestUserPtr& guest);
/// Saves the guest's name and, when set, password.
ORVANE_API bool guestUserUpdate(Data::GuestUserPtr& guest);
/// Deletes the guest.
ORVANE_API bool guestUserRemove(int userID);
/// Every guest as XML.
ORVANE_API std::string getUsersXML();
/// The id of the guest of that name; -1 when none. Calls `getGuestUserId`.
ORVANE_API int getGuestUserID(const std::string& name);
/// The id of the guest of that name and plain password; -1 when none. Calls `getGuestUserId` (name,
/// password, false).
ORVANE_API int getGuestUserID(const std::string& name, const std::string& password);
/// Appends every guest.
ORVANE_API void guestUserCollectionGet(std::vector<Data::GuestUserPtr>& guests);
/// The guest, or an empty pointer.
ORVANE_API Data::GuestUserPtr guestUserGet(int userID);
/// Whether a guest has exactly that name.
ORVANE_API bool doesGuestUserExist(const std::string& name);
/// Whether a guest other than `userID` has that name.
ORVANE_API bool doesGuestUserExist(const std::string& name, int userID);
/// Whether the guest exists.
ORVANE_API bool doesGuestUserExist(int userID);

}  // namespace GuestUserManager
}  // namespace API
}  // namespace Orvane
