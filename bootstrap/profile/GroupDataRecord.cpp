#include "orvane/profile/GroupDataRecord.h"

#include "orvane/util/Sanitizers.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Data {

GroupDataRecord::GroupDataRecord() = default;

GroupDataRecord::GroupDataRecord(const DataSync::DataSyncRecord& base, const PeerID& peerID,
                                 const std::string& memberStatus)
    : DataSync::DataSyncRecord(base)
{
    _row["PEERID"] = peerID.toString();
    _row["MEMBERSTATUS"] = memberStatus;
}

GroupDataRecord::GroupDataRecord(const PeerID& peerID, const std::string& memberStatus)
    : DataSync::DataSyncRecord(Util::createUUIDFromString(peerID.toString()))
{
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

void GroupDataRecord::fromRawData(RawDataPtr& raw)
{
    VariantRow row;
    if (!row.read(raw)) Poco::Bugcheck::assertion("row.read(a_rawData)", __FILE__, __LINE__);
    loadBase(row);
    const VariantField* peer = row.find("PEERID");
    // A missing field reads as an empty one, whose getter fails the assertion.
    const std::string peerText = peer ? peer->getString() : VariantField().getString();
    _row["PEERID"] = Util::sanitizeString(peerText, true);
    const VariantField* status = row.find("MEMBERSTATUS");
    _row["MEMBERSTATUS"] = status ? *status : VariantField();
}

PeerID GroupDataRecord::getPeerID() const
{
    const VariantField* field = _row.find("PEERID");
    return PeerID(field && !field->isEmpty() ? field->getString() : std::string());
}

void GroupDataRecord::setPeerID(const PeerID& peerID) { _row["PEERID"] = peerID.toString(); }

std::string GroupDataRecord::getMemberStatus() const
{
    const VariantField* field = _row.find("MEMBERSTATUS");
    return field && !field->isEmpty() && field->type() == VariantField::TYPE_STRING
               ? field->getString()
               : std::string();
}

void GroupDataRecord::setMemberStatus(const std::string& memberStatus)
{
    _row["MEMBERSTATUS"] = memberStatus;
}

}  // namespace Data
}  // namespace Orvane
