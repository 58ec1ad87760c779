#pragma once
// SyncLock: the sync server's one lock, held by one client at a time.

#include <Poco/Timestamp.h>

#include <string>

namespace Orvane {
namespace SyncServer {

/// Who may change the server's store: the client of that name (compared exactly, case
/// included), through the login session that took the lock, while not more than the
/// time-out's whole seconds have passed since the lock was last taken or refreshed. Another
/// session naming the holder is another client: it neither uses nor frees the lock. No timer
/// runs: an expired owner is cleared by the next test that looks at it. Time comes from
/// `Util::Clock`. No mutex: one thread uses it.
class SyncLock {
public:
    /// Free, last touched now.
    explicit SyncLock(int timeoutSeconds);

    /// Clears an expired owner first. Then: nobody holds it: false; `name` empty: true (held
    /// by somebody); else whether `name` holds it through `session`.
    bool isLocked(const std::string& name, const std::string& session = std::string());
    /// Takes a free (or expired) lock for `name` and `session` with a fresh touch: true. Held
    /// by anybody, the caller included: false, nothing changes.
    bool lock(const std::string& name, const std::string& session = std::string());
    /// Renews the touch of a held lock when `name` holds it through `session`, or when `name`
    /// is empty: true. False when the lock is free or held by another name or session.
    bool refresh(const std::string& name, const std::string& session = std::string());
    /// Frees the lock when `name` is its owner (even an expired one) and `session` the one
    /// that took it: true; else false. The touch does not change.
    bool unlock(const std::string& name, const std::string& session = std::string());

    /// The owner ("" when free), as last seen: no expiry test.
    const std::string& owner() const { return _owner; }

private:
    std::string _owner;
    std::string _session;
    Poco::Timestamp _lastTouch;
    int _timeout;
};

}  // namespace SyncServer
}  // namespace Orvane
