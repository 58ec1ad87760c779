// MessageUtil: the delta request and reply of the record sync.

#include "orvane/replies/MessageUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

#include <vector>

namespace Orvane {
namespace Util {

namespace {

// Both the request and the reply keep their fields in this one row, so each end must look them up
// under it.
const char* const kRow = "DataSync";

// The text of a field of the request's "DataSync" row; a missing one fails as an empty
// field's read does.
std::string requestText(const Data::MessagePtr& request, const std::string& field)
{
    Data::VariantTable& table = request->getVariantTable();
    // Indexing the table adds a row that is missing, so hasRow comes first and the read leaves the
    // request unchanged.
    const Data::VariantField* found = table.hasRow(kRow) ? table[kRow].find(field) : nullptr;
    return found ? found->getString() : Data::VariantField().getString();
}

}  // namespace

// RemoteStatus is named from the answering side: it holds this store's own status set, which
// createDeltaRecordsMessage reads to pick the records to send.
Data::MessagePtr MessageUtil::createNewSyncMessage(const std::string& toService,
                                                   const std::string& operation,
                                                   const Data::PeerID& toPeer,
                                                   const std::string& fromService,
                                                   DataSyncStoreAccess& store)
{
    Data::MessagePtr msg = createNewNetworkMessage(toService, operation, toPeer, fromService);
    if (!msg) {
        Poco::Logger::get("MessageUtil").error("Null Message from createNewNetworkMessage");
        return msg;
    }
    msg->getVariantTable().addRow(kRow);
    Data::VariantRow& row = (*msg)[kRow];
    row["Operation"] = "GetDelta";
    row["StoreName"] = store.getStoreName();
    row["RemoteStatus"] = store.statusSetText();
    row["LocalPeer"] = store.getPeerName();
    return msg;
}

Data::MessagePtr MessageUtil::createDeltaRecordsMessage(
    const Data::MessagePtr& request, const std::string& toService, const std::string& operation,
    const Data::PeerID& toPeer, const std::string& fromService, DataSyncStoreAccess& store)
{
    const std::string storeName = requestText(request, "StoreName");
    // The records come from the store passed in, so a request that names another store must stop
    // here; the assertion throws.
    if (storeName != store.getStoreName())
        Poco::Bugcheck::assertion("storeName == a_store.getStoreName()", __FILE__, __LINE__);
    const std::string requesterStatus = requestText(request, "RemoteStatus");
    const std::vector<Data::RawDataPtr> forms = store.deltaRawForms(requesterStatus);
    Data::VariantRow records;
    // Records are keyed by position, so three forms become "0", "1" and "2"; with no forms the
    // empty row is still written as the raw data.
    for (std::size_t i = 0; i < forms.size(); ++i) records[std::to_string(i)] = forms[i];

    Data::MessagePtr msg = createNewNetworkMessage(toService, operation, toPeer, fromService);
    if (!msg) {
        Poco::Logger::get("MessageUtil").error("Null Message from createNewNetworkMessage");
        return msg;
    }
    // The buffer is sized from the finished row, so a record added after this point would not be
    // counted.
    Data::RawDataPtr raw = Data::RawData::makeUnfilled(records.getSize());
    if (!records.write(raw)) return Data::MessagePtr();
    msg->setRawData(raw);
    msg->getVariantTable().addRow(kRow);
    Data::VariantRow& row = (*msg)[kRow];
    row["Operation"] = "DeltaList";
    row["StoreName"] = store.getStoreName();
    // These names take the requester's side: if A asks B, RemoteStatus and RemotePeer are B's,
    // while LocalStatus and LocalPeer give A's own values back.
    row["RemoteStatus"] = store.statusSetText();
    row["LocalStatus"] = requesterStatus;
    row["RemotePeer"] = store.getPeerName();
    row["LocalPeer"] = requestText(request, "LocalPeer");
    return msg;
}

}  // namespace Util
}  // namespace Orvane
