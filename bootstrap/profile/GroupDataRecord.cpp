#include "orvane/profile/GroupDataRecord.h"

#include "orvane/util/UUIDUtil.h"

namespace Orvane {
namespace Data {

GroupDataRecord::GroupDataRecord(const DataSync::DataSyncRecord& base, const PeerID& peerID,
                                 const std::string& memberStatus)
    : DataSync::DataSyncRecord(base)
{
    _row["PEERID"] = peerID.toString();
    _row["MEMBERSTATUS"] = memberStatus;
}

GroupDataRecord::GroupDataRecord(const PeerID& peerID, const std::string& memberStatus)
{
    m_id = Util::createUUIDFromString(peerID.toString());
    _row["PEERID"] = peerID.toString();
    _row["MEMBERSTATUS"] = memberStatus;
}

RawDataPtr GroupDataRecord::toRawData()
{
    VariantRow row(_row);
    saveBase(row);
    RawDataPtr raw(new RawData(row.getSize()));
    row.write(raw);
    raw->reset();  // handed out ready to be read from the start
    return raw;
}

PeerID GroupDataRecord::getPeerID() const
{
    const VariantField* field = _row.find("PEERID");
    return PeerID(field ? field->getString() : std::string());
}

std::string GroupDataRecord::getMemberStatus() const
{
    const VariantField* field = _row.find("MEMBERSTATUS");
    return field ? field->getString() : std::string();
}

}  // namespace Data
}  // namespace Orvane
