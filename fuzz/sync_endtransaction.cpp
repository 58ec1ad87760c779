// libFuzzer target: the body of "endtransaction", a flattened message whose row "DataSync"
// names the client and its status sets and whose raw data is the client's record list.
//
// Input: the body's bytes. The reader never throws and answers false for bytes that are no
// such message. What it keeps never holds more than the input: the three texts come from it
// and each record took at least a field of it. Every record it keeps has paths that stay in
// the synchronised tree, and the body written back from what it read reads back the same.

#include "SyncTransactionBodies.h"
#include "clients/sync/SyncRecordList.h"
#include "support/FuzzCheck.h"

#include "orvane/message/Message.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <string>
#include <vector>

using Orvane::Fuzz::require;
using namespace Orvane;

namespace {

std::string writeBack(const SyncServer::EndTransactionBody& body)
{
    Data::Message message("", "sync", "ENDTRANSACTION");
    message["DataSync"]["LocalStatus"] = body.localStatus;
    message["DataSync"]["RemoteStatus"] = body.remoteStatus;
    message["DataSync"]["RemotePeer"] = body.remotePeer;
    std::vector<DataSync::DataSyncRecordPtr> records(body.records.begin(), body.records.end());
    message.setRawData(Sync::recordListRawData(records));
    Data::RawDataPtr flat;
    message.flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()), flat->getTotalBytes());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    Poco::Logger::setLevel("Sync", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SyncServer::EndTransactionBody body;
    if (!SyncServer::readEndTransactionBody(data, size, body)) return 0;
    require(body.localStatus.size() + body.remoteStatus.size() + body.remotePeer.size() <= size);
    require(body.records.size() <= size / 4);
    for (const Sync::FSSyncRecordPtr& record : body.records)
        require(Sync::isValidRecordPath(record->getFullPath(), record->getParent()));

    const std::string again = writeBack(body);
    SyncServer::EndTransactionBody back;
    require(SyncServer::readEndTransactionBody(reinterpret_cast<const unsigned char*>(again.data()),
                                               again.size(), back));
    require(back.localStatus == body.localStatus && back.remoteStatus == body.remoteStatus &&
            back.remotePeer == body.remotePeer);
    require(back.records.size() == body.records.size());
    for (std::size_t i = 0; i < back.records.size(); ++i) {
        require(back.records[i]->getID() == body.records[i]->getID());
        require(back.records[i]->getFullPath() == body.records[i]->getFullPath());
        require(back.records[i]->getSize() == body.records[i]->getSize());
        require(back.records[i]->isDeleted() == body.records[i]->isDeleted());
    }
    return 0;
}
