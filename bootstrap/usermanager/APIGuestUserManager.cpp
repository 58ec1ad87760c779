/*
 * Forwards guest account calls to the guest user manager, fetched through the user manager on each
 * call. Lookups by name, by name and password, or by number are overloads, so the argument list
 * alone picks the question asked.
 */
#include "orvane/usermanager/APIGuestUserManager.h"

#include "orvane/profile/GuestUserManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

namespace Orvane {
namespace API {
namespace GuestUserManager {

// The non-const reference lets the manager change or replace the caller's pointer, and rules out
// passing a temporary.
bool guestUserAdd(Data::GuestUserPtr& guest)
{
    return UserManager()->getGuestUserManager()->guestUserAdd(guest);
}

bool guestUserUpdate(Data::GuestUserPtr& guest)
{
    return UserManager()->getGuestUserManager()->guestUserUpdate(guest);
}

bool guestUserRemove(int userID)
{
    return UserManager()->getGuestUserManager()->guestUserRemove(userID);
}

std::string getUsersXML() { return UserManager()->getGuestUserManager()->getUsersXML(); }

int getGuestUserID(const std::string& name)
{
    return UserManager()->getGuestUserManager()->getGuestUserId(name);
}

// The third argument is fixed to false here, so callers cannot choose it. Leaving out the password
// still compiles but selects the name-only lookup above.
int getGuestUserID(const std::string& name, const std::string& password)
{
    return UserManager()->getGuestUserManager()->getGuestUserId(name, password, false);
}

void guestUserCollectionGet(std::vector<Data::GuestUserPtr>& guests)
{
    UserManager()->getGuestUserManager()->guestUserCollectionGet(guests);
}

Data::GuestUserPtr guestUserGet(int userID)
{
    return UserManager()->getGuestUserManager()->guestUserGet(userID);
}

bool doesGuestUserExist(const std::string& name)
{
    return UserManager()->getGuestUserManager()->doesGuestUserExist(name);
}

bool doesGuestUserExist(const std::string& name, int userID)
{
    return UserManager()->getGuestUserManager()->doesGuestUserExist(name, userID);
}

bool doesGuestUserExist(int userID)
{
    return UserManager()->getGuestUserManager()->doesGuestUserExist(userID);
}

}  // namespace GuestUserManager
}  // namespace API
}  // namespace Orvane
