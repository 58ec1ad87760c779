// The peer commands: the owner lists the peers the profile knows (all of them, a group's
// members, one peer), the groups a peer belongs to or could be invited to, and blocks,
// unblocks and tests peers. Every text of a peer or a group is escaped: names, e-mail ids
// and identities come from other computers.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/NumberParser.h>
#include <Poco/UUID.h>

#include <exception>
#include <string>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

// Serves the owner's peer commands from the peer and group managers. The listing handlers read a
// form where they need one, fetch records and turn them into XML, with text values passed through
// the shared element helpers. Blocking, unblocking and testing a peer answer with the fixed result
// documents below. The two user lists take their fields from the query, the other forms come from
// the body.
const char* const kNoPeers = "<peers></peers>";
const char* const kNoPeerUsers = "<users></users>";
const char* const kPeerSuccess = "<result><success>1</success></result>";
const char* const kPeerFailure = "<result><success>0</success></result>";
// Sent only by onBlockPeer, for a peer id that was read but is not valid; other failures there use
// the plain failure document.
const char* const kPeerInvalidId = "<result><invalidid>1</invalidid></result>";
// The text of the group id that selects the members of every group.
const char* const kEveryGroup = "*";

const char* peerStatusElement(bool online)
{
    return online ? "<status>Online</status>" : "<status>Offline</status>";
}

const char* peerBlockedElement(bool blocked)
{
    return blocked ? "<blocked>1</blocked>" : "<blocked>0</blocked>";
}

/// Appends the "<peer>" element of one record.
void appendPeerElement(std::string& xml, Data::PeerManager& peers, const Data::Peer& peer)
{
    // The id is the key for the two manager lookups below: online and blocked state are asked for
    // at the time of the call and are not taken from the record.
    const Data::PeerID& id = peer.getPeerID();
    xml += "<peer>";
    appendElement(xml, "peerid", id.toString());
    appendElement(xml, "nickname", id.getBaseUser());
    appendElement(xml, "displayname", peer.getName());
    appendElement(xml, "email", peer.getEmailId());
    appendElement(xml, "location", peer.getLocation());
    appendElement(xml, "localtime", peer.getLocalTime());
    xml += peerStatusElement(peers.getPeerOnline(id));
    xml += peerBlockedElement(peers.isPeerBlocked(id));
    xml += "</peer>";
}

/// The "<peer>" element of one record.
std::string peerElement(Data::PeerManager& peers, const Data::Peer& peer)
{
    // Lets a single record be written with the same layout as the lists, since both go through
    // appendPeerElement.
    std::string xml;
    appendPeerElement(xml, peers, peer);
    return xml;
}

/// `open`, the peer elements of the records (the profile's own record left out), `close`:
/// written into one text.
std::string peerElements(Data::PeerManager& peers, const std::vector<Data::PeerPtr>& records,
                         const Data::PeerID& own, const char* open, const char* close)
{
    std::string xml = open;
    // Null entries are skipped as well as the own record. Three entries, of which one is null and
    // one is the profile itself, therefore give one peer element, so the output can be shorter
    // than the page that was asked for.
    for (const Data::PeerPtr& peer : records)
        if (peer && !(peer->getPeerID() == own)) appendPeerElement(xml, peers, *peer);
    xml += close;
    return xml;
}

}  // namespace

void UserManager::onGetUsers(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetUsers")) return;
    Poco::Int64 from = 0;
    Poco::Int64 limit = 0;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        // parse64 throws a Poco exception on a text that is no number. The catch block takes
        // Poco::Exception for that reason, where the group handler below catches only a missing
        // field.
        from = Poco::NumberParser::parse64(form.get("from"));
        limit = Poco::NumberParser::parse64(form.get("limit"));
    } catch (const Poco::Exception& e) {
        logger().error("Exception " + e.displayText());
        sendSyncResponse(message, kNoPeerUsers);
        return;
    }
    std::vector<Data::PeerPtr> records;
    // The limit goes before the start here, the reverse of the order in which the form is read:
    // from=20 with limit=10 becomes the arguments 10, 20. Both have the same type, so the compiler
    // would not notice a swap.
    _peers->peerCollectionGet(records, limit, from);
    sendSyncResponse(message,
                     peerElements(*_peers, records, _profiles->getPeerID(), "<peers>", "</peers>"));
}

void UserManager::onGetUsersForGroup(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetUsersForGroup")) return;
    std::string text;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        text = form.get("groupid");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, kNoPeerUsers);
        return;
    }
    // A text that is no UUID leaves the handler: the command service answers the failure.
    const Poco::UUID group = text == kEveryGroup ? Poco::UUID::null() : Poco::UUID(text);
    std::vector<Data::PeerPtr> records;
    // The null UUID stands for the "*" request. The two -1 values are fixed because this command
    // takes no paging fields from the form.
    _peers->peerCollectionGet(records, group, -1, -1);
    sendSyncResponse(message,
                     peerElements(*_peers, records, _profiles->getPeerID(), "<users>", "</users>"));
}

void UserManager::onGetPeerInfo(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetPeerInfo")) return;
    std::string text;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Body, form);
        text = form.get("peerid");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, kNoPeers);
        return;
    }
    // An unknown peer gives a null pointer and so an empty peers element, the same text as for a
    // missing "peerid". The own record is not filtered here, as it is in the lists.
    const Data::PeerPtr peer = _peers->peerGet(Data::PeerID(text));
    sendSyncResponse(message,
                     "<peers>" + (peer ? peerElement(*_peers, *peer) : std::string()) + "</peers>");
}

void UserManager::onGetGroupsForUser(const void*, Data::MessagePtr& message)
{
    // The role is tested before the source as well as with it.
    if (roleOf(message) < Data::AuthKey::AUTH_ROLE_OWNER) {
        // A caller below the owner role gets the role refusal whatever source the message came
        // from, because passesGate has not run yet.
        refuse(message, BAD_ROLE);
        return;
    }
    if (!passesGate(message, "onGetGroupsForUser")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Body, form);
    // This sanitized copy only decides whether a peer was named; the id used for the lookup is
    // built from the raw field further down.
    const std::string peer = form.has("peerid") ? sanitized(form.get("peerid")) : std::string();
    // A missing field counts as "0", which turns the filter in the loop off.
    const std::string invitable = form.has("invitable") ? sanitized(form.get("invitable")) : "0";

    std::vector<Data::GroupPtr> groups;
    if (peer.empty()) {
        // Without a peer the list starts from the profile's own groups, and "partof" is not
        // needed.
        _groups->groupCollectionGet(groups);
    } else {
        // A peer without "partof" leaves the handler: the command service answers the failure.
        const std::string partOf = form.get("partof");
        const Data::PeerID id(form.get("peerid"));
        // Only "0" asks for the groups the peer is not in; any other text asks for those it
        // belongs to.
        if (partOf == "0")
            _groups->groupCollectionPeerNotPartOfGet(id, groups);
        else
            _groups->groupCollectionGet(id, groups);
    }

    // The status lookups in the loop use the profile's own id, not the requested peer's, so
    // "isowner" tells whether this profile owns the group.
    const Data::PeerID own = _profiles->getPeerID();
    std::string xml = "<groups>";
    for (const Data::GroupPtr& group : groups) {
        const Poco::UUID id = group->getGroupID();
        // Every group of the profile holds the profile itself as a member.
        const std::string memberStatus = _groups->getPeerGroupMemberStatus(own, id);
        // A failed assertion throws, so an empty status ends the whole command before any group
        // list is sent; it does not just skip the group.
        poco_assert(!memberStatus.empty());
        const bool isOwner = memberStatus == "O";
        const int type = static_cast<int>(group->getGroupType());
        std::vector<Data::PeerPtr> members;
        _peers->peerCollectionGet(members, id, -1, -1);
        // With the filter on, a group stays if this profile owns it or if it is public. For
        // invitable=1 an owned private group and a public group of someone else are listed, while
        // a non-public group of someone else is left out. With "0" nothing is dropped.
        if (invitable != "0" && !isOwner && type != Data::Group::GROUP_PUBLIC) continue;
        // The member count is the size of the fetched collection; the own record is not taken out
        // as it is in peerElements.
        xml += "<group>" + element("id", id.toString()) + element("name", group->getGroupName()) +
               element("desc", group->getDescription()) + element("isowner", isOwner ? 1 : 0) +
               element("type", type) +
               element("nummembers", static_cast<Poco::Int64>(members.size())) + "</group>";
    }
    sendSyncResponse(message, xml + "</groups>");
}

void UserManager::onGetBlockedPeers(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetBlockedPeers")) return;
    std::vector<Data::PeerID> blocked;
    // A false return is answered as an empty list with a total of 0, not as an error.
    if (!_peers->blockedPeersCollectionGet(blocked)) {
        sendSyncResponse(
            message, "<blockedpeers><meta> <totalrecords>0</totalrecords></meta></blockedpeers>");
        return;
    }
    std::string xml = "<blockedpeers><meta> <totalrecords>" + std::to_string(blocked.size()) +
                      "</totalrecords></meta>";
    for (const Data::PeerID& id : blocked) {
        // A blocked id may have no peer record. The nickname comes from the id itself, so the
        // entry is still written, with an empty display name.
        const Data::PeerPtr peer = _peers->peerGet(id);
        xml += "<blockedpeer>" + element("nickname", id.getBaseUser()) +
               element("peerid", id.toString()) +
               element("displayname", peer ? peer->getName() : std::string()) +
               peerStatusElement(_peers->getPeerOnline(id)) +
               peerBlockedElement(_peers->isPeerBlocked(id)) + "</blockedpeer>";
    }
    sendSyncResponse(message, xml + "</blockedpeers>");
}

void UserManager::onBlockPeer(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onBlockPeer")) return;
    std::string reply = kPeerFailure;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Body, form);
        // The id is checked before the manager is called, so an invalid one never reaches
        // blockedPeerAdd and gets its own answer. A missing field throws and ends in the failure
        // reply.
        const Data::PeerID id(form.get("peerid"));
        if (!id.isValid())
            reply = kPeerInvalidId;
        else if (_peers->blockedPeerAdd(id))
            reply = kPeerSuccess;
    } catch (const std::exception&) {
        reply = kPeerFailure;
    }
    sendSyncResponse(message, reply);
}

void UserManager::onUnblockPeer(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onUnblockPeer")) return;
    std::string reply = kPeerFailure;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Body, form);
        // Success is reported only when the manager confirms the deletion; a false return or an
        // exception leaves the failure reply.
        if (_peers->blockedPeerDelete(Data::PeerID(form.get("peerid")))) reply = kPeerSuccess;
    } catch (const std::exception&) {
        reply = kPeerFailure;
    }
    sendSyncResponse(message, reply);
}

void UserManager::onIsPeerBlocked(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onIsPeerBlocked")) return;
    std::string reply = kPeerFailure;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Body, form);
        // Here success means "blocked". A peer that is not blocked and a request without a peer id
        // both give 0, so the caller cannot tell them apart.
        if (_peers->isPeerBlocked(Data::PeerID(form.get("peerid")))) reply = kPeerSuccess;
    } catch (const std::exception&) {
        reply = kPeerFailure;
    }
    sendSyncResponse(message, reply);
}

}  // namespace System
}  // namespace Orvane
