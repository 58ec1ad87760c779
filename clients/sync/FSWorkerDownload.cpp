// The first steps of the download half: the server's delta, and its files fetched into the
// download cache.

#include "DownloadRules.h"
#include "FSSyncUtil.h"
#include "FSWorker.h"
#include "RequestsInFlight.h"
#include "SyncPacing.h"

#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/RawData.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathContainment.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <memory>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

// Posts the client's stored status set to the server, takes the reply as the list of changes to
// fetch, and brings those files into a cache folder under the data path. doGetSyncDelta must
// succeed first, because it fills _deltaRecords and _downloadBasePath, which doDownloadFiles
// reads. For each file the second step picks the cheapest way: keep a cached copy of the right
// size, continue a shorter one whose bytes match the server's checksum, or fetch it whole. An
// exception in either step is logged there and clears _authenticated, which makes the next doLock
// log in before it locks.
const char* const kDeltaStepName = "Orvane::Sync::FSWorker::doGetSyncDelta";
const char* const kDownloadStepName = "Orvane::Sync::FSWorker::doDownloadFiles";
const char* const kDeltaProtocolVersion = "2";

// Poco keeps one logger per name, so this is the same logger the transaction steps write to.
Poco::Logger& downloadLog() { return Poco::Logger::get("Sync"); }

// Sorts the error by rethrowing it, so a step needs just one catch (...) block. The pointer must
// hold an exception, since rethrowing a null exception_ptr is undefined.
void logDownloadException(const char* step, const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Poco::Exception& e) {
        downloadLog().error(std::string(step) + "Poco Exception caught : " + e.displayText() + " " +
                            e.message());
    } catch (const Orvane::Exception& e) {
        downloadLog().error(std::string(step) + " Exception caught : " + e.message());
    } catch (...) {
        downloadLog().error(std::string(step) + " Unknown Exception caught : ");
    }
}

// A missing file gives -1 and an empty one 0, so callers can tell "nothing cached" from "cached
// and empty".
Poco::Int64 downloadFileSize(const std::string& path)
{
    Poco::File file(path);
    // Existence is asked first because Poco's getSize throws for a missing file.
    return file.exists() ? static_cast<Poco::Int64>(file.getSize()) : -1;
}

/// Whether the folder exists, made with its parents when missing.
bool makeDownloadFolder(const std::string& path)
{
    try {
        Poco::File folder(path);
        if (!folder.exists()) folder.createDirectories();
        // Checked again after the creation: a plain file standing at this path exists but is no
        // folder, and gives false.
        return folder.exists() && folder.isDirectory();
    } catch (...) {
        // A Poco error, such as a denied permission, becomes a plain false, so the caller logs its
        // own message and ends the step without losing the session flag.
        return false;
    }
}

}  // namespace

std::string FSWorker::cacheFolder() const { return _dataPath + "/.orvanecache"; }

// An empty record path gives the folder itself, with no trailing slash: "/d/.orvanecache" with ""
// stays as it is, while "a/b.txt" gives "/d/.orvanecache/a/b.txt". Nothing here keeps the result
// inside the folder; doDownloadFiles tests that.
std::string FSWorker::localPath(const std::string& folder, const std::string& recordPath)
{
    return recordPath.empty() ? folder : folder + "/" + toUnixPath(recordPath);
}

// Builds on the base path from the delta reply. Embedded mode keeps forward slashes; otherwise
// serverPathForm chooses the separators by the server's system.
std::string FSWorker::remoteDownloadPath(const FSSyncRecord& record) const
{
    const std::string path = _downloadBasePath + "/" + toUnixPath(record.getFullPath());
    return _embedded ? path : serverPathForm(path);
}

// Gives the cached copy the record's attributes and time. Callers run it once the size on disk
// equals the record's, so a partial file is not stamped as finished.
void FSWorker::finishFile(const FSSyncRecord& record, const std::string& path)
{
    Poco::File file(path);
    setFileAttribs(record.getAttribs(), file);
    // Poco's UTC time counts steps of 100 nanoseconds from 15 October 1582, so getModified has to
    // supply that form and not Unix seconds; one second is 10000000 steps.
    file.setLastModified(Poco::Timestamp::fromUtcTime(record.getModified()));
}

// The return value says whether there is work, gotDelta whether the server's answer was accepted.
// False with gotDelta true means both sides agree; false with gotDelta untouched means the step
// failed. gotDelta is only ever set to true here, so the caller must initialise it.
bool FSWorker::doGetSyncDelta(bool& gotDelta)
{
    Poco::Logger& log = downloadLog();
    log.trace(kDeltaStepName);
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        if (!_connector || !_connector->addSessionCookies(request)) {
            log.error(std::string(kDeltaStepName) + " ERROR Preparing HTTP");
            return false;
        }
        request.setURI("/app/sync/getsyncdelta?friendly=" + syncEncode(_friendlyName) +
                       "&name=" + syncEncode(_clientName));

        Data::MessagePtr message = Util::MessageUtil::createNewMessage("sync", "GETSYNCDELTA");
        if (!message) {
            log.error("Null Message from createNewMessage");
            return false;
        }
        DataSync::DataSyncStore store;
        _db->loadDataStore(_clientName, store);
        (*message)["DataSync"]["RemoteStatus"] = store.getSyncStatusSet().toString();
        Data::RawDataPtr flat;
        message->flatten(flat);
        // The length is fixed before sending and chunking is off, so the header announces exactly
        // the bytes written below.
        request.setContentLength64(static_cast<Poco::Int64>(flat->getTotalBytes()));
        request.setChunkedTransferEncoding(false);
        request.setContentType("application/x-www-form-urlencoded");

        RequestsInFlight::Session session(_requests, _connector->getBaseURL());
        std::ostream& out = session.send(request);
        out.write(reinterpret_cast<const char*>(flat->getRawData()),
                  static_cast<std::streamsize>(flat->getTotalBytes()));
        // Drops this step's hold on the request's bytes before the reply is read into memory.
        flat.reset();
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receive(response);
        // Read as it arrives, never more than was received nor than the replies' bound.
        const std::string body = Util::readReplyBody(in, response, syncReplyLimit());
        // The reply is read with what arrived; a length the header does not vouch for is no
        // delta.
        if (!response.hasContentLength() ||
            response.getContentLength64() != static_cast<Poco::Int64>(body.size())) {
            // With 480 bytes received of an announced 500 the step ends here and keeps
            // _authenticated, whereas a reply of the right length that cannot be decoded throws
            // below and clears it.
            log.error(std::string(kDeltaStepName) + " Content-Length does not match the reply");
            return false;
        }
        DeltaReply reply;
        if (!readDeltaReply(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                            reply))
            throw Poco::DataFormatException("not a delta reply");

        // The server declined for now: the busy interval sets the pace, the session stays valid,
        // and the records and status from an earlier delta are left as they were.
        if (reply.operation == "GETDELTAFAIL") {
            log.trace("Failed to get Delta.. proceeding..");
            _syncInterval = busyInterval();
            return false;
        }
        _syncInterval = normalInterval();
        _requestedStatus = reply.localStatus;
        _serverStatus = reply.remoteStatus;
        _remotePeer = reply.remotePeer;
        _downloadBasePath = reply.downloadBasePath;
        // Compared as text, so "2.0" would be refused as well. The status and path fields above
        // are already replaced at this point, while _deltaRecords still holds its previous
        // content.
        if (reply.protocolVersion != kDeltaProtocolVersion) {
            log.error("Server Protocol version mismatch!");
            if (_embedded)
                Orvane::AppNotificationQueue()->insertItem(
                    "Orvane Sync", "Error: Incompatible Version", "", false);
            else
                _noticeQueue.insertItem("Orvane Sync", "Error: Incompatible Version", "", true);
            _syncInterval = busyInterval();
            return false;
        }
        _syncInterval = normalInterval();

        _deltaRecords.assign(reply.records.begin(), reply.records.end());
        log.trace("FS Need to Download : " + std::to_string(_deltaRecords.size()));

        _uploadRecords.clear();
        DataSync::DataSyncManager manager;
        // Compares the client's store with the status the server just sent. This list decides
        // whether the cycle has work; doBeginTransaction computes it again from the status in its
        // own reply.
        _uploadRecords =
            manager.getDeltaRecordSet(store, DataSync::DataSyncStatusSet(_serverStatus));
        log.trace("FS Need to Update : " + std::to_string(_uploadRecords.size()));

        // Set after both lists are filled, so an exception on the way leaves gotDelta as the
        // caller passed it.
        _deltaReceived = true;
        gotDelta = true;
        return !_deltaRecords.empty() || !_uploadRecords.empty();
    } catch (...) {
        logDownloadException(kDeltaStepName, std::current_exception());
        _authenticated = false;
        return false;
    }
}

// Stops with false at the first file that cannot be fetched. Files finished before it stay in the
// cache, where the size test lets a later run pass over them.
bool FSWorker::doDownloadFiles()
{
    Poco::Logger& log = downloadLog();
    log.trace(kDownloadStepName);
    try {
        const std::string cache = cacheFolder();
        if (!makeDownloadFolder(cache)) {
            log.error("Failed creating sync cache directory!");
            return false;
        }
        const Util::FolderBounds inCache(cache);
        for (const DataSync::DataSyncRecordPtr& held : _deltaRecords) {
            // Asked between files and again between the two full attempts below; a transfer
            // already running is not interrupted from here.
            if (_stopRequested) return false;
            const FSSyncRecord& record = asFileRecord(held);
            if (record.getType() == 0 || record.isDeleted()) continue;

            const std::string remotePath = remoteDownloadPath(record);
            const std::string cacheParent = localPath(cache, record.getParent());
            const std::string cacheFile = localPath(cache, record.getFullPath());
            const Poco::Int64 expected = record.getSize();
            // The paths come from the server's records, so one containing ".." could lead out of
            // the cache. The test runs before any folder is made or byte written for the record.
            // The last condition catches an empty full path, for which localPath returns the cache
            // folder itself.
            if (!inCache.contains(cacheFile) || !inCache.contains(cacheParent) ||
                cacheFile == cache) {
                log.error("Failed creating download local directory!");
                return false;
            }
            if (!makeDownloadFolder(cacheParent)) {
                log.error("Failed creating download local directory!");
                return false;
            }

            const Poco::Int64 have = downloadFileSize(cacheFile);
            // Equal size alone decides; no checksum is asked. The copy is stamped again because an
            // earlier run may have ended between transfer and stamping.
            if (have >= 0 && have == expected) {
                finishFile(record, cacheFile);
                log.trace("Download Exists in cache: " + record.getFullPath());
                continue;
            }
            // Only a shorter copy can be continued. With 400 of 1000 bytes cached, the checksums
            // of the first 400 are compared and the transfer starts at offset 400. A longer copy
            // goes to the full download.
            if (have >= 0 && expected > have) {
                std::string remoteCrc;
                if (getCheckSum(held, have, remoteCrc, true)) {
                    std::string localCrc;
                    Util::getFileCRC(cacheFile, localCrc, 0, have);
                    log.trace("Get Local Checksum: " + localCrc);
                    if (localCrc == remoteCrc) {
                        log.trace("Checksum Matches, Resume Download from " + std::to_string(have));
                        if (_connector->downloadFile(remotePath, record.getName(), cacheFile,
                                                     "sync", have, -1)) {
                            // A resumed file of the wrong size ends the step, while a resume that
                            // fails outright falls through to the full download.
                            if (downloadFileSize(cacheFile) == expected) {
                                finishFile(record, cacheFile);
                                log.trace("Resume Download OK: " + record.getName());
                                continue;
                            }
                            log.error("Size Mismatch after Resume Download FAILED: " +
                                      record.getName() + " Bad File Size");
                            return false;
                        }
                        log.error("Resume Download. Will try normal download. FAILED: " +
                                  record.getName());
                    }
                }
            }

            // The -1 in the offset's place asks for the whole file. One failure is forgiven,
            // unless a stop was requested meanwhile.
            if (!_connector->downloadFile(remotePath, record.getName(), cacheFile, "sync", -1,
                                          -1)) {
                if (_stopRequested) return false;
                if (!_connector->downloadFile(remotePath, record.getName(), cacheFile, "sync", -1,
                                              -1)) {
                    log.error("Download FAILED: " + record.getName());
                    return false;
                }
            }
            // A transfer reported as successful still has to produce the record's size before the
            // file is stamped.
            if (downloadFileSize(cacheFile) != expected) {
                log.error("Download FAILED: " + record.getName() + " Bad File Size");
                return false;
            }
            finishFile(record, cacheFile);
            log.trace("Download OK: " + record.getName());
        }
        return true;
    } catch (...) {
        logDownloadException(kDownloadStepName, std::current_exception());
        _authenticated = false;
        return true;
    }
}

}  // namespace Sync
}  // namespace Orvane
