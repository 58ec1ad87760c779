#pragma once
// GuestUserManager: the guests the owner lets log in to the owner's shares.

#include "orvane/profile/GuestUser.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// The guest users of the logged-in profile, kept in its database. While no profile is
/// logged in every operation answers false, -1, an empty pointer or "<users></users>" and
/// changes nothing. Additions and removals are announced as the events "GUEST ADDED" and
/// "GUEST REMOVED" (row "UserManager", int field "GuestID"). No state, no lock of its own
/// (the database serialises); nothing is thrown.
class GuestUserManager {
public:
    /// Stores the guest (name sanitised, password text unchanged), sets its UserID to the
    /// new row and announces it.
    bool guestUserAdd(const GuestUserPtr& guest);
    /// Renames the guest of the record's UserID (sanitised) and, when the record's password
    /// is not empty, replaces the stored password text.
    bool guestUserUpdate(const GuestUserPtr& guest);
    /// Deletes the guest (true also when none has that id) and announces it.
    bool guestUserRemove(int userID);
    /// "<users>", each guest's XML form by ascending name, "</users>".
    std::string getUsersXML();
    /// The id of the guest of exactly that name (the last such row), or -1.
    int getGuestUserId(const std::string& name);
    /// The id of the guest of that name whose stored password text equals `password`
    /// (`hashed`) or its lower-case hex SHA-1 (not `hashed`); -1 when none, and always -1
    /// for an empty password (an empty password never matches).
    int getGuestUserId(const std::string& name, const std::string& password, bool hashed);
    /// Appends every guest by ascending name.
    void guestUserCollectionGet(std::vector<GuestUserPtr>& guests);
    /// The guest of that id, or an empty pointer.
    GuestUserPtr guestUserGet(int userID);
    /// True when a guest has exactly that name.
    bool doesGuestUserExist(const std::string& name);
    /// True when a guest other than the one with `userID` has that name.
    bool doesGuestUserExist(const std::string& name, int userID);
    /// True when a guest has that id.
    bool doesGuestUserExist(int userID);

private:
    /// Posts the event with the guest's id to the main dispatcher, while a profile is
    /// logged in.
    void raiseGuestEvent(const std::string& eventName, int userID);
};

}  // namespace Data
}  // namespace Orvane
