#pragma once
// Group: one group of peers with its secrets and its picture.

#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"

#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// A group as the group store keeps it. Copies share the picture buffer.
class Group {
public:
    /// Stored as an integer: 0 a private group, 1 a public one.
    enum GroupType { GROUP_PRIVATE = 0, GROUP_PUBLIC = 1 };

    /// Nil id, empty texts, a picture of zero bytes (never null), private type.
    Group();
    /// A new group: name, description, picture (shared, not copied) and type from the
    /// arguments, the status set empty, then `initNewGroup` makes its id and secrets.
    Group(const std::string& groupName, const std::string& description, const RawDataPtr& image,
          GroupType groupType);
    /// Every field from its argument; nothing is generated.
    Group(const Poco::UUID& groupID, const std::string& groupName, const std::string& description,
          const std::string& password, const RawDataPtr& image, const std::string& statusSet,
          GroupType groupType, const std::string& rootPassword, const std::string& rootSeed,
          const std::string& masterPassword);

    /// Gives the group a new random id and a random password (a UUID text from the
    /// cryptographic source). A private group also gets a random root password and root
    /// seed, and the master password of the logged-in profile's own identity
    /// (`generateMasterPassword`); any other type has empty root secrets and the password as
    /// its master password.
    void initNewGroup();
    /// The master password of `peer` in this group: for a private group the lower-case hex
    /// SHA-1 of root seed, root password and the identity's text form, joined in that order;
    /// for any other type the group password.
    std::string generateMasterPassword(const PeerID& peer) const;

    // Tokens with which a peer message proves knowledge of the group's secrets. Each is the
    // lower-case hex SHA-1 of the challenge followed by the secret; an empty challenge makes
    // no token: false, `token` unchanged.

    /// Proves the group password (any member makes and checks it).
    bool generateGroupPasswordToken(const std::string& challenge, std::string& token) const;
    /// Proves this copy's master password: what a member computes to check a message from
    /// the group's owner.
    bool getPasswordAdminToken(const std::string& challenge, std::string& token) const;
    /// Proves the master password of `peer` (`generateMasterPassword`): what the owner sends
    /// to that peer; it equals the peer's `getPasswordAdminToken` for the same challenge.
    bool generateGroupAdminPasswordToken(const PeerID& peer, const std::string& challenge,
                                         std::string& token) const;

    // Changing the group password.

    /// A private group gets a new random password (a UUID text from the cryptographic
    /// source); its root seed, root password and master password stay. Any other type keeps
    /// everything.
    void changePassword();

    /// The element at `index` (0 <= index < size, the caller's guarantee).
    static const boost::shared_ptr<Group>& getFromCollection(
        const std::vector<boost::shared_ptr<Group>>& groups, int index);

    /// A copy of the group's identity.
    Poco::UUID getGroupID() const { return _groupID; }
    void setGroupID(const Poco::UUID& groupID) { _groupID = groupID; }
    const std::string& getGroupName() const { return _groupName; }
    void setGroupName(const std::string& name) { _groupName = name; }
    const std::string& getDescription() const { return _description; }
    void setDescription(const std::string& description) { _description = description; }
    const std::string& getPassword() const { return _password; }
    void setPassword(const std::string& password) { _password = password; }
    /// The picture's encoded bytes (shared with copies).
    const RawDataPtr& getImage() const { return _image; }
    void setImage(const RawDataPtr& image) { _image = image; }
    /// The text form of the member list's status set.
    const std::string& getStatusSet() const { return _statusSet; }
    void setStatusSet(const std::string& statusSet) { _statusSet = statusSet; }
    GroupType getGroupType() const { return _groupType; }
    void setGroupType(GroupType groupType) { _groupType = groupType; }
    const std::string& getRootPassword() const { return _rootPassword; }
    void setRootPassword(const std::string& rootPassword) { _rootPassword = rootPassword; }
    const std::string& getRootSeed() const { return _rootSeed; }
    void setRootSeed(const std::string& rootSeed) { _rootSeed = rootSeed; }
    /// The secret the group's administrator tokens are derived from.
    const std::string& getMasterPassword() const { return _masterPassword; }

private:
    Poco::UUID _groupID;
    std::string _groupName;
    std::string _description;
    std::string _password;
    RawDataPtr _image;
    std::string _statusSet;
    GroupType _groupType;
    std::string _rootPassword;
    std::string _rootSeed;
    std::string _masterPassword;
};

/// The shared handle through which groups are passed around.
typedef boost::shared_ptr<Group> GroupPtr;

}  // namespace Data
}  // namespace Orvane
