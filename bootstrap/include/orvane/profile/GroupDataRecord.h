#pragma once
// GroupDataRecord: one member of a group's member list.

#include "orvane/message/PeerID.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncRecord.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// A synchronised record whose row holds the member's identity text ("PEERID") and its
/// status in the group ("MEMBERSTATUS"). Its id is the name-based UUID of the identity text,
/// the same in every group and on every computer. Raw form: one row of eight fields, the
/// six header fields and the two member fields, in byte-wise name order.
class GroupDataRecord : public DataSync::DataSyncRecord {
public:
    /// Default header, empty row: to be filled by `fromRawData`.
    GroupDataRecord();
    /// The header of `base`, then both row fields.
    GroupDataRecord(const DataSync::DataSyncRecord& base, const PeerID& peerID,
                    const std::string& memberStatus);
    /// A new member: id derived from the identity text (`createUUIDFromString`), versions 0,
    /// names empty, live; both row fields.
    GroupDataRecord(const PeerID& peerID, const std::string& memberStatus);

    /// The row with the header added, written out; cursor at the start.
    RawDataPtr toRawData() override;
    /// Reads a row from the cursor; the header with `loadBase`, "PEERID" through
    /// `sanitizeString` with escaping, "MEMBERSTATUS" as it is (empty when missing). A row
    /// that cannot be read, or one without "PEERID", throws
    /// Poco::AssertionViolationException.
    void fromRawData(RawDataPtr& raw) override;

    /// The member parsed from the row field "PEERID".
    PeerID getPeerID() const;
    /// Writes the identity's text form into "PEERID".
    void setPeerID(const PeerID& peerID);
    /// The row field "MEMBERSTATUS".
    std::string getMemberStatus() const;
    /// Writes "MEMBERSTATUS".
    void setMemberStatus(const std::string& memberStatus);

private:
    VariantRow _row;
};

/// The shared handle through which member records are passed around.
typedef boost::shared_ptr<GroupDataRecord> GroupDataRecordPtr;

}  // namespace Data
}  // namespace Orvane
