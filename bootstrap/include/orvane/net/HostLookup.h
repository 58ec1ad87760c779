#pragma once
// HostLookup: the look-ups of the host names that requests name, bounded in number and in how
// long a request waits for one.
#include "orvane/net/HostResolver.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Orvane {
namespace Util {

/// The bounds of a HostLookup.
struct HostLookupRules {
    /// The most names looked up at once, and the most requests that wait at once.
    std::size_t lookups = 4;
    /// The longest a request waits for its name's look-up.
    std::chrono::milliseconds wait{1000};
    /// How long an answer is kept: a found address, and a name without one.
    std::chrono::seconds found{60};
    std::chrono::seconds notFound{10};
    /// The most answers kept.
    std::size_t kept = 256;
    /// The clock the answers are kept by.
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };
    /// How long HostLookup::stop() waits for the look-ups still running, which cannot be cut
    /// short.
    std::chrono::milliseconds stopWait{2000};
};

/// Looks up host names on threads of its own, so that a name whose name server answers slowly,
/// or never, holds no request longer than a short wait (the bounds are its rules'):
/// - at most `lookups` names are looked up at once, one look-up a name; a name for which none
///   can start (every place taken) is unresolved at once, without a wait;
/// - a request waits for its name's look-up at most `wait`, and at most `lookups` requests wait
///   at once (one more does not wait): a look-up not done by then leaves the name unresolved
///   for that request and goes on for the next;
/// - answers are kept, a found address `found` and a name without one `notFound` (by `clock`),
///   `kept` of them at most, the one asked for least recently going first: a name asked for
///   again meanwhile is answered at once, also while every place is taken.
/// Names are compared in any case. Any thread.
class HostLookup {
public:
    explicit HostLookup(std::shared_ptr<HostResolver> resolver,
                        HostLookupRules rules = HostLookupRules());
    /// Stops.
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    /// The address of host name `name`; none when it has none, or when its look-up cannot start
    /// or is not done within the wait (see the class).
    std::optional<Poco::Net::IPAddress> find(const std::string& name);
    /// As find(name), but the request waits at most `wait` (rather than the rules' wait), and
    /// no longer once `stop` (may be null) is set: it is looked at every tenth of a second.
    std::optional<Poco::Net::IPAddress> find(const std::string& name,
                                             std::chrono::milliseconds wait,
                                             const std::atomic<bool>* stop);

    /// Ends every wait in find() (none found), and every later find() finds none; ends the
    /// threads, waiting for the look-ups still running up to the rules' `stopWait`: those still
    /// running then end on their own, holding only what they share with the others. Their code
    /// is the platform library's, which stays loaded while the process runs, so that a plug-in
    /// that made a HostLookup may be unloaded meanwhile.
    void stop();

    /// The look-up of the web server's requests; null while none is installed.
    static std::shared_ptr<HostLookup> current();
    /// Installs `lookup` for every thread; null: none.
    static void install(std::shared_ptr<HostLookup> lookup);

    class State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace Util
}  // namespace Orvane
