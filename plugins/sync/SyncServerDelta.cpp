/*
 * Answers the read requests of the sync protocol: the delta a client lacks, the checksum of a file
 * range, and whether a guest may download. For a delta, answerSyncDelta reads the client's name
 * and status text, makeDeltaReply compares that text with the database's status set and gathers
 * the records, and makeRawReply packs the result as an HTTP body addressed by the request's token.
 * Exceptions while a delta or checksum is prepared become a failure answer, so the caller still
 * has something to send.
 */
#include "SyncServerDelta.h"

#include "SyncServerPlugin.h"

#include "clients/sync/SyncRecordList.h"

#include "orvane/context/AccessTests.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/VariantRow.h"
#include "orvane/platform/AllocatorSettings.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/PathContainment.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <boost/lexical_cast.hpp>

#include <exception>
#include <vector>

namespace Orvane {
namespace SyncServer {

const char* const kSyncProtocolVersion = "2";

namespace {

const char* const kDeltaHandler = "Orvane::SyncServer::SyncServerPlugin::onGetSyncDelta";
const char* const kChecksumHandler = "Orvane::SyncServer::SyncServerPlugin::onGetChecksum";
const char* const kDeltaServerPeer = "SYNCSERVER";
/// The name the server database gives the store it loads.
const char* const kDeltaStoreName = "FSDATASTORE";

Poco::Logger& deltaLogger() { return Poco::Logger::get("Sync"); }

void deltaSetText(Data::VariantRow& row, const char* field, const std::string& value)
{
    row[field] = value;
}

}  // namespace

std::string clientStatusOf(const Data::MessagePtr& request)
{
    Data::Message body(request->getRawData(), request->getRawDataLen());
    return body["DataSync"]["RemoteStatus"].getString();
}

Data::MessagePtr makeDeltaReply(SyncServerDB& db, const std::string& clientStatus,
                                const std::string& clientName, const std::string& cacheFolder)
{
    Data::MessagePtr reply = Util::MessageUtil::createNewMessage("syncserver", "GETDELTA");
    if (!reply) {
        deltaLogger().error("Null Message from createNewMessage");
        return reply;
    }
    std::string storeName;
    std::string serverStatus;
    Data::RawDataPtr rows;
    {
        // At most about one copy of the delta besides the reply at any time: the store goes
        // once the delta is cut, each record once its raw form is written into the rows.
        std::vector<DataSync::DataSyncRecordPtr> delta;
        // Parsing the client's text first means a malformed one throws before the database is
        // read.
        const DataSync::DataSyncStatusSet client(clientStatus);
        std::string stored;
        db.statusSetGet(stored);
        const DataSync::DataSyncStatusSet server(stored);
        if (server.getDelta(client).empty()) {
            // The client has seen every change: no record to load.
            storeName = kDeltaStoreName;
            serverStatus = server.toString();
        } else {
            DataSync::DataSyncStore store;
            db.loadDataStore(kDeltaServerPeer, store);
            DataSync::DataSyncManager manager;
            delta = manager.getDeltaRecordSet(store, client);
            storeName = store.getStoreName();
            // The status comes from the loaded store, not from the set read earlier: a save on
            // another thread may fall between the two reads, and the status must describe the
            // records being sent.
            serverStatus = store.getSyncStatusSet().toString();
        }
        try {
            rows = Sync::takeRecordListRawData(delta);
        } catch (const Poco::RuntimeException&) {
            // The null returned here discards the reply made above, and answerSyncDelta answers
            // with GETDELTAFAIL instead.
            deltaLogger().error(std::string(kDeltaHandler) + " Failed to Write Data into RawData");
            return Data::MessagePtr();
        }
    }
    // What the store and the row held goes back before the reply is flattened beside its row.
    Platform::AllocatorSettings::returnFreeMemory();
    reply->setRawData(rows);
    Data::VariantRow& sync = (*reply)["DataSync"];
    deltaSetText(sync, "Operation", "DeltaList");
    deltaSetText(sync, "StoreName", storeName);
    // Remote and local are seen from the client: the server's set goes out as RemoteStatus, though
    // the request carried the client's own set under that same name.
    deltaSetText(sync, "RemoteStatus", serverStatus);
    deltaSetText(sync, "LocalStatus", clientStatus);
    deltaSetText(sync, "RemotePeer", kDeltaServerPeer);
    deltaSetText(sync, "LocalPeer", clientName);
    deltaSetText(sync, "DOWNLOADBASEPATH", cacheFolder);
    deltaSetText(sync, "ORVANE_SYNC_PROTOCOL_VERSION", kSyncProtocolVersion);
    return reply;
}

Data::MessagePtr makeDeltaFailReply()
{
    return Util::MessageUtil::createNewMessage("syncserver", "GETDELTAFAIL");
}

Data::MessagePtr makeRawReply(const std::string& token, const Data::MessagePtr& body)
{
    Data::RawDataPtr bytes;
    // Flattening must come before the raw data is detached, or the rows would be missing from the
    // bytes.
    body->flatten(bytes);
    // The body is the reply's: dropped from the message it was made from.
    body->setRawData(Data::RawDataPtr());
    Data::MessagePtr reply = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    Util::MessageUtil::addSyncProxy(reply, token);
    (*reply)["HTTPResponse"]["Content-Length"] = static_cast<Poco::UInt32>(bytes->getTotalBytes());
    reply->setRawData(bytes);
    Util::MessageUtil::addHTTPResponse(reply, 200, "application/octet-stream");
    return reply;
}

Data::MessagePtr answerSyncDelta(const Data::MessagePtr& request,
                                 const Poco::Net::NameValueCollection& form, SyncServerDB& db,
                                 const std::function<bool(const std::string&)>& heldByAnother,
                                 const std::string& cacheFolder)
{
    // Read outside the try because the failure reply at the end needs the token too.
    const std::string token = Util::MessageUtil::getSyncProxyToken(request);
    Data::MessagePtr body;
    try {
        const std::string name = form.get("name");
        // Asked before the body is parsed or the store loaded, so a busy server does neither.
        if (heldByAnother(name)) return makeRawReply(token, makeDeltaFailReply());
        body = makeDeltaReply(db, clientStatusOf(request), name, cacheFolder);
        if (body) return makeRawReply(token, body);
        return makeRawReply(token, makeDeltaFailReply());
    } catch (const Poco::Exception& e) {
        deltaLogger().error(std::string(kDeltaHandler) + "Exception caught : " + e.message());
    } catch (const Orvane::Exception& e) {
        deltaLogger().error(std::string(kDeltaHandler) + "Exception caught : " + e.message());
    } catch (...) {
        // A status text that fails to convert raises boost::bad_lexical_cast, which is neither of
        // the types above, and so is logged as unknown.
        deltaLogger().error(std::string(kDeltaHandler) + "Unknown Exception caught : ");
    }
    return makeRawReply(token, makeDeltaFailReply());
}

std::string answerChecksum(const Poco::Net::NameValueCollection& form,
                           const std::string& stageFolder, const std::string& cacheFolder)
{
    // Built once up front: result 0 with no message answers a refusal, an exception and a failed
    // checksum alike.
    const std::string failure = Util::HTTP::getXMLResult("getchecksum", 0, "");
    try {
        const std::string fullPath = form.get("fullpath");
        const std::string name = form.get("name");
        // The cast takes the whole text or throws: "4096" passes, while "", "12x" and "12 " end in
        // the failure answer.
        const Poco::Int64 start = boost::lexical_cast<Poco::Int64>(form.get("start"));
        const Poco::Int64 length = boost::lexical_cast<Poco::Int64>(form.get("length"));
        // get without a default throws when the field is absent, so "download" must be sent even
        // for a staged file, and "name" even for a served one.
        const std::string download = form.get("download");
        std::string file;
        if (download == "1") {
            file = fullPath;
            if (!Util::isAllowedPath(file) || !Util::isPathInside(file, cacheFolder))
                return failure;
        } else {
            // The name becomes a folder level, so it is checked before it is joined: ".." would
            // otherwise move clientStage itself up one level.
            if (!SyncServerPlugin::isClientName(name)) return failure;
            const std::string clientStage = stageFolder + "/" + name;
            // With stage folder /data/stage, name anna and fullpath docs\a.txt this gives
            // /data/stage/anna/docs/a.txt. The fullpath ..\bob\a.txt would lead to
            // /data/stage/bob, which the containment test refuses.
            file = clientStage + "/" + SyncServerPlugin::nativePath(fullPath);
            if (!Util::isPathInside(file, clientStage)) return failure;
        }
        std::string crc;
        if (Util::getFileCRC(file, crc, start, length))
            return Util::HTTP::getXMLResult("getchecksum", 1, crc);
    } catch (const Poco::Exception& e) {
        deltaLogger().error(std::string(kChecksumHandler) + "Exception caught : " + e.message());
    } catch (...) {
        deltaLogger().error(std::string(kChecksumHandler) + "Unknown Exception caught : ");
    }
    return failure;
}

bool mayDownload(const std::string& filePath, const std::string& cacheFolder, bool guestAdmitted)
{
    // Admission is tested first, so for a guest not admitted neither path test runs.
    return guestAdmitted && Util::isAllowedPath(filePath) &&
           Util::isPathInside(filePath, cacheFolder);
}

}  // namespace SyncServer
}  // namespace Orvane
