// The group commands of the local command service: the profile's group list, a new group, a
// group's name, description and picture, a group's removal, the owner hand-over that is always
// refused, and a member's removal from a private group.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "NumberText.h"
#include "orvane/context/AccessTests.h"
#include "orvane/image/Image.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/HTTP.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/UUID.h>

#include <cctype>
#include <string>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

/// The owner name of a group none of whose members holds the owner status.
const char* const kUnknownOwner = "Unknown";

/// The picture a group takes when none is given: a member of "resources.zip".
const char* const kDefaultGroupPicture = "standard/group.png";

/// The side of the box a group picture is fitted into.
const int kGroupPictureSide = 86;

/// The PNG bytes of the picture at `path` fitted into the group picture's box; null when the
/// path is empty, names no file, names a file the profile may not offer as a picture (the
/// system's own files, anything outside the browsable roots and the upload folder), or holds
/// no picture the decoders read.
Data::RawDataPtr groupPictureFromPath(const std::string& path)
{
    if (path.empty() || !Poco::File(path).exists()) return Data::RawDataPtr();
    if (!Util::isOfferablePicture(path)) {
        logger().trace("Picture not offerable: " + path);
        return Data::RawDataPtr();
    }
    try {
        Data::Image image(path);
        image.resizeImage(kGroupPictureSide, kGroupPictureSide);
        Data::RawDataPtr bytes;
        image.saveToRawData(Data::Image::PNG, bytes);
        return bytes;
    } catch (const Orvane::Exception& e) {
        logger().trace(std::string("Exception ") + e.what());
        return Data::RawDataPtr();
    }
}

/// The text lower-cased byte by byte, as the C library's tolower does it.
std::string groupNameKey(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

void UserManager::addGroupActivity(const std::string& text)
{
    _activities->activityAdd(Data::ActivityPtr(
        new Data::Activity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_GROUP, text)));
}

void UserManager::onGetGroupList(const void*, Data::MessagePtr& message)
{
    if (!onAuthentication(message, Data::AuthKey::AUTH_ROLE_OWNER)) {
        refuse(message, BAD_ROLE);
        return;
    }
    if (!passesGate(message, "onGetGroupList")) return;

    const Data::PeerID own = _profiles->getPeerID();
    std::vector<Data::GroupPtr> groups;
    _groups->groupCollectionGet(groups);
    // Every text may come from another computer or from a user: all of them are escaped.
    std::string reply = "<groups>";
    for (const Data::GroupPtr& group : groups) {
        const Poco::UUID id = group->getGroupID();
        const std::string status = _groups->getPeerGroupMemberStatus(own, id);
        // Listed all the same, so that it can still be seen and removed, and so that it does
        // not hide the other groups.
        if (status.empty())
            logger().warning("getgrouplist: the group " + id.toString() +
                             " holds no member record of this profile");
        std::vector<Data::PeerPtr> members;
        _peers->peerCollectionGet(members, id, -1, -1);
        std::string owner = kUnknownOwner;
        for (const Data::PeerPtr& member : members)
            if (_groups->getPeerGroupMemberStatus(member->getPeerID(), id) ==
                Data::GroupManager::kOwnerStatus)
                owner = member->getPeerID().getBaseUser();
        const bool isOwner = status == Data::GroupManager::kOwnerStatus;
        reply += "<group>" + element("id", id.toString()) + element("name", group->getGroupName()) +
                 element("desc", group->getDescription()) + element("isowner", isOwner ? 1 : 0) +
                 element("type", static_cast<Poco::Int64>(group->getGroupType())) +
                 element("nummembers", static_cast<Poco::Int64>(members.size())) +
                 element("owner", owner) + "</group>";
    }
    sendSyncResponse(message, reply + "</groups>");
}

void UserManager::onAddNewGroup(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAddNewGroup")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);

    Data::RawDataPtr picture;
    Data::Group::GroupType type = Data::Group::GROUP_PRIVATE;
    std::string name, description, typed;
    try {
        const std::string imagePath = form.get("imagepath");
        // Any value but 0 makes a public group.
        if (NumberText::leadingNumber(form.get("type")) != 0) type = Data::Group::GROUP_PUBLIC;
        picture = groupPictureFromPath(imagePath);
        if (!picture) Util::HTTP::loadVfsFile(picture, kResources, kDefaultGroupPicture);
        description = sanitized(form.get("desc"));
        typed = form.get("name");
        name = sanitized(typed);
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("addnewgroup", 0, std::string()));
        return;
    }
    const Data::GroupPtr group(new Data::Group(name, description, picture, type));

    std::vector<Data::GroupPtr> stored;
    _groups->groupCollectionGet(stored);
    // Stored names are sanitised: the typed name is compared as it would be stored.
    const std::string wanted = groupNameKey(name);
    for (const Data::GroupPtr& other : stored) {
        if (groupNameKey(other->getGroupName()) == wanted) {
            sendSyncResponse(
                message,
                result("addnewgroup", 0,
                       tr("Group is not created because a Group already exists with the same "
                          "name.")));
            return;
        }
    }

    if (!_groups->groupAdd(group, Data::GroupManager::kOwnerStatus)) {
        // Not stored (a full disk): a failure the owner must see.
        sendSyncResponse(message, result("addnewgroup", 0, tr("Unable to add group")));
        return;
    }
    addGroupActivity(typed + " group created");
    sendSyncResponse(message, result("addnewgroup", 1, group->getGroupID().toString()));
}

void UserManager::onUpdateGroup(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onUpdateGroup")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string reply = result("updategroup", 0, std::string());
    try {
        const std::string idText = form.get("id");
        const Poco::UUID id(idText);  // an unparsable id leaves the handler
        if (_groups->getPeerGroupMemberStatus(_profiles->getPeerID(), id) ==
            Data::GroupManager::kOwnerStatus) {
            // Without a usable picture the old one stays.
            const Data::RawDataPtr picture = groupPictureFromPath(form.get("imagepath"));
            const Data::GroupPtr group = _groups->groupGet(id);
            if (group) {
                group->setGroupName(sanitized(form.get("name")));
                group->setDescription(sanitized(form.get("desc")));
                if (picture) group->setImage(picture);
                if (_groups->groupUpdate(group)) reply = result("updategroup", 1, idText);
            }
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onRemoveGroup(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onRemoveGroup")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string reply = result("removegroup", 0, std::string());
    try {
        const Poco::UUID id(form.get("groupid"));  // an unparsable id leaves the handler
        const Data::GroupPtr group = _groups->groupGet(id);
        if (_groups->groupRemove(id)) {
            addGroupActivity((group ? group->getGroupName() : std::string()) + " group removed");
            reply = result("removegroup", 1, std::string());
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onAssignGroupOwner(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAssignGroupOwner")) return;
    // Groups never change their owner.
    sendSyncResponse(message, result("assigngroupowner", 0, std::string()));
}

void UserManager::onRemoveGroupMember(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onRemoveGroupMember")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    bool changePassword = false;
    Data::PeerID peer;
    Poco::UUID id;
    try {
        changePassword = NumberText::leadingNumber(form.get("changepassword")) == 1;
        peer = Data::PeerID(form.get("peerid"));  // an unparsable text gives an invalid id
        id = Poco::UUID(form.get("groupid"));     // an unparsable id leaves the handler
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("removegroupmember", 0, std::string()));
        return;
    }
    if (!_groups->removeGroupMember(id, peer, changePassword)) {
        sendSyncResponse(message, result("removegroupmember", 0, std::string()));
        return;
    }
    addGroupActivity(peer.getBaseUser() + " member removed from group");
    sendSyncResponse(message, result("removegroupmember", 1, std::string()));
}

}  // namespace System
}  // namespace Orvane
