// libFuzzer target: a delta reply applied to a small fixed member store.
//
// Input: the peer's status-set text up to the first newline, then the reply's raw data (one
// row whose fields "0", "1", ... hold member records' raw forms). The status set may fail to
// parse (boost::bad_lexical_cast) and the records may fail to read (the row reader's
// failures: Poco::AssertionViolationException, Poco::SyntaxException for an id that is no
// UUID text). Once the records are read, the application must end in true or false without
// an exception, keep every record filed under its version exactly once, and leave a status
// set whose text reads back.

#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "orvane/profile/GroupDataRecord.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Orvane::Fuzz::require;
using namespace Orvane;

namespace {

DataSync::DataSyncRecordPtr member(const std::string& name, Poco::Int64 version,
                                   const std::string& peer, int deleted)
{
    const Data::PeerID id(name + "@h");
    Data::GroupDataRecord made(id, "M");
    const DataSync::DataSyncRecord header(made.getID(), version, peer, version, peer, deleted);
    return DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(header, id, "M"));
}

// Members "a" to "d" of peers A, B and "me", one of them a tombstone.
void fill(DataSync::DataSyncStore& store)
{
    store.insert(member("a", 100, "A", 0));
    store.insert(member("b", 200, "B", 0));
    store.insert(member("c", 300, "me", 1));
    store.insert(member("d", 250, "me", 0));
}

bool indexHolds(const DataSync::DataSyncStore& store)
{
    std::map<Poco::UUID, int> filed;
    for (const auto& entry : store.getVersionIndex()) {
        if (store.getRecord(entry.second->getID()) != entry.second) return false;
        if (entry.first != entry.second->getUpdateVersion()) return false;
        ++filed[entry.second->getID()];
    }
    for (const auto& entry : store.getRecords())
        if (filed[entry.first] != 1) return false;
    return filed.size() == store.getRecords().size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    Poco::Logger::setLevel("DataSync", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* newline = std::memchr(bytes, '\n', size);
    const size_t statusLength =
        newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) : size;
    DataSync::DataSyncStatusSet remote;
    std::vector<DataSync::DataSyncRecordPtr> delta;
    try {
        remote.init(std::string(bytes, statusLength));
        const size_t rest = newline ? size - statusLength - 1 : 0;
        Data::RawDataPtr raw(new Data::RawData(data + size - rest, rest, false));
        Data::VariantRow row;
        if (!row.read(raw)) return 0;
        for (int i = 0; i < row.getNumFields(); ++i) {
            const Data::VariantField* field = row.find(std::to_string(i));
            if (!field) break;
            Data::RawDataPtr form = field->getRawData();
            Data::GroupDataRecordPtr record(new Data::GroupDataRecord());
            record->fromRawData(form);
            delta.push_back(record);
        }
    } catch (const boost::bad_lexical_cast&) {
        return 0;
    } catch (const Poco::AssertionViolationException&) {
        return 0;
    } catch (const Poco::SyntaxException&) {
        return 0;
    }

    DataSync::DataSyncStore store("group", "A,100;B,200;me,300;", "me");
    fill(store);
    DataSync::LatestWinsSyncStrategy latest;
    DataSync::DataSyncManager manager;
    DataSync::DataSyncStats stats;
    manager.applyDeltaRecordSet(store, DataSync::DataSyncStatusSet(store.statusSetText()), remote,
                                "A", latest, delta, stats);
    require(indexHolds(store));
    const DataSync::DataSyncStatusSet reread(store.statusSetText());
    require(reread.toString() == store.statusSetText());
    require(stats.getTotalRecords() <= static_cast<Poco::Int32>(delta.size()));
    return 0;
}
