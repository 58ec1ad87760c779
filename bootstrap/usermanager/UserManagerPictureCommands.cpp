// The picture commands: the picture of a local profile, of a peer, of a group and of the
// group an invitation names, or the standard picture of its kind from the resource archive.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/UUID.h>

#include <exception>
#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

const char* const kProfilePicture = "standard/profile.png";
const char* const kGroupPicture = "standard/group.png";
const char* const kStoredPictureType = "image/png";
// The folder of the data root that holds one folder per profile.
const char* const kProfilesFolder = "profiles";

}  // namespace

void UserManager::answerStoredPicture(const Data::MessagePtr& request,
                                      const Data::RawDataPtr& bytes, const char* fallback)
{
    if (!bytes || bytes->getTotalBytes() == 0) {
        answerDefaultPicture(request, fallback);
        return;
    }
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    HTTP::loadRawData(reply, bytes, kStoredPictureType);
    postReply(request, reply);
}

void UserManager::onGetProfileImage(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetProfileImage")) return;
    std::string path;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        std::string name = form.has("profile") ? sanitized(form.get("profile")) : std::string();
        // A name that is not a plain name never reaches the path: the logged-in profile's
        // picture is answered instead.
        if (name.empty() || !Util::isAlphaNumeric(name))
            name = _profiles->isProfileLoggedIn() ? _profiles->getProfile() : std::string();
        if (!name.empty()) {
            // Profile folders are lower case.
            Poco::Path file(_appRoot);
            file.makeDirectory();
            file.pushDirectory(kProfilesFolder);
            file.pushDirectory(Poco::toLower(name));
            file.setFileName("profile.png");
            if (Poco::File(file).exists()) path = file.toString();
        }
    } catch (const std::exception&) {
        path.clear();
    }
    if (path.empty()) {
        answerDefaultPicture(message, kProfilePicture);
        return;
    }
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    HTTP::loadFile(reply, path);
    postReply(message, reply);
}

void UserManager::onGetPeerImage(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetPeerImage")) return;
    // A caller below the guests is told so rather than left waiting.
    if (roleOf(message) < Data::AuthKey::AUTH_ROLE_GUEST) {
        refuse(message, BAD_ROLE);
        return;
    }
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    const std::string text = optional(form, "peerid");
    Data::RawDataPtr bytes;
    if (!text.empty()) {
        const Data::PeerPtr peer = _peers->peerGet(Data::PeerID(text));
        if (peer) bytes = peer->getImage();
    }
    answerStoredPicture(message, bytes, kProfilePicture);
}

void UserManager::onGetGroupImage(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetGroupImage")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    const std::string text = optional(form, "groupid");
    Data::RawDataPtr bytes;
    if (!text.empty()) {
        // A text that is no UUID leaves the handler: the command service answers the failure.
        const Data::GroupPtr group = _groups->groupGet(Poco::UUID(text));
        if (group) bytes = group->getImage();
    }
    answerStoredPicture(message, bytes, kGroupPicture);
}

void UserManager::onGetInvitationImage(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetInvitationImage")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    const std::string id = form.has("inviteid") ? sanitized(form.get("inviteid")) : std::string();
    Data::RawDataPtr bytes;
    if (!id.empty()) {
        // The group copy kept with the invitation: its picture as it was when invited.
        const Data::InvitationPtr invitation = _invitations->invitationGet(id);
        if (invitation && invitation->getGroup()) bytes = invitation->getGroup()->getImage();
    }
    answerStoredPicture(message, bytes, kGroupPicture);
}

}  // namespace System
}  // namespace Orvane
