#include "SyncRecordList.h"

#include "orvane/message/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <cctype>
#include <exception>

namespace Orvane {
namespace Sync {

namespace {

void reportInvalid(const std::string& what)
{
    Poco::Logger::get("Sync").warning("Invalid record in delta: " + what);
}

/// The record of the field, or an empty pointer when the field holds none.
FSSyncRecordPtr readField(const Data::VariantField* field)
{
    if (!field || field->isEmpty() || field->type() != Data::VariantField::TYPE_RAWDATA)
        return FSSyncRecordPtr();
    Data::RawDataPtr raw = field->getRawData();
    if (!raw) return FSSyncRecordPtr();
    // The field's buffer may be shared with the row: read through a cursor of our own.
    Data::RawDataPtr copy(new Data::RawData(raw->getRawData(), raw->getTotalBytes(), false));
    FSSyncRecordPtr record(new FSSyncRecord());
    try {
        record->fromRawData(copy);
    } catch (const Poco::Exception&) {
        return FSSyncRecordPtr();
    } catch (const Orvane::Exception&) {
        return FSSyncRecordPtr();
    } catch (const std::exception&) {
        return FSSyncRecordPtr();
    }
    return record;
}

}  // namespace

Data::VariantRow writeRecordList(const std::vector<DataSync::DataSyncRecordPtr>& records)
{
    Data::VariantRow row;
    for (std::size_t i = 0; i < records.size(); ++i)
        row[std::to_string(i)] = records[i]->toRawData();
    return row;
}

Data::RawDataPtr recordListRawData(const std::vector<DataSync::DataSyncRecordPtr>& records)
{
    const Data::VariantRow row = writeRecordList(records);
    Data::RawDataPtr raw = Data::RawData::makeUnfilled(row.getSize());
    row.write(raw);
    raw->reset();
    return raw;
}

std::vector<FSSyncRecordPtr> readRecordList(const Data::VariantRow& row)
{
    std::vector<FSSyncRecordPtr> records;
    const int count = row.getNumFields();
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = std::to_string(i);
        FSSyncRecordPtr record = readField(row.find(name));
        if (!record) {
            reportInvalid(name);
            continue;
        }
        if (!isValidRecordPath(record->getFullPath(), record->getParent())) {
            reportInvalid(record->getFullPath());
            continue;
        }
        records.push_back(record);
    }
    return records;
}

bool readRecordList(const Data::RawDataPtr& raw, std::vector<FSSyncRecordPtr>& records)
{
    records.clear();
    Data::VariantRow row;
    try {
        if (!raw || !row.read(raw)) return false;
    } catch (const Poco::Exception&) {
        return false;  // a name whose counted bytes do not end in NUL
    }
    records = readRecordList(row);
    return true;
}

bool isValidRecordPath(const std::string& fullPath, const std::string& parent)
{
    if (fullPath.empty() || fullPath[0] == '\\') return false;
    std::string::size_type start = 0;
    bool first = true;
    while (true) {
        const std::string::size_type end = fullPath.find('\\', start);
        const std::string part = fullPath.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        // "C:" in front names a drive: the path is absolute on the machine that wrote it.
        if (first && part.size() == 2 && part[1] == ':' &&
            std::isalpha(static_cast<unsigned char>(part[0])))
            return false;
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string::size_type last = fullPath.rfind('\\');
    return parent == (last == std::string::npos ? std::string() : fullPath.substr(0, last));
}

}  // namespace Sync
}  // namespace Orvane
