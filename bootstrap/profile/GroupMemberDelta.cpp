#include "GroupMemberDelta.h"

#include "orvane/message/Exceptions.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Exception.h>

#include <boost/pointer_cast.hpp>

namespace Orvane {
namespace Data {
namespace GroupMemberDelta {

namespace {

const char* const kOwner = "O";
const char* const kMember = "M";

// The record's identity text as received ("" when there is none).
std::string identityText(const GroupDataRecord& record) { return record.getPeerID().toString(); }

// An identity text parsed into both a user and a domain.
bool parses(const PeerID& peer) { return !peer.getUser().empty() && !peer.getDomain().empty(); }

// The live owner's identity in the list, or an empty text when it has none.
std::string liveOwner(const DataSync::DataSyncStore& local)
{
    for (const auto& entry : local.getRecords()) {
        if (entry.second->isDeleted()) continue;
        const GroupDataRecordPtr member =
            boost::dynamic_pointer_cast<GroupDataRecord>(entry.second);
        if (member && member->getMemberStatus() == kOwner) return identityText(*member);
    }
    return std::string();
}

}  // namespace

bool readRecords(const RawDataPtr& raw, std::vector<GroupDataRecordPtr>& records,
                 std::vector<Skipped>& skipped)
{
    if (!raw) return false;
    VariantRow row;
    try {
        // The row reader refuses some malformed lengths by an assertion instead of false.
        if (!row.read(raw)) return false;
    } catch (const Poco::Exception&) {
        return false;
    }
    // The row holds only fields that were received, so its count bounds the loop.
    const int count = row.getNumFields();
    for (int i = 0; i < count; ++i) {
        const std::string name = std::to_string(i);
        const VariantField* field = row.find(name);
        if (!field || field->type() != VariantField::TYPE_RAWDATA) {
            skipped.push_back({std::string(), "field " + name + " holds no record"});
            continue;
        }
        try {
            RawDataPtr form = field->getRawData();
            GroupDataRecordPtr record(new GroupDataRecord());
            record->fromRawData(form);
            records.push_back(record);
        } catch (const Poco::Exception&) {
            skipped.push_back({std::string(), "field " + name + " is no member record"});
        } catch (const Orvane::Exception&) {
            skipped.push_back({std::string(), "field " + name + " is no member record"});
        }
    }
    return true;
}

std::vector<DataSync::DataSyncRecordPtr> admit(const std::vector<GroupDataRecordPtr>& records,
                                               const DataSync::DataSyncStore& local,
                                               const PeerID& sender, std::vector<Skipped>& skipped)
{
    std::vector<DataSync::DataSyncRecordPtr> admitted;
    std::string owner = liveOwner(local);
    // A list without an owner learns it only from a member it already counts: whoever
    // reaches it first does not decide.
    const DataSync::DataSyncRecordPtr known =
        local.getRecord(Util::createUUIDFromString(sender.toString()));
    const bool vouches = known && !known->isDeleted();
    for (const GroupDataRecordPtr& record : records) {
        const PeerID peer = record->getPeerID();
        const std::string text = peer.toString();
        const std::string status = record->getMemberStatus();
        if (status != kOwner && status != kMember) {
            skipped.push_back({text, "member status \"" + status + "\""});
            continue;
        }
        if (!parses(peer) || record->getID() != Util::createUUIDFromString(text)) {
            skipped.push_back({text, "id does not match its PEERID"});
            continue;
        }
        const GroupDataRecordPtr held =
            boost::dynamic_pointer_cast<GroupDataRecord>(local.getRecord(record->getID()));
        if (held && held->getMemberStatus() != status) {
            skipped.push_back({text, "changes the member status"});
            continue;
        }
        const bool live = !record->isDeleted();
        if (!live && held && !held->isDeleted() && status == kOwner) {
            skipped.push_back({text, "removes the group's owner"});
            continue;
        }
        if (live && status == kOwner) {
            if (!owner.empty() && owner != text) {
                skipped.push_back({text, "a second owner"});
                continue;
            }
            if (owner.empty() && !vouches) {
                skipped.push_back({text, "an owner named by a peer that is not a member here"});
                continue;
            }
            owner = text;
        }
        admitted.push_back(record);
    }
    return admitted;
}

}  // namespace GroupMemberDelta
}  // namespace Data
}  // namespace Orvane
