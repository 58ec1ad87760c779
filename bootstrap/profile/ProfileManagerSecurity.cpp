// ProfileManager: the security digest, authenticated URLs, whether the profile needs the
// user's attention, and the profile's details sent to a peer that connects.

#include "orvane/profile/ProfileManager.h"

#include "ProfileManagerSupport.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"

#include <Poco/Timezone.h>
#include <Poco/URI.h>

#include <vector>

namespace Orvane {
namespace Data {

using namespace ProfileManagerSupport;

namespace {

// Characters of a path that would change the query it is placed in: the web server's form
// decoding gives the path back unchanged.
const char* const QueryReserved = "&+#=";

}  // namespace

bool ProfileManager::needsUserAttention()
{
    if (!isProfileLoggedIn()) return false;
    ManagerOwner* owner = ManagerOwner::get();
    if (!owner) return false;
    if (owner->getMailManager()->messagesUnreadCount() != 0) return true;
    std::vector<InvitationPtr> incoming;
    owner->getInvitationManager()->invitationCollectionGet(incoming, "INCOMING");
    return !incoming.empty();
}

namespace {

/// The digest of the text and the password that security tokens are made of.
std::string securityDigest(const std::string& input, const std::string& password)
{
    return Util::getSHA1Hash(Util::getSHA1Hash(input) + Util::getSHA1Hash(password));
}

}  // namespace

bool ProfileManager::getSecurityToken(const std::string& input, std::string& output)
{
    if (input.empty()) return false;
    std::string password;
    {
        // Only the password needs the lock.
        Lock lock(_mutex);
        if (!isProfileLoggedIn()) return false;
        password = currentPassword();
    }
    output = securityDigest(input, password);
    return true;
}

bool ProfileManager::getSessionSecurityToken(const std::string& input, std::string& output)
{
    if (input.empty()) return false;
    // Every web request comes here for its cookie, also while a log-out holds the profile
    // lock to stop the plug-ins (whose own requests must still be answered): the session and
    // the password of one log-in are read together under the field lock instead. A browser
    // sends the same cookie with every request: its token is made once.
    std::string session;
    std::string password;
    {
        std::lock_guard<std::mutex> fields(_fieldMutex);
        if (!_loggedIn || _loginSession.empty()) return false;
        if (!_lastSessionToken.token.empty() && _lastSessionToken.session == _loginSession &&
            _lastSessionToken.input == input) {
            output = _lastSessionToken.token;
            return true;
        }
        session = _loginSession;
        password = _password;
    }
    std::string token = securityDigest(input + session, password);
    {
        // Kept only while the log-in it was made for still holds.
        std::lock_guard<std::mutex> fields(_fieldMutex);
        if (_loggedIn && _loginSession == session && _password == password)
            _lastSessionToken = SessionToken{input, session, token};
    }
    output = std::move(token);
    return true;
}

std::string ProfileManager::generateURLAuth(const std::string& path)
{
    if (!isProfileLoggedIn() || path.empty() || _securityToken.empty()) return std::string();
    const std::string token = _urlTokens.getToken();
    std::string hash;
    if (!getSecurityToken(_securityToken + token + path, hash)) return std::string();
    std::string encodedPath;
    Poco::URI::encode(path, QueryReserved, encodedPath);
    return "ts=" + token + "&tu=" + encodedPath + "&th=" + hash;
}

bool ProfileManager::isURLAuthOK(const std::string& path, const std::string& token,
                                 const std::string& hash)
{
    if (!isProfileLoggedIn() || path.empty() || token.empty() || hash.empty()) return false;
    if (!_urlTokens.isTokenValid(token)) {
        logger().error(
            "Invalid Token for URL Auth Passed In. Check if you are using an expired Token!");
        return false;
    }
    std::string expected;
    return getSecurityToken(_securityToken + token + path, expected) && expected == hash;
}

void ProfileManager::processPeerConnect(const PeerID& peer)
{
    Lock lock(_mutex);
    if (!isProfileLoggedIn()) return;
    ManagerOwner* owner = ManagerOwner::get();
    if (!owner) return;
    std::vector<GroupPtr> shared;
    owner->getGroupManager()->groupCollectionGet(peer, shared);
    MessagePtr info =
        Util::MessageUtil::createNewNetworkMessage("UserManager", "PEERINFO", peer, "UserManager");
    if (!info) {
        logger().error("Null Message from createNewNetworkMessage");
        return;
    }
    PeerPtr self = owner->getPeerManager()->peerGet(getPeerID());
    if (!self) {
        logger().error("ProfileManager::processPeerConnect unable to find our Peer in DB");
        return;
    }
    VariantRow& row = (*info)["BootPeerInfo"];
    row["Location"] = self->getLocation();
    row["Name"] = self->getName();
    row["GMTOffset"] = VariantField(Poco::Timezone::tzd());
    if (shared.empty()) {
        post(Util::MessageUtil::prepareNetworkMessage(info, AuthKey::AUTH_ROLE_ANONYMOUS, ""));
        return;
    }
    const std::string groupID = shared.front()->getGroupID().toString();
    row["EmailId"] = self->getEmailId();
    const RawDataPtr& picture = self->getImage();
    if (picture && picture->getTotalBytes() > 0) {
        row["Image"] = VariantField(picture);
        row["GroupID"] = groupID;
    }
    post(Util::MessageUtil::prepareNetworkMessage(info, AuthKey::AUTH_ROLE_GROUP, groupID));
}

}  // namespace Data
}  // namespace Orvane
