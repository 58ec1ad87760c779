#include "FSSyncRecord.h"

#include "FSSyncUtil.h"

#include <algorithm>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// The row form's fields in the order the row writes them (names in byte order).
enum RowField {
    kCreatedPeer,
    kCreatedVersion,
    kDeleted,
    kId,
    kUpdatePeer,
    kUpdateVersion,
    kAttribs,
    kFlags,
    kFriendly,
    kFullPath,
    kModified,
    kName,
    kParent,
    kSize,
    kType,
    kRowFields
};

const std::string& rowFieldName(int field)
{
    static const std::string names[kRowFields] = {
        "BDR_CPEER",  "BDR_CTS",   "BDR_DELETED", "BDR_ID",     "BDR_UPEER",
        "BDR_UTS",    "FSATTRIBS", "FSFLAGS",     "FSFRIENDLY", "FSFULLPATH",
        "FSMODIFIED", "FSNAME",    "FSPARENT",    "FSSIZE",     "FSTYPE"};
    return names[field];
}

/// The bytes of the names (each a counted text) and of the type codes of every field.
Poco::UInt64 rowFieldOverhead()
{
    Poco::UInt64 bytes = 0;
    for (int field = 0; field < kRowFields; ++field) bytes += rowFieldName(field).size() + 5 + 4;
    return bytes;
}

/// A counted text: u32 length with its NUL, the bytes, the NUL.
Poco::UInt64 textBytes(std::size_t length) { return 4 + static_cast<Poco::UInt64>(length) + 1; }

const int kUuidTextLength = 36;

/// The id's text form (lower-case hex, "-" after the 4th, 6th, 8th and 10th byte) and a NUL.
void uuidText(const Poco::UUID& id, char (&text)[kUuidTextLength + 1])
{
    static const char digits[] = "0123456789abcdef";
    char bytes[16];
    id.copyTo(bytes);
    char* out = text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        *out++ = digits[byte >> 4];
        *out++ = digits[byte & 0x0f];
    }
    *out = '\0';
}

bool writeFieldHead(Data::RawData& raw, int field, Data::VariantField::Type type)
{
    return raw.writeData(rowFieldName(field)) && raw.writeData(static_cast<int>(type));
}

bool writeInt(Data::RawData& raw, int field, int value)
{
    return writeFieldHead(raw, field, Data::VariantField::TYPE_INT) && raw.writeData(value);
}

bool writeInt64(Data::RawData& raw, int field, Poco::Int64 value)
{
    return writeFieldHead(raw, field, Data::VariantField::TYPE_INT64) &&
           raw.writeData(static_cast<long long>(value));
}

bool writeText(Data::RawData& raw, int field, const std::string& value)
{
    return writeFieldHead(raw, field, Data::VariantField::TYPE_STRING) && raw.writeData(value);
}

/// A path with its "\" written as "/", turned in the buffer once written.
bool writePath(Data::RawData& raw, int field, const std::string& path)
{
    if (!writeText(raw, field, path)) return false;
    unsigned char* end = raw.getRawData() + (raw.getTotalBytes() - raw.getRemainingBytes()) - 1;
    std::replace(end - path.size(), end, static_cast<unsigned char>('\\'),
                 static_cast<unsigned char>('/'));
    return true;
}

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

Poco::UInt64 FSSyncRecord::rawSize() const
{
    static const Poco::UInt64 overhead = rowFieldOverhead();
    // The count, every name and type code, then the values: two int32s, four int64s and
    // nine texts.
    return 4 + overhead + 2 * 4 + 4 * 8 + textBytes(m_createdPeer.size()) +
           textBytes(kUuidTextLength) + textBytes(m_updatePeer.size()) +
           textBytes(m_attribs.size()) + textBytes(m_flags.size()) + textBytes(m_friendly.size()) +
           textBytes(m_fullPath.size()) + textBytes(m_name.size()) + textBytes(m_parent.size());
}

bool FSSyncRecord::writeRaw(Data::RawData& raw) const
{
    // Every write is refused whole past the end: a short buffer ends the form there.
    char id[kUuidTextLength + 1];
    uuidText(m_id, id);
    return raw.writeData(static_cast<int>(kRowFields)) &&
           writeText(raw, kCreatedPeer, m_createdPeer) &&
           writeInt64(raw, kCreatedVersion, m_createdVersion) &&
           writeInt(raw, kDeleted, m_isDeleted) &&
           writeFieldHead(raw, kId, Data::VariantField::TYPE_STRING) &&
           raw.writeData(static_cast<unsigned int>(kUuidTextLength + 1)) &&
           raw.writeData(reinterpret_cast<const unsigned char*>(id), kUuidTextLength + 1) &&
           writeText(raw, kUpdatePeer, m_updatePeer) &&
           writeInt64(raw, kUpdateVersion, m_updateVersion) &&
           writeText(raw, kAttribs, m_attribs) && writeText(raw, kFlags, m_flags) &&
           writeText(raw, kFriendly, m_friendly) && writePath(raw, kFullPath, m_fullPath) &&
           writeInt64(raw, kModified, m_modified) && writeText(raw, kName, m_name) &&
           writePath(raw, kParent, m_parent) && writeInt64(raw, kSize, m_size) &&
           writeInt(raw, kType, m_type);
}

Data::RawDataPtr FSSyncRecord::toRawData()
{
    Data::RawDataPtr raw = Data::RawData::makeUnfilled(rawSize());
    if (!writeRaw(*raw)) {
        // Only a text too long for its u32 length: the row writer's answer for it.
        const Data::VariantRow row = toVariantRow();
        raw = Data::RawData::makeUnfilled(row.getSize());
        row.write(raw);
    }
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
