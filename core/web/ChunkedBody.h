#pragma once
// ChunkedBody: a request body in chunked transfer coding, read strictly from its connection.
#include "ArrivingBody.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/NetException.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace Orvane {
namespace Core {

/// A chunked body that is not well formed, or whose input ended before its last chunk and the
/// empty line after its trailer: the body is not whole.
POCO_DECLARE_EXCEPTION(, BadChunkedBody, Poco::Net::MessageException)

/// The longest chunk-size line read (hexadecimal size and extensions, without its line end).
constexpr std::size_t kMaxChunkLine = 4096;
/// The most bytes the trailer section after the last chunk may hold, line ends included.
constexpr std::size_t kMaxChunkTrailer = 16 * 1024;

/// The framing of a chunked body, one byte at a time: which bytes are the body's data and where
/// it ends. A size line is one or more hexadecimal digits (a size of at most 2^63 - 1),
/// optionally extensions (spaces or tabs, ";" and visible text) and "\r\n"; a chunk's data is
/// followed by "\r\n"; the last chunk (size 0) by trailer lines and an empty line, each ended
/// by "\r\n". Nothing is kept of the size lines, extensions or trailer, so nothing grows with
/// them. The connection gate follows the bodies it gathers with it too (RequestProgress), so that
/// what it waits for is what the reader takes. Pure; one thread.
class ChunkFraming {
public:
    /// The data bytes that come next, before any more framing: the rest of the current chunk,
    /// 0 while framing is awaited or once done().
    std::uint64_t dataLeft() const { return _state == State::Data ? _left : 0; }
    /// Takes `count` data bytes, at most dataLeft().
    void takeData(std::uint64_t count);
    /// Takes the next framing byte (only while dataLeft() is 0 and the body is not done).
    /// Throws BadChunkedBody when the byte cannot come there; the framing is then done for.
    void takeFraming(char byte);
    /// True once the last chunk and its trailer section have been taken.
    bool done() const { return _state == State::Done; }

private:
    enum class State {
        SizeStart,  ///< the first digit of a size
        Size,       ///< more digits, extensions or the line end
        SizeSpace,  ///< spaces after the digits: only ";" may follow
        Extension,  ///< a chunk extension, up to the line end
        SizeEnd,    ///< the "\n" of a size line
        Data,       ///< `_left` data bytes
        DataCR,     ///< the "\r" after a chunk's data
        DataLF,     ///< the "\n" after a chunk's data
        LineStart,  ///< a trailer line or the empty line that ends the body
        Line,       ///< a trailer line, up to its line end
        LineEnd,    ///< the "\n" of a trailer line
        LastLF,     ///< the "\n" of the empty line
        Done,
        Broken,
    };
    [[noreturn]] void fail(const char* what);

    State _state = State::SizeStart;
    std::uint64_t _left = 0;
    std::size_t _line = 0;
    std::size_t _trailer = 0;
};

/// The body of a request in chunked transfer coding, as a stream buffer: its data, in the
/// framing of ChunkFraming, read from the connection as far as the body goes and never past
/// it (the next request on the connection is left in place). At the body's end (done) it
/// gives the end of the stream and tells `ended` once; an input that ends before it, or bytes
/// that break the framing, throw BadChunkedBody from every read. Its only buffer is a block of
/// a fixed size, made when a reader first asks for less than a block (ArrivingBody). One
/// thread.
class ChunkedBody : public ArrivingBody {
public:
    /// Where the body's bytes come from: up to `most` bytes of what has arrived (waiting for
    /// at least one), 0 at the end of the input.
    class Source {
    public:
        virtual ~Source() = default;
        virtual int read(char* to, int most) = 0;
    };

    explicit ChunkedBody(std::unique_ptr<Source> source, std::function<void()> ended = {});
    ChunkedBody(const ChunkedBody&) = delete;
    ChunkedBody& operator=(const ChunkedBody&) = delete;

    /// True once the last chunk and its trailer have been read.
    bool ended() const { return _framing.done(); }
    /// Where the body's framing stands after what was read of it.
    const ChunkFraming& framing() const { return _framing; }

    /// The chunked body of `request` (a chunked request the web server read from its
    /// connection): the request's stream reads through it from then on, and it goes with the
    /// stream. Installed once: a later call returns the same one (and leaves its `ended`
    /// alone). Null for a request that is not chunked or not read from a connection.
    static ChunkedBody* install(Poco::Net::HTTPServerRequest& request,
                                std::function<void()> ended = {});

protected:
    /// Up to `most` bytes of the body's data that have arrived (at most the rest of the
    /// current chunk), waiting only for the first of them; 0 once the body has ended.
    std::streamsize fetch(char* to, std::streamsize most) override;

private:
    /// One byte of input; throws when the input has ended.
    char nextByte();

    std::unique_ptr<Source> _source;
    std::function<void()> _ended;
    ChunkFraming _framing;
    bool _told = false;
};

}  // namespace Core
}  // namespace Orvane
