#include "DownloadRules.h"

#include "SyncRecordList.h"

#include "orvane/message/Exceptions.h"
#include "orvane/message/Message.h"
#include "orvane/message/RawData.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cctype>
#include <exception>

namespace Orvane {
namespace Sync {

namespace {

const char* const kConflictMarker = "(Conflict_";

Poco::Logger& rulesLog() { return Poco::Logger::get("Sync"); }

std::string deltaReplyField(Data::VariantRow& row, const char* name)
{
    return row.hasField(name) ? row[name].getString() : std::string();
}

/// The other computer's name as it may stand in a file name.
std::string conflictFriendly(const std::string& friendly)
{
    std::string safe(friendly);
    for (char& c : safe) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    return safe;
}

/// Whether `text` is a date of the conflict pattern ("2011-09-30-14-05-07").
bool isConflictDate(const std::string& text)
{
    static const char kShape[] = "dddd-dd-dd-dd-dd-dd";
    if (text.size() != sizeof kShape - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != '-') return false;
    }
    return true;
}

}  // namespace

bool readDeltaReply(const unsigned char* body, std::size_t length, DeltaReply& reply)
{
    try {
        Data::Message message(body, length);
        reply.operation = message.getOperation();
        Data::VariantRow& sync = message["DataSync"];
        reply.localStatus = deltaReplyField(sync, "LocalStatus");
        reply.remoteStatus = deltaReplyField(sync, "RemoteStatus");
        reply.remotePeer = deltaReplyField(sync, "RemotePeer");
        reply.downloadBasePath = deltaReplyField(sync, "DOWNLOADBASEPATH");
        reply.protocolVersion = deltaReplyField(sync, "ORVANE_SYNC_PROTOCOL_VERSION");
        reply.records.clear();
        if (message.getRawDataLen() == 0) return true;
        const Data::RawDataPtr raw(
            new Data::RawData(message.getRawData(), message.getRawDataLen(), false));
        if (readRecordList(raw, reply.records)) return true;
        rulesLog().error("Unreadable record list in delta");
    } catch (const Poco::Exception& e) {
        rulesLog().error("Unreadable delta reply: " + e.displayText());
    } catch (const Orvane::Exception& e) {
        rulesLog().error("Unreadable delta reply: " + e.message());
    } catch (const std::exception& e) {
        rulesLog().error(std::string("Unreadable delta reply: ") + e.what());
    }
    return false;
}

std::string conflictFileName(const std::string& fileName, const std::string& friendly,
                             const std::string& date)
{
    const Poco::Path path(fileName, Poco::Path::PATH_UNIX);
    const std::string extension = path.getExtension();
    std::string name = path.getBaseName() + kConflictMarker + conflictFriendly(friendly) + "_" +
                       date + ")";
    if (!extension.empty()) name += "." + extension;
    return name;
}

bool isConflictCopyOf(const std::string& entry, const std::string& fileName,
                      const std::string& friendly)
{
    const Poco::Path path(fileName, Poco::Path::PATH_UNIX);
    const std::string prefix = path.getBaseName() + kConflictMarker + conflictFriendly(friendly) +
                               "_";
    const std::string extension = path.getExtension();
    const std::string suffix = extension.empty() ? ")" : ")." + extension;
    if (entry.size() <= prefix.size() + suffix.size()) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    if (entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    return isConflictDate(
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size()));
}

}  // namespace Sync
}  // namespace Orvane
