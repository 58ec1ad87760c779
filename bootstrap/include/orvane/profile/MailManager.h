#pragma once
// MailManager: the peer mail of the logged-in profile and its exchange with other peers.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Mail.h"

#include <Poco/Timestamp.h>
#include <Poco/UUID.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

class MailReposts;

/// Stores the profile's mails (table MESSAGE) and exchanges them with the receiving
/// computers ("MAILMESSAGE", acknowledged by "MAILMESSAGEOK"). A sent mail stays
/// "UNDELIVERED" until its receiver acknowledges it ("DELIVERED"), and is resent on every
/// tick and when the network comes on line until it is three days old ("DELIVERYFAILED"),
/// and on the connections of its receiver; an acknowledged mail is never posted again.
///
/// However often those come, and however often the receiver's link goes down and up, a
/// waiting mail is posted at most once in a window: a minute after its first post, doubled
/// by each post that follows one made for a connection or a greeting (the receiver had it on
/// a live link and did not acknowledge it), up to 15 minutes. A connection or a greeting
/// within the window is not dropped: the mail is owed, and once its window has passed
/// (`resendOwed`, on the owner's timer, `owedDueIn` says when) it is posted if it still waits
/// and its receiver has stayed connected; else the next connection posts it. So a
/// reconnection, whose acknowledgements come back first, brings each mail once, and a
/// receiver that greets again after it unblocked this computer gets it within the window. A
/// pass's post to a receiver not connected waits for that connection in the peer network and
/// leaves with it; when a look-up finds the receiver off line the peer network drops it, and
/// the next connection posts the mail at once, as it does a mail that a pass posted on a link
/// that has since ended.
///
/// The mails live in the database, under its lock; in memory, under a lock of its own, is
/// only when each waiting mail was last posted, its window and whether it is owed (after a
/// restart the first trigger posts every waiting mail). While no profile is logged in every
/// operation answers false, 0 or an empty pointer and sends nothing; none throws.
///
/// Mailbox selectors: "ALL", "INBOX" ("UNREAD", "READ"), "OUTBOX" ("UNDELIVERED",
/// "DELIVERYFAILED"), or one status text.
class MailManager {
public:
    /// No mail posted yet.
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
    /// The peer connected, or greeted again while connected: posts every "UNDELIVERED" mail to
    /// it, whatever its age, whose window has passed; marks the others owed.
    virtual void processPeerConnect(const PeerID& peer);
    /// How long until the window of the first owed mail has passed, in microseconds of
    /// `Util::Clock` (0: it has); -1 when no mail is owed.
    virtual Poco::Timestamp::TimeDiff owedDueIn();
    /// Posts, once, every owed mail whose window has passed and that is still "UNDELIVERED"
    /// (it is no longer owed); the others stay owed.
    virtual void resendOwed();
    /// The peer's connection ended: nothing is owed to it; its next connection posts the
    /// mails whose window has passed and those a pass posted on the ended link. Also while
    /// no profile is logged in.
    virtual void processPeerDisconnect(const PeerID& peer);
    /// A look-up found the peer off line (the peer network dropped what waited for it):
    /// nothing is owed to it, and its next connection posts at once the mails a pass posted
    /// last. Also while no profile is logged in.
    virtual void processPeerLookupOffline(const PeerID& peer);
    /// The network came on line: `onTimer`.
    virtual void processNetworkOnline();
    /// Posts every "UNDELIVERED" mail younger than three whole days (time from `Util::Clock`)
    /// whose window has passed, and marks the older ones "DELIVERYFAILED". A mail whose
    /// create date does not parse is logged and passed over.
    virtual void onTimer();

private:
    /// Sends "MAILMESSAGEOK" for the mail to its writer.
    void sendMessageReceivedOK(const MailPtr& mail);

    /// When each waiting mail was last posted.
    std::unique_ptr<MailReposts> _reposts;
};

}  // namespace Data
}  // namespace Orvane
