#pragma once
// What the plug-in API tests pass to every function, and how they write down what a call
// answered. Shared by the test program and the library it loads (which sees only the public
// headers), so both sides render answers the same way; everything here is inline.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GuestUser.h"
#include "orvane/profile/HTTPAccessLevel.h"
#include "orvane/profile/IPData.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/Peer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>
#include <Poco/UUID.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// The arguments of the calls: identities, ids of what the profile holds, and records to
/// store. A fresh one is made for every call, so that what one call changes in a record it
/// is given does not reach the next.
struct ApiFixture {
    Data::PeerID self, bob, carol, mallory, dave;
    Poco::UUID groupID;        ///< a group of the profile (bob a member)
    Poco::UUID otherGroupID;   ///< no group of the profile
    Poco::UUID unreadMailID;   ///< a mail from bob, "UNREAD"
    Poco::UUID outboxMailID;   ///< a mail to bob, "UNDELIVERED"
    std::string invitationID;  ///< an "INCOMING" invitation for the group
    std::string invitePassword;
    int activityID = 0;     ///< a logged activity
    int guestID = 0;        ///< the guest "visitor" (password "pw")
    int pathFilterID = 0;   ///< a path filter
    Data::MailPtr newMail;  ///< not stored: to carol
    Data::InvitationPtr newInvitation;
    Data::GroupPtr newGroup;
    Data::PeerPtr newPeer;    ///< dave, not stored
    Data::PeerPtr bobRecord;  ///< bob's record with a new name
    Data::ActivityPtr newActivity;
    Data::GuestUserPtr newGuest;
    Data::GuestUserPtr renamedGuest;  ///< the guest "visitor" renamed
    std::vector<Data::IPData> ip;     ///< [0] stored (deny), [1] not stored (allow)
};

/// The functions of the API by name ("Family::function" and an overload mark), each
/// making one call (and what reads its effect) and writing down the answers.
typedef std::map<std::string, std::function<std::string(ApiFixture&)>> ApiCalls;

inline std::string show(bool value) { return value ? "true" : "false"; }
inline std::string show(int value) { return std::to_string(value); }
inline std::string show(unsigned int value) { return std::to_string(value) + "u"; }
inline std::string show(const std::string& value) { return "\"" + value + "\""; }
inline std::string show(const Data::PeerID& peer) { return "<" + peer.toString() + ">"; }
inline std::string show(const Poco::UUID& id) { return id.toString(); }
inline std::string show(const Poco::Timespan& span)
{
    return std::to_string(span.totalMicroseconds());
}
inline std::string show(const Poco::Net::SocketAddress& address) { return address.toString(); }
inline std::string show(Defs::HTTPAccessLevel level) { return "level " + std::to_string(level); }
inline std::string show(const Data::IPData& r)
{
    return r.getIPType() + " " + r.getIPStart().toString() + "-" + r.getIPEnd().toString() + "/" +
           std::to_string(r.getAllowDeny());
}
inline std::string show(const Data::MailPtr& m)
{
    if (!m) return "null";
    return m->getMessageID().toString() + " " + m->getFromPeerID().toString() + ">" +
           m->getToPeerID().toString() + " " + m->getStatus() + " " + m->getMessage();
}
inline std::string show(const Data::GroupPtr& g)
{
    return g ? g->getGroupID().toString() + " " + g->getGroupName() : "null";
}
inline std::string show(const Data::InvitationPtr& i)
{
    if (!i) return "null";
    return i->getID().toString() + " " + i->getInviteStatus() + " " + show(i->getGroup());
}
inline std::string show(const Data::PeerPtr& p)
{
    return p ? p->getPeerID().toString() + " " + p->getName() + " " + p->getEmailId() : "null";
}
inline std::string show(const Data::ActivityPtr& a)
{
    return a ? std::to_string(a->getID()) + " " + a->getMessage() : "null";
}
inline std::string show(const Data::GuestUserPtr& g)
{
    return g ? std::to_string(g->getUserID()) + " " + g->getUserName() : "null";
}
template <typename T>
std::string show(const std::vector<T>& items)
{
    std::string text = "[";
    for (const T& item : items) text += show(item) + ";";
    return text + "]";
}
template <typename T>
std::string show(const std::set<T>& items)
{
    return show(std::vector<T>(items.begin(), items.end()));
}

}  // namespace Test
}  // namespace Orvane
