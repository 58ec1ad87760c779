// libFuzzer target: the record list of a sync body.
//
// Input: the bytes of the list's row. The reader never throws: it answers false for bytes
// that hold no row and leaves out every field that holds no acceptable record. Each record
// it keeps has paths inside the synchronised tree, there are never more records than fields,
// and the kept records written as a list read back whole and in order.

#include "clients/sync/SyncRecordList.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <vector>

using Orvane::Fuzz::require;
using namespace Orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    Poco::Logger::setLevel("Sync", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Data::RawDataPtr raw(new Data::RawData(data, size, false));
    std::vector<Sync::FSSyncRecordPtr> records;
    if (!Sync::readRecordList(raw, records)) {
        require(records.empty());
        return 0;
    }
    // Each record took at least a field of the input.
    require(records.size() <= size / 4);
    std::vector<DataSync::DataSyncRecordPtr> kept;
    for (const Sync::FSSyncRecordPtr& record : records) {
        require(Sync::isValidRecordPath(record->getFullPath(), record->getParent()));
        kept.push_back(record);
    }
    std::vector<Sync::FSSyncRecordPtr> back;
    require(Sync::readRecordList(Sync::recordListRawData(kept), back));
    require(back.size() == records.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        require(back[i]->getID() == records[i]->getID());
        require(back[i]->getFullPath() == records[i]->getFullPath());
    }
    return 0;
}
