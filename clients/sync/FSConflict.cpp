// The last step of the download half: the delta applied to the client store, then to the sync
// folder record by record, with conflict copies where a file changed on both sides.

#include "DownloadRules.h"
#include "FSSyncUtil.h"
#include "FSWorker.h"
#include "FileFacts.h"
#include "FolderScanRules.h"

#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Clock.h"
#include "orvane/message/Exceptions.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStats.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/SizeUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Timezone.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const kEndSyncName = "Orvane::Sync::FSWorker::doEndSync";
const char* const kConflictDatePattern = "%Y-%m-%d-%H-%M-%S";
const int kConflictActivityLevel = 2;
const int kConflictActivityDownload = 1;
const int kConflictActivityConflict = 3;
const int kConflictActivityDelete = 4;
const int kConflictActivityError = 5;

Poco::Logger& conflictLog() { return Poco::Logger::get("Sync"); }

std::string conflictSizeMessage(const FSSyncRecord& record)
{
    return record.getFullPath() + " (" + Util::readableFileSize(record.getSize(), 2) + ")";
}

bool conflictIsLink(const std::string& path)
{
    struct stat facts;
    return ::lstat(path.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode);
}

/// Moves a complete file into place with its time: renamed where both lie on one file system,
/// else copied and removed. A symbolic link at `to` is replaced, never written through.
void conflictMoveCacheFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) Poco::File::handleLastError(to);
    if (conflictIsLink(to)) ::unlink(to.c_str());
    Poco::File source(from);
    const Poco::Timestamp modified = source.getLastModified();
    source.copyTo(to);
    Poco::File(to).setLastModified(modified);
    source.remove();
}

}  // namespace

bool FSWorker::fullPathDescending(const DataSync::DataSyncRecordPtr& first,
                                  const DataSync::DataSyncRecordPtr& second)
{
    return asFileRecord(first).getFullPath() > asFileRecord(second).getFullPath();
}

bool FSWorker::inSendList(const std::string& path, bool byParent) const
{
    for (const DataSync::DataSyncRecordPtr& held : _uploadRecords) {
        const FSSyncRecord& record = asFileRecord(held);
        // A folder is held by what still waits in it: the tombstone of an entry moved or
        // deleted out of it holds nothing there.
        if (byParent && record.isDeleted()) continue;
        if ((byParent ? record.getParent() : record.getFullPath()) == path) {
            conflictLog().trace("FS inSendList : " + path);
            return true;
        }
    }
    return false;
}

bool FSWorker::canDeleteFolder(const std::string& folder) const
{
    const FileFacts facts = FileFacts::of(folder);
    if (!facts.exists || !facts.directory || facts.link) return false;
    std::vector<FolderItem> items;
    try {
        items = listFolder(folder);
    } catch (...) {
        items.clear();
    }
    for (const FolderItem& item : items) {
        if (!isIgnoredName(item.name)) {
            conflictLog().trace("FS Cannot Delete Folder: " + folder +
                                " Found file : " + item.name);
            return false;
        }
    }
    return true;
}

bool FSWorker::ensureDirectory(const std::string& folder)
{
    try {
        Poco::File dir(folder);
        if (dir.exists()) return true;
        dir.createDirectories();
        if (dir.exists()) return true;
    } catch (...) {
    }
    conflictLog().error("FS Failed creating directory " + folder);
    return false;
}

bool FSWorker::applyFolder(const FSSyncRecordPtr& record, const std::string& target)
{
    if (ensureDirectory(target)) return true;
    conflictLog().error("FS Sync Rejected. Failed creating directory: " + record->getFullPath());
    addActivity(FSActivityPtr(new FSActivity(kConflictActivityLevel, kConflictActivityError,
                                             record->getFullPath(), record->getFullPath(),
                                             record->getFriendly())));
    return false;
}

bool FSWorker::applyDelete(const FSSyncRecordPtr& record, const std::string& target)
{
    Poco::Logger& log = conflictLog();
    const FSSyncRecord& incoming = *record;
    try {
        // Only below the sync folder, and never the folder itself.
        const std::string canonicalTarget = Util::canonicalPath(target);
        if (canonicalTarget.empty() || canonicalTarget == Util::canonicalPath(_syncPath) ||
            !Util::isPathInside(target, _syncPath))
            throw Poco::FileException("outside the sync folder", target);
        const FileFacts facts = FileFacts::of(target);
        if (!facts.exists && !facts.link) throw Poco::FileNotFoundException(target);
        if (facts.directory && !facts.link) {
            if (inSendList(incoming.getFullPath(), true)) return false;
            if (!canDeleteFolder(target)) return false;
        } else {
            if (inSendList(incoming.getFullPath(), false)) return false;
            // A file edited since the last sync stays; the next scan sends it back.
            const FSSyncRecordPtr known = _db->objectGetByFullPath(incoming.getFullPath());
            if (!facts.link && (!known || known->getSize() != facts.size ||
                                !sameSecond(known->getModified(), facts.modified.utcTime()))) {
                log.trace("FS Kept changed file: " + incoming.getFullPath());
                return false;
            }
        }
        if (facts.link)
            ::unlink(target.c_str());
        else
            Poco::File(target).remove(true);
        log.trace("FS Deleted OK: " + incoming.getFullPath());
        addActivity(FSActivityPtr(new FSActivity(kConflictActivityLevel, kConflictActivityDelete,
                                                 incoming.getFullPath(), incoming.getFullPath(),
                                                 incoming.getFriendly())));
        return true;
    } catch (...) {
        log.error(" Failed deleting file/dir " + incoming.getFullPath());
        return false;
    }
}

bool FSWorker::checkConflict(const FSSyncRecordPtr& record, const std::string& target, bool& same)
{
    Poco::Logger& log = conflictLog();
    const FSSyncRecord& incoming = *record;
    const FileFacts facts = FileFacts::of(target);
    if (!facts.exists && !facts.link) return false;
    log.trace("FS Potential Conflict: File exists : " + incoming.getFullPath());

    if (!facts.link && !facts.directory && facts.size == incoming.getSize()) {
        std::string localCrc, cacheCrc;
        const std::string cacheCopy = localPath(cacheFolder(), incoming.getFullPath());
        if (Util::getFileCRC(target, localCrc) && Util::getFileCRC(cacheCopy, cacheCrc) &&
            localCrc == cacheCrc) {
            // The same content: it takes the record's time so that the scan sends nothing.
            try {
                finishFile(incoming, target);
            } catch (...) {
            }
            same = true;
            return true;
        }
    }

    const FSSyncRecordPtr known = _db->objectGetByFullPath(incoming.getFullPath());
    if (!known) {
        log.trace("FS File Conflict bcos we couldn't find record for " + incoming.getFullPath());
        return true;
    }
    if (!facts.link && !facts.directory && facts.size == known->getSize() &&
        sameSecond(known->getModified(), facts.modified.utcTime()) &&
        known->getCreatedPeer() == incoming.getCreatedPeer()) {
        if (inSendList(incoming.getFullPath(), false) || !facts.writable) return true;
        try {
            Poco::File(target).remove();
        } catch (...) {
            log.warning("FS File Conflict bcos we cannot replace " + incoming.getFullPath());
            return true;
        }
        log.trace("FS Update for " + incoming.getFullPath());
        return false;
    }
    log.trace("FS File Conflict bcos File is different " + incoming.getFullPath());
    return true;
}

bool FSWorker::createConflictFile(const FSSyncRecordPtr& record, const std::string& target)
{
    Poco::Logger& log = conflictLog();
    const FSSyncRecord& incoming = *record;
    try {
        Poco::DateTime now(Util::Clock::now());
        now.makeLocal(Poco::Timezone::tzd());
        const std::string date = Poco::DateTimeFormatter::format(now, kConflictDatePattern);
        const std::string folder = localPath(_syncPath, incoming.getParent());
        const std::string fileName = Poco::Path(target).getFileName();

        std::vector<FolderItem> items;
        try {
            if (Poco::File(folder).exists()) items = listFolder(folder);
        } catch (...) {
            items.clear();
        }
        for (const FolderItem& item : items) {
            if (!isConflictCopyOf(item.name, fileName, incoming.getFriendly())) continue;
            const std::string earlier = folder + "/" + item.name;
            try {
                Poco::File(earlier).remove(false);
                log.trace("FS Removed Existing Conflict File: " + earlier);
            } catch (...) {
            }
        }

        const std::string copy = folder + "/" +
                                 conflictFileName(fileName, incoming.getFriendly(), date);
        try {
            if (!Util::isPathInside(copy, _syncPath))
                throw Poco::FileException("outside the sync folder", copy);
            conflictMoveCacheFile(localPath(cacheFolder(), incoming.getFullPath()), copy);
        } catch (const Poco::Exception& e) {
            log.error("FS Poco Exception:" + e.displayText() + " " + e.message() +
                      " Error creating conflict file " + copy);
            return false;
        } catch (...) {
            log.error("FS Unknown Exception creating conflict file " + copy);
            return false;
        }
        addActivity(FSActivityPtr(new FSActivity(kConflictActivityLevel, kConflictActivityConflict,
                                                 conflictSizeMessage(incoming),
                                                 incoming.getFullPath(), incoming.getFriendly())));
        return true;
    } catch (...) {
        log.error("FS Unknown Exception creating conflict file " + incoming.getFullPath());
        return false;
    }
}

bool FSWorker::moveFromCache(const FSSyncRecordPtr& record, const std::string& target)
{
    Poco::Logger& log = conflictLog();
    const FSSyncRecord& incoming = *record;
    try {
        conflictMoveCacheFile(localPath(cacheFolder(), incoming.getFullPath()), target);
    } catch (const Poco::Exception& e) {
        log.error("FS Poco Exception:" + e.displayText() + " Error copying To " +
                  incoming.getFullPath());
        return false;
    } catch (...) {
        log.error("FS Unknown Exception copying " + incoming.getFullPath());
        return false;
    }
    addActivity(FSActivityPtr(new FSActivity(kConflictActivityLevel, kConflictActivityDownload,
                                             conflictSizeMessage(incoming), incoming.getFullPath(),
                                             incoming.getFriendly())));
    return true;
}

bool FSWorker::keepLocalVersion(DataSync::DataSyncStore& store, const Poco::UUID& id,
                                const std::string& target)
{
    const FSSyncRecordPtr held = boost::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(id));
    const FileFacts facts = FileFacts::of(target);
    if (!held || !facts.exists || facts.directory) return false;
    held->setType(1);
    held->setSize(facts.size);
    held->setModified(facts.modified.utcTime());
    held->setAttribs(getFileAttribs(Poco::File(target)));
    held->setFriendly(_friendlyName);
    store.updateRecord(held);
    conflictLog().trace("FS Local version kept for upload: " + held->getFullPath());
    return true;
}

bool FSWorker::doEndSync()
{
    Poco::Logger& log = conflictLog();
    log.trace(kEndSyncName);
    ActivityBatch batch(*this);
    try {
        DataSync::DataSyncStore store;
        _db->loadDataStore(_clientName, store);
        DataSync::RemoteWinsSyncStrategy strategy;
        DataSync::DataSyncManager manager;
        DataSync::DataSyncStats stats;
        const bool merged =
            manager.applyDeltaRecordSet(store, DataSync::DataSyncStatusSet(_requestedStatus),
                                        DataSync::DataSyncStatusSet(_serverStatus), _remotePeer,
                                        strategy, _deltaRecords, stats);
        if (!merged) {
            log.error("Failed to apply DeltaRecord Set, Potential Conflict");
        } else {
            std::sort(_deltaRecords.begin(), _deltaRecords.end(), &FSWorker::fullPathDescending);
            const std::string cache = cacheFolder();
            const Util::FolderBounds inSync(_syncPath), inCache(cache);
            Poco::Int32 changed = 0, conflicts = 0, removed = 0;
            for (const DataSync::DataSyncRecordPtr& held : _deltaRecords) {
                if (_stopRequested) return false;
                const FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(held);
                if (!record) continue;
                const std::string target = localPath(_syncPath, record->getFullPath());
                const std::string parent = localPath(_syncPath, record->getParent());
                const std::string cacheCopy = localPath(cache, record->getFullPath());
                // A record whose place lies outside the sync folder (through a symbolic link)
                // is not applied; the rest of the delta is.
                if (record->getFullPath().empty() || !inSync.contains(target) ||
                    !inSync.contains(parent) || !inCache.contains(cacheCopy)) {
                    log.error("FS Path outside the sync folder: " + record->getFullPath());
                    continue;
                }
                if (record->isDeleted()) {
                    if (applyDelete(record, target)) ++removed;
                } else if (record->getType() != 0) {
                    if (!ensureDirectory(parent)) return false;
                    bool same = false;
                    if (checkConflict(record, target, same)) {
                        if (same) {
                            try {
                                Poco::File(cacheCopy).remove(false);
                            } catch (...) {
                            }
                        } else if (createConflictFile(record, target)) {
                            ++conflicts;
                            keepLocalVersion(store, record->getID(), target);
                        } else {
                            return false;
                        }
                    } else if (moveFromCache(record, target)) {
                        ++changed;
                    } else {
                        return false;
                    }
                } else if (!applyFolder(record, target)) {
                    return false;
                }
            }
            if (changed > 0 || conflicts > 0 || removed > 0) {
                std::string text = _embedded ? "Sync: " : "";
                if (changed > 0) text += std::to_string(changed) + " changed ";
                if (conflicts > 0) text += std::to_string(conflicts) + " conflicts ";
                if (removed > 0) text += std::to_string(removed) + " removed ";
                raiseNotice(text);
            }
        }
        if (_stopRequested) return false;
        int count = 0;
        // A store that missed the delta must not meet an upload half: the next cycle asks
        // for the same delta again.
        if (!_db->saveDataStore(store, count)) {
            log.error(std::string(kEndSyncName) + " Failed to save the sync store");
            return false;
        }
        _deltaRecords.clear();
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kEndSyncName) + "Poco Exception caught : " + e.displayText() + " " +
                  e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string(kEndSyncName) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kEndSyncName) + "Unknown Exception caught : ");
    }
    _authenticated = false;
    return true;
}

}  // namespace Sync
}  // namespace Orvane
