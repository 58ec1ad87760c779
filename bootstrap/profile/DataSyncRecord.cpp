#include "orvane/profile/DataSyncRecord.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace DataSync {

DataSyncRecord::DataSyncRecord() : m_updateVersion(0), m_createdVersion(0), m_isDeleted(0) {}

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

Data::RawDataPtr DataSyncRecord::toRawData()
{
    poco_bugcheck_msg("DataSyncRecord has no binary form of its own");
    return Data::RawDataPtr();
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
    row["BDR_UTS"] = static_cast<long long>(m_updateVersion);
    row["BDR_UPEER"] = m_updatePeer;
    row["BDR_CTS"] = static_cast<long long>(m_createdVersion);
    row["BDR_CPEER"] = m_createdPeer;
    row["BDR_DELETED"] = m_isDeleted;
}

}  // namespace DataSync
}  // namespace Orvane
