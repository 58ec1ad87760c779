#pragma once
// BodyPace: which request bodies still arriving fall behind the least pace a client must keep,
// and how many of them each kind of client may have read at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// The pace a request body must keep while it arrives, and the bounds on the bodies being read.
struct BodyRules {
    /// The least average rate, in bytes a second, at which a body must arrive: a body starts
    /// with `window` in hand; time spends it, and each byte that arrives adds 1/minRate s, up
    /// to `window` in hand at most. A body with nothing left in hand is cut.
    std::uint64_t minRate = 1024;
    std::chrono::milliseconds window{10000};
    /// The most bodies one bounded group (a client address, or every visitor of the relay
    /// tunnel together) may have read at once, and all bounded groups together (0: no bound).
    int perGroup = 0;
    int allGroups = 0;
};

/// The request bodies being read: each is added with its connection's descriptor and its
/// client's group when its reading starts, told of the bytes that arrive, and taken out when
/// it has all arrived or its request ends. A body of a bounded group is refused while that
/// group, or all bounded groups together, hold their most. Not locked; no I/O.
class BodyPace {
public:
    typedef std::chrono::steady_clock Clock;

    explicit BodyPace(const BodyRules& rules);

    /// Starts watching the body of descriptor `fd`, from `group` (empty: a client no bound
    /// counts), at `now`; returns its ticket (never 0), or 0 when the bounds refuse it.
    std::uint64_t add(int fd, const std::string& group, Clock::time_point now);
    /// `bytes` more of the body of `ticket` arrived at `now`.
    void arrived(std::uint64_t ticket, std::uint64_t bytes, Clock::time_point now);
    /// Stops watching `ticket`, which no longer counts against its group. True when it had
    /// fallen behind (expire took it).
    bool remove(std::uint64_t ticket);
    /// Takes out every body that has fallen behind at `now` (`all`: every body) and returns
    /// their descriptors; they count against their groups until removed.
    std::vector<int> expire(Clock::time_point now, bool all = false);
    /// The earliest time a watched body falls behind, if nothing more arrives;
    /// Clock::time_point::max() when none.
    Clock::time_point next() const;

private:
    struct Entry {
        int fd;
        std::string group;
        /// When it falls behind; max() once expire took it.
        Clock::time_point due;
    };
    const BodyRules _rules;
    std::uint64_t _last = 0;
    std::map<std::uint64_t, Entry> _bodies;
    std::map<std::string, int> _perGroup;
    int _bounded = 0;
};

}  // namespace Core
}  // namespace Orvane
