#include "FSSyncRecord.h"

#include "FSSyncUtil.h"

#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// The field of that name without adding a missing one to the row: a missing field reads as
// an empty one, whose typed getters fail.
const Data::VariantField& fieldOf(const Data::VariantRow& row, const char* name)
{
    static const Data::VariantField kMissing;
    const Data::VariantField* field = row.find(name);
    return field ? *field : kMissing;
}

}  // namespace

FSSyncRecord::FSSyncRecord() : m_type(-1), m_size(0), m_modified(0) {}

FSSyncRecord::FSSyncRecord(const Poco::UUID& id, int type, std::string name, std::string parent,
                           std::string fullPath, Poco::Int64 size, Poco::Int64 modified,
                           std::string attribs, std::string flags, std::string friendly)
    : DataSync::DataSyncRecord(id),
      m_type(type),
      m_name(std::move(name)),
      m_parent(std::move(parent)),
      m_fullPath(std::move(fullPath)),
      m_size(size),
      m_modified(modified),
      m_attribs(std::move(attribs)),
      m_flags(std::move(flags)),
      m_friendly(std::move(friendly))
{
}

FSSyncRecord::FSSyncRecord(const DataSync::DataSyncRecord& base, int type, std::string name,
                           std::string parent, std::string fullPath, Poco::Int64 size,
                           Poco::Int64 modified, std::string attribs, std::string flags,
                           std::string friendly)
    : DataSync::DataSyncRecord(base),
      m_type(type),
      m_name(std::move(name)),
      m_parent(std::move(parent)),
      m_fullPath(std::move(fullPath)),
      m_size(size),
      m_modified(modified),
      m_attribs(std::move(attribs)),
      m_flags(std::move(flags)),
      m_friendly(std::move(friendly))
{
}

FSSyncRecord::~FSSyncRecord() = default;

Data::VariantRow FSSyncRecord::toVariantRow() const
{
    Data::VariantRow row;
    row["FSTYPE"] = m_type;
    row["FSNAME"] = m_name;
    row["FSPARENT"] = toUnixPath(m_parent);
    row["FSFULLPATH"] = toUnixPath(m_fullPath);
    row["FSSIZE"] = static_cast<long long>(m_size);
    row["FSMODIFIED"] = static_cast<long long>(m_modified);
    row["FSATTRIBS"] = m_attribs;
    row["FSFLAGS"] = m_flags;
    row["FSFRIENDLY"] = m_friendly;
    saveBase(row);
    return row;
}

void FSSyncRecord::fromVariantRow(Data::VariantRow& row)
{
    loadBase(row);
    m_type = fieldOf(row, "FSTYPE").getInt();
    m_name = fieldOf(row, "FSNAME").getString();
    m_parent = toWindowsPath(fieldOf(row, "FSPARENT").getString());
    m_fullPath = toWindowsPath(fieldOf(row, "FSFULLPATH").getString());
    m_size = fieldOf(row, "FSSIZE").getInt64();
    m_modified = fieldOf(row, "FSMODIFIED").getInt64();
    m_attribs = fieldOf(row, "FSATTRIBS").getString();
    m_flags = fieldOf(row, "FSFLAGS").getString();
    m_friendly = fieldOf(row, "FSFRIENDLY").getString();
}

Data::RawDataPtr FSSyncRecord::toRawData()
{
    const Data::VariantRow row = toVariantRow();
    Data::RawDataPtr raw = Data::RawData::makeUnfilled(row.getSize());
    row.write(raw);
    raw->reset();
    return raw;
}

void FSSyncRecord::fromRawData(Data::RawDataPtr& raw)
{
    Data::VariantRow row;
    row.read(raw);
    fromVariantRow(row);
}

}  // namespace Sync
}  // namespace Orvane
