// libFuzzer target: the sync client's reading of a "begintransaction" reply, a flattened
// message whose row "DataSync" holds the server's status set and whose raw data lists the
// files already staged.
//
// Input: the reply's bytes. The reader raises only the message reader's exceptions (an
// Orvane::Exception or a Poco::Exception) for bytes it cannot take. What it keeps never holds
// more than the input: the status text comes from it and each staged record took at least a
// field of it; every staged record has paths that stay in the synchronised tree.

#include "clients/sync/SyncRecordList.h"
#include "clients/sync/SyncTransactionReply.h"
#include "support/FuzzCheck.h"

#include "orvane/message/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>

using Orvane::Fuzz::require;
using namespace Orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    Poco::Logger::setLevel("Sync", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sync::BeginTransactionReply reply;
    try {
        reply = Sync::readBeginTransactionReply(data, size);
    } catch (const Orvane::Exception&) {
        return 0;
    } catch (const Poco::Exception&) {
        return 0;
    }
    require(reply.serverStatus.size() <= size);
    require(reply.staged.size() <= size / 4);
    for (const Sync::FSSyncRecordPtr& record : reply.staged)
        require(Sync::isValidRecordPath(record->getFullPath(), record->getParent()));
    return 0;
}
