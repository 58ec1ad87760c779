#pragma once
// ClientAttemptsTracker: failed attempts counted and locked out per client.

#include "orvane/message/Message.h"

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane {
namespace Util {

/// Counts failed attempts (log-ins, password checks) for each client apart and locks a client
/// out once enough of its own attempts are recent, with the rules of AttemptsTracker: a lock
/// begins at the isLocked() call that finds at least the maximum of attempts younger than the
/// window, the attempt that finds a lock is not counted, and a client's first lock lasts the
/// lock period, each later one of the same client the previous period times the number of
/// that lock (L, 2L, 6L, 24L, ...). One client's failures never lock another client out.
///
/// Holds at most `maxClients` clients. A new client that finds the table full first makes it
/// forget the clients that have no attempt inside the window and no lock running; when none
/// can go, the client seen least recently is forgotten. A forgotten client starts again from
/// nothing. Time comes from Clock. Safe to use from several threads at once.
class ClientAttemptsTracker {
public:
    /// The table's size when none is given.
    static const std::size_t kDefaultMaxClients = 4096;

    /// Locks a client at `maxAttempts` (at least 1) of its attempts younger than
    /// `windowSeconds`; its first lock lasts `lockSeconds`.
    ClientAttemptsTracker(int maxAttempts, int windowSeconds, int lockSeconds,
                          std::size_t maxClients = kDefaultMaxClients);

    ClientAttemptsTracker(const ClientAttemptsTracker&) = delete;
    ClientAttemptsTracker& operator=(const ClientAttemptsTracker&) = delete;

    /// Records one failed attempt of `client` now. Never locks by itself: the client's next
    /// isLocked() call decides.
    void addAttempt(const std::string& client);

    /// True while a lock of `client` lasts (until more whole seconds than its period have
    /// passed since it began). Ends a lock that has run out and starts a new one when at least
    /// the maximum of the client's attempts are younger than the window. Logs each decision at
    /// error level on the logger "UserManager", as AttemptsTracker does. A client with no
    /// attempts is not locked and is not added to the table.
    bool isLocked(const std::string& client);

    /// The number of clients held.
    std::size_t clientCount() const;

private:
    struct Client {
        std::vector<Poco::Timestamp> attempts;  // the latest ones, oldest first, at most max
        Poco::Timestamp lastSeen;
        Poco::Timestamp lockTime;
        Poco::Int64 lockPeriod = 0;  // seconds; grows at each lock
        Poco::Int32 lockCount = 0;
        bool locked = false;
    };
    typedef std::unordered_map<std::string, Client> Clients;

    /// Whether the attempt made at `time` still counts at `now`.
    bool isYoung(const Poco::Timestamp& time, const Poco::Timestamp& now) const;
    /// Whether the client can be forgotten without changing any answer.
    bool isIdle(const Client& client, const Poco::Timestamp& now) const;
    /// Makes room for one more client.
    void makeRoom(const Poco::Timestamp& now);

    const Poco::Int32 _maxAttempts;
    const Poco::Timestamp::TimeDiff _window;  // microseconds
    const Poco::Int64 _lockSeconds;
    const std::size_t _maxClients;
    mutable std::mutex _mutex;
    Clients _clients;
};

/// The client under which a request's failed attempts count: "relay" for every request that
/// came through the relay tunnel (they all arrive from this computer and cannot be told
/// apart), otherwise the TCP peer's address; an IPv6 address counts by its /64 network (one
/// host holds a whole one) and an IPv4-mapped one as the IPv4 address. A text that is no
/// address is its own client.
std::string attemptsClientKey(const std::string& peerAddress, bool relayed);

/// The client of a web request's message: relayed when its AuthKey location is 50, the peer
/// address in field "HTTPClientIP" of row "HTTPRequest". Empty for a message that came from
/// no web connection (the program's own calls). Never throws.
std::string attemptsClientKey(const Data::MessagePtr& request);

}  // namespace Util
}  // namespace Orvane
