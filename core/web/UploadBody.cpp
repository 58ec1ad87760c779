#include "UploadBody.h"

#include "ChunkedBody.h"
#include "StreamOwnedBuffer.h"

#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace Orvane {
namespace Core {

namespace {

/// Bytes the body's own buffer holds for reads of a few bytes (the library's form reader).
const std::size_t kSmallReadBlock = 64 * 1024;

/// Reads of the body's framing: what has arrived of it, up to `most` bytes, 0 at its end.
class Framing {
public:
    virtual ~Framing() = default;
    virtual int read(char* to, std::streamsize most) = 0;
};

/// The request's strict chunk reader (ChunkedBody), asked for large blocks: it reads the chunk
/// heads and at most the rest of the current chunk from the session, and throws when the body
/// is cut before its last chunk.
class ChunkedFraming : public Framing {
public:
    explicit ChunkedFraming(ChunkedBody& body) : _body(body) {}
    int read(char* to, std::streamsize most) override
    {
        return static_cast<int>(_body.readArrived(to, most));
    }

private:
    ChunkedBody& _body;
};

/// The library's fixed-length reader, asked for large blocks: never past the length.
class LengthFraming : public Framing, private Poco::Net::HTTPFixedLengthStreamBuf {
public:
    LengthFraming(Poco::Net::HTTPSession& session, Poco::Int64 length)
        : Poco::Net::HTTPFixedLengthStreamBuf(session, length, std::ios::in)
    {
    }
    int read(char* to, std::streamsize most) override { return readFromDevice(to, most); }
};

class SessionBody : public ArrivingBody {
public:
    explicit SessionBody(std::unique_ptr<Framing> framing)
        : ArrivingBody(kSmallReadBlock), _framing(std::move(framing))
    {
    }

protected:
    /// One read of the framing; once it has ended it is not asked again (after the last
    /// chunk the session holds the next request). A body whose framing fails (cut before its
    /// last chunk, or broken) ends there, as one short of its length does: the data that came
    /// before it has been handed on whole (an exception would take the reader's last block
    /// with it), and the form that misses its closing boundary is refused.
    std::streamsize fetch(char* to, std::streamsize most) override
    {
        if (_ended) return 0;
        int got = 0;
        try {
            got = _framing->read(to, std::min<std::streamsize>(most, INT_MAX));
        } catch (const Poco::Net::MessageException&) {
            got = 0;
        }
        if (got <= 0) {
            _ended = true;
            return 0;
        }
        return got;
    }

private:
    std::unique_ptr<Framing> _framing;
    bool _ended = false;
};

}  // namespace

UploadBody::UploadBody(Poco::Net::HTTPServerRequest& request) : _stream(request.stream())
{
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return;
    std::unique_ptr<Framing> framing;
    // As the library chooses the request's stream.
    if (request.getChunkedTransferEncoding())
        framing.reset(new ChunkedFraming(*ChunkedBody::install(request)));
    else if (request.hasContentLength())
        framing.reset(new LengthFraming(impl->session(), request.getContentLength64()));
    else
        return;
    // The request's stream reads through it from now on, so that whoever reads the rest of
    // the body later (the road drops what a handler left) goes on where the form stopped.
    // The stream deletes it when it goes.
    giveStreamBuffer(_stream, new SessionBody(std::move(framing)));
}

}  // namespace Core
}  // namespace Orvane
