#pragma once
// FolderWatchSet: one thread waits for name changes below any of several folders.

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Orvane {
namespace Platform {

/// Watches a set of folders, each with every folder below it, for names created, deleted or
/// moved; writes to existing files do not count, nor do attribute and time changes. All the
/// folders share one watch of the operating system, so any number of them costs one
/// descriptor. Folders that appear below a watched folder are watched as they come (what is
/// written into a new folder before its own watch is added counts as that folder's
/// creation). A queue overflow of the operating system counts as a change of every folder.
/// One thread arms and waits; wake() may be called from any thread. Changes that happen
/// while nobody waits are kept for the next wait.
class FolderWatchSet {
public:
    enum Result {
        CHANGED,  ///< names changed below some folders (every change waiting is taken)
        WOKEN,    ///< wake() was called
        TIMEOUT,  ///< the time given to wait() passed
        FAILED    ///< reading the changes failed: nothing is known of any folder; arm anew
    };

    /// Makes the wake-up channel; throws Poco::SystemException when the system refuses it.
    FolderWatchSet();
    ~FolderWatchSet();
    FolderWatchSet(const FolderWatchSet&) = delete;
    FolderWatchSet& operator=(const FolderWatchSet&) = delete;

    /// Watches exactly `folders` from now on (dropping the former watch). Answers the folders
    /// that could not be watched, each with the system error number; they are left out. A
    /// subfolder that cannot be watched is left out silently.
    std::map<std::string, int> arm(const std::set<std::string>& folders);
    /// Drops every watch (the wake-up channel stays).
    void disarm();
    /// The folders given to arm() that are watched now: a folder that was deleted or moved
    /// away is no longer among them.
    std::set<std::string> armedFolders() const;
    /// The folders watched now, subfolders included.
    std::size_t watchedFolders() const;

    /// Waits for the first of: a change, wake(), `timeoutMs` (less than 0: no limit). On
    /// CHANGED `changed` holds the armed folders below which names changed (a folder that
    /// went away itself included); otherwise it is left empty.
    Result wait(std::set<std::string>& changed, long timeoutMs = -1);
    /// Ends the current or the next wait with WOKEN.
    void wake();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace Platform
}  // namespace Orvane
