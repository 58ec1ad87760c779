#include "RequestProgress.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBufferAllocator.h>
#include <Poco/Net/HTTPRequest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Orvane {
namespace Core {

namespace {

// The HTTP library's own bounds on what its request reader takes (private to it): a longer
// method, target, version, field name or value ends the head, refused.
const std::size_t kMaxMethod = 32;
const std::size_t kMaxTarget = 16384;
const std::size_t kMaxVersion = 8;
const std::size_t kMaxName = 256;
const std::size_t kMaxValue = 8192;
/// The most bytes of one line that the reader's line stream delivers at once: its buffer less
/// the four it keeps for putting characters back.
const std::size_t kPiece = Poco::Net::HTTPBufferAllocator::BUFFER_SIZE - 4;
/// The end of the reader's input.
const int kEnd = -1;

/// The fewest bytes a chunked body takes after a chunk's data: its line end and a last chunk.
const std::size_t kShortestEnd = 7;  // "\r\n" "0\r\n" "\r\n"

/// The reader's white space: space, tab, line feed, vertical tab, form feed, carriage return.
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

RequestProgress::RequestProgress(const GatherLimits& limits)
    : _limits(limits), _fieldLimit(Poco::Net::HTTPRequest().getFieldLimit())
{
}

RequestProgress::Stage RequestProgress::read(const char* data, std::size_t size)
{
    if (_stage == Stage::Head) {
        if (lineLonger(data, size)) {
            _lineTooLong = true;
            ready();
            return _stage;
        }
        readHead(data, size);
    }
    if (_stage == Stage::Body) {
        if (_chunked)
            readChunks(data, size);
        else if (size >= _needed)
            ready();
    }
    return _stage;
}

bool RequestProgress::lineLonger(const char* data, std::size_t size)
{
    // As headProgress: the line without its line end is longer than `line`, or more than
    // `line` bytes and a "\r" came without a "\n".
    if (_firstLineEnded) return false;
    const std::size_t most = std::min(size, _limits.line + 2);
    if (_firstLineLooked >= most) return size > _limits.line + 1;
    const void* found = std::memchr(data + _firstLineLooked, '\n', most - _firstLineLooked);
    if (!found) {
        _firstLineLooked = most;
        return size > _limits.line + 1;
    }
    _firstLineEnded = true;
    std::size_t line = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (line > 0 && data[line - 1] == '\r') --line;
    return line > _limits.line;
}

void RequestProgress::readHead(const char* data, std::size_t size)
{
    int c = 0;
    while (_step != Step::Done) {
        if (!next(data, size, c)) {
            // The reader would wait: any byte more may end the line it waits for.
            _needed = size + 1;
            if (size >= _limits.head) {
                _headTooLong = true;
                ready();
            }
            return;
        }
        step(c);
    }
    headDone(data);
}

bool RequestProgress::next(const char* data, std::size_t size, int& c)
{
    // Once the reader's stream has given it the end of its input in a read of its own (the
    // request line and the end of the head), every later such read gives the end too.
    const bool ownRead = _step != Step::FieldStart && _step != Step::Name &&
                         _step != Step::ValueStart && _step != Step::Value &&
                         _step != Step::ValueCR && _step != Step::Fold;
    if (ownRead && _streamFailed) {
        c = kEnd;
        return true;
    }
    if (_taken == _pieceEnd) {
        if (_streamEnded) {
            c = kEnd;
            _streamFailed = _streamFailed || ownRead;
            return true;
        }
        // The stream delivers the next piece of a line only once its end has come: a "\n"
        // (with it), or a byte 0xFF, which the session reads as the end of its input (without
        // it), or the 4092nd byte (with it, unless 0xFF).
        const std::size_t start = _consumed;
        const std::size_t most = std::min(size, start + kPiece);
        std::size_t at = std::max(_looked, start);
        while (at < most && data[at] != '\n' && static_cast<unsigned char>(data[at]) != 0xFF) ++at;
        if (at == most && most < start + kPiece) {
            _looked = at;
            return false;
        }
        if (at < most && static_cast<unsigned char>(data[at]) != 0xFF) {
            _pieceEnd = _consumed = at + 1;
            // A line of one character and its "\n" is the last the stream delivers.
            _streamEnded = at + 1 - start == 2;
        } else if (at < most) {
            _pieceEnd = at;
            _consumed = at + 1;
        } else {
            _pieceEnd = _consumed = most;
        }
        _looked = _consumed;
        _taken = start;
        if (_pieceEnd == start) {
            // An empty piece: the stream gives the reader the end of its input, once.
            _taken = _pieceEnd = _consumed;
            c = kEnd;
            _streamFailed = _streamFailed || ownRead;
            return true;
        }
    }
    c = static_cast<unsigned char>(data[_taken++]);
    return true;
}

void RequestProgress::step(int c)
{
    switch (_step) {
    case Step::First:
        // Nothing at all: no request.
        if (c == kEnd) return refuse();
        _step = Step::Leading;
        return step(c);
    case Step::Leading:
        if (isSpace(c)) return;
        if (c == kEnd) return refuse();
        _step = Step::Method;
        _count = 0;
        return step(c);
    case Step::Method:
        return word(c, kMaxMethod, Step::AfterMethod);
    case Step::AfterMethod:
        if (isSpace(c)) return;
        _step = Step::Target;
        _count = 0;
        return step(c);
    case Step::Target:
        return word(c, kMaxTarget, Step::AfterTarget);
    case Step::AfterTarget:
        if (isSpace(c)) return;
        _step = Step::Version;
        _count = 0;
        return step(c);
    case Step::Version:
        if (!isSpace(c) && c != kEnd && _count < kMaxVersion) {
            ++_count;
            return;
        }
        if (!isSpace(c)) return refuse();
        // The rest of the line, then the fields from the next character on.
        _step = c == '\n' ? Step::FieldStart : Step::LineRest;
        return;
    case Step::LineRest:
        if (c == '\n' || c == kEnd) _step = Step::FieldStart;
        return;
    case Step::FieldStart:
        if (c == kEnd || c == '\n') {
            _step = Step::Done;
            return;
        }
        if (c == '\r') {
            // The reader reads on to the end of this line.
            _step = Step::Tail;
            return;
        }
        if (_fieldLimit > 0 && _fields == _fieldLimit) return refuse();
        _step = Step::Name;
        _count = 0;
        return step(c);
    case Step::Name:
        if (c != kEnd && c != ':' && c != '\n' && _count < kMaxName) {
            ++_count;
            return;
        }
        // A line without a colon is skipped.
        if (c == '\n') {
            _step = Step::FieldStart;
            return;
        }
        if (c != ':') return refuse();
        _step = Step::ValueStart;
        return;
    case Step::ValueStart:
        if (c != kEnd && isSpace(c) && c != '\r' && c != '\n') return;
        _step = Step::Value;
        _count = 0;
        return step(c);
    case Step::Value:
        if (c != kEnd && c != '\r' && c != '\n' && _count < kMaxValue) {
            ++_count;
            return;
        }
        // The "\r" of its line end is taken; any other character is the value's end.
        _step = Step::ValueCR;
        if (c != '\r') step(c);
        return;
    case Step::ValueCR:
        if (c == '\n') {
            _step = Step::Fold;
            return;
        }
        if (c != kEnd) return refuse();
        return fieldDone(c);
    case Step::Fold:
        // A line that begins with a space or a tab goes on with the value, which keeps its
        // length so far.
        if (c == ' ' || c == '\t') {
            _step = Step::Value;
            return step(c);
        }
        return fieldDone(c);
    case Step::Tail:
        if (c == '\n' || c == kEnd) _step = Step::Done;
        return;
    case Step::Done:
        return;
    }
}

void RequestProgress::word(int c, std::size_t most, Step after)
{
    if (!isSpace(c) && c != kEnd && _count < most) {
        ++_count;
        return;
    }
    if (!isSpace(c)) return refuse();
    _step = after;
}

void RequestProgress::fieldDone(int c)
{
    ++_fields;
    _step = Step::FieldStart;
    step(c);
}

void RequestProgress::refuse()
{
    _refused = true;
    _step = Step::Done;
}

void RequestProgress::headDone(const char* data)
{
    _headBytes = _consumed;
    _headTooLong = _headBytes > _limits.head;
    if (_refused || _headTooLong) return ready();
    // The reader takes this head without waiting: what it reads of it, read by the reader
    // itself, and checked as the server checks it.
    Poco::Net::HTTPRequest head;
    try {
        std::istringstream in(std::string(data, _headBytes));
        head.read(in);
        const bool announced = head.has("Content-Length");
        const HeadVerdict verdict =
            checkRequestHead(head, announced ? _limits.bodyLimit : 0,
                             announced && streamsBody(head.getMethod(), head.getURI()));
        if (verdict.status != 0) return ready();
        _expectsContinue = head.getExpectContinue();
        // Chunks whose sender waits for leave may be of any size: leave is given by the handler
        // that reads them, so that its refusal comes first.
        if (head.getChunkedTransferEncoding() && _expectsContinue) return ready();
        if (head.getChunkedTransferEncoding()) {
            _chunked = true;
            _stage = Stage::Body;
            _needed = _headBytes + 1;
            return;
        }
        const Poco::Int64 length = head.hasContentLength() ? head.getContentLength64() : 0;
        if (length <= 0 || static_cast<Poco::UInt64>(length) > _limits.body) return ready();
        _stage = Stage::Body;
        _needed = _headBytes + static_cast<std::size_t>(length);
    } catch (const Poco::Exception&) {
        ready();
    }
}

void RequestProgress::readChunks(const char* data, std::size_t size)
{
    for (;;) {
        if (_framing.done() || _framingBroken || _bodyTaken > _limits.body) return ready();
        const std::size_t at = _headBytes + _bodyTaken;
        const std::uint64_t left = _framing.dataLeft();
        if (left > 0) {
            // A chunk that cannot end within the gathered size is not waited for.
            if (left > _limits.body - _bodyTaken || _limits.body - _bodyTaken - left < kShortestEnd)
                return ready();
            const std::size_t here =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, size - at));
            _bodyTaken += here;
            _framing.takeData(here);
            if (here < left) {
                // Nothing can change before the rest of the data and one byte after it.
                _needed = size + static_cast<std::size_t>(left - here) + 1;
                return;
            }
            continue;
        }
        if (at >= size) {
            _needed = size + 1;
            return;
        }
        try {
            _framing.takeFraming(data[at]);
        } catch (const BadChunkedBody&) {
            // Refused by the server's reader as well, at the same byte.
            _framingBroken = true;
        }
        ++_bodyTaken;
    }
}

void RequestProgress::ready()
{
    _stage = Stage::Ready;
    _needed = 0;
}

}  // namespace Core
}  // namespace Orvane
