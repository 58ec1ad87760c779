#pragma once
// BodyPace: which request bodies still arriving fall behind the least pace a client must keep,
// and how many of them each client may have read at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Core {

/// The pace a request body must keep while it arrives, and the bounds on the bodies being read.
struct BodyRules {
    /// The least average rate, in bytes a second, at which a body must arrive: a body starts
    /// with `window` in hand; the time its reader waits for its bytes spends it, and each byte
    /// that arrives adds 1/minRate s, up to `window` in hand at most. A body with nothing left
    /// in hand is cut. Time in which nobody waits for the body (before its reader's first read,
    /// while the reader does other work, after its last byte) costs nothing.
    std::uint64_t minRate = 1024;
    std::chrono::milliseconds window{10000};
    /// The most bodies one sender (a credential, or an address group of anonymous clients)
    /// may have read at once (0: no bound).
    int perGroup = 0;
    /// The most bodies all senders but the owner and this computer may have read at once
    /// (0: no bound).
    int allGroups = 0;
    /// The most bodies anonymous clients' address groups may have read at once, all together
    /// (0: no bound): strangers leave the rest of `allGroups` to credentials.
    int addressGroups = 0;
};

/// Whose slots a body takes.
enum class BodyClass {
    Unbounded,   ///< this computer's own connections: paced, never bounded
    Owner,       ///< the owner: their own slots, which count against nobody else's
    Credential,  ///< a user, a peer or Basic credentials, each their own slots
    Address,     ///< an anonymous client's address group
    Refused,     ///< none: the body is refused before any of it is read
};

/// The slots of one sender: its class and the key that names it among its class.
struct BodySlot {
    BodyClass kind = BodyClass::Unbounded;
    std::string group;  ///< the key of its slots; never a secret's text
    std::string shown;  ///< how a log line names the sender
};

/// What a request head shows of the sender of a body that has not all arrived with it.
struct BodySender {
    /// A connection of this computer's own (127.0.0.1, not through the relay tunnel).
    bool local = false;
    /// The client's address as text, or empty for every visitor of the relay tunnel together.
    std::string address;
    /// The role the login cookies (or the link fields, where the road takes them) proved: 100
    /// the owner, 30 the user `user`, 0 none.
    int role = 0;
    std::string user;
    /// A peer with a verified connection that the post names (the peer road only), or empty.
    std::string peer;
    /// A digest of the Basic credentials (user and password), or empty without them.
    std::string basic;
    /// The road asks a plug-in (or checks the credentials) before it reads any of the body:
    /// the upload road's go-ahead, the WebDAV roads.
    bool asksFirst = false;
    /// The body is announced above the gathered size, or chunked.
    bool large = false;
};

/// The slots a body of `sender` takes: none for this computer's own; the owner's; a user's,
/// a verified peer's, or Basic credentials' (only on a road that checks them before it reads
/// the body, keyed by the whole credential, so that a name without its password is another
/// sender); else, for an anonymous client, its address group's for a small body or on a road
/// that asks first, and a refusal for any other large body. Pure.
BodySlot bodySlot(const BodySender& sender);

/// The request bodies being read: each takes a slot when its request head is read, is paced
/// from the time its reader first waits for it, and gives the slot back when it has all
/// arrived or its request ends. A body is refused while its sender, or its senders' kind
/// together, hold their most (BodyRules). Not locked; no I/O.
class BodyPace {
public:
    typedef std::chrono::steady_clock Clock;

    explicit BodyPace(const BodyRules& rules);

    /// Takes a slot of `slot` for the body of descriptor `fd`; returns its ticket (never 0), or
    /// 0 when the bounds refuse it (always for BodyClass::Refused). Its pace does not run yet.
    std::uint64_t add(int fd, const BodySlot& slot);
    /// The body's reader waits for its bytes from `now`: its time in hand spends until
    /// readEnds. Returns when it falls behind if nothing arrives (max() for a body cut already).
    Clock::time_point readBegins(std::uint64_t ticket, Clock::time_point now);
    /// The read ended at `now` with `bytes` of the body: the time in hand stops spending, and
    /// the bytes add to it.
    void readEnds(std::uint64_t ticket, std::uint64_t bytes, Clock::time_point now);
    /// Stops watching `ticket` and gives back its slot. True when it had fallen behind (expire
    /// took it).
    bool remove(std::uint64_t ticket);
    /// Takes out every body whose reader waits and has run out of time at `now` (`all`: every
    /// body) and returns their descriptors; they keep their slots until removed.
    std::vector<int> expire(Clock::time_point now, bool all = false);
    /// The earliest time a watched body falls behind, if nothing more arrives;
    /// Clock::time_point::max() when none.
    Clock::time_point next() const;

private:
    struct Entry {
        int fd;
        BodySlot slot;
        /// Time in hand while the reader does not wait.
        Clock::duration hand;
        /// While the reader waits: when the body falls behind; else max().
        Clock::time_point due = Clock::time_point::max();
        bool late = false;
    };
    /// What a body's slot counts under in `_perGroup`: its class and its group.
    typedef std::pair<BodyClass, std::string> SlotKey;

    const BodyRules _rules;
    std::uint64_t _last = 0;
    std::map<std::uint64_t, Entry> _bodies;
    std::map<SlotKey, int> _perGroup;
    int _bounded = 0;
    int _addresses = 0;
};

}  // namespace Core
}  // namespace Orvane
