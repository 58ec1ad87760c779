/*
 * Holds file chunks with their data until they are completed or grow too old, nested by peer, then
 * group, then the chunk's descriptor text. Callers feed rows in through `addRequest` and read what
 * is still held through `getDataList`; entries leave through `markComplete` or repeated calls of
 * `ageEntries`. `DataShareUtil` parses and builds the descriptors, and the text it builds must
 * equal the stored key for a chunk to be found again.
 */
#include "orvane/profile/DataShareRequest.h"

#include "orvane/profile/DataShareUtil.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace DataShare {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("DataShareRequest"); }

std::string chunkText(const dataShareFileChunk_t& chunk)
{
    return chunk.fileName + "[" + std::to_string(chunk.offset) + "][" +
           std::to_string(chunk.length) + "]";
}

}  // namespace

const Poco::Int32 DataShareRequest::kTimeToLive;
const Poco::Int32 DataShareRequest::kAgeStep;

void DataShareRequest::addRequest(Data::VariantRow& requests, const Poco::UUID& group,
                                  const Data::PeerID& peer)
{
    for (const std::string* name = requests.getFirstIndex(); name; name = requests.getNextIndex()) {
        // A malformed name throws here and ends the loop; entries added before it stay.
        const DataShareUtil descriptor(*name);
        Entry entry;
        entry.chunk.fileName = Util::convertPathToNative(descriptor.filename());
        entry.chunk.offset = descriptor.offset();
        entry.chunk.length = descriptor.length();
        entry.chunk.data = requests[*name].getString();
        entry.timeToLive = kTimeToLive;
        // `insert` keeps an entry already under this key, so a repeated request neither replaces
        // its data nor renews its time to live.
        _requests[peer][group].insert(std::make_pair(Util::convertPathToNative(*name), entry));
    }
}

bool DataShareRequest::markComplete(const dataShareFileChunk_t& chunk, const Poco::UUID& group,
                                    const Data::PeerID& peer)
{
    // The stored key went through `convertPathToNative`, so the chunk's file name must already be
    // in native form to match.
    const std::string key = DataShareUtil(chunk.fileName, chunk.offset, chunk.length).toString();
    for (auto& byPeer : _requests) {
        for (auto& byGroup : byPeer.second) {
            auto it = byGroup.second.find(key);
            if (it == byGroup.second.end()) continue;
            byGroup.second.erase(it);
            logger().trace("[Orvane::DataShare::DataShareRequest::markComplete] REMOVING: " +
                           chunkText(chunk) + " group[" + group.toString() + "][" +
                           peer.getBaseUser() + "] " + std::to_string(_requests.size()) +
                           " remaining ");
            return true;
        }
    }
    return false;
}

// An entry goes once its time reaches zero or less: with a time to live of 30 and a step of 10,
// say, the third call removes it.
void DataShareRequest::ageEntries()
{
    for (auto& byPeer : _requests) {
        for (auto& byGroup : byPeer.second) {
            auto& entries = byGroup.second;
            for (auto it = entries.begin(); it != entries.end();) {
                it->second.timeToLive -= kAgeStep;
                if (it->second.timeToLive > 0) {
                    ++it;
                    continue;
                }
                // Logged before the erase, which destroys the chunk.
                logger().information(
                    "[Orvane::DataShare::DataShareRequest::ageEntries] AGED and REMOVED: " +
                    chunkText(it->second.chunk));
                it = entries.erase(it);
            }
        }
    }
}

void DataShareRequest::getDataList(Data::VariantRow& out, const Poco::UUID& group,
                                   const Data::PeerID& peer, const Exclusions& exclusions) const
{
    auto byPeer = _requests.find(peer);
    if (byPeer == _requests.end()) return;
    auto byGroup = byPeer->second.find(group);
    if (byGroup == byPeer->second.end()) return;
    auto excluded = exclusions.find(peer);
    for (const auto& entry : byGroup->second) {
        const dataShareFileChunk_t& chunk = entry.second.chunk;
        // Key and data must both match, so a chunk whose data differs from the excluded copy is
        // still handed out.
        if (excluded != exclusions.end() &&
            excluded->second.count(std::make_pair(entry.first, chunk.data)) != 0)
            continue;
        out[DataShareUtil(chunk.fileName, chunk.offset, chunk.length).toString()] = chunk.data;
    }
}

}  // namespace DataShare
}  // namespace Orvane
