#pragma once
// RequestBody: a web request's body as a message's raw data, bounded in size.
#include "orvane/message/RawData.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Types.h>
#include <functional>
#include <string>

namespace Orvane {
namespace Core {

/// Reads request bodies for the request-to-message bridges. A body held in memory is bounded
/// by the setting "MaxRequestBodyBytes" (default 64 MiB); a body meant for a service that
/// takes large uploads is streamed to a private, unlinked file in the upload temporary folder
/// instead, bounded only by the free disk, and handed over as raw data over a private mapping
/// of that file (the file disappears with the last reference to the raw data). Stateless;
/// any thread.
class RequestBody {
public:
    /// The most bytes a body held in memory may have: "MaxRequestBodyBytes", 64 MiB when the
    /// setting is missing or not a positive number.
    static Poco::UInt64 limit();

    /// How reading a body ended.
    enum class Outcome {
        Whole,     ///< all of it was read
        TooLarge,  ///< it is larger than limit()
        Short,     ///< it ended before its "Content-Length", or before its last chunk
        Stopped,   ///< the caller's BlockTaken stopped the reading
    };

    /// Told of each block of a body as readToMemory takes it (a declared body no longer than the
    /// connection gate gathers is one block), once its bytes have arrived and before the next
    /// block is read: `bytes` arrived, and `last` says that they end the body
    /// (its declared length is reached, or a chunked body ended with them). Returning false
    /// stops the reading there (Stopped).
    typedef std::function<bool(Poco::UInt64 bytes, bool last)> BlockTaken;

    /// Reads the whole body into `raw` (left empty for an empty body). TooLarge, with `raw`
    /// empty, when the body is larger than `max` (limit() unless the road has its own): a
    /// declared "Content-Length" above it is refused before anything is read, an undeclared
    /// (chunked) one once max + 1 bytes have arrived. Stopped, with `raw` empty, when `taken`,
    /// if given, stopped the reading. Short, with `raw` empty, when the input ended before the
    /// declared length or the last chunk, or the stream failed (a chunked body is read by the
    /// strict chunk reader, ChunkedBody). Throws Poco exceptions of the stream.
    static Outcome readToMemory(Poco::Net::HTTPServerRequest& request, Data::RawDataPtr& raw,
                                Poco::UInt64 max, const BlockTaken& taken = BlockTaken());
    /// readToMemory bounded by limit(), which is read only when the request has a body.
    static Outcome readToMemory(Poco::Net::HTTPServerRequest& request, Data::RawDataPtr& raw);

    /// Streams the whole body into a new private file in uploadTempFolder(), unlinks it and
    /// maps it privately: `raw` covers the body's bytes (writes to it never reach the file)
    /// and unmaps them when its last reference goes. An empty body leaves `raw` empty. Short,
    /// with `raw` empty, when the input ended before the declared length or the last chunk, or
    /// the stream failed; Whole otherwise.
    /// Throws Poco::FileException when the folder or file cannot be made or written (a full
    /// disk).
    static Outcome readToMappedFile(Poco::Net::HTTPServerRequest& request, Data::RawDataPtr& raw);

    /// The upload temporary folder: the one the process named (Util::getUploadTempFolder),
    /// else "uploadtemp" below the data root (setting "AppRoot"), which is then named for
    /// the process. Created (owner only) when missing.
    static std::string uploadTempFolder();
};

}  // namespace Core
}  // namespace Orvane
