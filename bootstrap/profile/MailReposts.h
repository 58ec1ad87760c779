#pragma once
// MailReposts: when each waiting peer mail was last posted, and whether the next trigger may
// post it again. No I/O: the mail manager reads the outbox, asks, and posts.

#include "orvane/message/PeerID.h"
#include "orvane/profile/Mail.h"

#include <Poco/Timestamp.h>
#include <Poco/UUID.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

namespace Orvane {
namespace Data {

/// A waiting mail is posted at most once in its window, whatever asks for it: the outbox's
/// pass (the hourly tick, a new mail, the network coming on line), a connection of its
/// receiver, a greeting of the connected receiver. The first window is `kFirstWindow`; each
/// post that follows a post made for a connection or a greeting doubles it, up to
/// `kLongestWindow` (the receiver had the mail on a live link and has not acknowledged it:
/// the link keeps failing, or the receiver keeps dropping the mail). A connection or a
/// greeting within the window is not dropped: the mail is owed, and is posted once its
/// window has passed if it still waits and the connection still stands.
///
/// A post for a connection may have arrived whatever happens to the link after it, and is
/// remembered while its mail waits. A pass's post to a receiver not connected waits in the
/// peer network and leaves with the next connection, so that connection leaves it alone; the
/// peer network drops it when a look-up finds the receiver off line, and its record goes
/// then. A pass's post on a link that then ends was lost with the link unless its
/// acknowledgement came, and its record goes with the link. Every member may be called on
/// any thread.
class MailReposts {
public:
    /// What asks for a waiting mail to be posted.
    enum class Trigger {
        QueuedPass,  ///< the outbox's pass while the receiver is not connected
        LinkedPass,  ///< the outbox's pass while the receiver is connected
        Connection,  ///< a connection or a greeting of the receiver, or an owed post
    };

    /// A waiting mail's last post.
    struct Posted {
        PeerID peer;                           ///< its receiver
        Poco::Timestamp at;                    ///< when it was posted
        Poco::Timestamp::TimeDiff window = 0;  ///< no post before `at` + `window`
        Trigger by = Trigger::QueuedPass;      ///< what posted it
        bool owed = false;  ///< a connection or a greeting came within the window
    };

    /// What a trigger does to one waiting mail: whether it is posted now, and the record
    /// kept of it.
    struct Step {
        bool post = false;
        Posted record;
    };

    /// The window after a mail's first post: a minute, in microseconds of `Util::Clock`.
    static const Poco::Timestamp::TimeDiff kFirstWindow;
    /// The longest window: 15 minutes, below the hour of the outbox's tick.
    static const Poco::Timestamp::TimeDiff kLongestWindow;

    /// What is left of the record's window at `now`; 0 once it has passed or when the clock
    /// was set back before the post.
    static Poco::Timestamp::TimeDiff windowLeft(const Posted& posted, const Poco::Timestamp& now);

    /// The trigger's step for a mail to `peer` whose last post is `last` (null: none
    /// remembered, or one to another receiver). Within the window nothing is posted, and a
    /// connection marks the mail owed; else it is posted, in a window as long as the last
    /// one, doubled (up to `kLongestWindow`) when the last post was for a connection.
    static Step step(const Posted* last, const PeerID& peer, Trigger trigger,
                     const Poco::Timestamp& now);

    /// Forgets the records of every mail not among `outbox` (the mails still waiting).
    void keepOnly(const std::vector<MailPtr>& outbox);
    /// Of `mails`, the ones the trigger posts at `now`, in their order; records each step.
    /// `trigger` names the trigger for each mail's receiver.
    std::vector<MailPtr> due(const std::vector<MailPtr>& mails,
                             const std::function<Trigger(const PeerID&)>& trigger,
                             const Poco::Timestamp& now);
    /// Of `outbox`, the owed mails whose window has passed at `now`, posted for a connection
    /// (they are no longer owed); the others stay owed.
    std::vector<MailPtr> owedDue(const std::vector<MailPtr>& outbox, const Poco::Timestamp& now);
    /// How long until the window of the first owed mail has passed, at `now` (0: it has);
    /// -1 when no mail is owed.
    Poco::Timestamp::TimeDiff owedDueIn(const Poco::Timestamp& now);
    /// The connection with `peer` ended: nothing is owed to it (its next connection asks
    /// again), and the passes' posts that went on the link are forgotten.
    void connectionEnded(const PeerID& peer);
    /// A look-up found `peer` off line: nothing is owed to it, and every pass's post to it
    /// is forgotten (the peer network dropped those that waited).
    void foundOffline(const PeerID& peer);

private:
    /// Forgets the records of posts to `peer` made by one of `postedBy`; nothing else is owed
    /// to it.
    void forget(const PeerID& peer, std::initializer_list<Trigger> postedBy);

    std::mutex _mutex;
    /// By mail id.
    std::map<Poco::UUID, Posted> _posted;
};

}  // namespace Data
}  // namespace Orvane
