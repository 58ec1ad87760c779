#pragma once
// FolderCacheActivity: one pass over the sync folder that brings the client's store up to
// date with what is on disk.

#include "FSSyncDB.h"
#include "FileFacts.h"
#include "FolderScanRules.h"

#include "orvane/activity/InterruptibleActivity.h"
#include "orvane/profile/DataSyncStore.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Orvane {
namespace Sync {

/// A folder the walk found: its own name (empty for the sync folder), the relative path of
/// its folder and its own (records' "\" form; empty for the sync folder), and its absolute
/// path on disk.
struct FolderEntry {
    std::string name;
    std::string parent;
    std::string relativePath;
    std::string absolutePath;
};

/// One pass, run on the default thread pool at the lowest priority: loads the store, pauses,
/// walks every folder below the sync folder (depth first; not the download cache, not a
/// folder that is a symbolic link), then per folder adds records for new folders and files,
/// updates the records of files whose size or modified second changed (unless a conflict
/// copy of the file lies beside it), turns the records of vanished files and folders (with
/// everything below a folder) into tombstones, and saves the store. The load takes only what
/// the scan compares; a record is read whole when the pass changes it. It stops adding once the
/// files added or updated pass the pacing's file limit or 100 MiB; later passes go on. Paths
/// and parents are looked up in the rows the pass loaded: nothing else writes the store
/// while a pass runs. Logs on "FolderCacheActivity" with the prefix "FCA".
class FolderCacheActivity {
public:
    FolderCacheActivity(const std::string& syncPath, const boost::shared_ptr<FSSyncDB>& database,
                        const std::string& clientName, const std::string& friendlyName);
    /// Stops the pass and waits for it to end.
    virtual ~FolderCacheActivity();
    FolderCacheActivity(const FolderCacheActivity&) = delete;
    FolderCacheActivity& operator=(const FolderCacheActivity&) = delete;

    /// Starts the pass on the default thread pool.
    void start();
    /// Called on the pass's thread as the pass ends (after its save, whatever happened); set
    /// before start().
    void setOnEnded(std::function<void()> ended) { _ended = std::move(ended); }
    /// Asks the pass to stop (it still saves what it found) and ends its pause at once.
    void stop();
    /// Waits until the pass has ended and left the object.
    void wait();
    bool isStopped() const;
    /// Whether the pass is under way (started and not yet ended).
    bool isRunning() const { return _activity.isRunning(); }

    /// The pass itself (the activity's body).
    void run();

    /// Whether the pass's save wrote any record.
    bool hasChanges() const { return _changeCount > 0; }
    /// Whether the pass stopped at its file or size limit.
    bool isLimitReached() const { return _limitReached; }
    /// Records written by the pass's save.
    int getChangeCount() const { return _changeCount; }
    /// Folders the walk entered.
    int getProcessedFolders() const { return _processedFolders; }
    /// The paths below the sync folder ("/" between components, names as they are) of the
    /// files and folders the pass left out because their names cannot travel
    /// (isTransferableName), in the order it met them.
    const std::vector<std::string>& getUntransferable() const { return _untransferable; }

    /// Whether `names` holds a conflict copy of the file: a name containing its base name
    /// followed by "(Conflict_". True (and an error logged) when the test itself fails.
    bool checkForConflict(const std::string& absolutePath, const std::vector<std::string>& names);

protected:
    /// The items of the folder (`listFolder`); throws when it cannot be listed. Tests
    /// replace it.
    virtual std::vector<FolderItem> listItems(const std::string& absolutePath);

private:
    /// No row.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    void collectFolders(const std::string& name, const std::string& parent,
                        const std::string& relativePath, const std::string& absolutePath);
    void scanFolder(DataSync::DataSyncStore& store, const FolderEntry& entry);
    void scanFolderFiles(DataSync::DataSyncStore& store, const std::vector<FolderItem>& items,
                         const FolderEntry& entry, int folderFd);
    void removeVanished(DataSync::DataSyncStore& store, const std::vector<FolderItem>& items,
                        const FolderEntry& entry);
    void tombstone(DataSync::DataSyncStore& store, const ScanRow& row);
    /// The store's record of a loaded row: the store's own object once it holds one, else
    /// the row's record read from the database and put in as loaded. Empty when it cannot
    /// be read.
    DataSync::DataSyncRecordPtr hold(DataSync::DataSyncStore& store, const ScanRow& row);
    /// Adds a new record. A record of its id in the database is put in the store first, so
    /// the store refuses the clash as it does with every row loaded.
    void addNew(DataSync::DataSyncStore& store, const DataSync::DataSyncRecordPtr& record);
    /// Counts a file added or updated; true when the pass has reached its limit.
    bool countFile(Poco::Int64 size, bool update);
    void indexRows();
    /// The row of that full path, or null.
    const ScanRow* findPath(std::string_view path) const;
    /// The slot of `path` in _byPath: the one holding its row, or the empty one it would
    /// take.
    std::size_t pathSlot(std::string_view path) const;
    /// The rows of _byPath in byte order of their paths, sorted when first asked for.
    const std::vector<const ScanRow*>& sortedPaths();
    bool pause(long milliseconds);

    std::vector<FolderEntry> _folders;
    int _processedFolders;
    const std::string _syncPath;
    const boost::shared_ptr<FSSyncDB> _database;
    int _changeCount;
    const std::string _clientName;
    const std::string _friendlyName;
    bool _limitReached;
    Poco::UInt64 _passBytes;
    Poco::UInt64 _passFiles;
    ScanPacing _pacing;
    /// The rows loaded at the start of the pass: the store holds only the records the pass
    /// changes (or clashes with), read when it changes them.
    ScanRows _rows;
    /// The loaded rows by full path: an open-addressing table of row indexes (kNone: empty
    /// slot), its size a power of two at least twice the rows.
    std::vector<std::uint32_t> _byPath;
    std::size_t _pathCount = 0;
    /// The rows of _byPath by path, for the look-ups of what lies below a folder.
    std::vector<const ScanRow*> _sortedPaths;
    /// The loaded live rows by parent: the index of the first, and per row the next of the
    /// same parent (kNone ends the list).
    std::unordered_map<std::string_view, std::uint32_t> _liveByParent;
    std::vector<std::uint32_t> _nextSibling;
    std::vector<std::string> _untransferable;
    std::function<void()> _ended;
    /// Last member: stopped and joined before the others go.
    Util::InterruptibleActivity<FolderCacheActivity> _activity;
};

}  // namespace Sync
}  // namespace Orvane
