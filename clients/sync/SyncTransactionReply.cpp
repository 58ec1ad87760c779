/*
 * Decodes the reply in two steps: the message's table must give the status text, then the raw
 * data, when there is any, is read as the list of staged files.
 */
#include "SyncTransactionReply.h"

#include "SyncRecordList.h"

#include "orvane/message/Message.h"
#include "orvane/message/RawData.h"

#include <Poco/Exception.h>

namespace Orvane {
namespace Sync {

BeginTransactionReply readBeginTransactionReply(const unsigned char* bytes, std::size_t length)
{
    Data::Message message(bytes, length);
    Data::VariantTable& table = message.getVariantTable();
    if (!table.hasRow("DataSync") || !table["DataSync"].hasField("RemoteStatus"))
        throw Poco::DataFormatException("begintransaction reply without RemoteStatus");
    BeginTransactionReply reply;
    reply.serverStatus = table["DataSync"]["RemoteStatus"].getString();
    if (!message.getRawData() || message.getRawDataLen() == 0) return reply;
    Data::RawDataPtr raw(new Data::RawData(message.getRawData(), message.getRawDataLen(), false));
    // A single bad record is left out inside `readRecordList` and does not come here; false means
    // that the row itself could not be read.
    if (!readRecordList(raw, reply.staged))
        throw Poco::DataFormatException("begintransaction reply without a record list");
    return reply;
}

}  // namespace Sync
}  // namespace Orvane
