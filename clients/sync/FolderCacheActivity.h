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
/// everything below a folder) into tombstones, and saves the store. It stops adding once the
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

    /// Whether `names` holds a conflict copy of the file: a name containing its base name
    /// followed by "(Conflict_". True (and an error logged) when the test itself fails.
    bool checkForConflict(const std::string& absolutePath, const std::vector<std::string>& names);

protected:
    /// The items of the folder (`listFolder`); throws when it cannot be listed. Tests
    /// replace it.
    virtual std::vector<FolderItem> listItems(const std::string& absolutePath);

private:
    /// A record as the pass loaded it: the store's object (its paths, name and type never
    /// change during the pass) and what the pass may change of it, as it was at the load.
    struct Loaded {
        FSSyncRecord* record;
        bool deleted;
        Poco::Int64 size;
        Poco::Int64 modified;
    };
    /// Keys are views of the loaded records' own paths ("\" form, as the rows read back).
    typedef std::unordered_map<std::string_view, Loaded> ByPath;

    void collectFolders(const std::string& name, const std::string& parent,
                        const std::string& relativePath, const std::string& absolutePath);
    void scanFolder(DataSync::DataSyncStore& store, const FolderEntry& entry);
    void scanFolderFiles(DataSync::DataSyncStore& store, const std::vector<FolderItem>& items,
                         const std::vector<std::string>& names, const FolderEntry& entry);
    void removeVanished(DataSync::DataSyncStore& store, const std::vector<std::string>& names,
                        const FolderEntry& entry);
    void tombstone(DataSync::DataSyncStore& store, const Poco::UUID& id);
    /// Counts a file added or updated; true when the pass has reached its limit.
    bool countFile(Poco::Int64 size, bool update);
    void indexStore(const DataSync::DataSyncStore& store);
    /// The loaded paths in byte order, sorted when first asked for.
    const std::vector<const ByPath::value_type*>& sortedPaths();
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
    /// The loaded records by full path.
    ByPath _byPath;
    /// The entries of _byPath by path, for the look-ups of what lies below a folder.
    std::vector<const ByPath::value_type*> _sortedPaths;
    /// The loaded live records, by parent.
    std::unordered_map<std::string_view, std::vector<const Loaded*>> _liveByParent;
    /// Last member: stopped and joined before the others go.
    Util::InterruptibleActivity<FolderCacheActivity> _activity;
};

}  // namespace Sync
}  // namespace Orvane
