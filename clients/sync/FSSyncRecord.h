#pragma once
// FSSyncRecord: one file or folder of a synchronised folder tree.

#include "orvane/message/RawData.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncRecord.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvane {
namespace Sync {

/// A synchronised file (type 1) or folder (type 0; -1: not set) with its name, the relative
/// paths of its folder and of itself, its size, its modified time (100-ns ticks since
/// 1582-10-15 UTC), its attributes ("x," when executable), flags and the friendly name of
/// the client that produced this state. Paths are held with "\" between components; both
/// serialised forms carry "/". The header (id, versions, peers, deleted flag) is the
/// record-sync engine's. No checks in the setters; no lock.
class FSSyncRecord : public DataSync::DataSyncRecord {
public:
    /// Nil id, versions 0, live; type -1, texts empty, size and time 0.
    FSSyncRecord();
    /// That id (versions 0, peers empty, live) and the given fields (texts taken over).
    FSSyncRecord(const Poco::UUID& id, int type, std::string name, std::string parent,
                 std::string fullPath, Poco::Int64 size, Poco::Int64 modified, std::string attribs,
                 std::string flags, std::string friendly);
    /// The header copied from `base` and the given fields (texts taken over).
    FSSyncRecord(const DataSync::DataSyncRecord& base, int type, std::string name,
                 std::string parent, std::string fullPath, Poco::Int64 size, Poco::Int64 modified,
                 std::string attribs, std::string flags, std::string friendly);
    ~FSSyncRecord() override;

    /// The row form: "FSTYPE" (int), "FSNAME", "FSPARENT" and "FSFULLPATH" (the paths with
    /// "/"), "FSSIZE" and "FSMODIFIED" (int64), "FSATTRIBS", "FSFLAGS", "FSFRIENDLY", then the
    /// six header fields. Every field is written, defaults included.
    Data::VariantRow toVariantRow() const;
    /// Reads the header, then the own fields in the order type, name, parent, full path,
    /// size, modified, attribs, flags, friendly (paths turned to "\"). A missing or mistyped
    /// own field raises the field's exception (Poco::AssertionViolationException); the fields
    /// read before it keep their new values.
    void fromVariantRow(Data::VariantRow& row);
    /// The row form written into a buffer of exactly its size, cursor at the start.
    Data::RawDataPtr toRawData() override;
    /// Bytes of the row form (what `toVariantRow().getSize()` counts).
    Poco::UInt64 rawSize() const;
    /// Writes the row form at the buffer's cursor, byte for byte what writing
    /// `toVariantRow()` gives, without building the row; false, with part of it written,
    /// when fewer than `rawSize()` bytes are left.
    bool writeRaw(Data::RawData& raw) const;
    /// Reads the row from the buffer (`VariantRow::read`), then `fromVariantRow`. A buffer
    /// that does not hold a readable row raises what reading the fields raises.
    void fromRawData(Data::RawDataPtr& raw) override;

    int getType() const { return m_type; }
    void setType(int type) { m_type = type; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getParent() const { return m_parent; }
    void setParent(const std::string& parent) { m_parent = parent; }
    const std::string& getFullPath() const { return m_fullPath; }
    void setFullPath(const std::string& fullPath) { m_fullPath = fullPath; }
    Poco::Int64 getSize() const { return m_size; }
    void setSize(Poco::Int64 size) { m_size = size; }
    Poco::Int64 getModified() const { return m_modified; }
    void setModified(Poco::Int64 modified) { m_modified = modified; }
    const std::string& getAttribs() const { return m_attribs; }
    void setAttribs(const std::string& attribs) { m_attribs = attribs; }
    const std::string& getFlags() const { return m_flags; }
    void setFlags(const std::string& flags) { m_flags = flags; }
    const std::string& getFriendly() const { return m_friendly; }
    void setFriendly(const std::string& friendly) { m_friendly = friendly; }

private:
    int m_type;
    std::string m_name;
    std::string m_parent;
    std::string m_fullPath;
    Poco::Int64 m_size;
    Poco::Int64 m_modified;
    std::string m_attribs;
    std::string m_flags;
    std::string m_friendly;
};

/// The shared handle of a file record.
typedef boost::shared_ptr<FSSyncRecord> FSSyncRecordPtr;

}  // namespace Sync
}  // namespace Orvane
