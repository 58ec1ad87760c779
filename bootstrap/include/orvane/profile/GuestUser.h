#pragma once
// GuestUser: a name and password with which someone else may log in to the owner's shares.

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// One guest: its row number in the profile database (0 until stored), its login name and
/// its password text (the lower-case hexadecimal SHA-1 digest the callers put there; the
/// record never hashes). A plain value.
class GuestUser {
public:
    /// Id 0, empty texts.
    GuestUser();
    /// Every field from its argument.
    GuestUser(int userID, const std::string& userName, const std::string& password);
    /// Id 0, name and password from the arguments.
    GuestUser(const std::string& userName, const std::string& password);

    /// The guest's row number; 0 until stored.
    int getUserID() const { return _userID; }
    void setUserID(int userID) { _userID = userID; }
    /// The login name.
    const std::string& getUserName() const { return _userName; }
    /// The stored password digest.
    const std::string& getPassword() const { return _password; }

    /// "<user><userid>ID</userid><username>NAME</username></user>", the name XML-escaped;
    /// the password is never written.
    std::string toXML() const;

private:
    int _userID;
    std::string _userName;
    std::string _password;
};

/// The shared handle through which guests are passed around.
typedef boost::shared_ptr<GuestUser> GuestUserPtr;

}  // namespace Data
}  // namespace Orvane
