#pragma once
// PorticoUser: a share user of the legacy USER table, from before guests lived in the profile.

#include <memory>
#include <string>

namespace Orvane {
namespace Portico {

/// One legacy user: id, name and the password text as the legacy table stores it. Read only
/// by the start-up move of legacy users into the profile's guests.
class PorticoUser {
public:
    /// Id 0, empty texts.
    PorticoUser();
    /// Id 0.
    PorticoUser(const std::string& userName, const std::string& password);
    PorticoUser(int userID, const std::string& userName, const std::string& password);
    virtual ~PorticoUser();

    int getUserID() const { return _userID; }
    const std::string& getUserName() const { return _userName; }
    const std::string& getPassword() const { return _password; }

    /// "<user><userid>ID</userid><username>NAME</username></user>", the name XML-escaped;
    /// the password is never written.
    std::string toXML() const;

private:
    int _userID;
    std::string _userName;
    std::string _password;
};

typedef std::shared_ptr<PorticoUser> PorticoUserPtr;

}  // namespace Portico
}  // namespace Orvane
