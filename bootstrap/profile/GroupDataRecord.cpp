/*
 * Represents one member of a group as a sync record, adding the peer id and member status to the
 * header fields of the base record. Both extra values live in a row of named fields. For transfer,
 * header and extra fields are written as one row, and reading splits them again between the base
 * and the own row.
 */
#include "orvane/profile/GroupDataRecord.h"

#include "orvane/util/Sanitizers.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/Bugcheck.h>

#include <cstring>
#include <utility>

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

// The record id is derived from the peer id, so the same peer gets the same record id each time
// and can be found by it.
GroupDataRecord::GroupDataRecord(const PeerID& peerID, const std::string& memberStatus)
    : DataSync::DataSyncRecord(Util::createUUIDFromString(peerID.toString()))
{
    _row["PEERID"] = peerID.toString();
    _row["MEMBERSTATUS"] = memberStatus;
}

RawDataPtr GroupDataRecord::toRawData()
{
    // The row of the header fields and the own ones, written out without building it: its
    // fields in byte-wise name order, empty ones left out, as a row writes itself.
    const VariantField* peer = _row.find("PEERID");
    const VariantField* status = _row.find("MEMBERSTATUS");
    // The order of this array is the order of output, so a new field has to be put in by its name.
    const std::pair<const char*, VariantField> fields[] = {
        {"BDR_CPEER", VariantField(m_createdPeer)},
        {"BDR_CTS", VariantField(static_cast<long long>(m_createdVersion))},
        {"BDR_DELETED", VariantField(m_isDeleted)},
        {"BDR_ID", VariantField(m_id.toString())},
        {"BDR_UPEER", VariantField(m_updatePeer)},
        {"BDR_UTS", VariantField(static_cast<long long>(m_updateVersion))},
        {"MEMBERSTATUS", status ? *status : VariantField()},
        {"PEERID", peer ? *peer : VariantField()},
    };
    // The first 4 bytes hold the count. Each field then takes its name, 5 more bytes and its
    // value: PEERID needs 6 + 5 = 11 bytes plus the value.
    Poco::UInt64 size = 4;
    int count = 0;
    for (const auto& field : fields) {
        if (field.second.isEmpty()) continue;
        size += std::strlen(field.first) + 5 + field.second.getSize();
        ++count;
    }
    RawDataPtr raw(new RawData(size));
    raw->writeData(count);
    for (const auto& field : fields) {
        // Must skip the same fields as the loop above, or the count and size already fixed would
        // not match what is written.
        if (field.second.isEmpty()) continue;
        raw->writeData(std::string(field.first));
        field.second.write(raw);
    }
    raw->reset();  // handed out ready to be read from the start
    return raw;
}

// Data that does not read as a row fails the assertion. The peer id is required, whereas a missing
// status is accepted and stored as an empty field.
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
    // An absent or empty field gives a PeerID made from an empty string, instead of reaching
    // getString, which fails the assertion on an empty field.
    return PeerID(field && !field->isEmpty() ? field->getString() : std::string());
}

void GroupDataRecord::setPeerID(const PeerID& peerID) { _row["PEERID"] = peerID.toString(); }

std::string GroupDataRecord::getMemberStatus() const
{
    // fromRawData stores the status with whatever type it was read, so the type is checked here,
    // and anything but a string reads as no status.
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
