#pragma once
// The record list of the sync bodies: one row whose fields "0", "1", ... hold the raw forms
// of file records, in list order.

#include "FSSyncRecord.h"

#include "orvane/message/RawData.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/DataSyncRecord.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

/// The row of the list: field i (its position in decimal) holds the raw form of record i.
Data::VariantRow writeRecordList(const std::vector<DataSync::DataSyncRecordPtr>& records);

/// The row's binary form in a buffer of exactly its size, cursor at the start: the bytes
/// that writing `writeRecordList(records)` gives, without building the row.
/// Poco::RuntimeException when a form cannot be written whole (a text past 4 GiB).
Data::RawDataPtr recordListRawData(const std::vector<DataSync::DataSyncRecordPtr>& records);

/// `recordListRawData`, each record let go as soon as its form is written; `records` is
/// left empty (also after an exception).
Data::RawDataPtr takeRecordListRawData(std::vector<DataSync::DataSyncRecordPtr>& records);

/// The records of fields "0" to count - 1, in that order. A field that is missing or does
/// not read as a file record, and a record whose paths fail `isValidRecordPath`, is left out
/// with the warning "Invalid record in delta: " and the field's name or the record's full
/// path (logger "Sync"); the valid records around it are kept.
std::vector<FSSyncRecordPtr> readRecordList(const Data::VariantRow& row);

/// Reads the row from the buffer, then its records as above; false, and no records, when the
/// buffer holds no readable row.
bool readRecordList(const Data::RawDataPtr& raw, std::vector<FSSyncRecordPtr>& records);

/// Whether a record's full path and parent (the "\" form records hold) may name an entry of
/// the synchronised tree: the full path is not empty, not absolute ("\" or a drive such as
/// "C:" in front), has no empty, "." or ".." component, and the parent is exactly its folder
/// part (empty at the root).
bool isValidRecordPath(const std::string& fullPath, const std::string& parent);

}  // namespace Sync
}  // namespace Orvane
