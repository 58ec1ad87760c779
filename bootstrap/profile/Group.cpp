/*
 * Holds a group's identity and passwords and derives from them the tokens that answer a challenge.
 * A new group makes up its own id and secrets, while the long constructor takes existing values
 * unchanged. In a private group each peer has its own master password, computed from the root seed
 * and root password; in the other types the group password serves as the master password.
 */
#include "orvane/profile/Group.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/SecureRandom.h"
#include "orvane/util/UUIDUtil.h"

namespace Orvane {
namespace Data {

Group::Group() : _image(new RawData(Poco::UInt64(0))), _groupType(GROUP_PRIVATE) {}

Group::Group(const std::string& groupName, const std::string& description, const RawDataPtr& image,
             GroupType groupType)
    : _groupName(groupName), _description(description), _image(image), _groupType(groupType)
{
    initNewGroup();
}

Group::Group(const Poco::UUID& groupID, const std::string& groupName,
             const std::string& description, const std::string& password, const RawDataPtr& image,
             const std::string& statusSet, GroupType groupType, const std::string& rootPassword,
             const std::string& rootSeed, const std::string& masterPassword)
    : _groupID(groupID),
      _groupName(groupName),
      _description(description),
      _password(password),
      _image(image),
      _statusSet(statusSet),
      _groupType(groupType),
      _rootPassword(rootPassword),
      _rootSeed(rootSeed),
      _masterPassword(masterPassword)
{
}

// The order matters: the group password must exist before it is copied as master password, and
// both root values before generateMasterPassword hashes them.
void Group::initNewGroup()
{
    _groupID = Util::generateUUID();
    _password = Util::secureRandomToken();
    if (_groupType != GROUP_PRIVATE) {
        _rootPassword.clear();
        _rootSeed.clear();
        _masterPassword = _password;
        return;
    }
    _rootPassword = Util::secureRandomToken();
    _rootSeed = Util::secureRandomToken();
    _masterPassword = generateMasterPassword(Util::ProfileAccess::current()->getPeerID());
}

std::string Group::generateMasterPassword(const PeerID& peer) const
{
    if (_groupType != GROUP_PRIVATE) return _password;
    // The same root values and peer always give the same result, so whoever holds the root values
    // can recompute any peer's master password. Changing the order of the parts would change them
    // all.
    return Util::getSHA1Hash(_rootSeed + _rootPassword + peer.toString());
}

namespace {
// The token of a challenge and a secret; false for an empty challenge.
bool challengeToken(const std::string& challenge, const std::string& secret, std::string& token)
{
    if (challenge.empty()) return false;
    // Both sides must join challenge and secret in this order to get equal tokens.
    token = Util::getSHA1Hash(challenge + secret);
    return true;
}
}  // namespace

bool Group::generateGroupPasswordToken(const std::string& challenge, std::string& token) const
{
    return challengeToken(challenge, _password, token);
}

bool Group::getPasswordAdminToken(const std::string& challenge, std::string& token) const
{
    return challengeToken(challenge, _masterPassword, token);
}

// Gives the token that the peer itself gets from getPasswordAdminToken, provided its master
// password came from the same root values.
bool Group::generateGroupAdminPasswordToken(const PeerID& peer, const std::string& challenge,
                                            std::string& token) const
{
    if (challenge.empty()) return false;
    return challengeToken(challenge, generateMasterPassword(peer), token);
}

// Changing the group password.

void Group::changePassword()
{
    // In the other types the master password is a copy of this one and would fall out of step; in
    // a private group it depends on the root values and stays valid.
    if (_groupType != GROUP_PRIVATE) return;
    _password = Util::secureRandomToken();
}

// The reference points into the vector and lasts only until that vector changes. The index must
// lie between 0 and the size minus 1.
const boost::shared_ptr<Group>& Group::getFromCollection(
    const std::vector<boost::shared_ptr<Group>>& groups, int index)
{
    return groups[static_cast<std::size_t>(index)];
}

}  // namespace Data
}  // namespace Orvane
