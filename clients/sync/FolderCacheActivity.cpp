#include "FolderCacheActivity.h"

#include "FSSyncUtil.h"

#include "orvane/message/Exceptions.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace Orvane {
namespace Sync {

namespace {

const char* const kRun = "Orvane::Sync::FolderCacheActivity::run";

Poco::Logger& logger() { return Poco::Logger::get("FolderCacheActivity"); }

void trace(const std::string& text)
{
    Poco::Logger& log = logger();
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

void FolderCacheActivity::listNames(const std::string& absolutePath,
                                    std::vector<std::string>& names)
{
    Poco::File(absolutePath).list(names);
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
        logger().error(std::string(kRun) + "Exception caught : " + e.displayText());
    } catch (const Orvane::Exception& e) {
        logger().error(std::string(kRun) + "Exception caught : " + e.message());
    } catch (...) {
        logger().error(std::string(kRun) + "Unknown Exception caught : ");
    }
}

void FolderCacheActivity::indexStore(const DataSync::DataSyncStore& store)
{
    _byPath.clear();
    _liveByParent.clear();
    for (const auto& entry : store.getRecords()) {
        const FSSyncRecord& record = asFileRecord(entry.second);
        const std::string path = toUnixPath(record.getFullPath());
        const Loaded loaded = {record.getID(),   record.getType(),     record.getName(),
                               record.getSize(), record.getModified(), record.isDeleted()};
        if (!_byPath.insert(std::make_pair(path, loaded)).second) continue;
        if (!loaded.deleted) _liveByParent[toUnixPath(record.getParent())].push_back(path);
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

    std::vector<std::string> names;
    try {
        if (!Poco::File(absolutePath).isDirectory())
            throw StdBootException("Not a directory: " + absolutePath);
        listNames(absolutePath, names);
    } catch (...) {
        trace("Error listing children for Path : " + relativePath);
        return;
    }

    for (const std::string& child : names) {
        if (isStopped()) return;
        const std::string childRel = childRelative(relativePath, child);
        try {
            const std::string childAbs = childAbsolute(absolutePath, child);
            Poco::File file(childAbs);
            if (!file.isDirectory() || child.find(".orvanecache") != std::string::npos) continue;
            // A link to "/" or to a folder above would walk the disk or loop.
            if (file.isLink() || !isTransferableName(child)) {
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
    if (!entry.name.empty() && !_byPath.count(toUnixPath(entry.relativePath))) {
        const Poco::UUID id = Util::createUUIDFromString(toUnixPath(entry.relativePath));
        store.addNewRecord(DataSync::DataSyncRecordPtr(new FSSyncRecord(
            id, 0, entry.name, entry.parent, entry.relativePath, 0, 0, "", "", _friendlyName)));
    }

    std::vector<std::string> names;
    bool listed = true;
    try {
        listNames(entry.absolutePath, names);
    } catch (...) {
        names.clear();
        listed = false;
    }
    scanFolderFiles(store, names, entry);
    // A folder that could not be listed says nothing about what vanished from it.
    if (listed) removeVanished(store, names, entry);
}

void FolderCacheActivity::scanFolderFiles(DataSync::DataSyncStore& store,
                                          const std::vector<std::string>& names,
                                          const FolderEntry& entry)
{
    for (const std::string& name : names) {
        try {
            if (isIgnoredName(name)) continue;
            const std::string relativePath = childRelative(entry.relativePath, name);
            Poco::File onDisk(childAbsolute(entry.absolutePath, name));
            if (!onDisk.exists() || !onDisk.canRead()) continue;
            // Folders, links to folders included, are the walk's.
            if (onDisk.isDirectory()) continue;
            const bool link = onDisk.isLink();
            const Poco::Int64 size = link ? 0 : static_cast<Poco::Int64>(onDisk.getSize());
            if (link || onDisk.isHidden() || size >= kMaxSyncFileSize ||
                !isTransferableName(name)) {
                trace("FCA: Ignoring invalid file: " + relativePath);
                continue;
            }
            if (!onDisk.canWrite()) {
                try {
                    onDisk.setWriteable(true);
                } catch (...) {
                }
                if (!onDisk.canWrite()) {
                    trace("FCA: Ignore: " + relativePath);
                    continue;
                }
            }
            const Poco::Int64 modified = onDisk.getLastModified().utcTime();

            const auto found = _byPath.find(toUnixPath(relativePath));
            if (found == _byPath.end()) {
                const Poco::UUID id = Util::createUUIDFromString(toUnixPath(relativePath));
                store.addNewRecord(DataSync::DataSyncRecordPtr(
                    new FSSyncRecord(id, 1, name, entry.relativePath, relativePath, size, modified,
                                     getFileAttribs(onDisk), "", _friendlyName)));
                if (countFile(size, false)) return;
                continue;
            }
            const Loaded& loaded = found->second;
            const DataSync::DataSyncRecordPtr held = store.getRecord(loaded.id);
            const FSSyncRecordPtr file = boost::dynamic_pointer_cast<FSSyncRecord>(held);
            if (!file) continue;
            FSSyncRecord& record = *file;
            if (loaded.deleted) {
                // The file came back.
                record.setModified(modified);
                record.setSize(size);
                record.setAttribs(getFileAttribs(onDisk));
                store.updateRecord(held);
                continue;
            }
            if (loaded.size == size && sameSecond(loaded.modified, modified)) continue;
            if (checkForConflict(onDisk.path(), names)) continue;
            record.setModified(modified);
            record.setSize(size);
            record.setAttribs(getFileAttribs(onDisk));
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
    const auto children = _liveByParent.find(toUnixPath(entry.relativePath));
    if (children == _liveByParent.end()) return;
    const std::unordered_set<std::string> present(names.begin(), names.end());
    for (const std::string& path : children->second) {
        const Loaded& loaded = _byPath.at(path);
        if (present.count(loaded.name)) continue;
        if (loaded.type == 1) {
            tombstone(store, loaded.id);
        } else if (loaded.type == 0) {
            // The folder and what was below it: its path, then its path and "/" in front.
            std::vector<Poco::UUID> below;
            below.push_back(loaded.id);
            const std::string prefix = path + "/";
            for (auto it = _byPath.lower_bound(prefix);
                 it != _byPath.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
                if (!it->second.deleted) below.push_back(it->second.id);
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
        logger().error("Orvane::Sync::FolderCacheActivity::checkForConflict check failed: " +
                       absolutePath);
        return true;
    }
}

}  // namespace Sync
}  // namespace Orvane
