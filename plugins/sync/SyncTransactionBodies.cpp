/*
 * Turns a stage folder into file records and converts transaction bodies between bytes and fields.
 * On the way out, a record list becomes the raw data of a message, which is then flattened into a
 * string; on the way in, bytes are parsed as a message, its "DataSync" row is checked and the raw
 * data is read back into records. The functions share no state. Listing and reading turn failures
 * into omitted entries or false, while writing lets exceptions pass to the caller.
 */
#include "SyncTransactionBodies.h"

#include "clients/sync/SyncRecordList.h"
#include "orvane/message/Message.h"
#include "orvane/message/RawData.h"
#include "orvane/message/VariantRow.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/File.h>
#include <Poco/UUID.h>

#include <exception>

namespace Orvane {
namespace SyncServer {

namespace {

// Walks one folder and calls itself for subfolders, adding to the shared `records`. `folder` is
// the place on disk and `prefix` the same place as records name it: in subfolder "docs", a.txt is
// opened as folder + "/a.txt" but recorded as "docs\a.txt".
void listStagedFolder(const std::string& prefix, const std::string& folder,
                      std::vector<DataSync::DataSyncRecordPtr>& records)
{
    std::vector<std::string> names;
    try {
        Poco::File dir(folder);
        if (!dir.exists() || !dir.isDirectory()) return;
        dir.list(names);
    } catch (const std::exception&) {
        return;
    }
    for (const std::string& name : names) {
        // Caught for each entry, so a file that vanishes after the listing does not cost the rest.
        try {
            const std::string absolute = folder + "/" + name;
            const std::string relative = prefix.empty() ? name : prefix + "\\" + name;
            Poco::File entry(absolute);
            // Tested first because isDirectory() and isFile() follow a link to its target.
            if (entry.isLink()) continue;  // a link in the stage leads out of it
            if (entry.isDirectory()) {
                listStagedFolder(relative, absolute, records);
                continue;
            }
            if (!entry.isFile()) continue;
            records.push_back(DataSync::DataSyncRecordPtr(
                new Sync::FSSyncRecord(Poco::UUID::null(), 1, name, prefix, relative,
                                       static_cast<Poco::Int64>(entry.getSize()), 0, "", "", "")));
        } catch (const std::exception&) {
            // That entry is left out.
        }
    }
}

}  // namespace

std::vector<DataSync::DataSyncRecordPtr> listStagedFiles(const std::string& folder)
{
    std::vector<DataSync::DataSyncRecordPtr> records;
    listStagedFolder(std::string(), folder, records);
    return records;
}

std::string beginTransactionBody(const std::string& statusSet,
                                 const std::vector<DataSync::DataSyncRecordPtr>& records)
{
    Data::MessagePtr message =
        Util::MessageUtil::createNewMessage("syncserver", "BEGINTRANSACTION");
    (*message)["DataSync"]["RemoteStatus"] = statusSet;
    message->setRawData(Sync::recordListRawData(records));
    Data::RawDataPtr flat;
    message->flatten(flat);
    // Built with an explicit length, since the binary body may hold zero bytes.
    return std::string(reinterpret_cast<const char*>(flat->getRawData()),
                       static_cast<std::size_t>(message->messageLength()));
}

bool readEndTransactionBody(const unsigned char* bytes, std::size_t length,
                            EndTransactionBody& body)
{
    try {
        Data::Message message(bytes, length);
        Data::VariantTable& table = message.getVariantTable();
        if (!table.hasRow("DataSync")) return false;
        Data::VariantRow& row = table["DataSync"];
        // All three fields are checked before one is copied, so a missing field leaves `body`
        // untouched.
        for (const char* field : {"LocalStatus", "RemoteStatus", "RemotePeer"})
            if (!row.hasField(field)) return false;
        body.localStatus = row["LocalStatus"].getString();
        body.remoteStatus = row["RemoteStatus"].getString();
        body.remotePeer = row["RemotePeer"].getString();
        // A message without raw data is a valid transaction with no records; the list is cleared
        // in case the caller reuses `body`.
        if (!message.getRawData() || message.getRawDataLen() == 0) {
            body.records.clear();
            return true;
        }
        Data::RawDataPtr raw(
            new Data::RawData(message.getRawData(), message.getRawDataLen(), false));
        return Sync::readRecordList(raw, body.records);
    } catch (...) {
        return false;
    }
}

}  // namespace SyncServer
}  // namespace Orvane
