#pragma once
// UploadBody: an upload request's body read from its connection in large blocks.
#include "UploadForm.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <istream>

namespace Orvane {
namespace Core {

/// The body of a request to the upload road. A request the web server read from a connection
/// with a "Content-Length" or in chunks has its body read straight from the connection, each
/// read taking what has arrived (up to the reader's block) in one call, never past the length
/// or the last chunk. Chunks are read by the request's strict chunk reader (ChunkedBody): a body
/// cut before its last chunk, or whose framing breaks, ends there, as one short of its length
/// does, so that a form whose closing boundary has not come is refused. The request's own stream is
/// switched over to that reader (for good: a later reader of the stream goes on where this
/// one stopped). Any other request's body is its stream as it is. One thread.
class UploadBody {
public:
    explicit UploadBody(Poco::Net::HTTPServerRequest& request);
    UploadBody(const UploadBody&) = delete;
    UploadBody& operator=(const UploadBody&) = delete;

    std::istream& stream() { return _stream; }

private:
    std::istream& _stream;
};

}  // namespace Core
}  // namespace Orvane
