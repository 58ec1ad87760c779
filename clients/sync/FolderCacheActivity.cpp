/*
 * Walks the sync folder in the background and brings the database's records in line with what is
 * on disk. A pass loads the known rows, indexes them by path and by parent, collects the folders,
 * then compares them one after another in that order. New, changed and vanished entries go into an
 * in-memory store, which is saved once at the end, also after a stop or a reached limit. The rows
 * stay as they were loaded, and a full record is fetched when its row has to change. The index
 * must be built before any comparison, since lookups, child lists and deletions all rest on it.
 */
#include "FolderCacheActivity.h"

#include "FSSyncUtil.h"
#include "FileFacts.h"

#include "orvane/message/Exceptions.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <exception>
#include <functional>

namespace Orvane {
namespace Sync {

namespace {

const char* const kRun = "Orvane::Sync::FolderCacheActivity::run";

Poco::Logger& scanLogger() { return Poco::Logger::get("FolderCacheActivity"); }

void trace(const std::string& text)
{
    // The level is tested here, but callers build their text before the call, so a trace in a hot
    // loop costs its string even when tracing is off.
    Poco::Logger& log = scanLogger();
    if (log.trace()) log.trace(text);
}

/// The child's relative path ("\" between components).
std::string childRelative(const std::string& relativePath, const std::string& name)
{
    // The sync root has the empty relative path, so its children get no leading separator: "" and
    // "a" give "a", then "a" and "b" give "a\b".
    return relativePath.empty() ? name : relativePath + "\\" + name;
}

std::string childAbsolute(const std::string& absolutePath, const std::string& name)
{
    return absolutePath + "/" + name;
}

/// `path` (made by childAbsolute from `root` on) without `root` and the "/" after it.
std::string pathBelow(const std::string& root, const std::string& path)
{
    // With root "/s", the path "/s/a/b" becomes "/a/b" and then "a/b". A path that does not start
    // with root is kept whole, apart from one leading "/".
    std::string rest = path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest;
}

}  // namespace

FolderCacheActivity::FolderCacheActivity(const std::string& syncPath,
                                         const boost::shared_ptr<FSSyncDB>& database,
                                         const std::string& clientName,
                                         const std::string& friendlyName)
    : _processedFolders(0),
      _syncPath(syncPath),
      _database(database),
      _changeCount(0),
      _clientName(clientName),
      _friendlyName(friendlyName),
      _limitReached(false),
      _passBytes(0),
      _passFiles(0),
      _activity(this, &FolderCacheActivity::run)
{
}

FolderCacheActivity::~FolderCacheActivity()
{
    // The pass works on this object's members, so it has to be over before they are destroyed. The
    // stop comes first so that the loops testing isStopped end early and the join need not wait
    // for the whole tree.
    _activity.stop();
    _activity.join();
}

void FolderCacheActivity::start() { _activity.start(); }

// The pass notices the stop between folders and during the walk. A folder whose files are being
// scanned is finished first, and the changes found so far are still saved.
void FolderCacheActivity::stop() { _activity.stop(); }

void FolderCacheActivity::wait() { _activity.join(); }

bool FolderCacheActivity::isStopped() const { return _activity.isStopped(); }

// Answers whether the pass may go on, so callers leave their loop on false. A pause of zero or
// less does not wait but still reports a stop.
bool FolderCacheActivity::pause(long milliseconds)
{
    if (milliseconds <= 0) return !isStopped();
    return _activity.pause(milliseconds);
}

// Both the walk and the scan list folders through here. A failure arrives as an exception: the
// walk then gives up that subtree, and the scan removes nothing from that folder.
std::vector<FolderItem> FolderCacheActivity::listItems(const std::string& absolutePath)
{
    return listFolder(absolutePath);
}

void FolderCacheActivity::run()
{
    try {
        _passBytes = 0;
        _passFiles = 0;
        // Read before the first pause and the first countFile, which both depend on it.
        _pacing = ScanPacing::fromSettings();
        if (Poco::Thread* thread = Poco::Thread::current()) {
            // Lets other work go first. If the priority cannot be lowered, this is traced and the
            // pass goes on.
            thread->setPriority(Poco::Thread::PRIO_LOWEST);
            if (thread->getPriority() != Poco::Thread::PRIO_LOWEST)
                trace("FCA failed to change thread priority ");
        }

        DataSync::DataSyncStore store;
        if (!_database->loadScanRows(_clientName, store, _rows))
            throw Poco::IOException("the sync store could not be loaded");
        // Without the index findPath answers null for every path, and each file would be taken for
        // a new one.
        indexRows();

        pause(_pacing.passPauseMs);
        // The root goes in with an empty name, which scanFolder takes as the sign that it has no
        // record. The walk lists a parent ahead of its children, so a new folder's record is added
        // before those of its contents.
        collectFolders("", "", "", _syncPath);

        for (std::size_t i = 0; i < _folders.size(); ++i) {
            // Once the limit is reached the remaining folders are not compared in this pass, so
            // nothing is added or removed for them.
            if (isStopped() || _limitReached) break;
            if (!pause(_pacing.folderPauseMs)) break;
            scanFolder(store, _folders[i]);
        }

        int count = 0;
        // An exception further up skips this save, and the changes gathered in the store are then
        // dropped with it.
        if (!_database->saveDataStore(store, count))
            throw Poco::IOException("the sync store could not be saved");
        _changeCount = count;
        trace("FCA Dirs: " + std::to_string(_processedFolders) +
              " Changes: " + std::to_string(_changeCount) + " items");
    } catch (const Poco::Exception& e) {
        scanLogger().error(std::string(kRun) + "Exception caught : " + e.displayText());
    } catch (const Orvane::Exception& e) {
        scanLogger().error(std::string(kRun) + "Exception caught : " + e.message());
    } catch (...) {
        scanLogger().error(std::string(kRun) + "Unknown Exception caught : ");
    }
    // Reached after success, failure and stop alike, because the handlers above swallow every
    // exception. It is called before run returns, and what it throws is not caught here.
    if (_ended) _ended();
}

// Linear probing in a table whose size is a power of two, so the mask replaces a modulo: with 16
// slots, a taken slot 15 leads on to 16 & 15 = 0. The result is the slot holding the path, or the
// empty one where it belongs. The table must not be empty, and it needs a free slot for the search
// to end.
std::size_t FolderCacheActivity::pathSlot(std::string_view path) const
{
    const std::size_t mask = _byPath.size() - 1;
    std::size_t slot = std::hash<std::string_view>()(path) & mask;
    while (_byPath[slot] != kNone && _rows[_byPath[slot]].fullPath != path)
        slot = (slot + 1) & mask;
    return slot;
}

// Deleted rows are found too, so callers must look at `deleted` themselves. The pointer leads into
// _rows and holds as long as that is not changed.
const ScanRow* FolderCacheActivity::findPath(std::string_view path) const
{
    if (_byPath.empty()) return nullptr;
    const std::uint32_t index = _byPath[pathSlot(path)];
    return index == kNone ? nullptr : &_rows[index];
}

// Builds the path table and, for live rows, one linked list of children per parent: _liveByParent
// holds the first index and _nextSibling the following ones. Clearing _sortedPaths makes
// sortedPaths build it again on demand.
void FolderCacheActivity::indexRows()
{
    _sortedPaths.clear();
    _liveByParent.clear();
    _pathCount = 0;
    const std::size_t count = _rows.size();
    // At least twice as many slots as rows keeps half the table free, so probing ends: 100 rows
    // give 256 slots, as 128 is still below 200.
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    _byPath.assign(slots, kNone);
    _nextSibling.assign(count, kNone);
    // Appends a live row to its parent's list; the lists keep the load's order.
    std::unordered_map<std::string_view, std::uint32_t> last;
    // `last` remembers each list's tail, so appending needs no walk. Live rows 0, 2 and 5 of one
    // parent give the head 0, then 0 to 2, 2 to 5, and kNone after 5.
    const auto link = [this, &last](std::uint32_t index) {
        const auto added = last.emplace(_rows[index].parent, index);
        if (added.second) {
            _liveByParent.emplace(_rows[index].parent, index);
        } else {
            _nextSibling[added.first->second] = index;
            added.first->second = index;
        }
    };
    for (std::uint32_t index = 0; index < count; ++index) {
        const ScanRow& row = _rows[index];
        // The reference stays good through the loop body because the table is not resized after
        // the assign.
        std::uint32_t& slot = _byPath[pathSlot(row.fullPath)];
        // One path, one record: the one of the lowest id, as the store lists them.
        if (slot == kNone) {
            slot = index;
            ++_pathCount;
            if (!row.deleted) link(index);
            continue;
        }
        const std::uint32_t kept = slot;
        // A second row for the path replaces the first if its id is lower. _pathCount is left
        // alone then, since the path is already counted.
        if (!(row.id < _rows[kept].id)) continue;
        slot = index;
        // The replaced row must leave the list, or removeVanished would see the path twice. Rows
        // that were deleted were not linked in the first place.
        if (!_rows[kept].deleted) {
            // Out of its parent's list (rare: rebuilt from the rows kept so far).
            const std::string_view parent = _rows[kept].parent;
            std::uint32_t previous = kNone;
            for (std::uint32_t at = _liveByParent[parent]; at != kNone; at = _nextSibling[at]) {
                if (at == kept) {
                    if (previous == kNone)
                        _liveByParent[parent] = _nextSibling[at];
                    else
                        _nextSibling[previous] = _nextSibling[at];
                    // When the tail is taken out, its predecessor becomes the tail. Otherwise the
                    // next append would hang on to the removed row and be lost from the list.
                    if (last[parent] == kept) last[parent] = previous;
                    break;
                }
                previous = at;
            }
            // An emptied list is erased from both maps. If `last` kept kNone for the parent, the
            // next link would use it as an index into _nextSibling.
            if (_liveByParent[parent] == kNone) {
                _liveByParent.erase(parent);
                last.erase(parent);
            }
        }
        // The winning row alone decides: if it is deleted, the path has no live child even when
        // the replaced row was live.
        if (!row.deleted) link(index);
    }
}

// Gives the store's record for a row, fetching it from the database on first use, so later calls
// in the pass get the same record with its edits. Null when the database has no matching record;
// callers then leave the row alone.
DataSync::DataSyncRecordPtr FolderCacheActivity::hold(DataSync::DataSyncStore& store,
                                                      const ScanRow& row)
{
    DataSync::DataSyncRecordPtr held = store.getRecord(row.id);
    if (held) return held;
    const FSSyncRecordPtr record = _database->objectGetById(row.id);
    // Nothing else writes the store during a pass: the row reads back as it was loaded.
    if (!record || record->getID() != row.id || record->getFullPath() != row.fullPath)
        return DataSync::DataSyncRecordPtr();
    store.insert(record);
    return record;
}

// The id is made from the path, so the database may hold a record under it although the path was
// not found. That record is put into the store before the new one is handed over.
void FolderCacheActivity::addNew(DataSync::DataSyncStore& store,
                                 const DataSync::DataSyncRecordPtr& record)
{
    if (!store.getRecord(record->getID())) {
        const FSSyncRecordPtr known = _database->objectGetById(record->getID());
        if (known) store.insert(known);
    }
    store.addNewRecord(record);
}

void FolderCacheActivity::collectFolders(const std::string& name, const std::string& parent,
                                         const std::string& relativePath,
                                         const std::string& absolutePath)
{
    if (isStopped()) return;
    // Entered before the listing is tried, so a folder that cannot be listed still gets its own
    // record from scanFolder.
    _folders.push_back(FolderEntry{name, parent, relativePath, absolutePath});
    ++_processedFolders;
    if (_processedFolders % 100 == 0) {
        trace("... FCA Processed: " + std::to_string(_processedFolders) + " Added: " +
              std::to_string(_folders.size()) + " folders, entering " + absolutePath + "  done");
    }

    std::vector<FolderItem> items;
    try {
        if (!Poco::File(absolutePath).isDirectory())
            throw StdBootException("Not a directory: " + absolutePath);
        items = listItems(absolutePath);
    } catch (...) {
        // Only this folder's subtree is left out; the walk continues with its siblings.
        trace("Error listing children for Path : " + relativePath);
        return;
    }

    for (const FolderItem& item : items) {
        if (isStopped()) return;
        const std::string& child = item.name;
        const std::string childRel = childRelative(relativePath, child);
        try {
            if (item.kind == FolderItem::Other) continue;
            const std::string childAbs = childAbsolute(absolutePath, child);
            bool link = item.kind == FolderItem::Link;
            // A plain folder needs no look at the disk. Links and entries of unknown kind do, and
            // as the look follows links, a link to a folder gets as far as the link test below.
            if (item.kind != FolderItem::Directory) {
                const FileFacts facts = FileFacts::of(childAbs);
                if (!facts.directory) continue;
                link = facts.link;
            }
            // The text is matched anywhere in the name, and such a folder is passed over without a
            // trace.
            if (child.find(".orvanecache") != std::string::npos) continue;
            // A link to "/" or to a folder above would walk the disk or loop.
            if (link || !isTransferableName(child)) {
                trace("FCA: Ignoring invalid file: " + childRel);
                // Links are not reported here, just real folders with a name that cannot be
                // transferred. As the walk does not enter them, their contents are not reported
                // one by one.
                if (!link) _untransferable.push_back(pathBelow(_syncPath, childAbs));
                continue;
            }
            collectFolders(child, relativePath, childRel, childAbs);
        } catch (...) {
            trace("FCA: exception processing : " + childRel);
        }
    }
}

// Settles the folder's own record first, then its files, then what is gone from it. The root has
// no name and so skips the first step.
void FolderCacheActivity::scanFolder(DataSync::DataSyncStore& store, const FolderEntry& entry)
{
    const ScanRow* const found = entry.name.empty() ? nullptr : findPath(entry.relativePath);
    if (!entry.name.empty() && !found) {
        // The id comes from the path, so the same folder gets the same id whenever it is computed.
        const Poco::UUID id = Util::createUUIDFromString(toUnixPath(entry.relativePath));
        addNew(store, DataSync::DataSyncRecordPtr(new FSSyncRecord(id, 0, entry.name, entry.parent,
                                                                   entry.relativePath, 0, 0, "", "",
                                                                   _friendlyName)));
    } else if (found && found->deleted) {
        // A folder made again after its deletion: its tombstone comes back to life, so that
        // it travels and a later deletion finds it (and what lies below it) live.
        if (const DataSync::DataSyncRecordPtr held = hold(store, *found)) {
            FSSyncRecord* record = static_cast<FSSyncRecord*>(held.get());
            record->setType(0);
            record->setSize(0);
            record->setModified(0);
            record->setAttribs("");
            record->setFriendly(_friendlyName);
            store.updateRecord(held);
        }
    }

    std::vector<FolderItem> items;
    bool listed = true;
    try {
        // Listed afresh, since the folder may have changed after the walk. Files and removals use
        // this one listing, so both judge the same state.
        items = listItems(entry.absolutePath);
    } catch (...) {
        items.clear();
        listed = false;
    }
    const OpenFolder folder(entry.absolutePath);
    // A descriptor of -1 is allowed and makes the file scan go by full paths. If the limit ends
    // this scan early, the removals still hold, because they go by the listing and not by the
    // files reached.
    scanFolderFiles(store, items, entry, folder.fd());
    // A folder that could not be listed says nothing about what vanished from it.
    if (listed) removeVanished(store, items, entry);
}

// Tests each item from cheap to costly and leaves an unchanged file as soon as size and time
// agree. A skipped file keeps its record as it was, because its name is in the listing and so does
// not count as vanished.
void FolderCacheActivity::scanFolderFiles(DataSync::DataSyncStore& store,
                                          const std::vector<FolderItem>& items,
                                          const FolderEntry& entry, int folderFd)
{
    // The folder's names, for the conflict test; gathered when a file first needs them.
    std::vector<std::string> names;
    bool namesGathered = false;
    // The relative path of the item at hand: the folder's part once, the name per item.
    std::string relativePath = entry.relativePath;
    if (!relativePath.empty()) relativePath += '\\';
    // For the folder "a\b" the buffer starts as "a\b\" with folderPart 4. Cutting back to 4 and
    // adding the name gives each item's path without building the folder part again.
    const std::size_t folderPart = relativePath.size();
    // The absolute path of the item at hand, made when it is needed.
    std::string absolutePath;
    for (const FolderItem& item : items) {
        const std::string& name = item.name;
        try {
            // Hidden files (a leading ".") are among the names ignored; folders are the
            // walk's.
            if (isIgnoredName(name) || item.kind == FolderItem::Directory) continue;
            relativePath.resize(folderPart);
            relativePath += name;
            absolutePath.clear();
            // Built at most once per item, with the empty string meaning not yet made. This is why
            // the buffer is cleared for each item.
            const auto absolute = [&absolutePath, &entry, &name]() -> const std::string& {
                if (absolutePath.empty()) absolutePath = childAbsolute(entry.absolutePath, name);
                return absolutePath;
            };
            const FileFacts facts = folderFd >= 0 ? FileFacts::at(folderFd, name)
                                                  : FileFacts::of(absolute());
            if (!facts.exists || !facts.readable) continue;
            // Folders, links to folders included, are the walk's.
            if (facts.directory) continue;
            // A file of exactly kMaxSyncFileSize is left out too. Of the files refused here, only
            // those with an untransferable name that are not links are reported.
            if (facts.link || facts.size >= kMaxSyncFileSize || !isTransferableName(name)) {
                trace("FCA: Ignoring invalid file: " + relativePath);
                if (!facts.link && !isTransferableName(name))
                    _untransferable.push_back(pathBelow(_syncPath, absolute()));
                continue;
            }
            // A read-only file is made writable on disk, and the result is checked again because
            // the attempt may fail silently here. If it still cannot be written, it is skipped.
            if (!facts.writable) {
                Poco::File file(absolute());
                try {
                    file.setWriteable(true);
                } catch (...) {
                }
                if (!file.canWrite()) {
                    trace("FCA: Ignore: " + relativePath);
                    continue;
                }
            }
            const Poco::Int64 size = facts.size;
            const Poco::Int64 modified = facts.modified.utcTime();

            const ScanRow* found = findPath(relativePath);
            if (!found) {
                const Poco::UUID id = Util::createUUIDFromString(toUnixPath(relativePath));
                addNew(store, DataSync::DataSyncRecordPtr(new FSSyncRecord(
                                  id, 1, name, entry.relativePath, relativePath, size, modified,
                                  getFileAttribs(Poco::File(absolute())), "", _friendlyName)));
                // Counted after the record is added, so the file that reaches the limit is itself
                // still part of this pass.
                if (countFile(size, false)) return;
                continue;
            }
            const ScanRow& loaded = *found;
            // The common case, an unchanged file, needs nothing of the store.
            if (!loaded.deleted && loaded.size == size && sameSecond(loaded.modified, modified))
                continue;
            if (!loaded.deleted) {
                if (!namesGathered) {
                    names.reserve(items.size());
                    for (const FolderItem& other : items) names.push_back(other.name);
                    namesGathered = true;
                }
                // While a conflict copy lies beside the file, its change is not recorded and the
                // row keeps the old size and time, so a later pass meets the difference again.
                if (checkForConflict(absolute(), names)) continue;
            }
            const DataSync::DataSyncRecordPtr held = hold(store, loaded);
            if (!held) continue;
            FSSyncRecord* record = static_cast<FSSyncRecord*>(held.get());
            // A file where a folder was deleted is a file from now on.
            record->setType(1);
            record->setModified(modified);
            record->setSize(size);
            record->setAttribs(getFileAttribs(Poco::File(absolute())));
            store.updateRecord(held);
            // A file that came back is not counted.
            if (!loaded.deleted && countFile(size, true)) return;
        } catch (const Poco::Exception&) {
            // This name is skipped; the others go on.
        } catch (const std::exception&) {
        }
    }
}

// Adds one new or changed file to the pass's tally and answers true when the pass should end.
// Exactly kPassByteLimit bytes still go on, one more ends it. With filesPerPass at 3 the third
// file ends it; zero or less sets no file limit.
bool FolderCacheActivity::countFile(Poco::Int64 size, bool update)
{
    _passBytes += static_cast<Poco::UInt64>(size);
    _passFiles += 1;
    const bool files = _pacing.filesPerPass > 0 && _passFiles >= _pacing.filesPerPass;
    if (_passBytes <= kPassByteLimit && !files) return false;
    trace("FCA: Limiting Size: " + std::to_string(_passBytes) +
          " Files: " + std::to_string(_passFiles) + (update ? " " + _syncPath : std::string()));
    _limitReached = true;
    return true;
}

// Marks as deleted the live children whose names are missing from the listing. Only names are
// compared, so an entry that changed from folder to file does not count as vanished.
void FolderCacheActivity::removeVanished(DataSync::DataSyncStore& store,
                                         const std::vector<FolderItem>& items,
                                         const FolderEntry& entry)
{
    const auto children = _liveByParent.find(entry.relativePath);
    if (children == _liveByParent.end()) return;
    std::vector<std::string_view> present;
    present.reserve(items.size());
    for (const FolderItem& item : items) present.push_back(item.name);
    // The binary search below needs this order. The views point into `items`, which must stay
    // unchanged until the search is done.
    std::sort(present.begin(), present.end());
    std::vector<const ScanRow*> vanished;
    for (std::uint32_t at = children->second; at != kNone; at = _nextSibling[at]) {
        const ScanRow& row = _rows[at];
        if (!std::binary_search(present.begin(), present.end(), row.name)) vanished.push_back(&row);
    }
    // In id order, as the store lists its records: each tombstone takes the next version.
    std::sort(vanished.begin(), vanished.end(),
              [](const ScanRow* a, const ScanRow* b) { return a->id < b->id; });
    for (const ScanRow* row : vanished) {
        if (row->type == 1) {
            tombstone(store, *row);
        } else if (row->type == 0) {
            // The folder and what was below it: its path, then its path and "\\" in front.
            std::vector<const ScanRow*> below;
            below.push_back(row);
            // The separator keeps neighbours out: "a\b" must not take "a\bc" with it. In sorted
            // order all paths with this prefix stand together, but "a\b c" comes before them, so
            // the search starts at the prefix and not at the folder.
            const std::string prefix = std::string(row->fullPath) + "\\";
            const std::vector<const ScanRow*>& paths = sortedPaths();
            auto it = std::lower_bound(paths.begin(), paths.end(), std::string_view(prefix),
                                       [](const ScanRow* kept, std::string_view path) {
                return kept->fullPath < path;
            });
            for (; it != paths.end() && (*it)->fullPath.compare(0, prefix.size(), prefix) == 0;
                 ++it) {
                // Entries already deleted are passed over, so their tombstones do not change
                // again.
                if (!(*it)->deleted) below.push_back(*it);
            }
            poco_assert(below.size() >= 1);
            for (const ScanRow* gone : below) tombstone(store, *gone);
        }
    }
}

// Sorted on first need, when a folder has vanished, and then reused; a size equal to _pathCount
// shows that it is ready. Taking the rows from _byPath gives one row per path, without the
// replaced duplicates.
const std::vector<const ScanRow*>& FolderCacheActivity::sortedPaths()
{
    if (_sortedPaths.size() != _pathCount) {
        _sortedPaths.clear();
        _sortedPaths.reserve(_pathCount);
        for (const std::uint32_t index : _byPath) {
            if (index != kNone) _sortedPaths.push_back(&_rows[index]);
        }
        std::sort(_sortedPaths.begin(), _sortedPaths.end(),
                  [](const ScanRow* a, const ScanRow* b) { return a->fullPath < b->fullPath; });
    }
    return _sortedPaths;
}

void FolderCacheActivity::tombstone(DataSync::DataSyncStore& store, const ScanRow& row)
{
    const DataSync::DataSyncRecordPtr held = hold(store, row);
    // The record may have been deleted earlier in this pass while the loaded row still says live,
    // so the record itself is asked.
    if (held && !held->isDeleted()) store.deleteRecord(held);
}

// For "report.txt" any name containing "report(Conflict_" counts, such as
// "report(Conflict_1).txt". The copy itself does not match its own test, which looks for
// "report(Conflict_1)(Conflict_".
bool FolderCacheActivity::checkForConflict(const std::string& absolutePath,
                                           const std::vector<std::string>& names)
{
    try {
        const std::string needle = Poco::Path(absolutePath).getBaseName() + "(Conflict_";
        return std::any_of(names.begin(), names.end(), [&needle](const std::string& name) {
            return name.find(needle) != std::string::npos;
        });
    } catch (...) {
        scanLogger().error("Orvane::Sync::FolderCacheActivity::checkForConflict check failed: " +
                           absolutePath);
        // A failed check counts as a conflict, so the caller leaves the file's record untouched.
        return true;
    }
}

}  // namespace Sync
}  // namespace Orvane
