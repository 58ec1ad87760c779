/*
 * Decodes a chunked request body while it is read from the connection. ChunkFraming is a state
 * machine that does no reading itself: it is told of each framing byte through takeFraming and of
 * each run of data through takeData, and throws BadChunkedBody on the first thing out of place.
 * ChunkedBody::fetch drives it, asking the source for single bytes where framing is due and for
 * blocks where data is due, and install puts such a reader on a server request. The end callback
 * runs once the trailer's closing line has been taken.
 */
#include "ChunkedBody.h"

#include "StreamOwnedBuffer.h"

#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>

#include <algorithm>
#include <climits>
#include <istream>
#include <limits>

namespace Orvane {
namespace Core {

POCO_IMPLEMENT_EXCEPTION(BadChunkedBody, Poco::Net::MessageException, "Bad chunked body")

namespace {

/// The block a reader of a few bytes at a time is served from.
const std::size_t kBlock = 16 * 1024;
/// The largest chunk size read: the most a signed 64-bit length holds.
const std::uint64_t kMaxChunkSize =
    static_cast<std::uint64_t>(std::numeric_limits<Poco::Int64>::max());

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/// Text of an extension or a trailer line: visible bytes, spaces and tabs (obs-text too).
bool isLineText(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return isBlank(c) || (u >= 0x21 && u != 0x7f);
}

/// The connection of a request the web server read, through the HTTP library's reader of a
/// length (the one way to the session's reads from outside it), with a length it never
/// reaches: each read takes what the session holds, else what one receive brings.
class SessionSource : public ChunkedBody::Source, private Poco::Net::HTTPFixedLengthStreamBuf {
public:
    explicit SessionSource(Poco::Net::HTTPSession& session)
        : Poco::Net::HTTPFixedLengthStreamBuf(session, std::numeric_limits<Poco::Int64>::max(),
                                              std::ios::in)
    {
    }
    int read(char* to, int most) override { return readFromDevice(to, most); }
};

}  // namespace

void ChunkFraming::fail(const char* what)
{
    // The state is set before the throw, so a caller that catches the exception and goes on is
    // refused every further byte.
    _state = State::Broken;
    throw BadChunkedBody(what);
}

void ChunkFraming::takeData(std::uint64_t count)
{
    if (_state != State::Data || count > _left) fail("data where framing belongs");
    _left -= count;
    if (_left == 0) _state = State::DataCR;
}

void ChunkFraming::takeFraming(char byte)
{
    switch (_state) {
    case State::SizeStart:
    case State::Size: {
        const int digit = hexValue(byte);
        if (digit >= 0) {
            // Tested before the multiplication, so the size cannot overflow. "1A" gives 1, then 1
            // * 16 + 10 = 26.
            if (_left > (kMaxChunkSize - static_cast<std::uint64_t>(digit)) / 16)
                fail("chunk size too large");
            _left = _left * 16 + static_cast<std::uint64_t>(digit);
            _state = State::Size;
        } else if (_state == State::SizeStart) {
            fail("chunk size expected");
        } else if (byte == '\r') {
            _state = State::SizeEnd;
        } else if (byte == ';') {
            _state = State::Extension;
        } else if (isBlank(byte)) {
            _state = State::SizeSpace;
        } else {
            fail("malformed chunk size");
        }
        break;
    }
    // Blanks after the size are accepted only ahead of a ";": "5 ;x" passes, while "5 " followed
    // by a CR is refused.
    case State::SizeSpace:
        if (byte == ';')
            _state = State::Extension;
        else if (!isBlank(byte))
            fail("malformed chunk extension");
        break;
    case State::Extension:
        if (byte == '\r')
            _state = State::SizeEnd;
        else if (!isLineText(byte))
            fail("malformed chunk extension");
        break;
    case State::SizeEnd:
        if (byte != '\n') fail("chunk size line without its line end");
        _line = 0;
        // A size of 0 marks the last chunk, so trailer lines follow instead of data.
        _state = _left == 0 ? State::LineStart : State::Data;
        return;
    case State::DataCR:
        if (byte != '\r') fail("chunk data longer than its size");
        _state = State::DataLF;
        return;
    case State::DataLF:
        if (byte != '\n') fail("chunk data without its line end");
        _state = State::SizeStart;
        return;
    case State::LineStart:
    case State::Line:
        // The count is not restarted between lines, so the limit holds for the whole trailer, line
        // ends included.
        if (++_trailer > kMaxChunkTrailer) fail("trailer too long");
        if (byte == '\r')
            _state = _state == State::LineStart ? State::LastLF : State::LineEnd;
        else if (isLineText(byte))
            _state = State::Line;
        else
            fail("malformed trailer");
        return;
    case State::LineEnd:
    case State::LastLF:
        if (++_trailer > kMaxChunkTrailer) fail("trailer too long");
        if (byte != '\n') fail("trailer line without its line end");
        // An empty line ends the body: right after the last chunk's size line, a bare CR LF goes
        // from LineStart through LastLF to Done.
        _state = _state == State::LastLF ? State::Done : State::LineStart;
        return;
    case State::Data:
        // fail throws, so these cases do not run into one another.
        fail("framing where data belongs");
    case State::Done:
        fail("bytes after the body's end");
    case State::Broken:
        fail("chunked body already refused");
    }
    // The bytes of a size line up to its "\r".
    if (++_line > kMaxChunkLine) fail("chunk size line too long");
}

ChunkedBody::ChunkedBody(std::unique_ptr<Source> source, std::function<void()> ended)
    : ArrivingBody(kBlock), _source(std::move(source)), _ended(std::move(ended))
{
}

char ChunkedBody::nextByte()
{
    char byte = 0;
    // One byte is taken at a time so that nothing beyond the framing leaves the source: what
    // follows may be data for the caller's buffer, or lie past the body.
    if (_source->read(&byte, 1) <= 0) throw BadChunkedBody("the body ended before its last chunk");
    return byte;
}

std::streamsize ChunkedBody::fetch(char* to, std::streamsize most)
{
    while (!_framing.done()) {
        const std::uint64_t left = _framing.dataLeft();
        if (left == 0) {
            _framing.takeFraming(nextByte());
            continue;
        }
        // No more than the chunk's rest is asked for, so a read cannot swallow the framing behind
        // it. With 26 left and room for 16384, 26 are asked for; if 10 come, the next call asks
        // for 16.
        const int ask = static_cast<int>(std::min<std::uint64_t>(
            left, static_cast<std::uint64_t>(std::min<std::streamsize>(most, INT_MAX))));
        const int got = _source->read(to, ask);
        if (got <= 0) throw BadChunkedBody("the body ended inside a chunk");
        _framing.takeData(static_cast<std::uint64_t>(got));
        return got;
    }
    if (!_told) {
        // Set first, so neither a later read at the end nor a callback that throws brings a second
        // call.
        _told = true;
        if (_ended) _ended();
    }
    return 0;
}

ChunkedBody* ChunkedBody::install(Poco::Net::HTTPServerRequest& request,
                                  std::function<void()> ended)
{
    if (!request.getChunkedTransferEncoding()) return nullptr;
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return nullptr;
    std::istream& stream = request.stream();
    // A second install on the same request returns the reader already there, and the `ended`
    // passed with it is not used.
    if (ChunkedBody* held = streamOwnedBuffer<ChunkedBody>(stream)) return held;
    auto* body = new ChunkedBody(std::unique_ptr<Source>(new SessionSource(impl->session())),
                                 std::move(ended));
    giveStreamBuffer(stream, body);
    return body;
}

}  // namespace Core
}  // namespace Orvane
