#pragma once
// DataSyncRecord: the header every synchronised record carries.

#include "orvane/message/RawData.h"
#include "orvane/message/VariantRow.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace DataSync {

class DataSyncStrategy;

/// Identity, last change (version and peer), creation (version and peer) and the deleted
/// flag (1: tombstone) of one synchronised record. Records are shared: a store, a delta and
/// the caller may hold the same object. No lock: one thread at a time.
class DataSyncRecord {
public:
    /// Nil id, versions 0, names empty, live.
    DataSyncRecord();
    /// That id; versions 0, names empty, live.
    explicit DataSyncRecord(const Poco::UUID& id);
    /// Every header field from its argument.
    DataSyncRecord(const Poco::UUID& id, Poco::Int64 updateVersion, const std::string& updatePeer,
                   Poco::Int64 createdVersion, const std::string& createdPeer, int isDeleted);
    virtual ~DataSyncRecord();
    DataSyncRecord(const DataSyncRecord&) = default;
    DataSyncRecord& operator=(const DataSyncRecord&) = default;

    /// The strategy that settles a conflict over this record; empty (the base): the strategy
    /// given to the delta application decides.
    virtual boost::shared_ptr<DataSyncStrategy> getConflictResolutionStrategy();
    /// Tells the record that it is (true) or no longer is (false) in an unresolved conflict.
    /// The base does nothing.
    virtual void isConflict(bool inConflict);
    /// The record's binary form: its row (own fields and header) written out, cursor at the
    /// start. The base has none and fails an assertion.
    virtual Data::RawDataPtr toRawData();
    /// Fills the record from its binary form. The base has none and fails an assertion.
    virtual void fromRawData(Data::RawDataPtr& raw);

    /// Copies the six header fields of `other` onto this object; a subclass's own data stays.
    void copy(const DataSyncRecord& other);

    Poco::UUID& getID() { return m_id; }
    const Poco::UUID& getID() const { return m_id; }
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

    /// Writes the header fields ("BDR_ID", "BDR_UTS", "BDR_UPEER", "BDR_CTS", "BDR_CPEER",
    /// "BDR_DELETED") into the row, replacing fields of those names.
    void saveBase(Data::VariantRow& row) const;
    /// Reads the header fields back in that order, each kept as soon as it is read. A missing
    /// or mistyped field ends the load there; the fields read before it keep their new values.
    /// `Data::BadVariantRequest` is logged on "DataSyncRecord" and swallowed; any other
    /// failure reaches the caller.
    void loadBase(Data::VariantRow& row);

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
