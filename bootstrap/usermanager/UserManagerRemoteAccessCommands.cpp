// The remote-access commands: the switch, the allow-all switch, the list of peers allowed
// and the history of remote accesses.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "NumberText.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "orvane/util/UniqueTokenManager.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <boost/lexical_cast.hpp>

#include <set>
#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

/// The form's "peerid" as a peer identity; an invalid one when absent or unparsable.
Data::PeerID peerOf(const Poco::Net::HTMLForm& form)
{
    // Asking has() first matters because get() throws Poco::NotFoundException for a missing field,
    // and the callers have no try block around this, so they would end without sending a reply.
    // They test isValid() instead.
    return form.has("peerid") ? Data::PeerID(form.get("peerid")) : Data::PeerID();
}

}  // namespace

// Replies 1 when the form names a valid peer and remotePeerAdd() returns true. An unreadable
// identity and a refused one both give 0 with no text, so the page cannot tell them apart.
void UserManager::onAddNewRemoteAccessItem(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAddNewRemoteAccessItem")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    const Data::PeerID peer = peerOf(form);
    // The order of the two tests counts: && stops at an invalid peer, so the manager is not handed
    // one.
    const bool done = peer.isValid() && _remoteAccess->remotePeerAdd(peer);
    sendSyncResponse(message, result("addremoteaccesslistitem", done ? 1 : 0, std::string()));
}

// Counterpart of onAddNewRemoteAccessItem with the same form field and the same two conditions,
// ending in remotePeerDelete().
void UserManager::onRemoveRemoteAccessItem(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onRemoveRemoteAccessItem")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    const Data::PeerID peer = peerOf(form);
    const bool done = peer.isValid() && _remoteAccess->remotePeerDelete(peer);
    sendSyncResponse(message, result("removeremoteaccesslistitem", done ? 1 : 0, std::string()));
}

// Takes the same "peerid" field as the two list commands but writes to the history, leaving the
// list of allowed peers alone.
void UserManager::OnAddRemoteAccessHistoryItem(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnAddRemoteAccessHistoryItem")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    const Data::PeerID peer = peerOf(form);
    const bool done = peer.isValid() && _remoteAccess->remoteAccessHistoryItemAdd(peer);
    sendSyncResponse(message, result("addremoteaccesshistoryitem", done ? 1 : 0, std::string()));
}

// The reply starts as a failure and becomes 1 after the switch has been set, so a wrong token or a
// missing field falls through to 0.
void UserManager::onEnableRemoteAccess(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onEnableRemoteAccess")) return;
    std::string reply = result("enableremoteaccess", 0, std::string());
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // The token is the one OnGetSystemStatus hands out as "servertoken", so a page has to
        // fetch the status before it can use this command.
        if (_formTokens->isTokenValid(form.get("token"))) {
            // A leading number of 1 switches access on and a different number switches it off.
            // Both are successes, so the 1 in the reply means that the request was carried out,
            // not that access is now on.
            _remoteAccess->remoteAccessEnabled(NumberText::leadingNumber(form.get("enable")) == 1);
            reply = result("enableremoteaccess", 1, std::string());
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onEnableRemoteAccessAllowAll(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onEnableRemoteAccessAllowAll")) return;
    // The reply's type is shorter than the operation's name.
    std::string reply = result("enableremoteaccessall", 0, std::string());
    // Same steps as in onEnableRemoteAccess: "token" is read and checked before "enable" is looked
    // at, and a field that is missing leaves the prepared 0 in place.
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        if (_formTokens->isTokenValid(form.get("token"))) {
            _remoteAccess->remoteAccessAllowAll(NumberText::leadingNumber(form.get("enable")) == 1);
            reply = result("enableremoteaccessall", 1, std::string());
        }
    } catch (const Poco::NotFoundException&) {
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetRemoteAccessList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetRemoteAccessList")) return;
    // A set holds each peer once and in the order of PeerID, so the list has no duplicates.
    std::set<Data::PeerID> peers;
    _remoteAccess->remotePeerAllowedCollectionGet(peers);
    // Names come from other computers: every text is escaped.
    std::string reply = "<remoteaccesslist>";
    for (const Data::PeerID& peer : peers) {
        // The record may be null for a peer that is on the list. The display name is then empty,
        // while the nickname still appears because it comes from the identity itself.
        const Data::PeerPtr record = _peers->peerGet(peer);
        reply += "<raauthorization>" + element("peerid", peer.toString()) +
                 element("nickname", peer.getBaseUser()) +
                 element("status", _peers->getPeerOnline(peer) ? 1 : 0) +
                 element("blocked", _peers->isPeerBlocked(peer) ? 1 : 0) +
                 element("displayname", record ? record->getName() : std::string()) +
                 "</raauthorization>";
    }
    sendSyncResponse(message, reply + "</remoteaccesslist>");
}

// The two outcomes differ in shape: success sends the history document as the manager built it,
// failure sends the usual result with 0.
void UserManager::OnGetRemoteAccessHistoryItems(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnGetRemoteAccessHistoryItems")) return;
    Poco::Int64 from = 0, limit = 0;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        // lexical_cast takes the whole text or throws: "25" gives 25, while "25x" or an empty text
        // throws. Both that exception and the one for a missing field derive from std::exception,
        // so one handler covers them.
        from = boost::lexical_cast<Poco::Int64>(form.get("from"));
        limit = boost::lexical_cast<Poco::Int64>(form.get("limit"));
    } catch (const std::exception& e) {
        logger().error("Exception " + NumberText::failureText(e));
        sendSyncResponse(message, result("getremoteaccesshistoryitems", 0, std::string()));
        return;
    }
    sendSyncResponse(message, _remoteAccess->remoteAccessHistoryGetXML(from, limit));
}

void UserManager::OnDeleteAllRemoteAccessHistoryItems(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "OnDeleteAllRemoteAccessHistoryItems")) return;
    // Reads no form, since the whole history is cleared at once.
    const bool cleared = _remoteAccess->remoteAccessHistoryClear();
    sendSyncResponse(message,
                     result("deleteallremoteaccesshistoryitems", cleared ? 1 : 0, std::string()));
}

}  // namespace System
}  // namespace Orvane
