#pragma once
// InstanceLock: a named lock that keeps a second process of the same name out.

#include <string>

namespace Orvane {
namespace Platform {

/// A machine-wide lock known by its name, held by at most one open holder at a time: the
/// single-instance guard. The name becomes the lock file name + ".lock" in lockFolder();
/// the lock is an exclusive, non-blocking flock on a descriptor that child processes do not
/// inherit. The kernel releases it when the holder's process ends, however it ends, so a
/// crashed process never leaves a stale lock. Two holders in one process exclude each
/// other as two processes do.
class InstanceLock {
public:
    /// A lock of that name, not taken; nothing is made on disk until tryLock. Names hold
    /// letters, digits, "-", "_" and "." only and do not begin with "."; others throw
    /// Poco::InvalidArgumentException.
    explicit InstanceLock(const std::string& name);
    /// Releases the lock when held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// The name given at construction.
    const std::string& name() const { return _name; }
    /// The lock file: lockFolder() + "/" + name + ".lock".
    std::string path() const;

    /// Takes the lock without waiting: true when it is held now (also when this object held
    /// it already), false when another holder has it. Throws Poco::SystemException (or
    /// another Poco::Exception) with the reason when the lock folder or file cannot be made
    /// or opened, or locking fails for a reason other than another holder.
    bool tryLock();
    /// True while this object holds the lock.
    bool isLocked() const { return _fd >= 0; }

    /// The folder of the lock files: $XDG_RUNTIME_DIR when it names an absolute path, else
    /// "/tmp/orvane-" + the user id, a folder of this user's alone (made with mode 0700 when
    /// missing; one that is a link, belongs to another user or that others may write is
    /// refused by tryLock).
    static std::string lockFolder();

private:
    std::string _name;
    int _fd;
};

}  // namespace Platform
}  // namespace Orvane
