#pragma once
// FolderWatch: waits for changes below a folder, and can be woken from another thread.

#include <memory>
#include <string>

namespace Orvane {
namespace Platform {

/// Watches a folder, and with `recursive` every folder below it, for names created, deleted
/// or moved and for writes to files; attribute and time changes do not count. Folders that
/// appear below a recursive watch are watched as they come (what is written into a new
/// folder before its own watch is added counts as that folder's creation). A queue overflow
/// of the operating system counts as a change. One thread arms and waits; wake() may be
/// called from any thread. Changes that happen while nobody waits are kept for the next wait.
class FolderWatch {
public:
    enum Result {
        CHANGED,  ///< something changed (every change waiting at that moment is taken)
        WOKEN,    ///< wake() was called
        TIMEOUT,  ///< the time given to wait() passed
        FAILED    ///< the wait itself failed, or the watched folder itself went away: arm anew
    };

    /// Makes the wake-up channel; throws Poco::SystemException when the system refuses it.
    explicit FolderWatch(const std::string& path, bool recursive = true);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// Arms the watch anew (dropping the former one); false, with error() set, when the folder
    /// cannot be watched. A subfolder that cannot be watched is left out.
    bool arm();
    /// Whether a watch is armed and its folder still there.
    bool armed() const;
    /// The system error number of the last failure (0 when there was none).
    int error() const;
    /// The folders watched now.
    std::size_t watchedFolders() const;

    /// Waits for the first of: a change, wake(), `timeoutMs` (less than 0: no limit).
    /// Without an armed watch only wake() and the time end it.
    Result wait(long timeoutMs = -1);
    /// Ends the current or the next wait with WOKEN.
    void wake();

    const std::string& path() const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace Platform
}  // namespace Orvane
