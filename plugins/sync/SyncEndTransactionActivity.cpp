/*
 * Carries out a commit by turning each dirty record of a store into one change in the cache
 * folder, then saving the store. `run` gathers and sorts the records and hands each to one of
 * three helpers, which delete an entry, move a staged file or create a folder. The helpers rely on
 * the folder bounds that `run` resolves first, so they cannot be used before it. They catch and
 * log their own failures, so one bad record does not keep the others, or the save, from going
 * ahead.
 */
#include "SyncEndTransactionActivity.h"

#include "SyncServerPlugin.h"
#include "clients/sync/FSSyncRecord.h"

#include "orvane/util/PathContainment.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace Orvane {
namespace SyncServer {

namespace {

Poco::Logger& commitLogger() { return Poco::Logger::get("SETA"); }

}  // namespace

// `_activity` is declared first and receives `this` before the other members are set, so it must
// not be started from here.
SyncEndTransactionActivity::SyncEndTransactionActivity(
    SyncServerDB& db, std::shared_ptr<DataSync::DataSyncStore> store, std::string stagePath,
    std::string cachePath)
    : _activity(this, &SyncEndTransactionActivity::run),
      _db(db),
      _store(std::move(store)),
      _stagePath(std::move(stagePath)),
      _cachePath(std::move(cachePath))
{
}

SyncEndTransactionActivity::~SyncEndTransactionActivity()
{
    // The join must happen in this body. `_activity` is destroyed last, so without it a run could
    // still use `_store` or `_committed` after they are gone.
    requestStop();
    _activity.join();
}

bool SyncEndTransactionActivity::stopRequested() const
{
    // The activity's own state counts only while it is running. When `run` is called directly,
    // with the activity not started, the flag alone decides.
    return _stopRequested || (_activity.isRunning() && _activity.isStopped());
}

void SyncEndTransactionActivity::requestStop()
{
    _stopRequested = true;
    _activity.stop();
}

void SyncEndTransactionActivity::run()
{
    Poco::Logger& log = commitLogger();
    log.trace("SETA Starting.... ");
    Poco::Thread* thread = Poco::Thread::current();
    // Poco returns null for a thread it did not start, such as the main thread; the priority is
    // then left as it is.
    if (thread) {
        thread->setPriority(Poco::Thread::PRIO_LOWEST);
        if (thread->getPriority() != Poco::Thread::PRIO_LOWEST)
            log.trace("SETA failed to change thread priority ");
    }

    _inStage = Util::FolderBounds(_stagePath);
    _inCache = Util::FolderBounds(_cachePath);
    std::vector<DataSync::DataSyncRecordPtr> records;
    for (const auto& entry : _store->getDirtyRecords()) records.push_back(entry.second);
    // Longest full path first: what lies in a folder goes before the folder.
    std::stable_sort(
        records.begin(), records.end(),
        [](const DataSync::DataSyncRecordPtr& a, const DataSync::DataSyncRecordPtr& b) {
        // For example, `docs/a.txt` (10 characters) is handled before `docs` (4). This holds for
        // live records too, so a file may be moved before the record of its folder is reached.
        // Equal lengths keep the store's order.
        return Sync::asFileRecord(a).getFullPath().size() >
               Sync::asFileRecord(b).getFullPath().size();
        });

    for (const DataSync::DataSyncRecordPtr& entry : records) {
        // Tested only between records, so a change under way is finished, and a stop that comes
        // during the last record no longer prevents the save.
        if (stopRequested()) {
            log.warning("SETA Stopping SyncEndTransactionActivity .... ");
            return;
        }
        const Sync::FSSyncRecord& record = Sync::asFileRecord(entry);
        // Tested before the type, because a tombstone is removed the same way whether it stood for
        // a file or a folder.
        if (record.isDeleted())
            removeFromCache(record.getFullPath());
        else if (record.getType() == 1)
            moveIntoCache(record.getFullPath(), record.getParent());
        else
            createInCache(record.getFullPath());
    }

    if (!_store->getDirtyRecords().empty()) {
        int written = 0;
        if (!_db.saveDataStore(*_store, written))
            log.error("SETA Failed saving DataStore in Apply Delta RecordSet");
    }
    log.trace("SETA Completed");
    if (_committed) _committed();
}

void SyncEndTransactionActivity::removeFromCache(const std::string& fullPath)
{
    const std::string path = _cachePath + "/" + SyncServerPlugin::nativePath(fullPath);
    try {
        // The entry itself may be a link (removed, not followed); the folders above it must
        // lead nowhere but into the cache.
        if (!_inCache.containsBelow(path) ||
            !_inCache.contains(Poco::Path(path).parent().toString()))
            throw Poco::FileAccessDeniedException(path);
        Poco::File entry(path);
        // `exists` follows a link and is false for one whose target is gone, so `isLink` is needed
        // to still remove such a link. An entry already absent is no failure and is not logged.
        if (!entry.exists() && !entry.isLink()) return;
        entry.remove(true);
        commitLogger().trace("SETA Cache Removed OK : " + path);
    } catch (...) {
        commitLogger().trace("SETA Failed to remove from Cache : " + path);
    }
}

void SyncEndTransactionActivity::moveIntoCache(const std::string& fullPath,
                                               const std::string& parent)
{
    Poco::Logger& log = commitLogger();
    const std::string source = _stagePath + "/" + SyncServerPlugin::nativePath(fullPath);
    // A record without a parent lies directly in the cache folder.
    const std::string folder =
        parent.empty() ? _cachePath : _cachePath + "/" + SyncServerPlugin::nativePath(parent);
    // A rename works only within one file system, so stage and cache must share one. Otherwise the
    // move fails and the old copy stays.
    const std::string destination = _cachePath + "/" + SyncServerPlugin::nativePath(fullPath);
    const bool folderInside = _inCache.contains(folder);
    try {
        Poco::File target(folder);
        // Creates the missing folders above as well, since the folder's own record, being shorter,
        // comes later.
        if (folderInside && !target.exists()) target.createDirectories();
        if (!folderInside || !target.exists())
            log.error("SETA Error. Failed to create parent " + parent);
    } catch (...) {
        log.error("SETA Error. Failed to create parent " + parent);
    }
    try {
        Poco::File staged(source);
        // A rename moves a link itself, not its target, so a staged link would end up in the
        // cache; it is refused instead.
        if (!folderInside || staged.isLink() || !_inStage.containsBelow(source))
            throw Poco::FileAccessDeniedException(fullPath);
        // rename(2) puts the staged file in place of the old copy in one step.
        staged.renameTo(destination);
        log.trace("SETA Moved OK: " + fullPath);
    } catch (...) {
        log.trace("SETA Error. Failed to moved " + fullPath);
    }
}

void SyncEndTransactionActivity::createInCache(const std::string& fullPath)
{
    const std::string path = _cachePath + "/" + SyncServerPlugin::nativePath(fullPath);
    try {
        Poco::File folder(path);
        if (!_inCache.containsBelow(path)) throw Poco::FileAccessDeniedException(path);
        // The folder is often there already, made for a file or a deeper folder handled earlier.
        if (!folder.exists()) folder.createDirectories();
        if (!folder.exists())
            commitLogger().error("SETA Error. Failed to create directory " + fullPath);
    } catch (...) {
        commitLogger().error("SETA Error. Failed to create directory " + fullPath);
    }
}

}  // namespace SyncServer
}  // namespace Orvane
