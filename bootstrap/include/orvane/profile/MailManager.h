#pragma once
// MailManager: the peer mail of the logged-in profile and its exchange with other peers.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Mail.h"

#include <Poco/UUID.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Stores the profile's mails (table MESSAGE) and exchanges them with the receiving
/// computers ("MAILMESSAGE", acknowledged by "MAILMESSAGEOK"). A sent mail stays
/// "UNDELIVERED" until its receiver acknowledges it ("DELIVERED") and is resent on every
/// tick, on every connection of its receiver, when a connected receiver greets again (as it
/// does when it unblocks this computer) and when the network comes on line, until it is
/// three days old ("DELIVERYFAILED"). Keeps nothing in memory and takes no lock of its
/// own: every statement runs under the database's lock. While no profile is logged in
/// every operation answers false, 0 or an empty pointer and does nothing; none throws.
///
/// Mailbox selectors: "ALL", "INBOX" ("UNREAD", "READ"), "OUTBOX" ("UNDELIVERED",
/// "DELIVERYFAILED"), or one status text.
class MailManager {
public:
    /// Stateless: the mails live in the database.
    MailManager();
    virtual ~MailManager();

    /// Stores the mail; false for an id already stored.
    bool messageAdd(MailPtr& mail);
    /// The stored mail, or an empty pointer.
    MailPtr messageGet(const Poco::UUID& id);
    /// Appends every mail of the selector, newest first.
    bool messageCollectionGet(std::vector<MailPtr>& mails, const std::string& selector);
    /// Appends the mails of the selector, newest first, from `offset` on (negative: from the
    /// first), at most `limit` (0 or less: all).
    bool messageCollectionGet(std::vector<MailPtr>& mails, const std::string& selector, int offset,
                              int limit);
    /// Appends the mails whose body, writer or receiver contains the text, newest first,
    /// from `offset` on, at most `count` (-1: all); `total` is the number of all matches.
    bool messageSearch(std::vector<MailPtr>& mails, const std::string& text, int offset, int count,
                       int& total);
    /// The number of mails of the selector.
    int messageCount(const std::string& selector);
    /// Deletes the mail.
    bool messageDelete(const Poco::UUID& id);
    /// Marks the mail "READ".
    bool messageRead(const Poco::UUID& id);
    /// Marks the mail "UNREAD".
    bool messageUnRead(const Poco::UUID& id);
    /// Marks the mail "SENT".
    bool messageSent(const Poco::UUID& id);
    /// Marks the mail "DELIVERED".
    bool messageDelivered(const Poco::UUID& id);
    /// Marks the mail "DELIVERYFAILED".
    bool messageDeliveryFailed(const Poco::UUID& id);
    /// Gives the mail any status text.
    bool messageStatusUpdate(const Poco::UUID& id, const std::string& status);
    /// Gives the mail a new create date.
    bool messageDateUpdate(const Poco::UUID& id, const std::string& createDate);
    /// The number of "UNREAD" mails.
    unsigned int messagesUnreadCount();

    /// Sends the mail to its receiver ("MAILMESSAGE"); a mail to the profile's own identity
    /// is not sent but marked "UNREAD". The stored status is not changed otherwise.
    void sendMessage(const MailPtr& mail);
    /// "MAILMESSAGE" from a peer: stores the mail "UNREAD" (once), acknowledges it and
    /// queues a desktop notification. Refused ("Failed Authentication at ...") unless it
    /// came from the network, its "FROMPEERID" is the sending peer and its "TOPEERID" is the
    /// profile's own identity. A mail that cannot be stored is not acknowledged.
    virtual void onMessageReceived(MessagePtr& message);
    /// "MAILMESSAGEOK" from a peer: marks the acknowledged mail "DELIVERED" when the
    /// acknowledging peer is its receiver.
    virtual void onMailMessageOK(MessagePtr& message);
    /// The peer connected, or greeted again while connected: resends every "UNDELIVERED"
    /// mail to it, whatever its age.
    virtual void processPeerConnect(const PeerID& peer);
    /// The network came on line: `onTimer`.
    virtual void processNetworkOnline();
    /// Resends every "UNDELIVERED" mail younger than three whole days (time from
    /// `Util::Clock`) and marks the older ones "DELIVERYFAILED". A mail whose create date
    /// does not parse is logged and passed over.
    virtual void onTimer();

private:
    /// Sends "MAILMESSAGEOK" for the mail to its writer.
    void sendMessageReceivedOK(const MailPtr& mail);
};

}  // namespace Data
}  // namespace Orvane
