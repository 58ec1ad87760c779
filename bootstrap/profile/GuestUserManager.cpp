/*
 * Fronts the guest accounts kept in the profile database. The add, update, remove and lookup
 * methods fetch the database anew, answer with a neutral result when there is none, and otherwise
 * pass the work on. An add or a removal is also announced through the dispatcher, but only after
 * the database has accepted it.
 */
#include "orvane/profile/GuestUserManager.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/MessageUtil.h"
#include "profile/ProfileDatabase.h"

namespace Orvane {
namespace Data {

bool GuestUserManager::guestUserAdd(const GuestUserPtr& guest)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db || !guest || !db->guestUserAdd(guest)) return false;
    raiseGuestEvent("GUEST ADDED", guest->getUserID());
    return true;
}

// An update posts no event, so the return value is the only sign that it took place.
bool GuestUserManager::guestUserUpdate(const GuestUserPtr& guest)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && guest && db->guestUserUpdate(guest);
}

bool GuestUserManager::guestUserRemove(int userID)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db || !db->guestUserRemove(userID)) return false;
    raiseGuestEvent("GUEST REMOVED", userID);
    return true;
}

std::string GuestUserManager::getUsersXML()
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db ? db->getUsersXML() : "<users></users>";
}

// Shares the database call of the password overload, passing an empty password and hashed as
// false; -1 when there is no database.
int GuestUserManager::getGuestUserId(const std::string& name)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db ? db->getGuestUserId(name, std::string(), false) : -1;
}

// An empty password is refused before the database is asked, because with hashed false it would
// become the very call the name-only overload makes.
int GuestUserManager::getGuestUserId(const std::string& name, const std::string& password,
                                     bool hashed)
{
    if (password.empty()) return -1;
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db ? db->getGuestUserId(name, password, hashed) : -1;
}

// Appends to the list: what the caller already holds stays, and without a database nothing
// changes.
void GuestUserManager::guestUserCollectionGet(std::vector<GuestUserPtr>& guests)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    if (!db) return;
    std::vector<GuestUserPtr> found;
    db->guestUserCollectionGet(found);
    guests.insert(guests.end(), found.begin(), found.end());
}

// Takes its database from profileDatabase(), unlike the other lookups here.
GuestUserPtr GuestUserManager::guestUserGet(int userID)
{
    Misc::ConfigDb* db = profileDatabase();
    return db ? db->guestUserGet(userID) : GuestUserPtr();
}

bool GuestUserManager::doesGuestUserExist(const std::string& name)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->doesGuestUserExist(name);
}

bool GuestUserManager::doesGuestUserExist(const std::string& name, int userID)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->doesGuestUserExist(name, userID);
}

bool GuestUserManager::doesGuestUserExist(int userID)
{
    Misc::ConfigDb* db = loggedInProfileDatabase();
    return db && db->doesGuestUserExist(userID);
}

// Without a logged-in profile the event is dropped silently; the database change before it stands.
void GuestUserManager::raiseGuestEvent(const std::string& eventName, int userID)
{
    if (!Util::ProfileAccess::current()->isProfileLoggedIn()) return;
    MessagePtr event = Util::MessageUtil::createNewEventMessage(eventName);
    (*event)["UserManager"]["GuestID"] = userID;
    Orvane::Dispatcher()->postMessage(event);
}

}  // namespace Data
}  // namespace Orvane
