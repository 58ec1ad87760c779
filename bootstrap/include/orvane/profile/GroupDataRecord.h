#pragma once
// GroupDataRecord: one member of a group's member list.

#include "orvane/message/PeerID.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncRecord.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Data {

/// A synchronised record whose row holds the member's identity text (PEERID) and its
/// status in the group (MEMBERSTATUS).
class GroupDataRecord : public DataSync::DataSyncRecord {
public:
    /// The header of `base`, then both row fields.
    GroupDataRecord(const DataSync::DataSyncRecord& base, const PeerID& peerID,
                    const std::string& memberStatus);
    /// A new member: id derived from the identity text (`createUUIDFromString`), versions 0,
    /// both row fields.
    GroupDataRecord(const PeerID& peerID, const std::string& memberStatus);

    /// The row with the header added, written out.
    RawDataPtr toRawData() override;

    /// The member parsed from the row field PEERID.
    PeerID getPeerID() const;
    /// The row field MEMBERSTATUS.
    std::string getMemberStatus() const;

private:
    VariantRow _row;
};

/// The shared handle through which member records are passed around.
typedef boost::shared_ptr<GroupDataRecord> GroupDataRecordPtr;

}  // namespace Data
}  // namespace Orvane
