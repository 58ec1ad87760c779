#pragma once
// FolderCopyActivity: copies a file or a folder tree in the background.

#include "orvane/activity/JoinableActivity.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace Orvane {
namespace Util {

/// A background job that copies the source (a file, or a folder with all its content) to
/// the destination; when the destination is an existing folder or ends in a separator, the
/// copy is placed inside it under the source's own name. Files are copied with their
/// content and permissions (`Platform::copyFileContent` inside a folder, in large blocks and
/// without a sync per file). A symbolic link is followed only to a target inside
/// the source folder, no folder is copied twice, and a destination inside the source is
/// refused, so a copy can never grow without end. A missing source copies nothing. Reports
/// only through the log ("CopyActivity"); a copy that fails part-way leaves what was
/// copied. Runs on the default thread pool; deleting the object stops the job and waits
/// until its thread has left it.
class FolderCopyActivity {
public:
    /// Keeps both paths; does not start.
    FolderCopyActivity(const std::string& sourcePath, const std::string& destinationPath);
    /// Stops the job and waits until it has returned.
    virtual ~FolderCopyActivity();
    FolderCopyActivity(const FolderCopyActivity&) = delete;
    FolderCopyActivity& operator=(const FolderCopyActivity&) = delete;

    /// Where the copy of `source` goes: inside `destination` under the source's own name
    /// when the destination is an existing folder or a folder path, else the destination
    /// itself. A copy is refused when this lies inside the source.
    static std::string copyTarget(const std::string& source, const std::string& destination);

    /// The activity: start, running state, stop, wait.
    JoinableActivity<FolderCopyActivity>& activity() { return _activity; }

    /// Asks the copy to stop and waits at most `bound` for it to end; true when it has
    /// (the object may then be deleted at once).
    bool stopWithin(std::chrono::milliseconds bound);

protected:
    /// The job: calls doActivity.
    void run();

private:
    void doActivity();
    /// Copies the folder `from` as the folder `to`, by the link rule.
    void copyFolder(const std::string& from, const std::string& to);
    /// Copies one plain file; a copy ended by a stop request is removed.
    void copyFile(const std::string& from, const std::string& to);
    /// Whether an entry may be followed: not a link, or a link to a target inside the
    /// source folder.
    bool linkAllowed(const std::string& path) const;

    JoinableActivity<FolderCopyActivity> _activity;
    const std::string _sourcePath;
    const std::string _destinationPath;
    // The job's own: the source in canonical form and the canonical folders copied.
    std::string _canonicalSource;
    std::set<std::string> _visited;
};

/// Holds copies that did not stop within their bound (a hung disk) until they end, so that
/// their owner can go on at once: each is deleted when its job has returned, on a thread of
/// its own. Copies still held when the process ends are waited for then.
class FolderCopyKeeper {
public:
    /// Takes the copy (asked to stop already or not: it is asked again) and deletes it once
    /// it has ended; any thread.
    static void keep(std::unique_ptr<FolderCopyActivity> copy);
    /// How many copies are held and not yet deleted.
    static std::size_t held();
};

}  // namespace Util
}  // namespace Orvane
