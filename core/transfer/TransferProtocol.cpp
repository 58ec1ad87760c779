/*
 * Holds the arithmetic and naming rules of a transfer as functions without state, so sender and
 * receiver reach the same verdict from the same numbers.
 */
#include "TransferProtocol.h"

#include "orvane/profile/DataShareUtil.h"

#include <algorithm>

namespace Orvane {
namespace Core {
namespace Transfer {

Poco::Int64 largestServedChunk(int lanChunk, int wanChunk)
{
    return std::max<Poco::Int64>({kSkipChunkSize, lanChunk, wanChunk});
}

bool isServableRequest(Poco::Int64 offset, Poco::Int64 size, Poco::Int64 largest)
{
    return offset >= 0 && size >= 0 && size <= largest;
}

bool isReceivablePiece(Poco::Int64 offset, Poco::Int64 size, Poco::Int64 fullSize,
                       Poco::Int64 largestFile)
{
    if (offset < 0 || size < 0 || fullSize < 0 || fullSize > largestFile) return false;
    // Checking the size first keeps the subtraction from going negative. Of 1000 bytes, 400 at 600
    // pass and 400 at 601 fail.
    return size <= fullSize && offset <= fullSize - size;
}

bool isSilent(Poco::UInt64 now, Poco::UInt64 heard, Poco::UInt64 peerHeard, Poco::UInt64 peerBound,
              Poco::UInt64 transferBound)
{
    const auto since = [now](Poco::UInt64 time) { return time < now ? now - time : 0; };
    // With bounds of 60000 and 300000, a transfer unheard for 299999 ms lives on while its peer
    // spoke 10000 ms ago, and ends one millisecond later.
    return since(std::max(heard, peerHeard)) >= peerBound || since(heard) >= transferBound;
}

Poco::Int64 chunkSize(bool afterSkip, bool sourceIsLocal, int lanChunk, int wanChunk)
{
    if (afterSkip) return kSkipChunkSize;
    if (sourceIsLocal) return lanChunk >= 1 ? lanChunk : kDefaultLanChunk;
    return wanChunk >= 1 ? wanChunk : kDefaultWanChunk;
}

Poco::Int64 requestSize(Poco::Int64 remaining, Poco::Int64 chunk)
{
    if (remaining <= 0) return 0;
    return std::min(remaining, chunk);
}

std::string peerUserName(const std::string& peerText)
{
    const std::string user = peerText.substr(0, peerText.find('@'));
    // Without a "~" find() gives npos and the whole part stays: "ann~2@host" and "ann" both yield
    // "ann".
    return user.substr(0, user.find('~'));
}

std::string pieceKey(const std::string& destination, Poco::Int64 offset, Poco::Int64 size)
{
    return DataShare::DataShareUtil(destination, offset, size).toString();
}

}  // namespace Transfer
}  // namespace Core
}  // namespace Orvane
