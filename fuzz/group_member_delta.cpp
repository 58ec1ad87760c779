// libFuzzer target: the member records of a received "APPLYGROUPLIST" delta, read and vetted
// against a small fixed member list.
//
// Input: the delta's raw data (one row whose fields "0", "1", ... hold member records' raw
// forms). Reading never throws: the row either reads or gives false, and each record that does
// not read is listed as skipped. Every admitted record is a live or deleted "O" or "M" whose id
// is its identity's, changes no status the list holds, and no two live owners are admitted.

#include "orvane/message/RawData.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/util/UUIDUtil.h"
#include "profile/GroupMemberDelta.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using Orvane::Fuzz::require;
using namespace Orvane;

namespace {

DataSync::DataSyncRecordPtr member(const std::string& identity, const std::string& status,
                                   Poco::Int64 version, int deleted)
{
    const Data::PeerID id(identity);
    const DataSync::DataSyncRecord header(Util::createUUIDFromString(id.toString()), version, "me",
                                          version, "me", deleted);
    return DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(header, id, status));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    Poco::Logger::setLevel("Variant", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataSync::DataSyncStore list("group", "me,4;", "me");
    list.insert(member("owner@h", "O", 1, 0));
    list.insert(member("member@h", "M", 2, 0));
    list.insert(member("gone@h", "M", 3, 1));

    Data::RawDataPtr raw(new Data::RawData(data, size, false));
    std::vector<Data::GroupDataRecordPtr> records;
    std::vector<Data::GroupMemberDelta::Skipped> skipped;
    if (!Data::GroupMemberDelta::readRecords(raw, records, skipped)) {
        require(records.empty());
        return 0;
    }
    require(records.size() + skipped.size() <= size);

    const std::size_t readSkips = skipped.size();
    const std::vector<DataSync::DataSyncRecordPtr> admitted =
        Data::GroupMemberDelta::admit(records, list, Data::PeerID("member@h"), skipped);
    require(admitted.size() + (skipped.size() - readSkips) == records.size());
    std::set<std::string> liveOwners = {"owner@h"};
    for (const DataSync::DataSyncRecordPtr& record : admitted) {
        const Data::GroupDataRecordPtr m =
            boost::dynamic_pointer_cast<Data::GroupDataRecord>(record);
        require(m != nullptr);
        const std::string status = m->getMemberStatus();
        require(status == "O" || status == "M");
        const std::string identity = m->getPeerID().toString();
        require(m->getID() == Util::createUUIDFromString(identity));
        const Data::GroupDataRecordPtr held =
            boost::dynamic_pointer_cast<Data::GroupDataRecord>(list.getRecord(m->getID()));
        require(!held || held->getMemberStatus() == status);
        if (status == "O" && !m->isDeleted()) liveOwners.insert(identity);
    }
    require(liveOwners.size() == 1);

    // A list without an owner takes none from a peer it does not hold as a member.
    DataSync::DataSyncStore ownerless("group", "me,4;", "me");
    ownerless.insert(member("member@h", "M", 2, 0));
    std::vector<Data::GroupMemberDelta::Skipped> ignored;
    for (const DataSync::DataSyncRecordPtr& record :
         Data::GroupMemberDelta::admit(records, ownerless, Data::PeerID("stranger@h"), ignored)) {
        const Data::GroupDataRecordPtr m =
            boost::dynamic_pointer_cast<Data::GroupDataRecord>(record);
        require(m->getMemberStatus() != "O" || m->isDeleted());
    }
    return 0;
}
