#pragma once
// The download half's steps driven one by one against the fake sync server: a worker whose
// steps are reachable, server records with real headers and GETDELTA replies.

#include "SyncFakeServer.h"

#include "clients/sync/FSWorker.h"
#include "clients/sync/SyncRecordList.h"

#include "orvane/message/Message.h"
#include "orvane/util/UUIDUtil.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvane {
namespace SyncTest {

/// A worker that is not started: its connector is logged in against the fake, and each test
/// calls the steps and reads the fields itself.
class StepWorker : public Sync::FSWorker {
public:
    StepWorker(const std::string& syncPath, const std::string& dataPath,
               const boost::shared_ptr<Sync::FSSyncDB>& db)
        : FSWorker(syncPath, dataPath, db)
    {
        _clientName = "client-1";
        _friendlyName = "pc";
    }

    /// Logs in at the fake (at `url` when given); `embedded` chooses where notices go and how
    /// server paths look.
    void connect(FakeSyncServer& fake, bool embedded = false, const std::string& url = "")
    {
        fake.plan({{"/core/loginprofile",
                    {{200, commandReply("1"), {{"Set-Cookie", "sid=s1; Path=/"}}}}}});
        _config = {{{"url", url.empty() ? fake.url() : url},
                    {"profile", "me"},
                    {"sha1password", "x"},
                    {"hostname", _clientName},
                    {"friendlyname", _friendlyName},
                    {"os", "linux"}}};
        _embedded = embedded;
        if (!embedded) _noticeQueue.embeddedMode(false);
        _connector = std::make_shared<OrvaneConnector>(_config, false);
        EXPECT_TRUE(_connector->Authenticate());
        _authenticated = true;
        fake.plan({});
        fake.newRequests();
    }

    /// The server's system as the configuration names it, and the mode.
    void serverSystem(const std::string& os, bool embedded)
    {
        _config.front()["os"] = os;
        _embedded = embedded;
    }

    using FSWorker::applyDelete;
    using FSWorker::checkConflict;
    using FSWorker::createConflictFile;
    using FSWorker::doDownloadFiles;
    using FSWorker::doEndSync;
    using FSWorker::doGetSyncDelta;
    using FSWorker::remoteDownloadPath;

    /// The delta as doGetSyncDelta would leave it.
    void setDelta(const std::vector<Sync::FSSyncRecordPtr>& records, const std::string& requested,
                  const std::string& server, const std::string& base = "")
    {
        _deltaRecords.assign(records.begin(), records.end());
        _requestedStatus = requested;
        _serverStatus = server;
        _remotePeer = "SYNCSERVER";
        _downloadBasePath = base;
    }
    void setUploads(const std::vector<Sync::FSSyncRecordPtr>& records)
    {
        _uploadRecords.assign(records.begin(), records.end());
    }
    void requestStop() { _stopRequested = true; }

    std::vector<std::string> deltaPaths() const { return paths(_deltaRecords); }
    std::vector<std::string> uploadPaths() const { return paths(_uploadRecords); }
    int interval() const { return _syncInterval; }
    bool deltaWasReceived() const { return _deltaReceived; }
    bool loggedIn() const { return _authenticated; }
    const std::string& requestedStatus() const { return _requestedStatus; }
    const std::string& serverStatus() const { return _serverStatus; }
    const std::string& basePath() const { return _downloadBasePath; }

private:
    static std::vector<std::string> paths(const std::vector<DataSync::DataSyncRecordPtr>& list)
    {
        std::vector<std::string> result;
        for (const DataSync::DataSyncRecordPtr& record : list)
            result.push_back(Sync::asFileRecord(record).getFullPath());
        return result;
    }
};

/// A record as the server hands it on: made by `peer` at `version`, of the "\" path.
inline Sync::FSSyncRecordPtr serverRecord(const std::string& fullPath, Poco::Int64 size,
                                          int type = 1, bool deleted = false,
                                          const std::string& peer = "laptop",
                                          Poco::Int64 version = 100)
{
    const std::string::size_type cut = fullPath.rfind('\\');
    std::string unixPath(fullPath);
    for (char& c : unixPath) {
        if (c == '\\') c = '/';
    }
    const DataSync::DataSyncRecord header(Util::createUUIDFromString(unixPath), version, peer,
                                          version, peer, deleted ? 1 : 0);
    return Sync::FSSyncRecordPtr(new Sync::FSSyncRecord(
        header, type, cut == std::string::npos ? fullPath : fullPath.substr(cut + 1),
        cut == std::string::npos ? "" : fullPath.substr(0, cut), fullPath, size,
        type == 1 ? 130000000000000000LL : 0, "", "", peer));
}

/// A GETDELTA reply body (operation `operation`) carrying the records.
inline std::string deltaReplyBody(const std::vector<Sync::FSSyncRecordPtr>& records,
                                  const std::string& base, const std::string& version = "2",
                                  const std::string& operation = "GETDELTA",
                                  const std::string& serverStatus = "laptop,100;")
{
    Data::Message reply("", "syncserver", operation);
    std::vector<DataSync::DataSyncRecordPtr> list(records.begin(), records.end());
    reply.setRawData(Sync::recordListRawData(list));
    Data::VariantRow& sync = reply["DataSync"];
    sync["LocalStatus"] = std::string();
    sync["RemoteStatus"] = serverStatus;
    sync["RemotePeer"] = std::string("SYNCSERVER");
    sync["DOWNLOADBASEPATH"] = base;
    sync["ORVANE_SYNC_PROTOCOL_VERSION"] = version;
    Data::RawDataPtr flat;
    reply.flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()),
                       static_cast<std::size_t>(flat->getTotalBytes()));
}

/// A planned GETDELTA reply of those bytes.
inline PlannedReply deltaReply(const std::string& body,
                               long long contentLength = PlannedReply::kBodyLength)
{
    PlannedReply reply{200, body, {}};
    reply.binary = true;
    reply.contentLength = contentLength;
    return reply;
}

}  // namespace SyncTest
}  // namespace Orvane
