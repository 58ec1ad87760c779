#pragma once
// P2PPostBody: the body of a post to "/p2p" or "/p2pfts", taken only as far as a peer message
// can need and only when it is whole.
#include "RequestBody.h"

#include "orvane/message/RawData.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Types.h>
#include <string>

namespace Orvane {
namespace Core {

/// Reads peer posts' bodies for the peer receiver. The posts come from anyone before any
/// handshake, so a body is bounded by what its message type can hold: a "message" by the
/// setting "MaxPeerMessageBytes" (16 MiB), every handshake type (and any other) by 64 KiB,
/// and both by the request limit of every bridge (RequestBody::limit()). Stateless; any
/// thread.
class P2PPostBody {
public:
    enum class Verdict {
        Taken,     ///< the whole body, as declared
        TooLarge,  ///< above the bound of its type (413)
        Short,     ///< the client stopped before the length it declared (400)
        NoRoom,    ///< a block found no room where the body is held (503)
    };

    /// The most bytes a post of `type` may carry, given the request limit and the "message"
    /// limit.
    static Poco::UInt64 limit(const std::string& type, Poco::UInt64 requestLimit,
                              Poco::UInt64 messageLimit);
    /// The limit of `type` under the current settings.
    static Poco::UInt64 limit(const std::string& type);

    /// Reads the body into `raw` (left empty unless Taken), telling `room`, when given, of
    /// each block as it arrives (RequestBody::BlockTaken): a block it has no room for ends the
    /// reading (NoRoom). A declared length above the bound is refused before anything is read;
    /// a chunked body once it passes the bound.
    static Verdict read(Poco::Net::HTTPServerRequest& request, const std::string& type,
                        Data::RawDataPtr& raw,
                        const RequestBody::BlockTaken& room = RequestBody::BlockTaken());
};

}  // namespace Core
}  // namespace Orvane
