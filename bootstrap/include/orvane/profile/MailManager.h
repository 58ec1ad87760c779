#pragma once
// MailManager: the peer mail of the logged-in profile and its exchange with other peers.

#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Mail.h"

#include <Poco/Timestamp.h>
#include <Poco/UUID.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Data {

/// Stores the profile's mails (table MESSAGE) and exchanges them with the receiving
/// computers ("MAILMESSAGE", acknowledged by "MAILMESSAGEOK"). A sent mail stays
/// "UNDELIVERED" until its receiver acknowledges it ("DELIVERED"), and is resent on every
/// tick and when the network comes on line until it is three days old ("DELIVERYFAILED"),
/// and once on each connection of its receiver. A receiver announces one connection with
/// several greetings (each trigger of its own greets until it has heard this computer), and a
/// pass's post to a receiver not yet connected waits for that connection in the peer network
/// and leaves with it: a connection or a greeting does not resend at once a mail resent less
/// than `kRepostPause` ago, unless the connection ended or the receiver was found off line
/// since (the peer network then drops what waits for it). Such a mail is owed instead: once
/// its pause has passed (`resendOwed`, on the owner's timer, `owedDueIn` says when) it is
/// resent if it is still unacknowledged, as a receiver that stopped hearing this computer
/// (it had blocked it) greets again for it. In a reconnection the acknowledgements come back
/// within the pause, so each mail goes once. The mails live in the database, under its lock;
/// in memory, under a lock of its own, is only when each waiting mail was last resent and
/// whether it is owed. While no profile is logged in every operation answers false, 0 or an
/// empty pointer and sends nothing; none throws.
///
/// Mailbox selectors: "ALL", "INBOX" ("UNREAD", "READ"), "OUTBOX" ("UNDELIVERED",
/// "DELIVERYFAILED"), or one status text.
class MailManager {
public:
    /// No mail resent yet.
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
    /// How long a resent mail is not resent at once for a connection or a greeting of its
    /// receiver, in microseconds of `Util::Clock` (30 s): longer than a receiver's greetings
    /// of one connection take to arrive and the acknowledgements to come back.
    static const Poco::Timestamp::TimeDiff kRepostPause;

    /// The peer connected, or greeted again while connected: resends every "UNDELIVERED"
    /// mail to it, whatever its age, except those resent less than `kRepostPause` ago,
    /// which it marks owed.
    virtual void processPeerConnect(const PeerID& peer);
    /// How long until the pause of the first owed mail has passed, in microseconds of
    /// `Util::Clock` (0: it has); -1 when no mail is owed.
    virtual Poco::Timestamp::TimeDiff owedDueIn();
    /// Resends, once, every owed mail whose pause has passed and that is still
    /// "UNDELIVERED" (it counts as resent now and is no longer owed); forgets the owed mails
    /// no longer waiting; the others stay owed.
    virtual void resendOwed();
    /// The peer's connection ended: its next connection resends all of its waiting mail, and
    /// nothing is owed to it. Also while no profile is logged in.
    virtual void processPeerDisconnect(const PeerID& peer);
    /// A look-up found the peer off line (the peer network dropped what waited for it): its
    /// next connection resends all of its waiting mail, and nothing is owed to it. Also
    /// while no profile is logged in.
    virtual void processPeerLookupOffline(const PeerID& peer);
    /// The network came on line: `onTimer`.
    virtual void processNetworkOnline();
    /// Resends every "UNDELIVERED" mail younger than three whole days (time from
    /// `Util::Clock`; they count as resent now and are no longer owed) and marks the older
    /// ones "DELIVERYFAILED". A mail whose create date does not parse is logged and passed
    /// over.
    virtual void onTimer();

private:
    /// Sends "MAILMESSAGEOK" for the mail to its writer.
    void sendMessageReceivedOK(const MailPtr& mail);

    /// A waiting mail's last resend: to whom and when, and whether a connection or a
    /// greeting since is owed a resend.
    struct Reposted {
        PeerID peer;
        Poco::Timestamp at;
        bool owed;
    };
    /// Forgets the resends to the peer; under `_repostedMutex`.
    void forgetReposts(const PeerID& peer);
    /// What is left of the resend's pause at `now`; 0 once it has passed or when the clock
    /// was set back before the resend.
    static Poco::Timestamp::TimeDiff pauseLeft(const Reposted& reposted,
                                               const Poco::Timestamp& now);

    std::mutex _repostedMutex;
    /// By mail id: the waiting mails resent by a pass, a connection, a greeting or
    /// `resendOwed`.
    std::map<Poco::UUID, Reposted> _reposted;
};

}  // namespace Data
}  // namespace Orvane
