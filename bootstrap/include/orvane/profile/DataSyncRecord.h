#pragma once
// DataSyncRecord: the header every synchronised record carries.
//
// Stand-in of the record-sync engine: the header and its row and raw forms; the engine
// replaces the insides, not the interface.

#include "orvane/message/RawData.h"
#include "orvane/message/VariantRow.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace DataSync {

/// Identity, last change (version and peer), creation (version and peer) and the deleted
/// flag (1: tombstone) of one synchronised record.
class DataSyncRecord {
public:
    /// Nil id, versions 0, names empty, live.
    DataSyncRecord();
    /// Every header field from its argument.
    DataSyncRecord(const Poco::UUID& id, Poco::Int64 updateVersion, const std::string& updatePeer,
                   Poco::Int64 createdVersion, const std::string& createdPeer, int isDeleted);
    virtual ~DataSyncRecord();
    DataSyncRecord(const DataSyncRecord&) = default;
    DataSyncRecord& operator=(const DataSyncRecord&) = default;

    /// The record's binary form: its row (subclass fields and header) written out. The base
    /// has none and fails an assertion.
    virtual Data::RawDataPtr toRawData();

    Poco::UUID& getID() { return m_id; }
    void setID(const Poco::UUID& id) { m_id = id; }
    /// True only for a deleted flag of 1.
    bool isDeleted() const { return m_isDeleted == 1; }
    Poco::Int64 getUpdateVersion() const { return m_updateVersion; }
    const std::string& getUpdatePeer() const { return m_updatePeer; }
    Poco::Int64 getCreatedVersion() const { return m_createdVersion; }
    const std::string& getCreatedPeer() const { return m_createdPeer; }

    /// Equal headers (subclass data takes no part).
    bool operator==(const DataSyncRecord& other) const;
    bool operator!=(const DataSyncRecord& other) const { return !(*this == other); }

protected:
    friend class DataSyncStore;

    /// Writes the header fields ("BDR_ID", "BDR_UTS", ...) into the row.
    void saveBase(Data::VariantRow& row) const;

    Poco::UUID m_id;
    Poco::Int64 m_updateVersion;
    std::string m_updatePeer;
    Poco::Int64 m_createdVersion;
    std::string m_createdPeer;
    int m_isDeleted;
};

/// The shared handle through which records are passed around.
typedef boost::shared_ptr<DataSyncRecord> DataSyncRecordPtr;

}  // namespace DataSync
}  // namespace Orvane
