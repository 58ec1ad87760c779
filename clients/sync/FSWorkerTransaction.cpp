// The steps of a sync cycle that hold the server's lock and carry local changes up: the
// lock and its release, the transaction around the uploads, and the uploads themselves,
// which take over or continue what an earlier transaction left in the stage folder.

#include "FSWorker.h"

#include "FSSyncUtil.h"
#include "FileFacts.h"
#include "RequestsInFlight.h"
#include "SyncRecordList.h"
#include "SyncTransactionReply.h"
#include "SyncPacing.h"

#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/Message.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/SizeUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <memory>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

// Talks to the server under /app/sync with the session's cookies and the client's two names on
// each request. The steps depend on each other's results: doLock supplies _uploadPath,
// doBeginTransaction supplies the server status, the staged records and the upload list,
// doSendFiles works through that list, and doEndTransaction posts it. getCheckSum and doSkipUpload
// let doSendFiles avoid sending bytes the server already has. Exceptions do not leave a step: they
// are logged and clear _authenticated, so the next doLock logs in first. _lockHeld and
// _lockMayBeHeld carry the state of the lock from doLock to doUnlock.
const char* const kLockName = "Orvane::Sync::FSWorker::doLock";
const char* const kUnlockName = "Orvane::Sync::FSWorker::doUnlock";
const char* const kBeginTransactionName = "Orvane::Sync::FSWorker::doBeginTransaction";
const char* const kEndTransactionName = "Orvane::Sync::FSWorker::doEndTransaction";
const char* const kSendFilesName = "Orvane::Sync::FSWorker::doSendFiles";
const char* const kCheckSumName = "Orvane::Sync::FSWorker::getCheckSum";
const char* const kSkipUploadName = "Orvane::Sync::FSWorker::doSkipUpload";
const char* const kTransactionPreparingFailed = "ERROR Preparing HTTP";
const char* const kTransactionLoginNotice = "Failed to Login!";
const char* const kTransactionApplication = "sync";
/// Files of at most this size are never resumed.
const Poco::Int64 kResumeMinimumSize = 10;

// Looked up by name on each call; Poco returns the existing logger once it has been made.
Poco::Logger& transactionLog() { return Poco::Logger::get("Sync"); }

/// Logs the exception being handled, as every step does: its qualified name, then the kind.
void logTransactionException(const char* step)
{
    try {
        // A bare throw picks up the exception in flight, so this may be called only from inside a
        // catch block; with no exception being handled the program would terminate.
        throw;
    } catch (const Poco::Exception& e) {
        transactionLog().error(std::string(step) + "Poco Exception caught : " + e.displayText() +
                               " " + e.message());
    } catch (const Orvane::Exception& e) {
        transactionLog().error(std::string(step) + "Exception caught : " + e.message());
    } catch (...) {
        transactionLog().error(std::string(step) + "Unknown Exception caught : ");
    }
}

/// Puts the session's cookies on the request; logs that the step could not prepare it when
/// there is no connector or no session.
bool prepareTransactionRequest(const std::shared_ptr<OrvaneConnector>& connector, const char* step,
                               Poco::Net::HTTPRequest& request)
{
    // The null test comes first, so a missing connector is reported in the same way as a missing
    // session. Callers return false on it without clearing _authenticated.
    if (connector && connector->addSessionCookies(request)) return true;
    transactionLog().error(std::string(step) + kTransactionPreparingFailed);
    return false;
}

/// The whole body of the reply, read in blocks: never more than what came, and no more than
/// the bound of the server's replies (a longer one throws).
std::string readTransactionBody(std::istream& in, const Poco::Net::HTTPResponse& response)
{
    return Util::readReplyBody(in, response, syncReplyLimit());
}

/// The reply's records of that element; a reply that is no XML is logged and gives none.
XmlRecordList transactionRecords(const std::string& element, const std::string& body)
{
    std::istringstream in(body);
    try {
        // Only Poco's exceptions are turned into an empty list; others travel on to the step's own
        // handler. Callers cannot tell broken XML from a reply without the element, and treat both
        // as no answer.
        return parseXMLRecords(element, in);
    } catch (const Poco::Exception& e) {
        transactionLog().error(e.displayText());
    }
    return XmlRecordList();
}

/// The text of the record's field; empty when it has none.
std::string transactionField(const XmlRecord& record, const char* name)
{
    // The record must not be null. A field that is absent and one that is empty look alike, so a
    // reply lacking "success" or "result" fails the comparisons made on it.
    const auto found = record->find(name);
    return found == record->end() ? std::string() : found->second;
}

/// Whether a command record's "result" says it succeeded.
bool transactionSucceeded(const XmlRecord& record)
{
    // The text must match exactly: "True" or "yes" counts as failure, and so does a missing field.
    // The lock and unlock replies are not read through this; they use "success" and accept just
    // "true".
    const std::string result = transactionField(record, "result");
    return result == "true" || result == "1";
}

}  // namespace

// Embedded mode uses the Unix form. Otherwise the server's system decides, and an empty answer is
// handled like "ORVANE_WIN32", so Windows form is the default until a different system is known.
std::string FSWorker::serverPathForm(const std::string& path) const
{
    if (_embedded) return toUnixPath(path);
    const std::string os = serverSystem();
    return os.empty() || os == "ORVANE_WIN32" ? toWindowsPath(path) : toUnixPath(path);
}

// True means that the server granted the lock and speaks protocol version 2. A call that finds no
// session spends itself on logging in and returns false even when the login succeeds. A false
// result does not prove the lock is free: _lockMayBeHeld tells whether it may still have to be
// released.
bool FSWorker::doLock()
{
    Poco::Logger& log = transactionLog();
    log.trace(kLockName);
    // A login attempt: the cycle locks only in a later call.
    auto logIn = [this]() {
        // A login the server has rejected is not repeated from here, so wrong credentials are not
        // sent again on each cycle. isAuthenticated is still asked, because that answer sets the
        // flag and the pace.
        if (!_connector->isLoginRejected()) _connector->Authenticate();
        if (_connector->isAuthenticated()) {
            _authenticated = true;
            _syncInterval = normalInterval();
        } else {
            _authenticated = false;
            _syncInterval = busyInterval();
            // The notice is for a rejection. A login that failed in another way, such as an
            // unreachable server, just waits for the busy interval.
            if (_connector->isLoginRejected()) raiseNotice(kTransactionLoginNotice);
        }
        return false;
    };
    try {
        if (!_connector) return false;
        if (!_authenticated) return logIn();
        Poco::Net::HTTPRequest request;
        // The flag can be set while the connector has no session to put on the request; that leads
        // to a login as well.
        if (!_connector->addSessionCookies(request)) return logIn();
        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
        // Each value goes through syncEncode on its own, since a name such as "a&b" would
        // otherwise end its parameter at the ampersand.
        request.setURI("/app/sync/lock?friendly=" + syncEncode(_friendlyName) +
                       "&name=" + syncEncode(_clientName));
        // From here the server may hold the lock for this client until it says otherwise.
        _lockMayBeHeld = true;
        session.send(request);
        Poco::Net::HTTPResponse response;
        const XmlRecordList records =
            transactionRecords("lock", readTransactionBody(session.receive(response), response));
        // No lock element, or no XML at all, is taken as a lost session. _lockMayBeHeld stays
        // true, because such a reply does not say whether the lock was given.
        if (records.empty()) {
            _authenticated = false;
            return false;
        }
        _authenticated = true;
        const XmlRecord& lock = records.front();
        // A clear refusal: the session is good and the server has said it holds no lock for this
        // client, so _lockMayBeHeld can be cleared.
        if (transactionField(lock, "success") != "true") {
            log.trace("LOCK failed. Server says: " + transactionField(lock, "reason"));
            _lockMayBeHeld = false;
            return false;
        }
        // Recorded before the version is looked at. On a version mismatch the step returns false
        // with the lock still held, and doUnlock is needed to give it back.
        _lockHeld = true;
        // The server's stage folder for this client; doSendFiles puts each record's parent folder
        // behind it.
        _uploadPath = transactionField(lock, "uploadpath");
        const std::string version = transactionField(lock, "syncversion");
        if (version != "2") {
            log.error("Bad Sync Protocol Version from Server: " + version);
            // The one notice whose title is the same in both modes.
            if (_embedded)
                Orvane::AppNotificationQueue()->insertItem(
                    "Orvane Sync", "Failure: Incompatible Version", "", false);
            else
                _noticeQueue.insertItem("Orvane Sync", "Failure: Incompatible Versions", "", true);
            _syncInterval = busyInterval();
            return false;
        }
        _syncInterval = normalInterval();
        return true;
    } catch (...) {
        // Whatever was known of the lock stays: an exception after sending leaves _lockMayBeHeld
        // true, since the request may have reached the server.
        logTransactionException(kLockName);
        _authenticated = false;
    }
    return false;
}

// False means that the request could not be prepared and the lock flags are unchanged. Once a
// reply has been read, the lock counts as released whatever the server said.
bool FSWorker::doUnlock()
{
    transactionLog().trace(kUnlockName);
    try {
        Poco::Net::HTTPRequest request;
        if (!prepareTransactionRequest(_connector, kUnlockName, request)) return false;
        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
        request.setURI("/app/sync/unlock?friendly=" + syncEncode(_friendlyName) +
                       "&name=" + syncEncode(_clientName));
        session.send(request);
        Poco::Net::HTTPResponse response;
        const XmlRecordList records =
            transactionRecords("unlock", readTransactionBody(session.receive(response), response));
        // A refusal is logged and otherwise ignored; a reply with no unlock record passes without
        // a message.
        if (!records.empty() && transactionField(records.front(), "success") != "true")
            transactionLog().error("UNLOCKED Server FAILED, ignoring");
        // Reached only when the exchange ended without an exception. If it threw, both flags keep
        // their values, and the lock is still on record as possibly held.
        _lockHeld = false;
        _lockMayBeHeld = false;
    } catch (...) {
        logTransactionException(kUnlockName);
        _authenticated = false;
    }
    return true;
}

// Replaces the status and the upload list that doGetSyncDelta left with ones based on this reply.
// doSendFiles and doEndTransaction both work from what is set here, so neither is meaningful
// before this step has returned true.
bool FSWorker::doBeginTransaction()
{
    transactionLog().trace(kBeginTransactionName);
    try {
        Poco::Net::HTTPRequest request;
        if (!prepareTransactionRequest(_connector, kBeginTransactionName, request)) return false;
        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
        request.setURI("/app/sync/begintransaction?friendly=" + syncEncode(_friendlyName) +
                       "&name=" + syncEncode(_clientName));
        session.send(request);
        Poco::Net::HTTPResponse response;
        // The body is read first and the header compared afterwards, because the number of bytes
        // that came is known only then. With 300 announced and 280 received the exception below
        // goes to this step's handler, which logs both numbers.
        const std::string body = readTransactionBody(session.receive(response), response);
        // The message is read from the bytes that came, and only when the header announced
        // exactly those: a reply cut short or padded is refused whole.
        if (!response.hasContentLength() ||
            response.getContentLength64() != static_cast<Poco::Int64>(body.size()))
            throw Poco::DataFormatException(
                "begintransaction reply of " + std::to_string(body.size()) +
                " bytes, Content-Length " +
                (response.hasContentLength() ? std::to_string(response.getContentLength64())
                                             : std::string("missing")));
        BeginTransactionReply reply = readBeginTransactionReply(
            reinterpret_cast<const unsigned char*>(body.data()), body.size());
        // Kept for two uses: to find the records the server lacks, and to be sent back as
        // "LocalStatus" by doEndTransaction.
        _serverStatus = reply.serverStatus;
        // What the stage folder already holds; doSendFiles looks here for copies to take over or
        // continue.
        _stagedRecords.assign(reply.staged.begin(), reply.staged.end());

        // Emptied before the store is loaded, so that a failed load does not leave the list from
        // the delta step to be uploaded.
        _uploadRecords.clear();
        DataSync::DataSyncStore store;
        if (!_db->loadDataStore(_clientName, store)) {
            transactionLog().error(std::string(kBeginTransactionName) +
                                   "Failed loading the client store");
            // A local failure, so the session flag stays as it is.
            return false;
        }
        DataSync::DataSyncManager manager;
        // The records in this client's store that the server's status does not cover yet.
        _uploadRecords =
            manager.getDeltaRecordSet(store, DataSync::DataSyncStatusSet(_serverStatus));
        return true;
    } catch (...) {
        logTransactionException(kBeginTransactionName);
        _authenticated = false;
    }
    return false;
}

// Posts the upload list and the client's status as one message, and writes the activity log only
// after the server has confirmed. The list and _serverStatus must still be those of
// doBeginTransaction.
bool FSWorker::doEndTransaction()
{
    Poco::Logger& log = transactionLog();
    log.trace(kEndTransactionName);
    try {
        Poco::Net::HTTPRequest request;
        if (!prepareTransactionRequest(_connector, kEndTransactionName, request)) return false;
        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
        request.setURI("/app/sync/endtransaction?friendly=" + syncEncode(_friendlyName) +
                       "&name=" + syncEncode(_clientName));

        // Every record goes: tombstones, folders and files whose upload failed too.
        const Data::VariantRow delta = writeRecordList(_uploadRecords);
        Data::MessagePtr message = Util::MessageUtil::createNewMessage("sync", "ENDTRANSACTION");
        if (!message) {
            log.error("Null Message from createNewMessage");
            return false;
        }
        DataSync::DataSyncStore store;
        if (!_db->loadDataStore(_clientName, store)) {
            log.error(std::string(kEndTransactionName) + "Failed loading the client store");
            return false;
        }
        // The buffer is made to the row's exact size and filled by write; a failed write ends the
        // step before anything is sent.
        Data::RawDataPtr raw = Data::RawData::makeUnfilled(delta.getSize());
        if (!delta.write(raw)) {
            log.error("Failed to Write Data into RawData");
            return false;
        }
        // Called with an arrow, so it acts on the buffer and not on the pointer: raw still refers
        // to it and is handed to the message next.
        raw->reset();
        message->setRawData(raw);
        // Named from the server's side: "Remote" is this client, "Local" the server.
        Data::VariantRow& fields = (*message)["DataSync"];
        fields["Operation"] = std::string("DeltaList");
        fields["StoreName"] = store.getStoreName();
        // Read from the store loaded a few lines above, so the server receives the status as it
        // stands at the end of the transaction.
        fields["RemoteStatus"] = store.getSyncStatusSet().toString();
        fields["LocalStatus"] = _serverStatus;
        fields["RemotePeer"] = _clientName;
        fields["LocalPeer"] = std::string("SYNCSERVER");

        Data::RawDataPtr flat;
        message->flatten(flat);
        // The headers must be complete before send, which hands back the stream the body is
        // written to.
        request.setContentLength64(static_cast<Poco::Int64>(flat->getTotalBytes()));
        request.setChunkedTransferEncoding(false);
        request.setContentType("application/x-www-form-urlencoded");
        session.send(request).write(reinterpret_cast<const char*>(flat->getRawData()),
                                    static_cast<std::streamsize>(flat->getTotalBytes()));
        Poco::Net::HTTPResponse response;
        const XmlRecordList records =
            transactionRecords("command", readTransactionBody(session.receive(response), response));
        // Without a command record the outcome is unknown, so nothing is logged as activity and
        // the session flag is kept.
        if (records.empty()) return false;
        if (!transactionSucceeded(records.front())) {
            log.error("FS END TRANSACTION FAILED: " + transactionField(records.front(), "message"));
            return false;
        }
        // Lives until the try block is left, so it spans the addActivity calls of the whole loop.
        ActivityBatch batch(*this);
        for (const DataSync::DataSyncRecordPtr& entry : _uploadRecords) {
            // Gives null for a record that is not a file record; such an entry is sent to the
            // server above but has no line in the activity log.
            FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(entry);
            if (!record) continue;
            // Tested before the type, so the deletion of a type 0 record is logged although other
            // records of that type are passed over below.
            if (record->isDeleted()) {
                // A deletion that reached the server is one of the log's changes too (kind 4).
                addActivity(FSActivityPtr(new FSActivity(
                    2, 4, record->getFullPath(), record->getFullPath(), record->getFriendly())));
                continue;
            }
            if (record->getType() == 0) continue;
            // The first text is for display and carries the readable size behind the path; the
            // second is the bare path.
            addActivity(FSActivityPtr(new FSActivity(
                2, 2,
                record->getFullPath() + " (" + Util::readableFileSize(record->getSize(), 2) + ")",
                record->getFullPath(), record->getFriendly())));
        }
        return true;
    } catch (...) {
        logTransactionException(kEndTransactionName);
        _authenticated = false;
    }
    return false;
}

// Sends what the upload list names, one file after another. A failed or deferred file is logged
// and the loop goes on, so true does not mean that everything arrived. False is returned only for
// a requested stop.
bool FSWorker::doSendFiles()
{
    Poco::Logger& log = transactionLog();
    log.trace(kSendFilesName);
    if (!_connector) return true;
    try {
        const Util::FolderBounds inSync(_syncPath);
        for (const DataSync::DataSyncRecordPtr& entry : _uploadRecords) {
            // Asked once per file; an upload in progress runs to its end.
            if (_stopRequested) return false;
            FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(entry);
            // Records that are not file records, type 0 records and deletions have no content to
            // send; doEndTransaction still reports them in its list.
            if (!record || record->getType() == 0 || record->isDeleted()) continue;

            const std::string local = _syncPath + "/" + toUnixPath(record->getFullPath());
            // uploadFile is given the folder and the local file separately. With "/stage" and the
            // parent "docs" the folder is "/stage/docs" before serverPathForm sets its separators.
            const std::string remoteFolder =
                serverPathForm(_uploadPath + "/" + record->getParent());
            // Only files of the sync folder go up: a link put there since the scan does not
            // send a file from elsewhere.
            if (!inSync.contains(local)) {
                log.error("FS Upload FAILED: " + local);
                continue;
            }
            // A file whose size is no longer the record's changed after the scan (it may still
            // be being written): the server would refuse the transaction for it, and a staged
            // copy could not be matched against the record. It waits for the next scan, which
            // the change has asked for.
            const FileFacts facts = FileFacts::of(local);
            if (facts.exists && !facts.directory && facts.size != record->getSize()) {
                log.trace("FS Upload deferred, changed since the scan: " + local);
                continue;
            }

            // At most one of the two flags becomes true. With both false the file goes up whole.
            bool complete = false;
            bool partial = false;
            Poco::Int64 offset = 0;
            // The path must match exactly. A staged copy that is larger than the record is of no
            // use and does not end the search, so a later entry for the same path can still be
            // chosen.
            for (const DataSync::DataSyncRecordPtr& stagedEntry : _stagedRecords) {
                FSSyncRecordPtr staged = boost::dynamic_pointer_cast<FSSyncRecord>(stagedEntry);
                if (!staged || staged->getFullPath() != record->getFullPath()) continue;
                if (staged->getSize() == record->getSize()) {
                    complete = true;
                    break;
                }
                // A record of 1000 bytes with 400 staged gives offset 400. A record of 10 bytes
                // with 4 staged is not above the minimum and is sent whole, since a resume would
                // cost a checksum request to save a few bytes.
                if (staged->getSize() < record->getSize() &&
                    record->getSize() > kResumeMinimumSize) {
                    partial = true;
                    offset = staged->getSize();
                    break;
                }
            }

            if (complete) {
                // A staged copy of the right size is taken over only when it holds this
                // content: one left by a refused transaction may be an older version.
                std::string remote, localCrc;
                // Covers the full length. If the server gives no checksum, the code falls through
                // to the full upload.
                if (getCheckSum(record, record->getSize(), remote, false)) {
                    Util::getFileCRC(local, localCrc, 0, record->getSize());
                    log.trace("Get Local Checksum: " + localCrc);
                    // The file is done only when the contents agree and the server accepts the
                    // skip. A refused skip goes on to the full upload without the mismatch
                    // message.
                    if (remote == localCrc && doSkipUpload(record)) continue;
                    if (remote != localCrc)
                        log.trace("Local and Remote Checksum Don't Match: Doing Full Upload ");
                }
            } else if (partial) {
                std::string remote;
                // The offset has to be above 0 because the resume starts one byte earlier: 400
                // gives 399, while 0 would give -1, the value that the full upload below passes.
                if (getCheckSum(record, offset, remote, false) && offset > 0) {
                    std::string localCrc;
                    // Over the same leading bytes that the server was asked about; comparing
                    // different ranges would make each resume fail.
                    Util::getFileCRC(local, localCrc, 0, offset);
                    log.trace("Get Local Checksum: " + localCrc);
                    if (remote == localCrc) {
                        log.trace("Local and Remote Checksum Match: Resuming Upload from " +
                                  std::to_string(offset));
                        // The last byte already staged travels again.
                        if (_connector->uploadFile(remoteFolder, local, kTransactionApplication,
                                                   offset - 1))
                            log.trace("FS Resume Upload OK: " + local);
                        else
                            log.error("FS Resume Upload FAILED: " + local);
                        // Applies to a failed resume too: it is logged, and the file is not sent
                        // whole in this pass.
                        continue;
                    }
                    log.trace("Local and Remote Checksum Don't Match: Doing Full Upload ");
                }
            }

            // Reached when nothing usable was staged, the checksums differ or could not be had, or
            // the server refused the skip. The -1 stands for a transfer from the start.
            if (_connector->uploadFile(remoteFolder, local, kTransactionApplication, -1))
                log.trace("FS Upload OK: " + local);
            else
                log.error("FS Upload FAILED: " + local);
        }
    } catch (...) {
        // The remaining files wait for the next cycle; the end transaction still goes.
        logTransactionException(kSendFilesName);
        _authenticated = false;
    }
    return true;
}

// Asks the server for the checksum of the first length bytes of a file. For a download the path
// lies under _downloadBasePath; for an upload it is the record's own path. The checksum argument
// is written only when the result is true. Callers answer a false with a full transfer, so a
// failure here costs bandwidth and not correctness.
bool FSWorker::getCheckSum(DataSync::DataSyncRecordPtr record, Poco::Int64 length,
                           std::string& checksum, bool download)
{
    Poco::Logger& log = transactionLog();
    log.trace(kCheckSumName);
    try {
        FSSyncRecordPtr file = boost::dynamic_pointer_cast<FSSyncRecord>(record);
        if (!file) return false;
        Poco::Net::HTTPRequest request;
        if (!prepareTransactionRequest(_connector, kCheckSumName, request)) return false;
        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        // The prefix is added before the conversion, so the whole path ends up with one kind of
        // separator.
        const std::string path = serverPathForm(
            download ? _downloadBasePath + "/" + file->getFullPath() : file->getFullPath());
        request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
        request.setURI("/app/sync/getchecksum?friendly=" + syncEncode(_friendlyName) +
                       (download ? "&download=1" : "&download=0") +
                       "&fullpath=" + syncEncode(path) + "&name=" + syncEncode(_clientName) +
                       "&start=0&length=" + std::to_string(length));
        session.send(request);
        Poco::Net::HTTPResponse response;
        const XmlRecordList records =
            transactionRecords("command", readTransactionBody(session.receive(response), response));
        if (records.empty()) return false;
        if (transactionSucceeded(records.front())) {
            // The value travels in "message", the field in which doEndTransaction finds an error
            // text, so it is read only after success is established. Callers compare it as text
            // with the result of getFileCRC, so both must be written in the same form.
            checksum = transactionField(records.front(), "message");
            log.trace("GetRemote Checksum: " + checksum);
            return true;
        }
        // A refusal leaves the session flag alone; only an exception clears it.
        log.trace("FS Skip Fail: " + file->getFullPath());
    } catch (...) {
        logTransactionException(kCheckSumName);
        _authenticated = false;
    }
    return false;
}

// Tells the server to count its staged copy as uploaded, so no content is sent. The server gets no
// checksum with this request, so the caller must have compared the contents first, as doSendFiles
// does.
bool FSWorker::doSkipUpload(DataSync::DataSyncRecordPtr record)
{
    Poco::Logger& log = transactionLog();
    log.trace(kSkipUploadName);
    try {
        FSSyncRecordPtr file = boost::dynamic_pointer_cast<FSSyncRecord>(record);
        if (!file) return false;
        Poco::Net::HTTPRequest request;
        if (!prepareTransactionRequest(_connector, kSkipUploadName, request)) return false;
        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
        // The size is the record's; doSendFiles calls this only when the staged copy has that same
        // size.
        request.setURI("/app/sync/skipupload?friendly=" + syncEncode(_friendlyName) +
                       "&name=" + syncEncode(_clientName) +
                       "&fullpath=" + syncEncode(serverPathForm(file->getFullPath())) +
                       "&size=" + std::to_string(file->getSize()));
        session.send(request);
        Poco::Net::HTTPResponse response;
        const XmlRecordList records =
            transactionRecords("command", readTransactionBody(session.receive(response), response));
        // No answer is treated like a refusal: doSendFiles then uploads the file in full.
        if (records.empty()) return false;
        if (transactionSucceeded(records.front())) {
            log.trace("FS Skip OK: " + file->getFullPath());
            return true;
        }
        log.trace("FS Skip Fail: " + file->getFullPath());
    } catch (...) {
        logTransactionException(kSkipUploadName);
        _authenticated = false;
    }
    return false;
}

}  // namespace Sync
}  // namespace Orvane
