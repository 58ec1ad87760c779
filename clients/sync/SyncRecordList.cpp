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

namespace {

/// Calls `visit` with 0 to count - 1 in the byte order of their decimal texts ("0", "1",
/// "10", "100", ..., "11", ...): the order of the row's field names.
template <typename Visit>
void inNameOrder(std::size_t count, Visit visit)
{
    if (count == 0) return;
    visit(std::size_t(0));
    std::size_t current = 1;
    for (std::size_t visited = 1; visited < count; ++visited) {
        visit(current);
        if (current * 10 < count) {
            current *= 10;
        } else {
            while (current + 1 >= count || current % 10 == 9) current /= 10;
            ++current;
        }
    }
}

/// The row of `writeRecordList` written straight into one buffer: file records write their
/// forms in place; any other record's form is made first. Each entry is released once
/// written when `release` is set.
Data::RawDataPtr writeRecordListRaw(std::vector<DataSync::DataSyncRecordPtr>& records, bool release)
{
    const std::size_t count = records.size();
    std::vector<const FSSyncRecord*> files(count);
    std::vector<Data::RawDataPtr> others(count);
    std::vector<Poco::UInt64> sizes(count);
    Poco::UInt64 total = 4;
    for (std::size_t i = 0; i < count; ++i) {
        files[i] = dynamic_cast<const FSSyncRecord*>(records[i].get());
        if (files[i]) {
            sizes[i] = files[i]->rawSize();
        } else {
            others[i] = records[i]->toRawData();
            sizes[i] = others[i] ? others[i]->getTotalBytes() : 0;
        }
        // The name as a counted text, the type code, the u64 length and the form.
        total += std::to_string(i).size() + 5 + 4 + 8 + sizes[i];
    }
    Data::RawDataPtr raw = Data::RawData::makeUnfilled(total);
    bool written = raw->writeData(static_cast<int>(count));
    inNameOrder(count, [&](std::size_t i) {
        if (!written) return;
        written = raw->writeData(std::to_string(i)) &&
                  raw->writeData(static_cast<int>(Data::VariantField::TYPE_RAWDATA)) &&
                  raw->writeData(static_cast<unsigned long long>(sizes[i]));
        if (written && files[i]) {
            const Poco::UInt64 before = raw->getRemainingBytes();
            written = files[i]->writeRaw(*raw) && before - raw->getRemainingBytes() == sizes[i];
        } else if (written && sizes[i] != 0) {
            written = raw->writeData(others[i]->getRawData(), sizes[i]);
        }
        others[i].reset();
        if (release) records[i].reset();
    });
    if (!written || raw->getRemainingBytes() != 0)
        throw Poco::RuntimeException("Record list not written whole");
    raw->reset();
    return raw;
}

}  // namespace

Data::RawDataPtr recordListRawData(const std::vector<DataSync::DataSyncRecordPtr>& records)
{
    std::vector<DataSync::DataSyncRecordPtr> list(records);
    return writeRecordListRaw(list, false);
}

Data::RawDataPtr takeRecordListRawData(std::vector<DataSync::DataSyncRecordPtr>& records)
{
    std::vector<DataSync::DataSyncRecordPtr> list;
    list.swap(records);
    return writeRecordListRaw(list, true);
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
