// "begintransaction" and "endtransaction": a client's changes reach the server's store in
// one transaction, committed in the background once every changed file is staged.

#include "SyncEndTransactionActivity.h"
#include "SyncServerPlugin.h"
#include "SyncTransactionBodies.h"

#include "clients/sync/FSAppRunner.h"
#include "clients/sync/FSSyncRecord.h"
#include "orvane/message/Exceptions.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStats.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/PathContainment.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <memory>
#include <sstream>

namespace Orvane {
namespace SyncServer {

namespace {

const char* const kBeginTransactionName =
    "Orvane::SyncServer::SyncServerPlugin::onBeginTransaction";
const char* const kEndTransactionName = "Orvane::SyncServer::SyncServerPlugin::onEndTransaction";
// Both handlers load the store under this one peer name, so the status set sent at the start and
// the delta applied at the end refer to the same stored state.
const char* const kTransactionServerPeer = "SYNCSERVER";

/// A refusal of the transaction that the handler logs and answers as a failure.
class TransactionRefused : public std::exception {
public:
    // Takes the finished log line; the handler catches this type apart from the library
    // exceptions, so a refusal is logged in its own words.
    explicit TransactionRefused(std::string line) : _line(std::move(line)) {}
    const char* what() const noexcept override { return _line.c_str(); }

private:
    std::string _line;
};

/// Creates the folder when missing; whether a folder is there afterwards.
bool makeStageFolder(const std::string& path)
{
    try {
        Poco::File(path).createDirectories();
    } catch (const Poco::Exception&) {
        // Answered below by the folder's absence.
    }
    try {
        // Throws when nothing exists at the path, which counts as no folder.
        return Poco::File(path).isDirectory();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

// Checks the client step by step and changes the upload list only when nothing can refuse the
// request any more. The gate answers its own refusal, so the handler just returns there; each
// later refusal sends the prepared failure envelope. Success is a binary body with the server's
// status set and the files already staged.
void SyncServerPlugin::onBeginTransaction(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    Poco::Logger& log = Poco::Logger::get("Sync");
    const std::string failure = Util::HTTP::getXMLResult("begintransaction", 0, std::string());
    try {
        // An absent "name" throws and ends in the catch below, like an invalid one.
        const std::string name = requestForm(message).get("name");
        // A name that forms no folder of its own in the stage folder is refused.
        if (!isClientName(name)) throw Poco::InvalidArgumentException("name", name);
        // The lock is bound to the login session as well as the name, so both are passed. On
        // failure the request ends before the store is loaded or a folder is made.
        if (!_lock.refresh(name, loginSession(message))) {
            log.error("Failed Refreshing Lock");
            sendSyncResponse(message, failure);
            return;
        }
        DataSync::DataSyncStore store;
        _db->loadDataStore(kTransactionServerPeer, store);

        const std::string stage = clientStageFolder(name);
        // The client's folder stays inside the stage folder (no link leads it out).
        if (!makeStageFolder(stage) || !Util::isPathInside(stage, stageFolder())) {
            log.error("Failed creating user stage file directory!");
            sendSyncResponse(message, failure);
            return;
        }
        // Confirmations are counted anew for each transaction, since onEndTransaction compares
        // their number with the files it needs. The staged files themselves stay and are listed in
        // the reply.
        _uploads.clear();
        const std::string body =
            beginTransactionBody(store.getSyncStatusSet().toString(), listStagedFiles(stage));
        sendRawResponse(message, body);
        return;
    } catch (...) {
        log.error(std::string("Exception : ") + kBeginTransactionName);
    }
    sendSyncResponse(message, failure);
}

// Applies the client's delta to a store loaded into memory, checks that the stage folder holds
// what the delta needs, then hands store and folder to a background activity. A refusal on the way
// throws and simply drops the loaded store. Result 1 means that the commit has started, not that
// it has finished.
void SyncServerPlugin::onEndTransaction(const void*, Data::MessagePtr& message)
{
    if (!syncGate(message)) return;
    Poco::Logger& log = Poco::Logger::get("Sync");
    std::string answer = Util::HTTP::getXMLResult("endtransaction", 0, std::string());
    try {
        // Shared ownership lets the activity go on using the store after this handler has
        // returned.
        std::shared_ptr<DataSync::DataSyncStore> store(new DataSync::DataSyncStore());
        _db->loadDataStore(kTransactionServerPeer, *store);

        EndTransactionBody body;
        if (!readEndTransactionBody(message->getRawData(),
                                    static_cast<std::size_t>(message->getRawDataLen()), body))
            throw Poco::DataFormatException("Invalid ENDTRANSACTION body");
        // The name comes from the request body and becomes a path component, so it is checked
        // before the folder is formed; an empty one would give the stage folder shared by all
        // clients.
        if (!isClientName(body.remotePeer))
            throw Poco::InvalidArgumentException("RemotePeer", body.remotePeer);
        const std::string stage = clientStageFolder(body.remotePeer);

        std::vector<DataSync::DataSyncRecordPtr> delta(body.records.begin(), body.records.end());
        DataSync::DataSyncManager manager;
        DataSync::RemoteWinsSyncStrategy strategy;
        DataSync::DataSyncStats stats;
        if (!manager.applyDeltaRecordSet(*store, DataSync::DataSyncStatusSet(body.localStatus),
                                         DataSync::DataSyncStatusSet(body.remoteStatus),
                                         body.remotePeer, strategy, delta, stats))
            throw TransactionRefused("Failed to apply DeltaRecord Set, Potential Conflict");
        std::ostringstream counts;
        counts << "Sync Stats: T: " << stats.getTotalRecords() << " A: " << stats.getRecordsAdded()
               << " U: " << stats.getRecordsUpdated() << " D: " << stats.getRecordsDeleted()
               << " IC: " << stats.getRecordsInConflict()
               << " ICR: " << stats.getRecordsInConflictResolved();
        // The counts serve the trace only; no decision below depends on them.
        log.trace(counts.str());

        // Every live file the delta changed must have been confirmed, and must lie complete
        // in the client's stage folder: the commit moves exactly those files.
        std::vector<Sync::FSSyncRecordPtr> files;
        for (const auto& entry : store->getDirtyRecords()) {
            Sync::FSSyncRecordPtr record =
                boost::dynamic_pointer_cast<Sync::FSSyncRecord>(entry.second);
            // A record of another class casts to null and is skipped. Deletions need no upload:
            // two changed files and one deleted file make two entries here.
            if (record && !record->isDeleted() && record->getType() == 1) files.push_back(record);
        }
        // Only the numbers are compared here; the loop below checks the files themselves. Three
        // changed files with two confirmations are refused as "Transaction needs: 3 only 2 found",
        // and a surplus confirmation is refused too.
        if (files.size() != _uploads.size()) {
            std::ostringstream line;
            line << "Transaction needs: " << files.size() << " only " << _uploads.size()
                 << " found";
            throw TransactionRefused(line.str());
        }
        const Util::FolderBounds inStage(stage);
        for (const Sync::FSSyncRecordPtr& record : files) {
            // Record paths may separate their components with "\", so the path is converted before
            // it is looked up on disk.
            const std::string staged = stage + "/" + nativePath(record->getFullPath());
            bool complete = false;
            try {
                Poco::File file(staged);
                // Containment is tested first, so type and size are read only for a path inside
                // the stage folder. A missing file makes Poco throw, which counts as incomplete.
                complete = inStage.contains(staged) && file.isFile() &&
                           static_cast<Poco::Int64>(file.getSize()) == record->getSize();
            } catch (const Poco::Exception&) {
                complete = false;
            }
            if (!complete) throw TransactionRefused("Staged file missing or incomplete: " + staged);
        }

        // Must come before dropCommit, which would otherwise stop a commit that is still running.
        // The assertion throws a Poco exception, so the client gets result 0 from the handler
        // below.
        if (!ready()) Poco::Bugcheck::assertion("ready()", __FILE__, __LINE__);
        dropCommit();
        _commit.reset(new SyncEndTransactionActivity(*_db, store, stage, cacheFolder()));
        // The embedded client looks at the committed state at once rather than at the end of
        // its wait. The runner is dropped only after the commit (dropCommit).
        Sync::FSAppRunner* runner = _runner.get();
        // The hook is copied into the callback, so setting another one later does not affect this
        // commit. It runs before the wake, so a hook that blocks also holds back the embedded
        // client.
        _commit->setOnCommitted([runner, hook = _committedHook] {
            if (hook) hook();
            if (runner) runner->wake();
        });
        // Started only after the callback is in place, because the commit's thread may reach it at
        // once.
        _commit->activity().start();
        // Set as the last step of the try block, so each catch below leaves the failure envelope
        // in place for the single send at the end.
        answer = Util::HTTP::getXMLResult("endtransaction", 1, std::string());
    } catch (const TransactionRefused& refused) {
        log.error(refused.what());
    } catch (const Poco::Exception& e) {
        log.error(std::string(kEndTransactionName) + "Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        log.error(std::string(kEndTransactionName) + "Exception caught : " + e.message());
    } catch (...) {
        log.error(std::string(kEndTransactionName) + "Unknown Exception caught : ");
    }
    sendSyncResponse(message, answer);
}

}  // namespace SyncServer
}  // namespace Orvane
