// libFuzzer target: the sync client's reading of a "getsyncdelta" reply, and the conflict-copy
// names it makes from what the reply carries.
//
// Input: the reply body. The reader never throws; every record it keeps has paths inside the
// synchronised tree. A conflict copy named from a kept record (its file name, its friendly
// name, another computer's text) is one entry of the file's folder: no "/", no control
// character, and it is recognised as that file's copy from that client.

#include "clients/sync/DownloadRules.h"
#include "clients/sync/SyncRecordList.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <string>

using Orvane::Fuzz::require;
using namespace Orvane;

namespace {

const char* const kFuzzConflictDate = "2011-09-30-14-05-07";

void requireOneEntry(const std::string& fileName, const std::string& friendly)
{
    for (char c : Sync::conflictFileName("f.txt", friendly, kFuzzConflictDate)) {
        const unsigned char u = static_cast<unsigned char>(c);
        require(c != '/' && c != '\\' && u >= 0x20 && u != 0x7F);
    }
    if (fileName.empty()) return;
    require(Sync::isConflictCopyOf(Sync::conflictFileName(fileName, friendly, kFuzzConflictDate),
                                   fileName, friendly));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    Poco::Logger::setLevel("Sync", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sync::DeltaReply reply;
    if (!Sync::readDeltaReply(data, size, reply)) return 0;
    for (const Sync::FSSyncRecordPtr& record : reply.records) {
        require(Sync::isValidRecordPath(record->getFullPath(), record->getParent()));
        const std::string& path = record->getFullPath();
        const std::string::size_type cut = path.rfind('\\');
        requireOneEntry(cut == std::string::npos ? path : path.substr(cut + 1),
                        record->getFriendly());
    }
    // The reply's own texts as another computer's name.
    requireOneEntry("report.doc", reply.remotePeer);
    requireOneEntry("README", reply.localStatus);
    return 0;
}
