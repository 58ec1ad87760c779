#pragma once
// GroupMemberDelta: reading and vetting the member records of an "APPLYGROUPLIST" delta.

#include "orvane/message/RawData.h"
#include "orvane/profile/DataSyncRecord.h"
#include "orvane/profile/GroupDataRecord.h"

#include <string>
#include <vector>

namespace Orvane {
namespace DataSync {
class DataSyncStore;
}  // namespace DataSync

namespace Data {
namespace GroupMemberDelta {

/// A record left out of a delta: its "PEERID" text (empty when the record could not be
/// read) and why.
struct Skipped {
    std::string peerID;
    std::string reason;
};

/// The member records of a delta's raw data: one row whose fields "0", "1", ... each hold
/// the raw form of one record, read in that order up to the row's field count. A field that
/// is missing, holds no raw data, or whose record cannot be read is left out and listed in
/// `skipped`. Nothing is allocated beyond what the received bytes hold. False, nothing
/// read, when the row itself cannot be read.
bool readRecords(const RawDataPtr& raw, std::vector<GroupDataRecordPtr>& records,
                 std::vector<Skipped>& skipped);

/// The records of `records` that may be applied to the member list `local`, in their order.
/// A record is left out (and listed in `skipped`) when its member status is neither "O" nor
/// "M"; when its "PEERID" does not parse or its id is not the one derived from that
/// identity's text; when it would change the member status of a record the list holds; when
/// it is a tombstone of the list's live owner; when it is a live owner while the list (or
/// a record admitted before it) has a live owner of another identity; or when it is a live
/// owner for a list without one and `sender` has no live record in the list. Nothing is
/// changed.
std::vector<DataSync::DataSyncRecordPtr> admit(const std::vector<GroupDataRecordPtr>& records,
                                               const DataSync::DataSyncStore& local,
                                               const PeerID& sender, std::vector<Skipped>& skipped);

}  // namespace GroupMemberDelta
}  // namespace Data
}  // namespace Orvane
