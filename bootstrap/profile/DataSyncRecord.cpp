/*
 * Holds the header of a sync record: its id, the update and creation versions with their peers,
 * and the deleted mark. `saveBase` and `loadBase` carry it to and from a row under the same field
 * names, so a renamed field must change in both. The strategy and conflict methods give
 * `DataSyncManager` neutral answers, while the raw-data pair fails on use.
 */
#include "orvane/profile/DataSyncRecord.h"

#include "orvane/message/Exceptions.h"
#include "orvane/profile/DataSyncStrategy.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace DataSync {

namespace {

// The field of that name as the typed getters see it, without adding a missing one to the
// row: a missing field reads as an empty one, whose getters fail.
const Data::VariantField& fieldOf(const Data::VariantRow& row, const std::string& name)
{
    // Static, so that the returned reference stays valid after the call.
    static const Data::VariantField kMissing;
    const Data::VariantField* field = row.find(name);
    return field ? *field : kMissing;
}

}  // namespace

// Version 0 lies below the 1 that `DataSyncManager` demands of records in a delta, so real
// versions must be set before a peer can take the record in.
DataSyncRecord::DataSyncRecord() : m_updateVersion(0), m_createdVersion(0), m_isDeleted(0) {}

DataSyncRecord::DataSyncRecord(const Poco::UUID& id)
    : m_id(id), m_updateVersion(0), m_createdVersion(0), m_isDeleted(0)
{
}

DataSyncRecord::DataSyncRecord(const Poco::UUID& id, Poco::Int64 updateVersion,
                               const std::string& updatePeer, Poco::Int64 createdVersion,
                               const std::string& createdPeer, int isDeleted)
    : m_id(id),
      m_updateVersion(updateVersion),
      m_updatePeer(updatePeer),
      m_createdVersion(createdVersion),
      m_createdPeer(createdPeer),
      m_isDeleted(isDeleted)
{
}

DataSyncRecord::~DataSyncRecord() = default;

// Null makes `DataSyncManager` fall back on the strategy its caller passed in.
boost::shared_ptr<DataSyncStrategy> DataSyncRecord::getConflictResolutionStrategy()
{
    return boost::shared_ptr<DataSyncStrategy>();
}

void DataSyncRecord::isConflict(bool) {}

// The direct `assertion` call throws in release builds too; the return only satisfies the
// signature.
Data::RawDataPtr DataSyncRecord::toRawData()
{
    Poco::Bugcheck::assertion("false", __FILE__, __LINE__);
    return Data::RawDataPtr();
}

void DataSyncRecord::fromRawData(Data::RawDataPtr&)
{
    Poco::Bugcheck::assertion("false", __FILE__, __LINE__);
}

void DataSyncRecord::copy(const DataSyncRecord& other)
{
    m_id = other.m_id;
    m_updateVersion = other.m_updateVersion;
    m_updatePeer = other.m_updatePeer;
    m_createdVersion = other.m_createdVersion;
    m_createdPeer = other.m_createdPeer;
    m_isDeleted = other.m_isDeleted;
}

bool DataSyncRecord::operator==(const DataSyncRecord& other) const
{
    return m_id == other.m_id && m_updatePeer == other.m_updatePeer &&
           m_updateVersion == other.m_updateVersion && m_createdPeer == other.m_createdPeer &&
           m_createdVersion == other.m_createdVersion && m_isDeleted == other.m_isDeleted;
}

void DataSyncRecord::saveBase(Data::VariantRow& row) const
{
    row["BDR_ID"] = m_id.toString();
    // `Poco::Int64` is `long` on some platforms and `long long` on others; the cast gives the
    // field one type on both.
    row["BDR_UTS"] = static_cast<long long>(m_updateVersion);
    row["BDR_UPEER"] = m_updatePeer;
    row["BDR_CTS"] = static_cast<long long>(m_createdVersion);
    row["BDR_CPEER"] = m_createdPeer;
    row["BDR_DELETED"] = m_isDeleted;
}

// Fields are assigned one by one, so a failing one leaves a mix: without BDR_CTS, the id, update
// version and update peer are new and the rest keep their old values. The caller learns of it only
// through the log. A malformed id text throws a different Poco exception, which passes through to
// the caller.
void DataSyncRecord::loadBase(Data::VariantRow& row)
{
    try {
        m_id = Poco::UUID(fieldOf(row, "BDR_ID").getString());
        m_updateVersion = fieldOf(row, "BDR_UTS").getInt64();
        m_updatePeer = fieldOf(row, "BDR_UPEER").getString();
        m_createdVersion = fieldOf(row, "BDR_CTS").getInt64();
        m_createdPeer = fieldOf(row, "BDR_CPEER").getString();
        m_isDeleted = fieldOf(row, "BDR_DELETED").getInt();
    } catch (const Data::BadVariantRequest&) {
        Poco::Logger::get("DataSyncRecord")
            .error("Caught BadVariantRequest Exception in "
                   "Orvane::DataSync::DataSyncRecord::loadBase");
    }
}

}  // namespace DataSync
}  // namespace Orvane
