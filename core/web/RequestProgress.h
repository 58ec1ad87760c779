#pragma once
// RequestProgress: how far a connection's first bytes carry its request, read the way the web
// server's request reader will read them.
#include "ChunkedBody.h"
#include "RequestHead.h"

#include <Poco/Types.h>
#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace Core {

/// The bounds of what the connection gate waits for on one request.
struct GatherLimits {
    /// The longest request line (kMaxRequestLine): a longer one needs nothing more.
    std::size_t line = kMaxRequestLine;
    /// The longest head waited for whole, and the largest body waited for with it (its bytes
    /// as sent, chunked framing included).
    std::size_t head = kGatheredHeadBytes;
    std::size_t body = kGatheredBodyBytes;
    /// The largest body a head may announce on a road that does not stream its body
    /// (checkRequestHead's `bodyLimit`): a larger one is refused before it is awaited.
    Poco::UInt64 bodyLimit = 0;
};

/// How far the first bytes of a plain connection carry its request: whether the server's
/// request reader would still wait for more of its head, or its head is whole and announces a
/// small body that has not all arrived, or nothing more is to be waited for. The head is read
/// as the HTTP library reads it (line by line, its request line's words across lines, a line
/// of one byte and its "\n" ending it), so that a head called whole is one the reader takes
/// without waiting. Nothing more is waited for when:
/// - the request line is longer than `line` (headProgress: it is answered 414);
/// - the head is whole and the reader refuses it, or checkRequestHead does (it is answered
///   before any body is read);
/// - the head announces no body, or a body of more than `body` bytes: a "Content-Length"
///   above it, or chunks that go past it (a body read on a worker); or chunks whose sender
///   waits for leave to send them ("Expect: 100-continue"), which may be of any size (leave is
///   given by the worker when its handler reads them);
/// - the body of at most `body` bytes has arrived: all of its "Content-Length", or its chunks
///   up to the empty line after its last chunk's trailer; or its chunked framing is broken
///   (refused by the worker's reader);
/// - the head is not whole after `head` bytes, or is whole but longer (headTooLong: it is
///   answered 431 unread).
/// Each read goes on where the last stopped, on the same bytes and any that came since, so that
/// a request trickled a byte at a time costs no more to follow than one sent whole; nothing it
/// keeps grows with the bytes. No I/O; one thread.
class RequestProgress {
public:
    enum class Stage {
        Head,   ///< the head is not whole: the reader would wait for more of it
        Body,   ///< the head is whole; a body of at most `body` bytes is still arriving
        Ready,  ///< nothing more is to be waited for
    };

    explicit RequestProgress(const GatherLimits& limits);

    /// Reads on in the connection's first `size` bytes at `data`: the bytes of the last call,
    /// unchanged, and any that came since. Returns the stage they reach.
    Stage read(const char* data, std::size_t size);

    Stage stage() const { return _stage; }
    /// Before Ready: the fewest bytes the connection must have sent for a later read to reach
    /// another stage.
    std::size_t needed() const { return _needed; }
    /// Once the head is whole: its bytes, after which the body begins.
    std::size_t headBytes() const { return _headBytes; }
    /// At Body: the head asks for leave to send its body ("Expect: 100-continue").
    bool expectsContinue() const { return _expectsContinue; }
    /// At Ready: the head is longer than `head` bytes, as the reader takes it (not whole
    /// within them, or whole and longer).
    bool headTooLong() const { return _headTooLong; }
    /// At Ready: the request line is longer than `line` (headProgress's LineTooLong).
    bool lineTooLong() const { return _lineTooLong; }

private:
    /// Where the request reader stands in the head.
    enum class Step {
        First,
        Leading,
        Method,
        AfterMethod,
        Target,
        AfterTarget,
        Version,
        LineRest,
        FieldStart,
        Name,
        ValueStart,
        Value,
        ValueCR,
        Fold,
        Tail,
        Done,
    };
    /// True once the request line is known to be longer than `line`.
    bool lineLonger(const char* data, std::size_t size);
    void readHead(const char* data, std::size_t size);
    /// Gives the reader its next character (-1: the end of its input); false when the reader
    /// would wait for more than the `size` bytes there are.
    bool next(const char* data, std::size_t size, int& c);
    /// Feeds one character (or -1) to the reader.
    void step(int c);
    /// A word of the request line (at most `most` characters), then the spaces after it.
    void word(int c, std::size_t most, Step after);
    /// The field being read has ended; `c` is the character after it.
    void fieldDone(int c);
    void refuse();
    /// The reader has ended the head (a refused one too): what comes after it.
    void headDone(const char* data);
    /// Follows a chunked body as the server's chunk reader reads it (ChunkFraming).
    void readChunks(const char* data, std::size_t size);
    void ready();

    const GatherLimits _limits;
    const int _fieldLimit;
    Stage _stage = Stage::Head;
    std::size_t _needed = 1;
    std::size_t _headBytes = 0;
    bool _expectsContinue = false;
    bool _headTooLong = false;
    bool _lineTooLong = false;

    // The request line's first "\n", looked for up to `line` + 2 bytes.
    std::size_t _firstLineLooked = 0;
    bool _firstLineEnded = false;

    // The head, as the reader takes it from the stream that delivers it line by line.
    std::size_t _taken = 0;      ///< where the reader takes its next character
    std::size_t _pieceEnd = 0;   ///< the end of the piece of a line the stream delivered last
    std::size_t _consumed = 0;   ///< the bytes the stream took from the connection
    std::size_t _looked = 0;     ///< how far the end of the next piece was looked for
    bool _streamEnded = false;   ///< the stream delivered a line of two bytes and ended there
    bool _streamFailed = false;  ///< the reader's own reads met the end of its input
    Step _step = Step::First;
    std::size_t _count = 0;  ///< characters of the word, field name or value being read
    int _fields = 0;
    bool _refused = false;

    // A chunked body, from the head's end: the bytes of it taken, and its framing.
    bool _chunked = false;
    std::size_t _bodyTaken = 0;
    ChunkFraming _framing;
    bool _framingBroken = false;
};

}  // namespace Core
}  // namespace Orvane
