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
#include <unordered_set>

namespace Orvane {
namespace Sync {

namespace {

const char* const kRun = "Orvane::Sync::FolderCacheActivity::run";

Poco::Logger& scanLogger() { return Poco::Logger::get("FolderCacheActivity"); }

void trace(const std::string& text)
{
    Poco::Logger& log = scanLogger();
    if (log.trace()) log.trace(text);
}

/// The child's relative path ("\" between components).
std::string childRelative(const std::string& relativePath, const std::string& name)
{
    return relativePath.empty() ? name : relativePath + "\\" + name;
}

std::string childAbsolute(const std::string& absolutePath, const std::string& name)
{
    return absolutePath + "/" + name;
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
    _activity.stop();
    _activity.join();
}

void FolderCacheActivity::start() { _activity.start(); }

void FolderCacheActivity::stop() { _activity.stop(); }

void FolderCacheActivity::wait() { _activity.join(); }

bool FolderCacheActivity::isStopped() const { return _activity.isStopped(); }

bool FolderCacheActivity::pause(long milliseconds)
{
    if (milliseconds <= 0) return !isStopped();
    return _activity.pause(milliseconds);
}

std::vector<FolderItem> FolderCacheActivity::listItems(const std::string& absolutePath)
{
    return listFolder(absolutePath);
}

void FolderCacheActivity::run()
{
    try {
        _passBytes = 0;
        _passFiles = 0;
        _pacing = ScanPacing::fromSettings();
        if (Poco::Thread* thread = Poco::Thread::current()) {
            thread->setPriority(Poco::Thread::PRIO_LOWEST);
            if (thread->getPriority() != Poco::Thread::PRIO_LOWEST)
                trace("FCA failed to change thread priority ");
        }

        DataSync::DataSyncStore store;
        if (!_database->loadDataStore(_clientName, store))
            throw Poco::IOException("the sync store could not be loaded");
        indexStore(store);

        pause(_pacing.passPauseMs);
        collectFolders("", "", "", _syncPath);

        for (std::size_t i = 0; i < _folders.size(); ++i) {
            if (isStopped() || _limitReached) break;
            if (!pause(_pacing.folderPauseMs)) break;
            scanFolder(store, _folders[i]);
        }

        int count = 0;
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
}

void FolderCacheActivity::indexStore(const DataSync::DataSyncStore& store)
{
    _byPath.clear();
    _liveByParent.clear();
    for (const auto& entry : store.getRecords()) {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(entry.second.get());
        if (!record) throw Poco::BadCastException("not a file record");
        const Loaded loaded = {record, record->isDeleted(), record->getSize(),
                               record->getModified()};
        // One path, one record: the first row, as a look-up by path answers.
        const auto added = _byPath.emplace(record->getFullPath(), loaded);
        if (added.second && !loaded.deleted)
            _liveByParent[record->getParent()].push_back(&added.first->second);
    }
}

void FolderCacheActivity::collectFolders(const std::string& name, const std::string& parent,
                                         const std::string& relativePath,
                                         const std::string& absolutePath)
{
    if (isStopped()) return;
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
            if (item.kind != FolderItem::Directory) {
                const FileFacts facts = FileFacts::of(childAbs);
                if (!facts.directory) continue;
                link = facts.link;
            }
            if (child.find(".orvanecache") != std::string::npos) continue;
            // A link to "/" or to a folder above would walk the disk or loop.
            if (link || !isTransferableName(child)) {
                trace("FCA: Ignoring invalid file: " + childRel);
                continue;
            }
            collectFolders(child, relativePath, childRel, childAbs);
        } catch (...) {
            trace("FCA: exception processing : " + childRel);
        }
    }
}

void FolderCacheActivity::scanFolder(DataSync::DataSyncStore& store, const FolderEntry& entry)
{
    if (!entry.name.empty() && !_byPath.count(entry.relativePath)) {
        const Poco::UUID id = Util::createUUIDFromString(toUnixPath(entry.relativePath));
        store.addNewRecord(DataSync::DataSyncRecordPtr(new FSSyncRecord(
            id, 0, entry.name, entry.parent, entry.relativePath, 0, 0, "", "", _friendlyName)));
    }

    std::vector<FolderItem> items;
    bool listed = true;
    try {
        items = listItems(entry.absolutePath);
    } catch (...) {
        items.clear();
        listed = false;
    }
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const FolderItem& item : items) names.push_back(item.name);
    scanFolderFiles(store, items, names, entry);
    // A folder that could not be listed says nothing about what vanished from it.
    if (listed) removeVanished(store, names, entry);
}

void FolderCacheActivity::scanFolderFiles(DataSync::DataSyncStore& store,
                                          const std::vector<FolderItem>& items,
                                          const std::vector<std::string>& names,
                                          const FolderEntry& entry)
{
    for (const FolderItem& item : items) {
        const std::string& name = item.name;
        try {
            // Hidden files (a leading ".") are among the names ignored; folders are the
            // walk's.
            if (isIgnoredName(name) || item.kind == FolderItem::Directory) continue;
            const std::string relativePath = childRelative(entry.relativePath, name);
            const std::string absolutePath = childAbsolute(entry.absolutePath, name);
            const FileFacts facts = FileFacts::of(absolutePath);
            if (!facts.exists || !facts.readable) continue;
            // Folders, links to folders included, are the walk's.
            if (facts.directory) continue;
            if (facts.link || facts.size >= kMaxSyncFileSize || !isTransferableName(name)) {
                trace("FCA: Ignoring invalid file: " + relativePath);
                continue;
            }
            Poco::File file(absolutePath);
            if (!facts.writable) {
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

            const auto found = _byPath.find(relativePath);
            if (found == _byPath.end()) {
                const Poco::UUID id = Util::createUUIDFromString(toUnixPath(relativePath));
                store.addNewRecord(DataSync::DataSyncRecordPtr(
                    new FSSyncRecord(id, 1, name, entry.relativePath, relativePath, size, modified,
                                     getFileAttribs(file), "", _friendlyName)));
                if (countFile(size, false)) return;
                continue;
            }
            const Loaded& loaded = found->second;
            const DataSync::DataSyncRecordPtr held = store.getRecord(loaded.record->getID());
            if (held.get() != loaded.record) continue;
            FSSyncRecord* record = loaded.record;
            if (loaded.deleted) {
                // The file came back.
                record->setModified(modified);
                record->setSize(size);
                record->setAttribs(getFileAttribs(file));
                store.updateRecord(held);
                continue;
            }
            if (loaded.size == size && sameSecond(loaded.modified, modified)) continue;
            if (checkForConflict(absolutePath, names)) continue;
            record->setModified(modified);
            record->setSize(size);
            record->setAttribs(getFileAttribs(file));
            store.updateRecord(held);
            if (countFile(size, true)) return;
        } catch (const Poco::Exception&) {
            // This name is skipped; the others go on.
        } catch (const std::exception&) {
        }
    }
}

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

void FolderCacheActivity::removeVanished(DataSync::DataSyncStore& store,
                                         const std::vector<std::string>& names,
                                         const FolderEntry& entry)
{
    const auto children = _liveByParent.find(entry.relativePath);
    if (children == _liveByParent.end()) return;
    const std::unordered_set<std::string> present(names.begin(), names.end());
    for (const Loaded* loaded : children->second) {
        const FSSyncRecord& record = *loaded->record;
        if (present.count(record.getName())) continue;
        if (record.getType() == 1) {
            tombstone(store, record.getID());
        } else if (record.getType() == 0) {
            // The folder and what was below it: its path, then its path and "\" in front.
            std::vector<Poco::UUID> below;
            below.push_back(record.getID());
            const std::string prefix = record.getFullPath() + "\\";
            for (auto it = _byPath.lower_bound(prefix);
                 it != _byPath.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
                if (!it->second.deleted) below.push_back(it->second.record->getID());
            }
            poco_assert(below.size() >= 1);
            for (const Poco::UUID& id : below) tombstone(store, id);
        }
    }
}

void FolderCacheActivity::tombstone(DataSync::DataSyncStore& store, const Poco::UUID& id)
{
    const DataSync::DataSyncRecordPtr held = store.getRecord(id);
    if (held && !held->isDeleted()) store.deleteRecord(held);
}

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
        return true;
    }
}

}  // namespace Sync
}  // namespace Orvane
